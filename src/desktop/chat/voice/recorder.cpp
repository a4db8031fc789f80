/*
 * Records the microphone through a child process into a WAV file in a private temporary directory,
 * and turns that file into text. A writer thread reads the child's pipe, appends the samples and
 * publishes a loudness figure through a shared atomic. Ending a recording follows a fixed order:
 * interrupt the child, wait for it, join the writer, and only then read or remove the files.
 * Cancelling and transcribing both take the recording by value, so whichever runs uses it up.
 */
#include "desktop/chat/voice/recorder.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "base/time.h"
#include "desktop/meetings/capture/audio.h"
#include "desktop/meetings/capture/recorder.h"
#include "desktop/meetings/capture/recorder_output.h"
#include "transcription/local_whisper.h"
#include "transcription/private_artifact.h"

namespace tarvik::desktop::chat::voice {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view no_stream_text = "Failed to capture local voice recording stream.";
// With the 10 ms pause below, 100 attempts give the recorder's group about one second to appear.
constexpr int group_attempts = 100;
// Enough of the end of the recorder's standard error for its last line.
constexpr std::size_t error_tail_bytes = 4096;
constexpr auto group_attempt_interval = std::chrono::milliseconds(10);

// Best effort: a failed removal is swallowed, so that it neither throws nor hides the result the
// caller is about to return.
void remove_directory(const fs::path& directory) {
  std::error_code ignored;
  fs::remove_all(directory, ignored);
}

// The WAV file being written: the header first with no length, then the
// samples; finish() writes the lengths. Dropped unfinished, it writes them
// on a best-effort basis.
class WavFile {
 public:
  WavFile(platform::UniqueFd fd, fs::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  WavFile(const WavFile&) = delete;
  WavFile& operator=(const WavFile&) = delete;
  // Covers the early returns of the writer after a failed read or append: what was captured until
  // then still gets a header with matching lengths. After finish() the descriptor is gone and
  // nothing is written twice.
  ~WavFile() {
    if (fd_) (void)write_header();
  }

  // The header goes through the file offset, so that the samples follow it.
  Status start() {
    const auto header = meetings::capture::wav_pcm16_mono_header(0);
    if (const int error = platform::write_all(fd_.get(), std::string_view(header.data(), header.size())))
      return make_error(fmt::format("Failed to create local voice recording file {}: {}", path_.string(),
                                    platform::errno_text(error)));
    return ok();
  }

  Status append(std::string_view samples) {
    if (const int error = platform::write_all(fd_.get(), samples))
      return make_error(fmt::format("Failed to write local voice recording sample: {}", platform::errno_text(error)));
    // Counted only after the whole block was written, so the header does not claim bytes of a
    // failed append.
    data_bytes_ += samples.size();
    return ok();
  }

  Status finish() {
    const int error = write_header();
    // Closed whether or not the header could be written, which also keeps the destructor from
    // trying again.
    fd_.reset();
    if (error)
      return make_error(fmt::format("Failed to finalize local voice recording file {}: {}", path_.string(),
                                    platform::errno_text(error)));
    return ok();
  }

 private:
  // Rewrites the header in place, with the lengths of what was written.
  int write_header() const {
    // The RIFF size field holds the data length plus 36 in 32 bits. Capping the data length at
    // 4294967295 - 36 = 4294967259 keeps that sum from wrapping round to a tiny number on a huge
    // recording.
    const auto bytes = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(data_bytes_, std::numeric_limits<std::uint32_t>::max() - 36));
    const auto header = meetings::capture::wav_pcm16_mono_header(bytes);
    std::string_view rest(header.data(), header.size());
    off_t offset = 0;
    while (!rest.empty()) {
      // pwrite leaves the file offset alone and may write less than asked, so the loop goes on
      // from the bytes already written.
      const ssize_t n = ::pwrite(fd_.get(), rest.data(), rest.size(), offset);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      rest.remove_prefix(static_cast<std::size_t>(n));
      offset += n;
    }
    return 0;
  }

