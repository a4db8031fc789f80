#pragma once
// A `pw-record` stand-in first on PATH, for tests that drive the recorder
// without a sound server (the real `setsid` still starts it). It answers
// "--help" with the given help text, tells the system-audio call by its
// "stream.capture.sink=true", notes its arguments ("argv-mic",
// "argv-system") and its ids ("ids-…": pid, parent, group, session) beside
// itself, and runs the shell body given for that source with `$data` naming
// its source's square wave and `$silence` a piece of zeros. The recorder
// asks a program path for its help once per process: a stand-in keeps the
// help it was first installed with.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform/files.h"
#include "support/scoped_env.h"

namespace tarvik::desktop::meetings::capture::testing {

// Like the real recorder: a steady stream (about ten times real time) until
// SIGINT, then exit status 1.
inline constexpr std::string_view streams = "trap 'exit 1' INT; while cat \"$data\"; do sleep 0.05; done";
inline constexpr std::string_view streams_silence = "trap 'exit 1' INT; while cat \"$silence\"; do sleep 0.05; done";
// The same stream from a child of the recorder, which itself shrugs SIGINT
// off and ends with its child: only a signal to the whole group ends it soon
// (unstopped, the child streams for about ten seconds).
inline constexpr std::string_view streams_from_a_child =
    "export data; trap ':' INT\n"
    "sh -c 'trap \"exit 1\" INT; for i in $(seq 200); do cat \"$data\"; sleep 0.05; done'\n"
    "exit 1";
inline constexpr std::string_view ignores_interrupt = "trap '' INT; while cat \"$data\"; do sleep 0.05; done";
inline constexpr std::string_view fails_at_once = "exit 1";
// What PipeWire 0.3's recorder does when it finds no node to record: its
// stream error as a line on standard output, then exit status 1.
inline constexpr std::string_view prints_no_node_and_fails =
    "printf 'stream node 30 error: no node available\\n'; exit 1";

// A line of the recorder's --help: PipeWire 1.x lists "--raw", 0.3 does not.
inline constexpr std::string_view help_with_raw = "  -a, --raw                             RAW mode";
inline constexpr std::string_view help_without_raw = "  -P  --properties                      Set node properties";

// 7999 samples of a square wave: no whole number of pieces fills a chunk, so
// the last chunk of a recording is a partial one.
inline constexpr std::size_t piece_bytes = 15998;
inline constexpr std::int16_t microphone_amplitude = 16384;
inline constexpr std::int16_t system_audio_amplitude = 8192;

inline std::string square_wave(std::int16_t amplitude) {
  std::string bytes;
  for (std::size_t i = 0; i < piece_bytes / 2; ++i) {
    const auto sample = static_cast<std::uint16_t>(i % 2 == 0 ? amplitude : -amplitude);
    bytes.push_back(static_cast<char>(sample & 0xff));
    bytes.push_back(static_cast<char>(sample >> 8));
  }
  return bytes;
}

class StandInRecorder {
 public:
  StandInRecorder() {
    write_or_abort(bin_ / "mic.raw", square_wave(microphone_amplitude), 0600);
    write_or_abort(bin_ / "system.raw", square_wave(system_audio_amplitude), 0600);
    write_or_abort(bin_ / "silence.raw", std::string(piece_bytes, '\0'), 0600);
    const char* path = std::getenv("PATH");
    path_.set("PATH", bin_.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
  }
  StandInRecorder(std::string_view microphone, std::string_view system_audio) : StandInRecorder() {
    install(microphone, system_audio);
  }

  // (Re)writes the stand-in with these bodies, never leaving a half-written
  // script for an exec.
  void install(std::string_view microphone, std::string_view system_audio,
               std::string_view help = help_with_raw) const {
    const std::string script = fmt::format(
        "#!/bin/sh\n"
        "if [ \"$1\" = --help ]; then printf '%s\\n' 'pw-record [options] [<file>|-]' '{3}'; exit 0; fi\n"
        "case \" $* \" in *\" stream.capture.sink=true \"*) source=system ;; *) source=mic ;; esac\n"
        "printf '%s\\n' \"$@\" > \"{0}/argv-$source\"\n"
        "read pid comm state ppid pgrp sid rest < /proc/$$/stat\n"
        "echo \"$pid $ppid $pgrp $sid\" > \"{0}/ids-$source\"\n"
        "data=\"{0}/$source.raw\"\n"
        "silence=\"{0}/silence.raw\"\n"
        "if [ $source = mic ]; then\n{1}\nelse\n{2}\nfi\n",
        bin_.string(), microphone, system_audio, help);
    const std::filesystem::path file = bin_ / "pw-record";
    write_or_abort(file.string() + ".new", script, 0755);
    std::filesystem::rename(file.string() + ".new", file);
  }

  const std::filesystem::path& directory() const { return bin_; }

 private:
  static void write_or_abort(const std::filesystem::path& file, std::string_view text, mode_t mode) {
    if (!platform::write_file(file, text, mode)) std::abort();
  }

  platform::TempDir dir_ = platform::TempDir::create("recorder-bin-").value();
  std::filesystem::path bin_ = dir_.path();
  test_support::ScopedEnv path_;
};

}  // namespace tarvik::desktop::meetings::capture::testing
