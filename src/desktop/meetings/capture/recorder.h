#pragma once
// The recorder of a meeting: two PipeWire recorder children per capture, the
// default microphone and what the computer plays, each started through
// setsid as `pw-record` writing raw 16 kHz mono signed 16-bit samples to a
// pipe, each with a writer thread that cuts its pipe into ten-second chunks
// (chunk_writer.h). At most one recording exists per pipeline.
//
// While a recording exists its process holds an exclusive file lock on the
// capture's manifest, from before the "capture_started" line until after the
// "capture_stopped" line, so a try_lock elsewhere tells a capture that is
// still being recorded from one whose recorder is gone.
//
// Lock order: the capture registry's lock before the recorder's own locks,
// never the other way round.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/process.h"

namespace tarvik::desktop::meetings::capture {

// One of the two sources.
struct PipeWireCaptureSource {
  std::string_view name;       // in manifest records: "microphone", "system_audio"
  std::string_view directory;  // chunk directory: "mic", "system"
  std::string_view label;      // in messages: "microphone", "system audio"
  bool capture_sink = false;   // record what an output device plays
  std::optional<std::string_view> target;
};

inline constexpr PipeWireCaptureSource microphone_capture_source{"microphone", "mic", "microphone", false, {}};
inline constexpr PipeWireCaptureSource system_audio_capture_source{"system_audio", "system", "system audio", true,
                                                                   "@DEFAULT_AUDIO_SINK@"};

// The recorder's arguments after "setsid": "pw-record", "--raw" (only when
// `raw_option`), "--rate", "16000", "--channels", "1", "--format", "s16",
// then "-P" "stream.capture.sink=true" for a sink source, "--target" and the
// target when there is one, and "-".
std::vector<std::string> recorder_arguments(const PipeWireCaptureSource& source, bool raw_option = true);

// Whether the `pw-record` on PATH takes "--raw": PipeWire 1.x lists it in
// its --help, and without it writes a Sun AU header to "-"; 0.3 has no such
// option (it refuses the command line) and writes raw samples to "-"
// already. Asked at every start (its --help answers in a few milliseconds),
// so that nothing is kept across starts; a recorder that is missing, cannot
// be run or does not answer in time is taken to know the option.
bool recorder_takes_raw_option();

// Starts `setsid` with recorder_arguments(source, raw_option)
// as an ordinary child, not leading a group, so that setsid makes the new
// session in place: the recorder keeps the child's pid and leads a group
// whose id is that pid (platform::Child::signal_group_it_leads), which no
// other process shares. Standard input goes to the null device, standard
// error is appended to `error_file` (the null device when empty); the
// samples come on the child's piped standard output. A failure is the
// start's own text.
Result<platform::Child> start_recorder(const PipeWireCaptureSource& source, bool raw_option,
                                       const std::filesystem::path& error_file = {});

// The recording at one moment. Levels are fractions of full scale (at most 1).
struct NativeSnapshot {
  std::optional<std::string> microphone_error;
  std::optional<std::string> system_audio_error;
  std::optional<std::string> error;  // the recording's: a failed microphone fails the capture
  double microphone_level = 0.0;     // 0 while paused
  double microphone_peak_level = 0.0;
  std::uint64_t microphone_frame_count = 0;
  double system_audio_level = 0.0;
  double system_audio_peak_level = 0.0;
  std::uint64_t system_audio_frame_count = 0;
  std::uint32_t microphone_sample_rate = 16000;
  std::uint32_t microphone_channel_count = 1;
  std::uint32_t system_audio_sample_rate = 0;  // 0 without a system-audio recorder
  std::uint32_t system_audio_channel_count = 0;
  bool running = false;
  bool microphone_available = true;
  bool microphone_recording = false;
  bool system_audio_available = false;
  bool system_audio_recording = false;

  bool operator==(const NativeSnapshot&) const = default;
};

// The one recording of a pipeline (pipeline.h). Ending it on destruction.
class Recorder {
 public:
  Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  ~Recorder();

  // Starts both recorders for the capture directory and appends
  // "capture_started". Fails, before anything is made, when `setsid` or
  // `pw-record` is not on PATH ("Required meeting capture binary `{name}` was
  // not found in PATH."); then with a directory's text, "Meeting audio capture
  // is already running.", a manifest text, or the microphone's start failure
  // ("Failed to start PipeWire meeting microphone capture: {}", "Failed to
  // capture PipeWire meeting microphone stream."). A system-audio recorder that
  // cannot start leaves a microphone-only recording and a "source_error" line.
  Status start(std::string_view capture_id, std::string_view meeting_id,
               const std::filesystem::path& capture_directory);

  // Set or clear the recording's paused flag; the recorders keep running and
  // their writers drop what arrives while paused. Nothing without a recording.
  void pause();
  void resume();

  // Ends the recording, if any: SIGINT to each recorder's group, a kill after
  // about 2 s, the writers' last chunks, then "capture_stopped". Blocks until
  // all that is done. Clears the error a recorder's own end left. Fails with
  // a writer's failure (the capture is then closed as an interrupted one, its
  // partial chunks listed, or left for the next reconcile when that cannot
  // be written) or the stop line's; the recording is ended all the same.
  Status stop();

  // The recording's state. A microphone recorder found exited ends the
  // recording (its error is kept for later snapshots until the next start or
  // stop); a system-audio recorder found exited leaves a microphone-only
  // recording. Never fails.
  NativeSnapshot snapshot();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tarvik::desktop::meetings::capture
