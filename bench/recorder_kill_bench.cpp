// A recording process killed at a random moment, 20 times, under a private
// PipeWire session playing a tone into the microphone and another into the
// sink. After each kill: every chunk the manifest lists is a whole WAV file
// of its listed size, the manifest reads, and no `pw-record` the process
// started is alive a second later. Reported: the most audio lost per source,
// from the end of the source's last listed chunk (or the start of the
// recording) to the kill (target: at most 10.2 s, the chunk being written).
//
// The recording process is this program again, run with
// `--record <capture directory>`. Not part of the test suite: `make bench`
// runs it.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/time.h"
#include "desktop/meetings/capture/chunk_files.h"
#include "desktop/meetings/capture/layout.h"
#include "desktop/meetings/capture/manifest.h"
#include "desktop/meetings/capture/recorder.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/pipewire_session.h"

namespace tarvik::bench {
namespace {

namespace fs = std::filesystem;
namespace capture = desktop::meetings::capture;
using namespace std::chrono_literals;

constexpr int kills = 20;
constexpr double most_loss_allowed = 10.2;
constexpr std::string_view ready_line = "recording\n";

// The recording process: records until it is killed, reading snapshots as
// the application does.
int record(const fs::path& capture_directory) {
  capture::Recorder recorder;
  if (Status started = recorder.start(capture_directory.filename().string(), "meeting-kill-bench", capture_directory);
      !started) {
    std::fprintf(stderr, "recorder start: %s\n", started.error().message.c_str());
    return 2;
  }
  if (platform::write_all(STDOUT_FILENO, ready_line) != 0) return 2;
  for (;;) {
    [[maybe_unused]] capture::NativeSnapshot now = recorder.snapshot();
    std::this_thread::sleep_for(100ms);
  }
}

double seconds_between(Timestamp from, Timestamp to) {
  return std::chrono::duration<double>(to.seconds() - from.seconds()).count() +
         std::chrono::duration<double>(to.subsecond() - from.subsecond()).count();
}

// One process as /proc shows it: its parent, its start time (to tell a
// reused id apart) and its state letter.
struct ProcessInfo {
  pid_t parent = 0;
  unsigned long long start_time = 0;
  char state = '?';
  std::string name;
};

std::optional<ProcessInfo> process_info(pid_t pid) {
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  ProcessInfo info;
  info.name = text.substr(open + 1, close - open - 1);
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  fields >> info.state >> info.parent;
  for (int field = 5; field < 22; ++field) fields >> skip;  // up to field 22, the start time
  fields >> info.start_time;
  return info;
}

// The recorders the recording process started (setsid executes pw-record in
// place, so they are its children).
std::map<pid_t, ProcessInfo> recorders_of(pid_t parent) {
  std::map<pid_t, ProcessInfo> found;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const pid_t pid = std::stoi(name);
    if (std::optional<ProcessInfo> info = process_info(pid); info && info->parent == parent) found[pid] = *info;
  }
  return found;
}

bool still_alive(pid_t pid, const ProcessInfo& seen) {
  std::optional<ProcessInfo> now = process_info(pid);
  return now && now->start_time == seen.start_time && now->state != 'Z';
}

Result<std::string> read_line_within(int fd, std::chrono::milliseconds limit) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!line.ends_with('\n')) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
      return make_error("the recording process did not start in time");
    char c;
    if (::read(fd, &c, 1) != 1) return make_error("the recording process ended before it recorded");
    line.push_back(c);
  }
  return line;
}

struct Round {
  double kill_after = 0;
  std::map<std::string, double> lost;  // by source
  std::size_t chunks = 0;
  std::vector<std::string> faults;
};

Timestamp capture_start(const fs::path& manifest) {
  Timestamp started;
  [[maybe_unused]] auto lines = platform::read_lines(manifest, [&](std::string_view line) {
    Result<capture::CaptureManifestRecord> record = capture::parse_capture_manifest_record(line);
    if (record && record->type == "capture_started" && record->started_at)
      started = parse_rfc3339(*record->started_at).value_or(started);
    return ok();
  });
  return started;
}

