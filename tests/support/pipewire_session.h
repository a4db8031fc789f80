#pragma once
// A real private PipeWire session for tests: its own daemon and WirePlumber
// in a temporary directory, with no D-Bus, no display and no sound card.
// The daemon has a null sink "test_sink" (the default sink) and a loopback
// whose source "test_mic" (the default source) plays whatever is played into
// the stream "test_mic_feed".
//
//   auto session = PipeWireTestSession::start();
//   ASSERT_TRUE(session) << session.error().message;
//   (*session)->play_speech("The customer asked for a discount.");
//
// While a session lives, this process's environment points every PipeWire
// client at it (XDG_RUNTIME_DIR, PIPEWIRE_RUNTIME_DIR, XDG_CONFIG_HOME,
// XDG_STATE_HOME, HOME set; DBUS_SESSION_BUS_ADDRESS, DISPLAY and
// PIPEWIRE_REMOTE unset), so programs started by the code under test find it
// with the environment they inherit. Hence one session per process at a time.
// Teardown ends every process the session started with SIGTERM, newest first
// (players, WirePlumber, the daemon), restores the environment and removes
// the directory.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/scoped_env.h"

namespace tarvik::test_support {

struct PipeWireSessionOptions {
  // Without the sink nothing plays what the computer plays: a recorder of the
  // default sink finds no target and exits at once.
  bool with_sink = true;
};

class PipeWireTestSession {
 public:
  static constexpr std::string_view sink_name = "test_sink";
  static constexpr std::string_view microphone_name = "test_mic";
  static constexpr std::string_view microphone_feed_name = "test_mic_feed";

  // Starts the session and waits until WirePlumber has chosen test_sink and
  // test_mic as the defaults. Works with PipeWire 0.3 and WirePlumber 0.4
  // (Debian 12's own) as with 1.x and 0.5. Fails with a text that says what
  // is missing: a program of PipeWire, a daemon that did not come up,
  // defaults that were not chosen in time (with the tail of the daemons'
  // logs).
  static Result<std::unique_ptr<PipeWireTestSession>> start(PipeWireSessionOptions options = {});

  // The installed PipeWire library's version ("0.3.65", "1.4.2"), from
  // `pipewire --version`; empty when it cannot be told.
  static std::string pipewire_version();
  // Whether that is a 0.x version, whose recorder has no "--raw" and which
  // behaves differently in places (see the tests that skip on it).
  static bool pipewire_before_1();

  PipeWireTestSession(const PipeWireTestSession&) = delete;
  PipeWireTestSession& operator=(const PipeWireTestSession&) = delete;
  ~PipeWireTestSession();

  const std::filesystem::path& directory() const { return dir_.path(); }

  // A WAV file of the sentence spoken by flite's 16 kHz voice, in the
  // session's directory.
  Result<std::filesystem::path> speech_wav(std::string_view sentence);
  // A mono 16-bit WAV file of a sine tone, in the session's directory.
  Result<std::filesystem::path> tone_wav(double frequency_hz, std::chrono::milliseconds length,
                                         double amplitude = 0.5);

  // Players run in the background (`pw-play`) until they end, until
  // wait_for_players() or until teardown.
  Status play_into_microphone(const std::filesystem::path& wav);  // into test_mic_feed
  Status play_into_sink(const std::filesystem::path& wav);        // into the default sink
  Status play_speech(std::string_view sentence);
  Status play_tone(double frequency_hz, std::chrono::milliseconds length, double amplitude = 0.5);
  // Waits for every player started so far; fails when one did not end in
  // time or ended with a failure status.
  Status wait_for_players(std::chrono::milliseconds limit);

  // SIGKILL to the daemon, reaped: every client loses its connection.
  Status kill_daemon();
  // `pw-cli destroy test_sink`. A stream recording the sink is then held by
  // WirePlumber for a sink that may come back: its recorder stays alive and
  // reads nothing.
  Status destroy_sink();
  // Destroys every stream that records a sink (stream.capture.sink), as the
  // server does to a stream it drops: its `pw-record` exits with status 1.
  // Fails when there is none.
  Status destroy_sink_recorders();

  pid_t daemon_pid() const;

 private:
  struct Process {
    std::string name;
    platform::Child child;
  };

  PipeWireTestSession(platform::TempDir dir, PipeWireSessionOptions options);

  Status write_configuration() const;
  void point_environment_here();
  Status start_daemons();
  Status wait_for_socket();
  Status wait_for_defaults();
  Status play(std::vector<std::string> arguments);
  std::string log_tail() const;
  std::filesystem::path next_file(std::string_view stem);

  platform::TempDir dir_;
  PipeWireSessionOptions options_;
  ScopedEnv env_;
  std::vector<Process> processes_;  // in start order
  std::size_t players_waited_ = 0;  // players before this index were waited for
  std::uint32_t files_made_ = 0;
};

// Writes a mono 16-bit PCM WAV file of a sine tone.
Status write_sine_wav(const std::filesystem::path& file, double frequency_hz, std::chrono::milliseconds length,
                      double amplitude, std::uint32_t sample_rate = 16000);

}  // namespace tarvik::test_support
