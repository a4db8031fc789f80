/*
 * Sorts a notes request into its attempt by exact model name and reads the control plane's
 * replies, the successful record as well as the failure text.
 */
#include "desktop/meetings/completion/completion_records.h"

namespace tarvik::desktop::meetings::completion {

MeetingNotesCompletionAttempt notes_completion_attempt_for_model(std::string_view model) {
  return model == notes_fallback_model ? MeetingNotesCompletionAttempt::fallback
                                       : MeetingNotesCompletionAttempt::primary;
}

Result<MeetingNotesCompletionResponse> read_meeting_completion_response(std::string_view body) {
  return json::from_text<MeetingNotesCompletionResponse>(body);
}

std::string meeting_completion_failure_message(std::string_view body_text) {
  auto value = json::parse(body_text);
  // {"error":"busy"} gives "busy"; {"error":5}, an array or text that is not JSON comes back
  // whole.
  if (value && value->is_object())
    if (const json::Value* error = value->find("error"); error != nullptr && error->is_string())
      return error->as_string();
  return std::string(body_text);
}

}  // namespace tarvik::desktop::meetings::completion
