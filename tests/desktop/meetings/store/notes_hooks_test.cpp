/*
 * Checks that the two spawn functions pass their target to whatever starter the pipeline holds and
 * hand back its status. Without a starter they succeed and do nothing, both before the seams are
 * set and after the pipeline has shut down.
 */
#include "desktop/meetings/store/notes_hooks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace tarvik::desktop::meetings::store {
namespace {

TEST(NotesHooks, DoNothingUntilInstalledThenRunTheStarterWithTheTarget) {
  meetings::capture::Pipeline pipeline;
  MeetingCaptureTranscriptionTarget target;
  target.capture_id = "meeting-capture-1";
  target.meeting_id = "m1";
  EXPECT_TRUE(spawn_rolling_summary_update(pipeline, target, false));
  EXPECT_TRUE(spawn_notes_generation(pipeline, target));

  std::vector<std::string> calls;
  // Both starters record their call in `calls`, which they hold by reference. The summary starter
  // refuses just the final update, so one starter shows success and failure alike.
  pipeline.change_seams([&](meetings::capture::Seams& seams) {
    seams.rolling_summary = [&](const MeetingCaptureTranscriptionTarget& t, bool final) -> Status {
      calls.push_back("summary " + t.capture_id + (final ? " final" : ""));
      return final ? make_error("summary refused") : ok();
    };
    seams.notes = [&](const MeetingCaptureTranscriptionTarget& t) -> Status {
      calls.push_back("notes " + t.meeting_id);
      return make_error("notes refused");
    };
  });
  EXPECT_TRUE(spawn_rolling_summary_update(pipeline, target, false));
  const Status final_offer = spawn_rolling_summary_update(pipeline, target, true);
  // The starter's error has to reach the caller with its message unchanged, for the final summary
  // and for the notes.
  ASSERT_FALSE(final_offer);
  EXPECT_EQ(final_offer.error().message, "summary refused");
  const Status notes = spawn_notes_generation(pipeline, target);
  ASSERT_FALSE(notes);
  EXPECT_EQ(notes.error().message, "notes refused");
  EXPECT_EQ(calls, (std::vector<std::string>{"summary meeting-capture-1", "summary meeting-capture-1 final", "notes m1"}));

  // The shut-down empties them.
  EXPECT_TRUE(pipeline.shut_down(std::chrono::seconds(1)));
  // These calls succeed although the starters installed above would have refused them, and the
  // count stays at three, so neither starter ran again.
  EXPECT_TRUE(spawn_rolling_summary_update(pipeline, target, true));
  EXPECT_TRUE(spawn_notes_generation(pipeline, target));
  EXPECT_EQ(calls.size(), 3u);
}

}  // namespace
}  // namespace tarvik::desktop::meetings
