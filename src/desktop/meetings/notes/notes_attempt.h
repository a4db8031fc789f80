#pragma once
// One failed model attempt of a notes run, when the run goes on to the next
// candidate model, and the error text the run ends with. The texts are
// stored in the notes status and compared by the background-retry rule
// (notes_retry.h), so their wording is part of the stored format.

#include <optional>
#include <string>
#include <string_view>

namespace tarvik::desktop::meetings::notes {

inline constexpr std::string_view no_content_meeting_notes_message = "Meeting notes generation returned no content.";
inline constexpr std::string_view invalid_json_meeting_notes_message =
    "Meeting notes generation returned invalid JSON.";
// The incomplete-notes message is incomplete_meeting_notes_message
// (notes_validation.h).

enum class MeetingNotesAttemptErrorKind { no_content, incomplete, timeout, other };

struct MeetingNotesAttemptError {
  std::string model;
  std::string message;
  MeetingNotesAttemptErrorKind kind = MeetingNotesAttemptErrorKind::other;

  static MeetingNotesAttemptError no_content(std::string model);
  static MeetingNotesAttemptError incomplete(std::string model);
  static MeetingNotesAttemptError other(std::string model, std::string message);
  // A failed completion: a time-out when its text says so, else other.
  static MeetingNotesAttemptError provider(std::string model, std::string completion_error);

  // Whether the run may try its next candidate model: after no content, an
  // incomplete answer or a time-out, never after anything else.
  bool allows_fallback() const { return kind != MeetingNotesAttemptErrorKind::other; }

  bool operator==(const MeetingNotesAttemptError&) const = default;
};

// The last error's message alone, or, after a fallback, "{first message
// without its final full stops} from {first model}. Fallback model {last
// model} also failed: {last message}".
std::string meeting_notes_final_error(std::optional<MeetingNotesAttemptError> first, MeetingNotesAttemptError last);

}  // namespace tarvik::desktop::meetings
