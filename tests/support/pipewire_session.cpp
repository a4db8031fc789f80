/*
 * Runs a throwaway PipeWire daemon and WirePlumber from a temporary directory and lets tests feed,
 * break and tear down that audio graph. start() claims a process-wide flag, writes the
 * configuration, redirects the environment and only then spawns the daemons, since they read both
 * as they start. Daemons and players share the list processes_, the daemon first and players
 * behind, and killing, waiting and teardown lean on that order. Command-line tools do the
 * remaining work through the same environment, and their failures come back as error texts.
 */
#include "support/pipewire_session.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>

#include <fmt/format.h>

#include "json/json.h"

namespace tarvik::test_support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr auto daemon_start_limit = 10s;  // generous: several sessions may start at once
constexpr auto poll_step = 20ms;
constexpr auto tool_limit = 5s;           // one pw-metadata, pw-cli or flite run
// With two daemons and one player that all ignore SIGTERM, the waits in teardown add up to about 9
// s.
constexpr auto teardown_step_limit = 3s;  // per process, before the handle kills it

// Claimed by start() with one atomic exchange, so two threads cannot both get a session; given
// back by the destructor, or by start() itself while no session object exists yet.
std::atomic<bool> session_alive{false};

// The session's devices. The feed is a plain stream rather than a sink, so
// the test sink is the only sink: a recorder of the default sink never falls
// back to the feed when the test sink is gone or was never made.
constexpr std::string_view sink_objects = R"(context.objects = [
  { factory = adapter
    args = {
      factory.name = support.null-audio-sink
      node.name = test_sink
      media.class = Audio/Sink
      audio.position = [ FL FR ]
      priority.session = 1000
    }
  }
]
)";

// The node names must equal microphone_name and microphone_feed_name, which wait_for_defaults()
// and play_into_microphone() use to find these nodes. Without node.autoconnect = false the feed
// could be linked to some source by itself instead of waiting for a player.
constexpr std::string_view microphone_loopback = R"(context.modules = [
  { name = libpipewire-module-loopback
    args = {
      audio.position = [ MONO ]
      capture.props = { node.name = test_mic_feed node.autoconnect = false }
      playback.props = { node.name = test_mic media.class = Audio/Source priority.session = 2000 }
    }
  }
]
)";

// Everything that needs D-Bus (device reservation, the portal permission
// store, logind, Bluetooth seats) off: with any of it on WirePlumber exits
// 70 without a session bus. No hardware monitors either: the session holds
// only the test nodes, whatever the machine has. WirePlumber 0.5 takes this
// from a profile in wireplumber.conf.d; 0.4 from Lua fragments that run after
// its own "50-*-config.lua" (each version ignores the other's files).
constexpr std::string_view headless_wireplumber = R"(wireplumber.profiles = {
  main = {
    support.reserve-device = disabled
    monitor.alsa.reserve-device = disabled
    support.portal-permissionstore = disabled
    script.client.access-portal = disabled
    support.logind = disabled
    monitor.bluez.seat-monitoring = disabled
    hardware.audio = disabled
    hardware.bluetooth = disabled
    hardware.video-capture = disabled
  }
}
)";
// Goes to main.lua.d, while the Bluetooth fragment below goes to bluetooth.lua.d.
constexpr std::string_view headless_wireplumber_0_4_main = R"(alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
default_access.properties["enable-flatpak-portal"] = false
)";
constexpr std::string_view headless_wireplumber_0_4_bluetooth = "bluez_monitor.enabled = false\n";

// Runs before start() claims anything, so a machine without PipeWire gets one clear message and
// there is nothing to undo.
Status check_programs() {
  for (const char* program : {"pipewire", "wireplumber", "pw-record"})
    if (!platform::find_program(program))
      return make_error(fmt::format("the PipeWire test session needs `{}`: run scripts/install-deps.sh", program));
  return ok();
}

// Makes missing parents too, and a directory that already exists counts as success.
Status make_directory(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return make_error(fmt::format("failed to create {}: {}", dir.string(), ec.message()));
  return ok();
}

// Steps back from the end one newline at a time. For "a\nb\nc\n" and count 2 the trimmed text has
// 5 characters and start goes 5, 3, 1, so b and c are returned, behind the newline at 1. An
// unreadable file gives an empty text, because this only decorates error messages.
std::string last_lines(const fs::path& file, std::size_t count) {
  Result<std::string> text = platform::read_file(file);
  if (!text) return {};
  std::string_view rest(*text);
  while (rest.ends_with('\n')) rest.remove_suffix(1);
  std::size_t start = rest.size();
  for (std::size_t lines = 0; lines < count && start > 0; ++lines) {
    // start > 0 in the loop condition keeps start - 1 from wrapping round when the text is empty
    // or begins with a newline.
    const std::size_t newline = rest.rfind('\n', start - 1);
    start = newline == std::string_view::npos ? 0 : newline;
  }
  return std::string(rest.substr(start));
}

