/*
 * Builds the errors of failed notes attempts and the text a run ends with. The factories fix each
 * error's kind, which alone decides through `allows_fallback` whether another model may be tried.
 */
#include "desktop/meetings/notes/notes_attempt.h"

#include <utility>

#include <fmt/format.h>

#include "desktop/meetings/notes/notes_retry.h"
#include "desktop/meetings/notes/notes_validation.h"

namespace tarvik::desktop::meetings::notes {

MeetingNotesAttemptError MeetingNotesAttemptError::no_content(std::string model) {
  return {std::move(model), std::string(no_content_meeting_notes_message), MeetingNotesAttemptErrorKind::no_content};
}

MeetingNotesAttemptError MeetingNotesAttemptError::incomplete(std::string model) {
  return {std::move(model), std::string(incomplete_meeting_notes_message), MeetingNotesAttemptErrorKind::incomplete};
}

MeetingNotesAttemptError MeetingNotesAttemptError::other(std::string model, std::string message) {
  return {std::move(model), std::move(message), MeetingNotesAttemptErrorKind::other};
}

MeetingNotesAttemptError MeetingNotesAttemptError::provider(std::string model, std::string completion_error) {
  // Worked out before the return statement moves the text away.
  const MeetingNotesAttemptErrorKind kind = meeting_notes_error_is_timeout(completion_error)
                                                ? MeetingNotesAttemptErrorKind::timeout
                                                : MeetingNotesAttemptErrorKind::other;
  return {std::move(model), std::move(completion_error), kind};
}

std::string meeting_notes_final_error(std::optional<MeetingNotesAttemptError> first, MeetingNotesAttemptError last) {
  // Without an earlier failure there was no fallback to tell of.
  if (!first) return std::move(last.message);
  // A view into `first`, which lives until the text is formatted. Stripping the stops avoids
  // "content. from": "No content." from m1, then "Timed out." from m2, gives "No content from m1.
  // Fallback model m2 also failed: Timed out."
  std::string_view first_message = first->message;
  while (first_message.ends_with('.')) first_message.remove_suffix(1);
  return fmt::format("{} from {}. Fallback model {} also failed: {}", first_message, first->model, last.model,
                     last.message);
}

}  // namespace tarvik::desktop::meetings
