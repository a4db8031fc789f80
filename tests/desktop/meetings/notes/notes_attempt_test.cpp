#include "desktop/meetings/notes/notes_attempt.h"

#include <gtest/gtest.h>

#include "desktop/meetings/notes/notes_retry.h"
#include "desktop/meetings/notes/notes_validation.h"

namespace tarvik::desktop::meetings::notes {
namespace {

using ErrorKind = MeetingNotesAttemptErrorKind;

TEST(NotesAttemptError, KindsMessagesAndWhetherTheNextModelIsTried) {
  const struct {
    MeetingNotesAttemptError error;
    ErrorKind kind;
    std::string_view message;
    bool fallback;
  } cases[] = {
      {MeetingNotesAttemptError::no_content("m"), ErrorKind::no_content,
       "Meeting notes generation returned no content.", true},
      {MeetingNotesAttemptError::incomplete("m"), ErrorKind::incomplete, incomplete_meeting_notes_message, true},
      {MeetingNotesAttemptError::provider("m", "LLM API error: request timed out"), ErrorKind::timeout,
       "LLM API error: request timed out", true},
      {MeetingNotesAttemptError::provider("m", "gateway TimeOut"), ErrorKind::timeout, "gateway TimeOut", true},
      {MeetingNotesAttemptError::provider("m", "LLM API error: HTTP 502"), ErrorKind::other, "LLM API error: HTTP 502",
       false},
      {MeetingNotesAttemptError::other("m", std::string(invalid_json_meeting_notes_message)), ErrorKind::other,
       "Meeting notes generation returned invalid JSON.", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.model, "m");
    EXPECT_EQ(c.error.kind, c.kind) << c.message;
    EXPECT_EQ(c.error.message, c.message);
    EXPECT_EQ(c.error.allows_fallback(), c.fallback) << c.message;
  }
}

TEST(NotesTimeoutWords, AnyAsciiCaseButNotHyphenated) {
  EXPECT_TRUE(meeting_notes_error_is_timeout("request TIMED OUT"));
  EXPECT_TRUE(meeting_notes_error_is_timeout("Timeout after 120 s"));
  EXPECT_TRUE(meeting_notes_error_is_timeout("read timeout"));
  EXPECT_FALSE(meeting_notes_error_is_timeout("the call timed-out"));
  EXPECT_FALSE(meeting_notes_error_is_timeout("time out"));
  EXPECT_FALSE(meeting_notes_error_is_timeout(""));
}

TEST(NotesFinalError, TheLastMessageAloneOrBothAfterAFallback) {
  EXPECT_EQ(meeting_notes_final_error(std::nullopt, MeetingNotesAttemptError::provider("b", "LLM API error: HTTP 500")),
            "LLM API error: HTTP 500");
  EXPECT_EQ(meeting_notes_final_error(MeetingNotesAttemptError::no_content("model-a"),
                                      MeetingNotesAttemptError::incomplete("model-b")),
            "Meeting notes generation returned no content from model-a. Fallback model model-b also failed: Meeting "
            "notes generation returned incomplete notes for a non-empty transcript.");
  // Every final full stop goes; the last message stays as it is.
  EXPECT_EQ(meeting_notes_final_error(MeetingNotesAttemptError::other("a", "stopped..."),
                                      MeetingNotesAttemptError::other("b", "also stopped.")),
            "stopped from a. Fallback model b also failed: also stopped.");
}

MeetingCaptureNotesStatus status(MeetingCaptureNotesPhase phase, std::optional<std::string> error) {
  MeetingCaptureNotesStatus s;
  s.phase = phase;
  s.error = std::move(error);
  return s;
}

std::string fallback_error(MeetingNotesAttemptError last) {
  return meeting_notes_final_error(MeetingNotesAttemptError::no_content("model-a"), std::move(last));
}

TEST(NotesBackgroundRetry, FromTheStoredErrorText) {
  using Phase = MeetingCaptureNotesPhase;
  const struct {
    const char* name;
    MeetingCaptureNotesStatus status;
    bool without_summary;
    bool with_summary;
  } cases[] = {
      {"NoContent", status(Phase::failed, "Meeting notes generation returned no content."), true, true},
      {"Timeout", status(Phase::failed, "LLM API error: request timed out"), true, true},
      {"IncompleteAlone", status(Phase::failed, std::string(incomplete_meeting_notes_message)), false, false},
      {"FallbackEndingIncomplete", status(Phase::failed, fallback_error(MeetingNotesAttemptError::incomplete("b"))),
       false, true},
      {"FallbackEndingNoContent", status(Phase::failed, fallback_error(MeetingNotesAttemptError::no_content("b"))),
       false, true},
      // The first model's message lost its full stop: only the last part counts.
      {"FallbackEndingOther",
       status(Phase::failed, fallback_error(MeetingNotesAttemptError::other("b", "LLM API error: HTTP 500"))), false,
       false},
      {"FallbackEndingTimeout",
       status(Phase::failed, fallback_error(MeetingNotesAttemptError::provider("b", "LLM API error: request timed out"))),
       true, true},
      {"OtherFailure", status(Phase::failed, "Meeting notes generation returned invalid JSON."), false, false},
      {"FailedWithoutError", status(Phase::failed, std::nullopt), false, false},
      {"NotFailed", status(Phase::completed, "Meeting notes generation returned no content."), false, false},
      {"Generating", status(Phase::generating, "request timed out"), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(background_notes_retry_allowed(c.status, false), c.without_summary) << c.name;
    EXPECT_EQ(background_notes_retry_allowed(c.status, true), c.with_summary) << c.name;
  }
}

}  // namespace
}  // namespace tarvik::desktop::meetings