// Low byte first whatever the host's byte order, as WAV demands.
void put_u16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>(value >> 8));
}

// 16000 is 0x3E80 and comes out as the bytes 80 3E 00 00.
void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// Accepts the property as a JSON boolean or as the string "true"; a missing property, passed as
// null, counts as false.
bool is_true(const json::Value* value) {
  return value != nullptr && ((value->kind() == json::Kind::boolean && value->as_bool()) ||
                              (value->kind() == json::Kind::string && value->as_string() == "true"));
}

// The ids of the nodes in `pw-dump` output that record a sink.
Result<std::vector<std::uint64_t>> sink_recorder_ids(std::string_view dump) {
  json::Value objects = TRY(json::parse(dump));
  if (!objects.is_array()) return make_error("pw-dump did not print a list of objects");
  std::vector<std::uint64_t> ids;
  for (const json::Value& object : objects.as_array()) {
    const json::Value* type = object.find("type");
    const json::Value* id = object.find("id");
    const json::Value* info = object.find("info");
    const json::Value* props = info != nullptr ? info->find("props") : nullptr;
    // Objects that are not nodes, or lack a usable id or properties, are passed over rather than
    // treated as errors: a dump lists every kind of object.
    if (type == nullptr || type->kind() != json::Kind::string || type->as_string() != "PipeWire:Interface:Node" ||
        id == nullptr || id->kind() != json::Kind::unsigned_integer || props == nullptr)
      continue;
    if (is_true(props->find("stream.capture.sink"))) ids.push_back(id->as_unsigned());
  }
  return ids;
}

// Turns the ways a tool can go wrong, not running, running past tool_limit or ending with a
// failure status, into one error that begins with `what`. Only a successful exit yields the
// output.
Result<platform::Output> run_tool(platform::Command command, std::string_view what) {
  Result<platform::Output> output = command.stdin_mode(platform::Stdio::null).run({.limits = {.timeout = tool_limit}});
  if (!output) return make_error(fmt::format("{} failed: {}", what, output.error().message));
  if (!output->status.success())
    return make_error(fmt::format("{} ended with {}: {}", what, output->status.describe(), output->err.bytes));
  return output;
}

}  // namespace

Status write_sine_wav(const fs::path& file, double frequency_hz, std::chrono::milliseconds length, double amplitude,
                      std::uint32_t sample_rate) {
  // length.count() is a signed 64-bit number, so the product is not cut to 32 bits before the
  // division: 1000 ms at 16000 Hz gives 16000 samples.
  const auto samples = static_cast<std::uint32_t>(sample_rate * length.count() / 1000);
  std::string wav;
  wav.reserve(44 + 2 * std::size_t{samples});
  wav += "RIFF";
  // The RIFF size leaves out the first 8 of the 44 header bytes. For 16000 samples it is 32036, in
  // a file of 32044 bytes.
  put_u32(wav, 36 + 2 * samples);
  wav += "WAVEfmt ";
  put_u32(wav, 16);
  put_u16(wav, 1);  // integer PCM
  put_u16(wav, 1);  // mono
  put_u32(wav, sample_rate);
  // Bytes per second, then bytes per sample frame, then bits per sample; these three must agree
  // with the mono 16-bit format above.
  put_u32(wav, sample_rate * 2);
  put_u16(wav, 2);
  put_u16(wav, 16);
  wav += "data";
  put_u32(wav, 2 * samples);
  const double step = 2 * std::numbers::pi * frequency_hz / sample_rate;
  for (std::uint32_t i = 0; i < samples; ++i) {
    // The amplitude is a fraction of full scale and must stay within -1 to 1 for the value to fit
    // 16 bits. At 0.5 the largest possible sample is 16383.5 rounded to 16384.
    const double value = std::round(amplitude * 32767 * std::sin(step * i));
    // Going through int16_t first keeps the two's complement pattern of negative samples;
    // converting a negative double straight to an unsigned type is undefined.
    put_u16(wav, static_cast<std::uint16_t>(static_cast<std::int16_t>(value)));
  }
  return platform::write_file(file, wav, 0600);
}

