/*
 * Drives the chunk writer through a real pipe and checks the WAV files, manifest lines and meters
 * it leaves. PipeRecording runs recording_writer on a second thread; a test feeds bytes, closes
 * the pipe with finish() and then reads the results from disk. The two threads share the pipe and
 * the atomics for running, pause, frames and levels, so a check of progress made before finish()
 * has to wait, through settle() or eventually(). The flush test skips the pipe and calls
 * flush_audio_chunk directly.
 */
#include "desktop/meetings/capture/chunk_writer.h"

#include <sys/stat.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "base/text.h"
#include "base/time.h"
#include "capture_test_support.h"
#include "desktop/meetings/capture/audio.h"
#include "desktop/meetings/capture/manifest.h"
#include "json/json.h"
#include "support/eventually.h"
#include "support/file_modes.h"

namespace tarvik::desktop::meetings::capture {
namespace {

namespace fs = std::filesystem;
using testing::CaptureDir;

// A recorder feeding a writer thread through a real pipe.
class PipeRecording {
 public:
  PipeRecording(const CaptureDir& capture, std::string source) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    write_end_.reset(fds[1]);
    destination_ = {capture.directory, capture.output.manifest_path, "meeting-capture-1", "m-1", std::move(source)};
    running_ = true;
    platform::UniqueFd read_end(fds[0]);
    // The writer needs its own thread: a chunk of 320000 bytes is more than a Linux pipe holds by
    // default, 65536, so feed() would block for good if nobody read at the same time.
    result_ = std::async(std::launch::async, [this, fd = std::move(read_end)]() mutable {
      return recording_writer(std::move(fd), destination_, WriterMeters{running_, paused_, frames_, level_, peak_});
    });
  }

