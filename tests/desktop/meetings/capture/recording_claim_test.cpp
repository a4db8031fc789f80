/*
 * Takes a recording claim on a temporary capture root and probes it with further claims while the
 * first is still held. The refusal text is read back from the lock file, so the checks run in
 * order: a named holder, then an unnamed one, then a released lock.
 */
#include "desktop/meetings/capture/recording_claim.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "support/file_modes.h"

namespace tarvik::desktop::meetings::capture {
namespace {

namespace fs = std::filesystem;

// Two descriptors contend for an flock even within one process, as two
// processes do.
TEST(RecordingClaim, IsHeldByOneClaimAtATimeAndNamesItsMeeting) {
  const platform::TempDir temp = platform::TempDir::create("recording-claim-").value();
  const fs::path root = temp.path() / "meetings" / "captures";
  auto first = claim_capture_root(root, "planning", "meeting-capture-1");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(test_support::mode_of(root / "recording.lock"), 0600u);

  const auto second = claim_capture_root(root, "standup", "meeting-capture-2");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message,
            "Another meeting capture is already active for planning. End that recording before starting a new one.");

  // A holder that has not written its meeting yet.
  ASSERT_TRUE(platform::write_file(root / "recording.lock", "", 0600));
  // The first claim still holds the lock, so this is refused although the file is now empty; only
  // the name in the message changes.
  EXPECT_EQ(claim_capture_root(root, "standup", "meeting-capture-2").error().message,
            "Another meeting capture is already active for another process. End that recording before starting a new "
            "one.");

  { const platform::FileLock released = std::move(*first); }
  // The moved lock was destroyed at the end of the block above, which frees the root for another
  // meeting.
  EXPECT_TRUE(claim_capture_root(root, "standup", "meeting-capture-2"));
}

}  // namespace
}  // namespace tarvik::desktop::meetings::capture