  platform::UniqueFd fd_;
  fs::path path_;
  std::uint64_t data_bytes_ = 0;
};

// Decides whether the recorder's end counts as a regular stop. Exit codes 130 and 143 are the
// shell convention 128 + 2 (SIGINT) and 128 + 15 (SIGTERM). These and code 1 are accepted only if
// we sent the signal; otherwise the recorder failed by itself.
Status stopped_normally(const platform::ExitStatus& status, bool signal_sent) {
  if (status.code == 0 || status.signal == SIGINT || status.signal == SIGTERM) return ok();
  if (signal_sent && (status.code == 1 || status.code == 130 || status.code == 143)) return ok();
  return make_error(fmt::format("Local voice recording exited with unexpected status {}", status.describe()));
}

// Stops the child, then joins the writer: the writer ends only once the
// child's pipe closes. The stop's error first.
Status finish_recording(PlatformVoiceRecording& recording) {
  Status stopped = stop_recording_process(recording.recorder_child);
  Status written = wait_recording_writer(recording);
  return stopped ? written : stopped;
}

// SIGINT to the recorder's group. A stop right after the start may come
// before `setsid` has made the group: it is tried again for a short while
// as long as the child runs.
bool interrupt_recorder_group(platform::Child& child) {
  for (int attempt = 0; attempt < group_attempts; ++attempt) {
    if (child.signal_group_it_leads(SIGINT)) return true;
    Result<std::optional<platform::ExitStatus>> ended = child.try_wait();
    // A child that has ended, or can't be polled, will not form a group any more, so waiting
    // longer is pointless.
    if (!ended || ended->has_value()) return false;
    std::this_thread::sleep_for(group_attempt_interval);
  }
  return false;
}

// The last line with any text in the end of `file`, trimmed; none without.
std::optional<std::string> last_line_of(const fs::path& file) {
  Result<std::string> text = platform::read_file(file);
  if (!text) return std::nullopt;
  std::string_view rest(*text);
  // The cut may fall inside a line or a multi-byte character; the lossy conversion below copes
  // with a broken first character.
  if (rest.size() > error_tail_bytes) rest.remove_prefix(rest.size() - error_tail_bytes);
  // Walks backwards over blank lines. For "a\nb\n\n" the first two rounds see empty text after a
  // newline and shorten the rest, and the third returns "b".
  while (!rest.empty()) {
    const std::size_t start = rest.find_last_of('\n', rest.size() - 1);
    const std::string_view line = trim_whitespace(start == std::string_view::npos ? rest : rest.substr(start + 1));
    if (!line.empty()) return utf8_lossy(line);
    if (start == std::string_view::npos) break;
    rest = rest.substr(0, start);
  }
  return std::nullopt;
}

// Uses the steady clock, so a change of the system time during a dictation does not distort the
// figure.
std::uint64_t milliseconds_since(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return static_cast<std::uint64_t>(std::max<std::chrono::milliseconds::rep>(elapsed.count(), 0));
}

}  // namespace

std::optional<std::uint32_t> input_level_of(std::span<const std::int16_t> samples) {
  if (samples.empty()) return std::nullopt;
  double sum = 0.0;
  for (const std::int16_t sample : samples) {
    const double fraction = sample / 32767.0;
    sum += fraction * fraction;
  }
  const auto rms = static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
  const float level = std::clamp(rms * 18.0f, 0.0f, 1.0f) * 1000.0f;
  return static_cast<std::uint32_t>(std::round(level));
}

