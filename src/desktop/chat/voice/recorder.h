#pragma once
// Dictation for the chat composer: one recording at a time, made by the
// system's PipeWire recorder (`pw-record` through `setsid`, the meeting
// recorder's child, meeting_capture/recorder.h) into a 16 kHz mono 16-bit
// WAV file in a private temporary directory, with a live input level, then
// stopped and thrown away or handed to the local speech-to-text program.
// A recorder that ends by itself (no audio server, no device) failed: the
// level and the stop say so with its last line on standard error, which goes
// to a file beside the recording.
//
// Stopping, joining the writer and transcribing block: callers run
// cancel_recording and stop_and_transcribe on the blocking pool.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "base/result.h"
#include "json/json.h"
#include "platform/files.h"
#include "platform/process.h"

namespace tarvik::desktop::chat::voice {

inline constexpr std::string_view voice_model_filename = "ggml-base.en-q5_1.bin";
inline constexpr std::string_view temp_directory_prefix = "tarvik-voice-input-";
inline constexpr std::string_view wav_file_name = "recording.wav";
inline constexpr std::string_view recorder_errors_file_name = "recorder-errors.txt";
inline constexpr std::size_t stream_read_bytes = 4096;
inline constexpr std::uint32_t level_scale = 1000;

struct ChatVoiceInputTranscriptResponse {
  std::string text;
  std::string model;
  std::uint64_t duration_ms = 0;

  bool operator==(const ChatVoiceInputTranscriptResponse&) const = default;

  static json::RecordSchema json_schema() {
    return json::record<ChatVoiceInputTranscriptResponse>("ChatVoiceInputTranscriptResponse")
        .field("text", &ChatVoiceInputTranscriptResponse::text)
        .field("model", &ChatVoiceInputTranscriptResponse::model)
        .field("durationMs", &ChatVoiceInputTranscriptResponse::duration_ms);
  }
};

// What the writer thread hands back: its result, or nothing when it ended
// without one (an exception).
struct WriterOutcome {
  std::optional<Status> result;
};

// What runs while recording.
struct PlatformVoiceRecording {
  // Declared before the child, so that a recording dropped unfinished kills
  // the child (closing the stream) before the writer is joined.
  std::jthread writer_thread;  // not joinable once joined
  platform::Child recorder_child;
  std::shared_ptr<WriterOutcome> writer_outcome;
  std::shared_ptr<std::atomic<std::uint32_t>> input_level;
  std::filesystem::path recorder_errors;  // the recorder's standard error; none when empty
};

struct VoiceRecording {
  std::filesystem::path temp_dir;
  std::filesystem::path wav_path;
  std::string started_at;  // RFC 3339, UTC, "+00:00"
  PlatformVoiceRecording platform_recording;
  std::chrono::steady_clock::time_point started_instant;
};

// The level of a run of samples, 0 to 1000: the rms of the samples as
// fractions of 32767, times 18, clamped to [0, 1], in thousandths rounded
// half away from zero. Nothing for no samples.
std::optional<std::uint32_t> input_level_of(std::span<const std::int16_t> samples);

// The writer thread's body: a new private WAV file at `wav_path` holding the
// little-endian samples read from `stream` (a byte left over at the end of
// a read is the low byte of the next read's first sample), `level` set after
// every read that completed a sample, the header's lengths written at the
// end of the stream. A first read that is the recorder's own message
// (meeting_capture/recorder_output.h) is no sample and is dropped.
Status write_voice_recording(platform::UniqueFd stream, const std::filesystem::path& wav_path,
                             std::atomic<std::uint32_t>& level);

// The recorder child and its writer thread for `wav_path`; the recorder's
// standard error goes to recorder_errors_file_name beside it.
Result<PlatformVoiceRecording> spawn_platform_recording(const std::filesystem::path& wav_path);
// When the recorder has ended before any stop: that it failed, how it ended
// and its last line on standard error.
std::optional<std::string> recorder_failure(PlatformVoiceRecording& recording);
// A new private directory with the recording started in it; the directory
// is removed again when the start fails. The caller stores the recording.
Result<VoiceRecording> spawn_recording();

// SIGINT to the recorder's group, then its ending judged: 0, SIGINT,
// SIGTERM, and (when the signal went out) 1, 130 and 143 are normal.
Status stop_recording_process(platform::Child& child);
// Joins the writer thread (nothing when already joined) and gives its result.
Status wait_recording_writer(PlatformVoiceRecording& recording);

// Stops and joins, removes the directory; the stop's error first.
Status cancel_recording(VoiceRecording recording);
// Stops and joins, then transcribes the file with the default local model;
// a recorder that had ended by itself fails it (recorder_failure).
Result<ChatVoiceInputTranscriptResponse> stop_and_transcribe(VoiceRecording recording);

}  // namespace tarvik::desktop::chat::voice