Result<std::unique_ptr<PipeWireTestSession>> PipeWireTestSession::start(PipeWireSessionOptions options) {
  TRY(check_programs());
  if (session_alive.exchange(true))
    return make_error("a PipeWire test session is already running in this process");
  Result<platform::TempDir> dir = platform::TempDir::create("pipewire-session-");
  if (!dir) {
    // No session object exists yet whose destructor would release the flag, so it is released by
    // hand; otherwise every later start() in this process would be refused.
    session_alive = false;
    return std::move(dir).error();
  }
  // From here on a failing step destroys the session, and the destructor stops what was spawned
  // and releases the flag.
  std::unique_ptr<PipeWireTestSession> session(new PipeWireTestSession(std::move(*dir), options));
  TRY(session->write_configuration());
  session->point_environment_here();
  TRY(session->start_daemons());
  return session;
}

// Only stores its arguments. The steps that can fail stay in start(), which can return an error.
PipeWireTestSession::PipeWireTestSession(platform::TempDir dir, PipeWireSessionOptions options)
    : dir_(std::move(dir)), options_(options) {}

// Newest first, so players and WirePlumber go while the daemon they are connected to still runs.
// The results are ignored on purpose: a player may have finished long ago, and kill_daemon() may
// already have reaped the daemon.
PipeWireTestSession::~PipeWireTestSession() {
  for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) {
    [[maybe_unused]] Status signalled = it->child.signal(SIGTERM);
    [[maybe_unused]] Result<platform::ExitStatus> ended = it->child.wait({.timeout = teardown_step_limit});
  }
  processes_.clear();  // kills and reaps what ignored SIGTERM
  // Released only after the list is cleared, so no process of this session is left when the flag
  // falls. Members are then destroyed in reverse order of declaration: env_ is restored before
  // dir_ is removed.
  session_alive = false;
  // The environment is restored and the directory removed by the members.
}

Status PipeWireTestSession::write_configuration() const {
  // Made with mkdir rather than make_directory() to get mode 0700 from the start, as a runtime
  // directory must belong to its user alone.
  const fs::path run = directory() / "run";
  if (::mkdir(run.c_str(), 0700) != 0)
    return make_error(fmt::format("failed to create {}: {}", run.string(), platform::errno_text(errno)));
  // These paths must match the XDG_CONFIG_HOME that point_environment_here() sets, or the daemons
  // would start without the test devices.
  const fs::path pipewire_dropins = directory() / "config/pipewire/pipewire.conf.d";
  const fs::path wireplumber = directory() / "config/wireplumber";
  for (const fs::path& dir : {pipewire_dropins, wireplumber / "wireplumber.conf.d", wireplumber / "main.lua.d",
                              wireplumber / "bluetooth.lua.d", directory() / "state", directory() / "home"})
    TRY(make_directory(dir));
  std::string devices(microphone_loopback);
  // The two texts set different top-level keys, context.objects and context.modules, so they can
  // stand together in one file. Without the sink only the loopback is written.
  if (options_.with_sink) devices.insert(0, sink_objects);
  TRY(platform::write_file(pipewire_dropins / "50-test-devices.conf", devices, 0600));
  TRY(platform::write_file(wireplumber / "main.lua.d/51-headless.lua", headless_wireplumber_0_4_main, 0600));
  TRY(platform::write_file(wireplumber / "bluetooth.lua.d/51-headless.lua", headless_wireplumber_0_4_bluetooth, 0600));
  return platform::write_file(wireplumber / "wireplumber.conf.d/50-headless.conf", headless_wireplumber, 0600);
}

// Must run before start_daemons(), because the daemons and every later tool inherit these
// variables. Clearing PIPEWIRE_REMOTE matters as it could send clients to another server.
void PipeWireTestSession::point_environment_here() {
  const fs::path& dir = directory();
  env_.set("XDG_RUNTIME_DIR", (dir / "run").string())
      .set("PIPEWIRE_RUNTIME_DIR", (dir / "run").string())
      .set("XDG_CONFIG_HOME", (dir / "config").string())
      .set("XDG_STATE_HOME", (dir / "state").string())
      .set("HOME", (dir / "home").string())
      .set("DBUS_SESSION_BUS_ADDRESS", std::nullopt)
      .set("DISPLAY", std::nullopt)
      .set("PIPEWIRE_REMOTE", std::nullopt);
}