// Runs on the writer thread until the stream ends, which happens when the recorder's side of the
// pipe closes. An error returns early and is reported when the thread is joined.
Status write_voice_recording(platform::UniqueFd stream, const fs::path& wav_path, std::atomic<std::uint32_t>& level) {
  WavFile wav(TRY(tarvik::transcription::create_private_file(wav_path)), wav_path);
  TRY(wav.start());
  // One byte of carry in front of each read's bytes.
  std::array<char, stream_read_bytes + 1> buffer;
  std::size_t carried = 0;
  std::vector<std::int16_t> samples;
  bool first_read = true;
  for (;;) {
    // New bytes land behind a byte carried over from the last round, which is why the buffer has
    // one byte more than a read asks for.
    const ssize_t n = ::read(stream.get(), buffer.data() + carried, stream_read_bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return make_error(fmt::format("Failed to read local voice recording stream: {}", platform::errno_text(errno)));
    if (n == 0) break;
    // Only the first read can be dropped as a recorder message, and then as a whole. Nothing is
    // carried at that point, so the samples stay aligned on two bytes.
    if (std::exchange(first_read, false) &&
        meetings::capture::skip_recorder_message(std::string_view(buffer.data(), static_cast<std::size_t>(n)),
                                               "dictation"))
      continue;
    const std::size_t available = carried + static_cast<std::size_t>(n);
    // Clears the lowest bit to get whole 16-bit samples. With 1 byte carried and 6 read, 7 are
    // available: 6 are written, and the seventh moves to the front for the next round.
    const std::size_t whole = available & ~std::size_t{1};
    if (whole > 0) {
      TRY(wav.append(std::string_view(buffer.data(), whole)));
      samples.resize(whole / 2);
      // Samples arrive low byte first: 0x34, 0x12 becomes 0x1234. The casts to unsigned come first
      // because a negative char would otherwise fill the high bits with ones.
      for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(buffer[2 * i]) |
                                               (static_cast<std::uint8_t>(buffer[2 * i + 1]) << 8));
      if (auto computed = input_level_of(samples)) level.store(*computed, std::memory_order_relaxed);
    }
    carried = available - whole;
    if (carried) buffer[0] = buffer[whole];
  }
  // A byte still carried is half a sample: dropped, and the meter falls quiet.
  if (carried) level.store(0, std::memory_order_relaxed);
  // Finished explicitly and not left to the destructor, which could not report a failed header.
  return wav.finish();
}

Result<PlatformVoiceRecording> spawn_platform_recording(const fs::path& wav_path) {
  const fs::path recorder_errors = wav_path.parent_path() / recorder_errors_file_name;
  Result<platform::Child> child = meetings::capture::start_recorder(
      meetings::capture::microphone_capture_source, meetings::capture::recorder_takes_raw_option(), recorder_errors);
  if (!child) return make_error(fmt::format("Failed to start local voice recording: {}", child.error().message));
  // Taken out of the child so that the writer thread owns the reading end and closes it when it is
  // done.
  platform::UniqueFd stream = child->take_stdout();
  if (!stream) return make_error(std::string(no_stream_text));  // the child is killed as it is dropped

  // The outcome and the level are shared pointers because the recording is moved several times
  // while the thread runs; a reference into it would dangle.
  PlatformVoiceRecording recording{{}, std::move(*child), std::make_shared<WriterOutcome>(),
                                   std::make_shared<std::atomic<std::uint32_t>>(0), recorder_errors};
  try {
    recording.writer_thread = std::jthread(
        [stream = std::move(stream), wav_path, outcome = recording.writer_outcome,
         level = recording.input_level]() mutable {
          try {
            outcome->result = write_voice_recording(std::move(stream), wav_path, *level);
          } catch (...) {
            // No result: the join reports the writer as failed.
          }
        });
  } catch (const std::system_error&) {
    return make_error(std::string(no_stream_text));
  }
  return recording;
}

// Polls without blocking, so the level command can call it repeatedly. Even exit status 0 is a
// failure here, as a recorder should run until it is told to stop. A child that still runs or
// can't be polled gives none.
std::optional<std::string> recorder_failure(PlatformVoiceRecording& recording) {
  Result<std::optional<platform::ExitStatus>> ended = recording.recorder_child.try_wait();
  if (!ended || !ended->has_value()) return std::nullopt;
  const platform::ExitStatus& status = **ended;
  std::string text = status.success()
                         ? std::string("Local voice recording exited unexpectedly")
                         : fmt::format("Local voice recording exited unexpectedly with status {}", status.describe());
  const std::optional<std::string> last_error =
      recording.recorder_errors.empty() ? std::nullopt : last_line_of(recording.recorder_errors);
  return last_error ? text + ": " + *last_error : text + ".";
}

