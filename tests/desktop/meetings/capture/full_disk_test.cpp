// A recording on a disk that fills up, on a real tmpfs of its own: the
// recording says why it stopped, the samples already on disk are kept, and
// the capture can be ended and closed once space is back.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "desktop/meetings/capture/capture_runtime.h"
#include "desktop/meetings/capture/chunk_writer.h"
#include "desktop/meetings/capture/interrupted_capture.h"
#include "desktop/meetings/capture/manifest.h"
#include "desktop/meetings/capture/pipeline.h"
#include "desktop/meetings/capture/recorder.h"
#include "standin_recorder.h"
#include "support/eventually.h"
#include "support/small_disk.h"

namespace tarvik::desktop::meetings::capture {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using meetings::MeetingCapturePhase;
using meetings::MeetingCaptureStatus;
using test_support::eventually;

constexpr std::size_t disk_bytes = 8u << 20;

std::uint64_t listed_frames(const meetings::MeetingCaptureOutput& output, std::string_view source) {
  auto snapshot = capture_manifest_snapshot(output);
  EXPECT_TRUE(snapshot) << snapshot.error().message;
  std::uint64_t frames = 0;
  if (snapshot)
    for (const CaptureAudioChunk& chunk : snapshot->chunks)
      if (chunk.source == source) frames += chunk.frame_count;
  return frames;
}

// The files a writer leaves beside its chunks while it cuts one.
std::vector<std::string> leftovers(const fs::path& capture_directory) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(capture_directory)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".tmp") || name.ends_with(std::string(partial_chunk_suffix))) found.push_back(name);
  }
  return found;
}

// The bytes of the microphone's partial chunk after `listed` whole chunks.
std::uintmax_t partial_bytes(const fs::path& capture_directory, std::uint64_t listed) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(partial_chunk_path(capture_directory, microphone_source, listed + 1), error);
  return error ? 0 : size;
}

class FullDisk : public ::testing::Test {
 protected:
  void TearDown() override {
    if (owner) (void)pipeline().recorder.stop();
  }

  Pipeline& pipeline() { return *owner; }

  MeetingCaptureStatus start_on(const fs::path& workspace) {
    owner = std::make_shared<Pipeline>();
    auto status = start_capture_in_workspace(pipeline(), "standup", workspace);
    EXPECT_TRUE(status) << status.error().message;
    return status ? *status : MeetingCaptureStatus{};
  }
  MeetingCaptureStatus status() {
    auto status = meeting_capture_status_for_meeting(pipeline(), "standup");
    return status && *status ? **status : MeetingCaptureStatus{};
  }
  // Waits until a whole chunk is listed and the next one's samples are on
  // disk; the count of whole microphone frames and the partial's bytes.
  std::pair<std::uint64_t, std::uintmax_t> wait_for_a_partial_chunk(const MeetingCaptureStatus& started) {
    const fs::path directory(started.output->directory);
    std::uint64_t frames = 0;
    std::uintmax_t partial = 0;
    EXPECT_TRUE(eventually(
        [&] {
          frames = listed_frames(*started.output, microphone_source);
          partial = partial_bytes(directory, frames / (chunk_bytes / 2));
          return frames > 0 && partial > 0;
        },
        20s));
    return {frames, partial};
  }

  testing::StandInRecorder recorder{testing::streams, testing::streams};
  std::shared_ptr<Pipeline> owner;
};

TEST_F(FullDisk, ARecordingOnADiskThatFillsStopsWithTheCauseAndKeepsItsSamples) {
  TARVIK_ON_A_SMALL_DISK();
  const fs::path disk = test_support::mount_small_disk(disk_bytes);
  const MeetingCaptureStatus started = start_on(disk);
  ASSERT_EQ(started.phase, MeetingCapturePhase::recording);
  const auto [whole_frames, partial] = wait_for_a_partial_chunk(started);

  test_support::fill_disk(disk);
  ASSERT_TRUE(eventually([&] { return status().phase != MeetingCapturePhase::recording; }, 30s));
  const MeetingCaptureStatus stopped = status();
  ASSERT_TRUE(stopped.error);
  EXPECT_NE(stopped.error->find("No space left on device"), std::string::npos) << *stopped.error;

  fs::remove(disk / "filler");
  auto ended = end_meeting_capture_for_meeting(pipeline(), "standup");
  ASSERT_TRUE(ended) << ended.error().message;
  // Stopped on a full disk, the capture has no stop line yet: the next
  // reconcile closes it.
  auto closed = close_interrupted_capture(*started.output);
  ASSERT_TRUE(closed) << closed.error().message;
  // What reached the disk before it filled is listed: the whole chunks and
  // at least what the partial held when it filled.
  EXPECT_GE(listed_frames(*started.output, microphone_source), whole_frames + partial / 2);
  EXPECT_EQ(leftovers(fs::path(started.output->directory)), std::vector<std::string>{});
  auto snapshot = capture_manifest_snapshot(*started.output);
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(snapshot->stopped);
}

TEST_F(FullDisk, AnEndOnAFullDiskSaysSoAndKeepsTheLastChunkForTheNextReconcile) {
  TARVIK_ON_A_SMALL_DISK();
  const fs::path disk = test_support::mount_small_disk(disk_bytes);
  const MeetingCaptureStatus started = start_on(disk);
  ASSERT_EQ(started.phase, MeetingCapturePhase::recording);
  const auto [whole_frames, partial] = wait_for_a_partial_chunk(started);

  test_support::fill_disk(disk);
  auto ended = end_meeting_capture_for_meeting(pipeline(), "standup");
  ASSERT_TRUE(ended) << ended.error().message;
  EXPECT_EQ(ended->phase, MeetingCapturePhase::idle);
  ASSERT_TRUE(ended->error);
  EXPECT_NE(ended->error->find("No space left on device"), std::string::npos) << *ended->error;

  fs::remove(disk / "filler");
  auto closed = close_interrupted_capture(*started.output);
  ASSERT_TRUE(closed) << closed.error().message;
  EXPECT_TRUE(*closed);
  EXPECT_GE(listed_frames(*started.output, microphone_source), whole_frames + partial / 2);
  EXPECT_EQ(leftovers(fs::path(started.output->directory)), std::vector<std::string>{});
}

}  // namespace
}  // namespace tarvik::desktop::meetings::capture