Status PipeWireTestSession::start_daemons() {
  for (const char* daemon : {"pipewire", "wireplumber"}) {
    Result<platform::Child> child = platform::Command(daemon)
                                        .stdin_mode(platform::Stdio::null)
                                        .stdout_append(directory() / fmt::format("{}.log", daemon))
                                        .stderr_append(directory() / fmt::format("{}.log", daemon))
                                        .spawn();
    if (!child) return make_error(fmt::format("the PipeWire test session: {}", child.error().message));
    processes_.push_back({daemon, std::move(*child)});
    // True only after the first spawn. WirePlumber is a client of the daemon, so it must not start
    // before the socket is there to connect to.
    if (processes_.size() == 1) TRY(wait_for_socket());
  }
  return wait_for_defaults();
}

Status PipeWireTestSession::wait_for_socket() {
  const fs::path socket = directory() / "run/pipewire-0";
  const auto deadline = SteadyClock::now() + daemon_start_limit;
  for (;;) {
    struct stat st = {};
    if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return ok();
    Result<std::optional<platform::ExitStatus>> ended = processes_.front().child.try_wait();
    // Checked in every round so that a daemon which dies at once is reported with its log straight
    // away instead of after the full 10 s.
    if (ended && *ended)
      return make_error(fmt::format("the PipeWire test daemon ended with {} before making its socket:\n{}",
                                    (*ended)->describe(), log_tail()));
    if (SteadyClock::now() > deadline)
      return make_error(fmt::format("the PipeWire test daemon made no socket {} within {} s:\n{}", socket.string(),
                                    daemon_start_limit.count(), log_tail()));
    std::this_thread::sleep_for(poll_step);
  }
}

Status PipeWireTestSession::wait_for_defaults() {
  std::vector<std::pair<std::string_view, std::string_view>> wanted{{"default.audio.source", microphone_name}};
  if (options_.with_sink) wanted.emplace_back("default.audio.sink", sink_name);
  // One deadline covers both defaults, so the second gets only the time that the first left over.
  const auto deadline = SteadyClock::now() + daemon_start_limit;
  std::string last_answer;
  for (const auto& [key, node] : wanted) {
    // The doubled braces are literal, so the text sought is value:'{"name":"test_mic"}'. The
    // closing quote after the name keeps a longer one such as test_mic_feed from matching.
    const std::string expected = fmt::format(R"(value:'{{"name":"{}"}}')", node);
    for (;;) {
      Result<platform::Output> answer = platform::Command("pw-metadata")
                                            .args({"0", std::string(key)})
                                            .stdin_mode(platform::Stdio::null)
                                            .run({.limits = {.timeout = tool_limit}});
      if (answer) {
        if (answer->out.bytes.find(expected) != std::string::npos) break;
        // Kept for the time-out message, which shows what pw-metadata last said. A failed run is
        // no reason to stop, as WirePlumber may still be coming up.
        last_answer = answer->out.bytes + answer->err.bytes;
      } else {
        last_answer = answer.error().message;
      }
      for (Process& process : processes_) {
        Result<std::optional<platform::ExitStatus>> ended = process.child.try_wait();
        if (ended && *ended)
          return make_error(fmt::format("{} of the PipeWire test session ended with {}:\n{}", process.name,
                                        (*ended)->describe(), log_tail()));
      }
      if (SteadyClock::now() > deadline)
        return make_error(fmt::format("WirePlumber did not make {} the {} within {} s; pw-metadata said: {}\n{}", node,
                                      key, daemon_start_limit.count(), last_answer, log_tail()));
      std::this_thread::sleep_for(poll_step);
    }
  }
  return ok();
}

std::string PipeWireTestSession::log_tail() const {
  return fmt::format("--- pipewire.log\n{}\n--- wireplumber.log\n{}", last_lines(directory() / "pipewire.log", 15),
                     last_lines(directory() / "wireplumber.log", 15));
}

// One counter serves all stems, giving speech-1.wav and then tone-2.wav, so a new file never
// overwrites one that a background player is still reading.
fs::path PipeWireTestSession::next_file(std::string_view stem) {
  return directory() / fmt::format("{}-{}.wav", stem, ++files_made_);
}

// flite is not among the programs start() checks, so a machine without it fails here, in the tests
// that need speech.
Result<fs::path> PipeWireTestSession::speech_wav(std::string_view sentence) {
  fs::path file = next_file("speech");
  TRY(run_tool(platform::Command("flite").args({"-voice", "kal16", "-t", std::string(sentence), "-o", file.string()}),
               "flite"));
  return file;
}

Result<fs::path> PipeWireTestSession::tone_wav(double frequency_hz, std::chrono::milliseconds length,
                                               double amplitude) {
  fs::path file = next_file("tone");
  TRY(write_sine_wav(file, frequency_hz, length, amplitude));
  return file;
}

