#pragma once
// What the desktop exchanges with the control plane's meeting completion
// endpoints in the employee distribution: the meeting context goes out (for
// notes with the attempt it is), the model's text and the model's name come
// back. Nothing else of the language-model request is sent.
//
//   POST /v2/meetings/notes            {"context":"...","attempt":"primary"}   120 s
//   POST /v2/meetings/rolling-summary  {"context":"..."}                       60 s
//   2xx: {"content":"...","model":"..."} (keys in any order) or ["...","..."]
//
// Bodies are written as compact JSON, keys in the order declared here.

#include <array>
#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/json.h"

namespace tarvik::desktop::meetings::completion {

inline constexpr std::string_view notes_completion_path = "/v2/meetings/notes";
inline constexpr std::string_view rolling_summary_completion_path = "/v2/meetings/rolling-summary";
inline constexpr std::chrono::seconds notes_completion_timeout{120};
inline constexpr std::chrono::seconds rolling_summary_completion_timeout{60};

// The notes model tried after the configured one; a request naming exactly
// it (no trimming, no case folding) is the "fallback" attempt.
inline constexpr std::string_view notes_fallback_model = "deepseek/deepseek-v4-flash";

enum class MeetingNotesCompletionAttempt { primary, fallback };

}  // namespace tarvik::desktop::meetings::completion

template <>
struct tarvik::json::EnumNames<tarvik::desktop::meetings::completion::MeetingNotesCompletionAttempt> {
  static constexpr std::array<std::string_view, 2> names{"primary", "fallback"};
};

namespace tarvik::desktop::meetings::completion {

// "fallback" for exactly notes_fallback_model, "primary" for any other model.
MeetingNotesCompletionAttempt notes_completion_attempt_for_model(std::string_view model);

struct MeetingNotesCompletionRequest {
  // The user message of the completion request, unchanged.
  std::string context;
  MeetingNotesCompletionAttempt attempt = MeetingNotesCompletionAttempt::primary;

  bool operator==(const MeetingNotesCompletionRequest&) const = default;
  static json::RecordSchema json_schema() {
    return json::record<MeetingNotesCompletionRequest>("MeetingNotesCompletionRequest")
        .field("context", &MeetingNotesCompletionRequest::context)
        .field("attempt", &MeetingNotesCompletionRequest::attempt);
  }
};

struct MeetingRollingSummaryCompletionRequest {
  std::string context;

  bool operator==(const MeetingRollingSummaryCompletionRequest&) const = default;
  static json::RecordSchema json_schema() {
    return json::record<MeetingRollingSummaryCompletionRequest>("MeetingRollingSummaryCompletionRequest")
        .field("context", &MeetingRollingSummaryCompletionRequest::context);
  }
};

// The successful reply of both endpoints. Read from one JSON value with only
// white space after it: an object with both keys as strings in any order
// (others skipped, none twice), or an array of exactly the two strings,
// content first. Type failures name "struct MeetingNotesCompletionResponse".
struct MeetingNotesCompletionResponse {
  std::string content;
  std::string model;

  bool operator==(const MeetingNotesCompletionResponse&) const = default;
  static json::RecordSchema json_schema() {
    return json::record<MeetingNotesCompletionResponse>("MeetingNotesCompletionResponse")
        .field("content", &MeetingNotesCompletionResponse::content)
        .field("model", &MeetingNotesCompletionResponse::model);
  }
};

Result<MeetingNotesCompletionResponse> read_meeting_completion_response(std::string_view body);

// The control plane's failure message in the text of a failure reply: the
// string member "error" of a JSON object, else the whole text unchanged
// (also when empty).
std::string meeting_completion_failure_message(std::string_view body_text);

}  // namespace tarvik::desktop::meetings::completion
