// 16 MiB printed in the embedded terminal: the rate at which its bytes reach
// the event sink (spawn_terminal through the router, base64 events) against
// a bare blocking read loop on a pseudo-terminal of the same size fed by the
// same program (target: at least half the bare rate). Runs alternate, so
// load on the machine falls on both alike; medians of 7.

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "desktop/core/app/router.h"
#include "desktop/local/terminal/terminal.h"
#include "platform/files.h"
#include "platform/pty.h"

namespace tarvik::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Sizes both printing programs and both byte checks, so the two sides always move the same amount.
constexpr std::size_t printed_bytes = 16 * 1024 * 1024;
constexpr int runs = 7;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "terminal_bench: %s\n", what.c_str());
  std::exit(1);
}

// The printing program: zero bytes pass the line discipline unchanged.
platform::Command printer() {
  platform::Command command("/usr/bin/head");
  command.args({"-c", std::to_string(printed_bytes), "/dev/zero"});
  return command;
}

double bare_seconds() {
  platform::PtyPair pair = platform::open_pty(desktop::local::terminal::start_size).value();
  // The master is made blocking so that read waits for output; on a non-blocking one an empty
  // moment would return -1 and end the loop below early.
  const int flags = ::fcntl(pair.master.get(), F_GETFL);
  ::fcntl(pair.master.get(), F_SETFL, flags & ~O_NONBLOCK);
  // Started before the spawn, so the program's start-up counts here as it does in
  // Terminal::seconds.
  const auto start = Clock::now();
  platform::Child child = platform::spawn_on_pty(printer(), pair).value();
  std::vector<char> buffer(desktop::local::terminal::read_buffer_bytes);
  std::size_t total = 0;
  // Stops at the first result that is not positive. On Linux a master whose slave side has been
  // closed everywhere reports an error rather than 0, so -1 is a normal end here, and the total
  // checked below tells a full run from a short one.
  for (ssize_t n; (n = ::read(pair.master.get(), buffer.data(), buffer.size())) > 0;) total += static_cast<std::size_t>(n);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (total != printed_bytes) fail(fmt::format("the bare loop read {} bytes", total));
  (void)child.wait();
  return seconds;
}

// Counts the decoded bytes of the output events and wakes at the exit.
class CountingSink final : public desktop::EventSink {
 public:
  // Every event except the exit is taken as output whose payload is a quoted, padded base64
  // string. The size comes from the length alone: "AAA=" with its quotes is 6 characters, 4
  // without them, and 4 / 4 * 3 - 1 gives 2 bytes.
  Status emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    if (event == desktop::local::terminal::exit_event) {
      exited_ = true;
      done_.notify_all();
    } else {
      const std::string_view text = std::string_view(payload_json).substr(1, payload_json.size() - 2);
      const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
      bytes_ += text.size() / 4 * 3 - padding;
    }
    return ok();
  }
  // Waits on a flag, so an exit that came before the call is not missed. Flag and count are both
  // reset under the lock, leaving the sink ready for the next run; output has to arrive before its
  // exit event to be counted in the right run.
  std::size_t wait_exit() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return exited_; });
    exited_ = false;
    return std::exchange(bytes_, 0);
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool exited_ = false;
  std::size_t bytes_ = 0;
};

// One instance serves all runs, which keeps building the state and the router out of the timings.
// The router is built from state and sink and so is declared after them.
struct Terminal {
  desktop::AppState state;
  CountingSink sink;
  desktop::Router router;

  Terminal(const fs::path& dir, const fs::path& bin)
      : state(dir / "output", DesktopDistribution::local_dev),
        router({desktop::local::terminal::terminal_family([bin] { return Result<fs::path>(bin); })}, {state, sink}) {
    state.set_control_plane_base_url("http://127.0.0.1:9").value();
  }

  // The callback holds the promise by reference, which works because get() keeps this frame alive
  // until the answer is set. A refused command ends the program with its JSON as the reason.
  void call(std::string_view name) {
    std::promise<std::pair<bool, std::string>> answer;
    router.dispatch(name, json::Value(json::Object{}),
                    [&](bool ok, std::string json) { answer.set_value({ok, std::move(json)}); });
    auto [ok, json] = answer.get_future().get();
    if (!ok) fail(fmt::format("{}: {}", name, json));
  }

  double seconds() {
    const auto start = Clock::now();
    call("spawn_terminal");
    const std::size_t received = sink.wait_exit();
    // Taken at the exit event, so neither the byte check nor kill_terminal is part of the time.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (received != printed_bytes) fail(fmt::format("the sink got {} bytes", received));
    call("kill_terminal");
    return seconds;
  }
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  // With 7 runs this is index 3, the fourth smallest; an even count would give the upper of the
  // two middle values.
  return values[values.size() / 2];
}

}  // namespace
}  // namespace tarvik::bench

int main() {
  using namespace tarvik;
  const platform::TempDir dir = platform::TempDir::create("terminal-bench-").value();
  ::setenv("TARVIK_HOME", dir.path().c_str(), 1);
  const std::filesystem::path bin = dir.path() / "bin";
  platform::create_private_directory(bin).value();
  // exec replaces the shell with head, so the terminal's process is the same program the bare loop
  // reads from, with only the shell's start added.
  platform::write_file(bin / "tarvik", fmt::format("#!/bin/sh\nexec /usr/bin/head -c {} /dev/zero\n", bench::printed_bytes),
                       0755)
      .value();
  bench::Terminal terminal(dir.path(), bin);
  std::vector<double> bare, ours;
  for (int i = 0; i < bench::runs; ++i) {
    bare.push_back(bench::bare_seconds());
    ours.push_back(terminal.seconds());
  }
  const double mib = static_cast<double>(bench::printed_bytes) / (1024.0 * 1024.0);
  // Both rates divide the same 16 MiB, so their ratio is the inverse of the times: 0.1 s bare is
  // 160 MiB/s, 0.2 s through the sink is 80 MiB/s, and 0.5 just meets the target.
  const double bare_rate = mib / bench::median(bare), our_rate = mib / bench::median(ours);
  std::printf("terminal output, 16 MiB: bare read loop %.1f MiB/s, to the event sink %.1f MiB/s, ratio %.2f "
              "(target at least 0.5)\n",
              bare_rate, our_rate, our_rate / bare_rate);
  return 0;
}