// Returns as soon as the player is spawned. The last argument must be the WAV file, as it names
// the process in messages, and the "pw-play" prefix is how wait_for_players() tells players from
// daemons.
Status PipeWireTestSession::play(std::vector<std::string> arguments) {
  Result<platform::Child> player = platform::Command("pw-play")
                                       .args(arguments)
                                       .stdin_mode(platform::Stdio::null)
                                       .stdout_mode(platform::Stdio::null)
                                       .stderr_append(directory() / "players.log")
                                       .spawn();
  if (!player) return std::move(player).error();
  processes_.push_back({"pw-play " + arguments.back(), std::move(*player)});
  return ok();
}

Status PipeWireTestSession::play_into_microphone(const fs::path& wav) {
  return play({"--target", std::string(microphone_feed_name), wav.string()});
}

// Without a target, pw-play uses the default sink.
Status PipeWireTestSession::play_into_sink(const fs::path& wav) { return play({wav.string()}); }

Status PipeWireTestSession::play_speech(std::string_view sentence) {
  return play_into_microphone(TRY(speech_wav(sentence)));
}

Status PipeWireTestSession::play_tone(double frequency_hz, std::chrono::milliseconds length, double amplitude) {
  return play_into_sink(TRY(tone_wav(frequency_hz, length, amplitude)));
}

Status PipeWireTestSession::wait_for_players(std::chrono::milliseconds limit) {
  const auto deadline = SteadyClock::now() + limit;
  // The index moves on only after a success, so a call that failed looks at the same player again
  // next time. The daemons at the front are skipped by name.
  for (; players_waited_ < processes_.size(); ++players_waited_) {
    Process& process = processes_[players_waited_];
    if (!process.name.starts_with("pw-play")) continue;
    // The limit is shared: with 10 s and a first player that takes 4 s, the second has 6 s. Past
    // the deadline the wait is 0, never negative, so a player that has already ended can still
    // pass.
    const auto left = std::max<SteadyClock::duration>(deadline - SteadyClock::now(), 0ms);
    Result<platform::ExitStatus> status = process.child.wait({.timeout = left});
    if (!status) return make_error(fmt::format("{}: {}", process.name, status.error().message));
    if (!status->success())
      return make_error(fmt::format("{} ended with {}: {}", process.name, status->describe(),
                                    last_lines(directory() / "players.log", 5)));
  }
  return ok();
}

// The daemon's entry stays at the front of the list, so the indexes used by wait_for_players()
// remain valid.
Status PipeWireTestSession::kill_daemon() {
  platform::Child& daemon = processes_.front().child;
  TRY(daemon.signal(SIGKILL));
  TRY(daemon.wait({.timeout = teardown_step_limit}));
  return ok();
}

Status PipeWireTestSession::destroy_sink() {
  TRY(run_tool(platform::Command("pw-cli").args({"destroy", std::string(sink_name)}), "pw-cli destroy"));
  return ok();
}

Status PipeWireTestSession::destroy_sink_recorders() {
  const platform::Output dump = TRY(run_tool(platform::Command("pw-dump"), "pw-dump"));
  const std::vector<std::uint64_t> ids = TRY(sink_recorder_ids(dump.out.bytes));
  // An error rather than a quiet success, so a test cannot go on believing that it cut off a
  // recorder.
  if (ids.empty()) return make_error("no stream of the PipeWire test session records a sink");
  for (std::uint64_t id : ids)
    TRY(run_tool(platform::Command("pw-cli").args({"destroy", std::to_string(id)}), "pw-cli destroy"));
  return ok();
}

// Relies on the list not being empty, which holds for each session that start() has returned.
pid_t PipeWireTestSession::daemon_pid() const { return processes_.front().child.pid(); }

std::string PipeWireTestSession::pipewire_version() {
  // Asked once per process and then remembered, including an empty answer.
  static const std::string version = [] {
    constexpr std::string_view linked = "Linked with libpipewire ";
    Result<platform::Output> answer = platform::Command("pipewire")
                                          .arg("--version")
                                          .stdin_mode(platform::Stdio::null)
                                          .run({.limits = {.timeout = tool_limit}});
    if (!answer) return std::string();
    const std::string& text = answer->out.bytes;
    const std::size_t at = text.find(linked);
    if (at == std::string::npos) return std::string();
    const std::size_t from = at + linked.size();
    // The version ends at a space or newline; if neither follows, substr() stops at the end of the
    // text.
    return text.substr(from, text.find_first_of(" \n", from) - from);
  }();
  return version;
}

// An unknown version is empty and so counts as 1.x or later.
bool PipeWireTestSession::pipewire_before_1() { return pipewire_version().starts_with("0."); }

}  // namespace tarvik::test_support