Result<VoiceRecording> spawn_recording() {
  const fs::path temp_dir = TRY(tarvik::transcription::create_private_temp_directory(temp_directory_prefix));
  const fs::path wav_path = temp_dir / wav_file_name;
  Result<PlatformVoiceRecording> platform_recording = spawn_platform_recording(wav_path);
  if (!platform_recording) {
    // Up to here this function owns the directory and has to remove it on failure. After success
    // that duty passes to whoever cancels or transcribes the recording.
    remove_directory(temp_dir);
    return std::move(platform_recording).error();
  }
  // Two clocks on purpose: the steady one measures the duration, the wall clock gives the time
  // shown to the user.
  const auto started_instant = std::chrono::steady_clock::now();
  return VoiceRecording{temp_dir, wav_path, format_rfc3339_utc(now_utc(), UtcSuffix::zero_offset),
                        std::move(*platform_recording), started_instant};
}

// Waits for the child even if no signal could be sent, then passes that fact on, since it changes
// which exit codes are acceptable.
Status stop_recording_process(platform::Child& child) {
  const bool signal_sent = interrupt_recorder_group(child);
  Result<platform::ExitStatus> status = child.wait();
  if (!status)
    return make_error(fmt::format("Failed to wait for local voice recording to stop: {}", status.error().message));
  return stopped_normally(*status, signal_sent);
}

Status wait_recording_writer(PlatformVoiceRecording& recording) {
  // A thread that was already joined is not joinable, so a second call returns ok without
  // repeating the first outcome.
  if (!recording.writer_thread.joinable()) return ok();
  // The outcome has no lock of its own. The join makes the thread's write visible, so reading it
  // earlier would be a data race.
  recording.writer_thread.join();
  if (!recording.writer_outcome->result) return make_error("Local voice recording writer failed unexpectedly.");
  return *recording.writer_outcome->result;
}

// The directory goes even if stopping failed, but only after the writer has been joined, so no
// file is removed while it is being written.
Status cancel_recording(VoiceRecording recording) {
  Status finished = finish_recording(recording.platform_recording);
  remove_directory(recording.temp_dir);
  return finished;
}

Result<ChatVoiceInputTranscriptResponse> stop_and_transcribe(VoiceRecording recording) {
  // Asked before any signal is sent, because afterwards an exit of the recorder's own could pass
  // for the requested stop. The writer must still be joined; its result is ignored since the
  // recorder's failure explains more.
  if (std::optional<std::string> failure = recorder_failure(recording.platform_recording)) {
    (void)finish_recording(recording.platform_recording);
    remove_directory(recording.temp_dir);
    return make_error(std::move(*failure));
  }
  if (Status finished = finish_recording(recording.platform_recording); !finished) {
    remove_directory(recording.temp_dir);
    return std::move(finished).error();
  }
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(recording.wav_path, ec);
  // In these three cases the file stays, for a look at what was captured.
  if (ec)
    return make_error(
        fmt::format("Voice recording file is unavailable at {}: {}", recording.wav_path.string(), ec.message()));
  if (size == 0) return make_error("Voice recording did not capture any audio.");
  // A file no longer than its header means that the writer started but no sample arrived.
  if (size <= meetings::capture::wav_header_size) return make_error("Voice recording did not capture any audio samples.");

  Result<std::string> text = tarvik::transcription::transcribe_wav_path(recording.wav_path, "en", true);
  if (!text) {
    remove_directory(recording.temp_dir);
    return std::move(text).error();
  }
  if (text->empty())
    return make_error(fmt::format(
        "Local whisper-cli did not detect speech after retrying. Kept the recording at {} for debugging.",
        recording.wav_path.string()));
  remove_directory(recording.temp_dir);
  // The time is taken after the transcription, so it covers recording and transcribing together.
  return ChatVoiceInputTranscriptResponse{std::move(*text), std::string(voice_model_filename),
                                          milliseconds_since(recording.started_instant)};
}

}  // namespace tarvik::desktop::chat::voice