Round kill_one_recording(const fs::path& self, const fs::path& capture_directory, double kill_after) {
  Round round;
  round.kill_after = kill_after;
  Result<platform::Child> child = platform::Command(self.string())
                                      .args({"--record", capture_directory.string()})
                                      .stdin_mode(platform::Stdio::null)
                                      .stdout_mode(platform::Stdio::piped)
                                      .spawn();
  if (!child) {
    round.faults.push_back(child.error().message);
    return round;
  }
  platform::UniqueFd out = child->take_stdout();
  if (Result<std::string> ready = read_line_within(out.get(), 10s); !ready) {
    round.faults.push_back(ready.error().message);
    return round;
  }

  std::this_thread::sleep_for(std::chrono::duration<double>(kill_after));
  const std::map<pid_t, ProcessInfo> recorders = recorders_of(child->pid());
  const Timestamp killed_at = now_utc();
  if (Status killed = child->signal(SIGKILL); !killed) round.faults.push_back(killed.error().message);
  [[maybe_unused]] Result<platform::ExitStatus> reaped = child->wait({.timeout = 5s});

  std::this_thread::sleep_for(1s);
  if (recorders.size() != 2) round.faults.push_back(fmt::format("{} recorders found, not 2", recorders.size()));
  for (const auto& [pid, info] : recorders)
    if (still_alive(pid, info)) round.faults.push_back(fmt::format("{} {} is alive 1 s after the kill", info.name, pid));

  const desktop::meetings::MeetingCaptureOutput output = capture::capture_output_for_directory(capture_directory);
  Result<capture::CaptureManifestSnapshot> manifest = capture::capture_manifest_snapshot(output);
  if (!manifest) {
    round.faults.push_back("the manifest does not read: " + manifest.error().message);
    return round;
  }
  const Timestamp started = capture_start(output.manifest_path);
  std::map<std::string, Timestamp> last_end{{"microphone", started}, {"system_audio", started}};
  for (const capture::CaptureAudioChunk& chunk : manifest->chunks) {
    ++round.chunks;
    if (Status whole = capture::testing::check_whole_wav_chunk(chunk); !whole)
      round.faults.push_back(whole.error().message);
    if (std::optional<Timestamp> ended = parse_rfc3339(chunk.ended_at))
      last_end[chunk.source] = std::max(last_end[chunk.source], *ended);
  }
  for (const auto& [source, end] : last_end) round.lost[source] = seconds_between(end, killed_at);
  return round;
}

int run_bench(const fs::path& self) {
  Result<std::unique_ptr<test_support::PipeWireTestSession>> session = test_support::PipeWireTestSession::start();
  if (!session) {
    std::fprintf(stderr, "%s\n", session.error().message.c_str());
    return 1;
  }
  test_support::PipeWireTestSession& pipewire = **session;
  Result<fs::path> microphone_tone = pipewire.tone_wav(330, 600s, 0.3);
  if (!microphone_tone || !pipewire.play_into_microphone(*microphone_tone) || !pipewire.play_tone(440, 600s, 0.3)) {
    std::fprintf(stderr, "the players did not start\n");
    return 1;
  }

  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  // Before and after the first ten-second cut.
  std::uniform_real_distribution<double> kill_after(0.5, 15.0);
  std::printf("recorder kill bench: %d kills at random moments (seed %u)\n", kills, seed);

  platform::TempDir root = platform::TempDir::create("recorder-kill-bench-").value();
  std::map<std::string, double> most_lost;
  std::size_t faults = 0;
  for (int i = 1; i <= kills; ++i) {
    const Round round =
        kill_one_recording(self, root.path() / fmt::format("meeting-capture-kill-{:02}", i), kill_after(random));
    std::printf("  kill %2d after %5.2f s: %zu chunks listed, lost microphone %5.2f s, system audio %5.2f s\n", i,
                round.kill_after, round.chunks, round.lost.count("microphone") ? round.lost.at("microphone") : -1.0,
                round.lost.count("system_audio") ? round.lost.at("system_audio") : -1.0);
    for (const std::string& fault : round.faults) std::printf("    FAULT: %s\n", fault.c_str());
    faults += round.faults.size();
    for (const auto& [source, lost] : round.lost) most_lost[source] = std::max(most_lost[source], lost);
  }
  bool within = true;
  for (const auto& [source, lost] : most_lost) {
    std::printf("most audio lost, %s: %.2f s (target <= %.1f s)\n", source.c_str(), lost, most_loss_allowed);
    within = within && lost <= most_loss_allowed;
  }
  std::printf("faults: %zu\n", faults);
  return faults == 0 && within && most_lost.size() == 2 ? 0 : 1;
}

}  // namespace
}  // namespace tarvik::bench

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc == 3 && std::string_view(argv[1]) == "--record") return tarvik::bench::record(argv[2]);
  return tarvik::bench::run_bench(fs::read_symlink("/proc/self/exe"));
}