  // Writes in pieces of `piece` bytes (odd sizes split samples).
  void feed(std::string_view bytes, std::size_t piece) {
    while (!bytes.empty()) {
      const std::size_t n = std::min(piece, bytes.size());
      // The pipe blocks, so a write waits for room and takes all n bytes. The last piece may be
      // shorter: 320001 bytes in pieces of 7777 make 41 whole pieces and one of 1144.
      ASSERT_EQ(::write(write_end_.get(), bytes.data(), n), static_cast<ssize_t>(n));
      bytes.remove_prefix(n);
    }
  }
  // Lets the writer drain what is in the pipe, so a pause takes effect at
  // this point of the stream.
  void settle() {
    // Gives up after 200 polls of 2 ms. An empty pipe says that the bytes were read, not that the
    // writer has dealt with them, so a further 20 ms follows.
    for (int i = 0; i < 200 && pipe_holds_data(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  void pause(bool on) { paused_ = on; }
  Status finish() {
    // Closing the write end is what the writer sees as the end of the audio; get() before it would
    // wait forever. The future gives its result once, so a recording is finished once.
    write_end_.reset();
    return result_.get();
  }

  std::atomic<bool> running_{false};
  std::atomic<bool> paused_{false};
  std::atomic<std::uint64_t> frames_{0};
  std::atomic<std::uint64_t> level_{0};
  std::atomic<std::uint64_t> peak_{0};

 private:
  bool pipe_holds_data() const {
    int pending = 0;
    // On Linux FIONREAD counts a pipe's unread bytes from either end. A failed call counts as
    // empty, which ends the wait in settle().
    return ::ioctl(write_end_.get(), FIONREAD, &pending) == 0 && pending > 0;
  }
  platform::UniqueFd write_end_;
  ChunkDestination destination_;
  std::future<Status> result_;
};

// Distinct bytes, so order and losses show.
std::string pattern(std::size_t n, unsigned seed = 7) {
  std::string out(n, '\0');
  // i * 131 alone repeats every 256 bytes; i / 251 breaks that. With seed 7, byte 0 is 7 and byte
  // 256 is 8, so audio moved by 256 bytes does not compare equal.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 131 + seed + i / 251) & 0xff);
  return out;
}

std::vector<json::Value> manifest_lines(const CaptureDir& capture) {
  std::vector<json::Value> out;
  const auto read = platform::read_file(capture.output.manifest_path);
  const std::string text = read ? *read : std::string();
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    out.push_back(json::parse(rest.substr(0, end)).value());
    rest.remove_prefix(end + 1);
  }
  return out;
}

std::string file(const fs::path& path) { return platform::read_file(path).value(); }

TEST(ChunkWriter, OneByteMoreThanAChunkGivesOneChunkTwoMoreA46ByteSecond) {
  for (const std::size_t extra : {1u, 2u}) {
    CaptureDir capture;
    PipeRecording recording(capture, "microphone");
    // chunk_bytes is 320000, 10 s of 16-bit samples at 16 kHz. With one extra byte there is half a
    // sample left at the end, which is dropped; with two there is one sample, a file of 44 + 2
    // bytes.
    const std::string audio = pattern(chunk_bytes + extra);
    recording.feed(audio, 7777);  // odd pieces: every other read splits a sample
    ASSERT_TRUE(recording.finish());

    const std::string first = file(capture.directory / "mic/000001.wav");
    ASSERT_EQ(first.size(), 320044u);
    EXPECT_EQ(first.substr(0, 44), std::string(wav_pcm16_mono_header(320000).data(), 44));
    EXPECT_EQ(first.substr(44), audio.substr(0, chunk_bytes));
    const auto lines = manifest_lines(capture);
    if (extra == 1) {
      EXPECT_FALSE(fs::exists(capture.directory / "mic/000002.wav"));
      EXPECT_EQ(lines.size(), 1u);
    } else {
      const std::string second = file(capture.directory / "mic/000002.wav");
      ASSERT_EQ(second.size(), 46u);
      EXPECT_EQ(second.substr(44), audio.substr(chunk_bytes, 2));
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_EQ(lines[1].find("byte_count")->as_unsigned(), 2u);
    }
    EXPECT_EQ(recording.frames_.load(), chunk_bytes / 2 + extra / 2);
    EXPECT_FALSE(recording.running_.load());  // the microphone's end ends the recording
    EXPECT_EQ(recording.level_.load(), 0u);
    for (const auto& entry : fs::directory_iterator(capture.directory / "mic"))
      EXPECT_EQ(entry.path().extension(), ".wav") << entry.path();
  }
}

TEST(ChunkWriter, NineteenSecondsGiveTwoListedChunksInTheManifestsFormat) {
  CaptureDir capture;
  PipeRecording recording(capture, "system_audio");
  // 19 s at 32000 bytes a second: 320000 bytes for the first chunk and 288000, or 144000 frames,
  // for the second.
  const std::string audio = pattern(608000);
  recording.feed(audio, 16383);
  ASSERT_TRUE(recording.finish());
  EXPECT_TRUE(recording.running_.load());  // system audio ending does not stop the recording

  const auto lines = manifest_lines(capture);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(file(capture.directory / "system/000002.wav").substr(44), audio.substr(chunk_bytes));
  const std::string text = file(capture.output.manifest_path);
  const std::string first_line = text.substr(0, text.find('\n'));
  // Keys in the written order, compact, times in UTC with "+00:00".
  const std::string prefix = R"({"type":"audio_chunk","capture_id":"meeting-capture-1","meeting_id":"m-1",)"
                             R"("source":"system_audio","sequence":1,"path":")" +
                             (capture.directory / "system/000001.wav").string() +
                             R"(","relative_path":"system/000001.wav","started_at":")";
  ASSERT_TRUE(first_line.starts_with(prefix)) << first_line;
  EXPECT_TRUE(first_line.ends_with(
      R"(+00:00","sample_rate":16000,"channel_count":1,"frame_count":160000,"byte_count":320000})"))
      << first_line;
  EXPECT_EQ(lines[1].find("frame_count")->as_unsigned(), 144000u);
  EXPECT_EQ(lines[1].find("byte_count")->as_unsigned(), 288000u);
  const auto started = parse_rfc3339(lines[0].find("started_at")->as_string());
  const auto ended = parse_rfc3339(lines[0].find("ended_at")->as_string());
  ASSERT_TRUE(started && ended);
  EXPECT_LE(*started, *ended);
  EXPECT_EQ(lines[0].find("started_at")->as_string().find('Z'), std::string::npos);
}

TEST(ChunkWriter, AudioWhilePausedIsInNoChunkAndNotCounted) {
  CaptureDir capture;
  PipeRecording recording(capture, "microphone");
  const std::string before = pattern(1001, 1), during = pattern(5000, 2), after = pattern(999, 3);
  recording.feed(before, 1001);  // ends inside a sample: its last byte waits
  // Without this wait, bytes still in the pipe would be read after the pause is set and be dropped
  // with the paused audio.
  recording.settle();
  recording.pause(true);
  recording.feed(during, 4096);
  recording.settle();
  EXPECT_EQ(recording.level_.load(), 0u);
  recording.pause(false);
  recording.feed(after, 999);
  ASSERT_TRUE(recording.finish());

  // Reads go on in whole samples across the pause: the byte left over before
  // it pairs with the first paused byte, and the last paused byte is carried
  // to the first one after it.
  const std::string kept = before.substr(0, 1000) + during.substr(4999, 1) + after;
  // The kept audio is 1000 + 1 + 999 bytes, or 1000 frames. Of the 5000 paused bytes, 1 completes
  // the waiting sample and 4998 make whole ones, all dropped, which leaves the last.
  const std::string chunk = file(capture.directory / "mic/000001.wav").substr(44);
  EXPECT_EQ(chunk, kept);
  EXPECT_EQ(recording.frames_.load(), kept.size() / 2);
  EXPECT_FALSE(fs::exists(capture.directory / "mic/000002.wav"));
}

// The chunk being cut is on disk as its samples come, in a private partial
// file the manifest never lists; it goes once its chunk is listed, and with
// the writer.
TEST(ChunkWriter, TheChunkBeingCutIsKeptReadByReadInAPrivatePartialFile) {
  CaptureDir capture;
  PipeRecording recording(capture, "system_audio");
  const std::string audio = pattern(chunk_bytes + 50001);
  const fs::path first = capture.directory / "system" / "000001.wav.partial";
  const fs::path second = capture.directory / "system" / "000002.wav.partial";
  EXPECT_EQ(partial_chunk_path(capture.directory, "system_audio", 2), second);

  // The partial file grows on the writer's thread, so its content is polled; a file not there yet
  // counts as not matching. It is compared with the audio alone, as a partial has no WAV header.
  const auto holds = [](const fs::path& path, const std::string& bytes) {
    return test_support::eventually([&] { const auto held = platform::read_file(path);
      return held && *held == bytes; });
  };
  recording.feed(std::string_view(audio).substr(0, 100001), 4099);
  EXPECT_TRUE(holds(first, audio.substr(0, 100000)));  // whole samples only
  EXPECT_EQ(test_support::mode_of(first), 0600u);
  EXPECT_FALSE(fs::exists(capture.directory / "system" / "000001.wav"));

  recording.feed(std::string_view(audio).substr(100001), 4099);
  EXPECT_TRUE(holds(second, audio.substr(chunk_bytes, 50000)));
  // These checks do not wait: samples in the second partial mean that chunk 1 is already listed
  // and its partial removed.
  EXPECT_FALSE(fs::exists(first));
  ASSERT_EQ(manifest_lines(capture).size(), 1u);

  ASSERT_TRUE(recording.finish());
  EXPECT_FALSE(fs::exists(second));
  EXPECT_EQ(manifest_lines(capture).size(), 2u);
  EXPECT_EQ(file(capture.directory / "system" / "000002.wav").substr(44), audio.substr(chunk_bytes, 50000));
}

TEST(ChunkWriter, ASourceWithoutAudioWritesNoChunk) {
  CaptureDir capture;
  PipeRecording recording(capture, "microphone");
  // Closing at once gives the writer an end without a byte. Not even an empty manifest is made,
  // yet the microphone's end still clears running_.
  ASSERT_TRUE(recording.finish());
  EXPECT_FALSE(fs::exists(capture.output.manifest_path));
  EXPECT_FALSE(recording.running_.load());
}

TEST(ChunkWriter, MeterFollowsThePeakOfTheLatestRead) {
  CaptureDir capture;
  PipeRecording recording(capture, "microphone");
  std::string loud(4, '\0');
  loud[0] = '\x00', loud[1] = '\x80';  // -32768
  loud[2] = '\xff', loud[3] = '\x3f';  // 16383
  recording.feed(loud, 4);
  // Keeps the two feeds in separate reads. In one read, the louder first samples would set the
  // level again and hide the drop.
  recording.settle();
  EXPECT_EQ(recording.peak_.load(), 1000031u);  // 32768 / 32767, rounded
  EXPECT_EQ(recording.level_.load(), 1000031u);
  recording.feed(std::string("\xff\x3f", 2), 2);
  recording.settle();
  EXPECT_EQ(recording.level_.load(), 499985u);  // 16383 / 32767 = 0.4999847
  EXPECT_EQ(recording.peak_.load(), 1000031u);
  ASSERT_TRUE(recording.finish());
}

TEST(ChunkWriter, FlushKeepsSevenDigitSequencesAndFailsOnAnUnwritableDirectory) {
  CaptureDir capture;
  const ChunkDestination destination{capture.directory, capture.output.manifest_path, "c", "m", "microphone"};
  // Six digits is the least width of a sequence, not a limit, so 1234567 is written whole.
  ASSERT_TRUE(flush_audio_chunk(destination, 1234567, now_utc(), now_utc(), "ab"));
  EXPECT_TRUE(fs::exists(capture.directory / "mic/1234567.wav"));
  EXPECT_EQ(file(capture.output.manifest_path).find(R"("relative_path":"mic/1234567.wav")") != std::string::npos,
            true);

  // A plain file in the folder's place makes creating the directory fail for root too, whom
  // permission bits would not stop.
  fs::remove_all(capture.directory / "system");
  capture.write(capture.directory / "system", "not a directory");
  const ChunkDestination blocked{capture.directory, capture.output.manifest_path, "c", "m", "system_audio"};
  const auto failed = flush_audio_chunk(blocked, 1, now_utc(), now_utc(), "ab");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("failed to create directory ")) << failed.error().message;
}

}  // namespace
}  // namespace tarvik::desktop::meetings::capture
