// Runs the shell benchmark program and the bare WebKitGTK program the same
// way, under the display the caller provides (xvfb-run), and compares them:
//   start-up   exec to "the page is ready" on standard error, wall clock
//   memory     PSS summed over the program and every process below it
//              (web, network processes), sampled once the page settled
//   round trip each program's report of its page's calls (round_trips.h)
// In rounds (paired_rounds.h): --runs start-up rounds, then as many rounds
// of calls (at least 5 each), each running both programs, ours first in even
// rounds and the bare program first in odd ones. In a round of calls both
// programs run at once and take turns, burst by burst (--bursts, of
// --calls / bursts calls of each command), so both meet the same load.
// Every figure is judged by
// the median over the rounds of its ratio ours / bare within the round:
// start-up and PSS at most 1.10x, the direct command's round trip 1.05x
// and the async command's 1.10x that of the bare program's call.
//
//   shell_bench_driver OURS BARE [--runs N] [--calls N] [--bursts N] [--settle-ms N]

#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "paired_rounds.h"
#include "round_trips.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarvik::bench::BenchClock;
using tarvik::platform::Child;
using tarvik::platform::Command;
using tarvik::platform::UniqueFd;

constexpr std::string_view ready_line = "the page is ready";
constexpr auto start_limit = 30s;
constexpr auto calls_limit = 120s;
constexpr auto stop_limit = 10s;

struct Options {
  std::string ours;
  std::string bare;
  int runs = 10;
  int calls = 1000;
  int bursts = 10;
  std::chrono::milliseconds settle = 2000ms;
};

// A started program whose standard output and error are read as they come.
class Running {
 public:
  explicit Running(Child child)
      : child_(std::move(child)), in_(child_.take_stdin()), out_(child_.take_stdout()), err_(child_.take_stderr()) {}
  ~Running() { stop(); }

  // One line on the program's standard input, when it has one piped.
  void send_line() {
    if (in_ && ::write(in_.get(), "\n", 1) != 1) in_.reset();
  }

  pid_t pid() const { return child_.pid(); }
  const std::string& out() const { return out_text_; }
  const std::string& err() const { return err_text_; }

  // Reads until `done` holds or `deadline` passes; true when `done` held.
  bool read_until(const std::function<bool()>& done, BenchClock::time_point deadline) {
    while (!done()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - BenchClock::now());
      if (left <= 0ms) return false;
      if (!read_some(static_cast<int>(left.count()))) std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // SIGTERM, then the whole group killed once the program ended or the
  // limit passed. The exit status when it ended in time.
  std::optional<tarvik::platform::ExitStatus> stop() {
    if (stopped_) return status_;
    stopped_ = true;
    (void)child_.signal(SIGTERM);
    const auto deadline = BenchClock::now() + stop_limit;
    while (BenchClock::now() < deadline) {
      auto ended = child_.try_wait();
      if (ended && *ended) {
        status_ = **ended;
        break;
      }
      read_some(20);
    }
    (void)child_.signal_group(SIGKILL);
    return status_;
  }

 private:
  // One poll of both streams; false when both are closed.
  bool read_some(int timeout_ms) {
    pollfd fds[2] = {{out_.get(), POLLIN, 0}, {err_.get(), POLLIN, 0}};
    if (!out_ && !err_) return false;
    if (::poll(fds, 2, timeout_ms) <= 0) return true;
    drain(fds[0], out_, out_text_);
    drain(fds[1], err_, err_text_);
    return true;
  }

  static void drain(const pollfd& fd, UniqueFd& owned, std::string& text) {
    if (fd.fd < 0 || fd.revents == 0) return;
    char buffer[4096];
    const ssize_t got = ::read(fd.fd, buffer, sizeof buffer);
    if (got > 0)
      text.append(buffer, static_cast<std::size_t>(got));
    else
      owned.reset();
  }

  Child child_;
  UniqueFd in_, out_, err_;
  std::string out_text_, err_text_;
  bool stopped_ = false;
  std::optional<tarvik::platform::ExitStatus> status_;
};

// ---- Process tree memory ---------------------------------------------------

std::optional<pid_t> parent_of(const fs::path& proc_entry) {
  std::ifstream stat(proc_entry / "stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The name in parentheses may hold spaces: the fields start after the last ')'.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  std::string state;
  pid_t parent = 0;
  if (!(fields >> state >> parent)) return std::nullopt;
  return parent;
}

// Every process's parent. A process that exits while /proc is read can end
// the walk with an error ("No such process"): the walk then starts again.
std::multimap<pid_t, pid_t> children_by_parent() {
  constexpr int walks = 5;
  std::multimap<pid_t, pid_t> children;
  for (int walk = 0; walk < walks; ++walk) {
    children.clear();
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename();
      const bool is_process =
          !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); });
      if (!is_process) continue;
      if (auto parent = parent_of(it->path())) children.emplace(*parent, std::stoi(name));
    }
    if (!ec) break;
  }
  return children;
}

std::vector<pid_t> process_tree(pid_t root) {
  const std::multimap<pid_t, pid_t> children = children_by_parent();
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    auto [first, last] = children.equal_range(tree[i]);
    for (auto it = first; it != last; ++it) tree.push_back(it->second);
  }
  return tree;
}

struct ProcessMemory {
  long pss_kib = 0;
  long private_kib = 0;  // Private_Clean + Private_Dirty
};

// Zero once the process is gone.
ProcessMemory process_memory(pid_t pid) {
  ProcessMemory memory;
  std::ifstream rollup(fmt::format("/proc/{}/smaps_rollup", pid));
  const auto value = [](const std::string& line) {
    return std::strtol(line.c_str() + line.find(':') + 1, nullptr, 10);
  };
  for (std::string line; std::getline(rollup, line);) {
    if (line.starts_with("Pss:")) memory.pss_kib = value(line);
    if (line.starts_with("Private_Clean:") || line.starts_with("Private_Dirty:")) memory.private_kib += value(line);
  }
  return memory;
}

std::string process_name(pid_t pid) {
  std::ifstream comm(fmt::format("/proc/{}/comm", pid));
  std::string name;
  std::getline(comm, name);
  return name;
}

// PSS shares each page among the processes that map it, other programs'
// included, so it moves with what else runs; private memory does not.
struct Memory {
  double pss_mib = 0;
  double private_mib = 0;
  std::map<std::string, double> pss_by_process;  // MiB by process name
};

Memory tree_memory(pid_t root) {
  Memory memory;
  for (pid_t pid : process_tree(root)) {
    const ProcessMemory process = process_memory(pid);
    const double pss_mib = static_cast<double>(process.pss_kib) / 1024;
    memory.pss_mib += pss_mib;
    memory.private_mib += static_cast<double>(process.private_kib) / 1024;
    memory.pss_by_process[process_name(pid)] += pss_mib;
  }
  return memory;
}

// ---- Runs ------------------------------------------------------------------

// A fresh home for every run, so that no run finds another's caches.
struct RunHome {
  tarvik::platform::TempDir dir;

  static RunHome create() {
    auto dir = tarvik::platform::TempDir::create("tarvik-shell-bench-");
    if (!dir) {
      std::fprintf(stderr, "cannot create a temporary home: %s\n", dir.error().message.c_str());
      std::exit(1);
    }
    fs::create_directories(dir->path() / "run");
    fs::permissions(dir->path() / "run", fs::perms::owner_all);
    return RunHome{std::move(*dir)};
  }

  Command command(const std::string& program) const {
    const std::string home = dir.path().string();
    Command command(program);
    command.env("HOME", home)
        .env("XDG_CONFIG_HOME", home + "/.config")
        .env("XDG_DATA_HOME", home + "/.local/share")
        .env("XDG_CACHE_HOME", home + "/.cache")
        .env("XDG_RUNTIME_DIR", home + "/run")
        .env("NO_AT_BRIDGE", "1")
        .env("TARVIK_QA_XVFB_ACTIVE", "1")
        .env("TARVIK_CONTROL_PLANE_URL", "http://127.0.0.1:9")
        .env("ORRIX_LOG", "tarvik_brenvic::shell=info")
        .env_remove("TARVIK_BRENVIC_PREWARM_ONLY")
        .current_dir(home)
        .stdin_mode(tarvik::platform::Stdio::null)
        .stdout_mode(tarvik::platform::Stdio::piped)
        .stderr_mode(tarvik::platform::Stdio::piped)
        .own_process_group();
    return command;
  }
};

[[noreturn]] void run_failed(const std::string& program, std::string_view what, const Running* running) {
  std::fprintf(stderr, "%s: %.*s\n", program.c_str(), static_cast<int>(what.size()), what.data());
  if (running != nullptr) std::fprintf(stderr, "its output:\n%s%s\n", running->out().c_str(), running->err().c_str());
  std::exit(1);
}

Running start(const std::string& program, const Command& command) {
  auto child = command.spawn();
  if (!child) run_failed(program, child.error().message, nullptr);
  return Running(std::move(*child));
}

struct StartupSample {
  double startup_ms = 0;
  Memory memory;
};

StartupSample startup_run(const std::string& program, std::chrono::milliseconds settle) {
  const RunHome home = RunHome::create();
  const Command command = home.command(program);
  const auto started = BenchClock::now();
  Running running = start(program, command);
  const bool ready =
      running.read_until([&] { return running.err().find(ready_line) != std::string::npos; }, started + start_limit);
  const auto loaded = BenchClock::now();
  if (!ready) run_failed(program, "the page never reported ready", &running);
  running.read_until([] { return false; }, loaded + settle);
  StartupSample sample{std::chrono::duration<double, std::milli>(loaded - started).count(), tree_memory(running.pid())};
  const auto status = running.stop();
  if (!status) run_failed(program, "did not stop within 10 s of SIGTERM", &running);
  return sample;
}

struct RoundTrips {
  double median_us = 0;
  double p95_us = 0;
};

// The program's report: round trips by name ("direct", "async").
std::map<std::string, RoundTrips> read_report(const std::string& output, int calls) {
  std::map<std::string, RoundTrips> report;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    char name[32] = {};
    unsigned long count = 0;
    RoundTrips trips;
    if (std::sscanf(line.c_str(), "round-trip %31s calls=%lu median_us=%lf p95_us=%lf", name, &count, &trips.median_us,
                    &trips.p95_us) == 4 &&
        count == static_cast<unsigned long>(calls))
      report[name] = trips;
  }
  return report;
}

std::size_t lines_of(const std::string& text, std::string_view line) {
  std::size_t count = 0;
  const std::string whole = std::string(line) + "\n";
  for (std::size_t at = text.find(whole); at != std::string::npos; at = text.find(whole, at + whole.size()))
    if (at == 0 || text[at - 1] == '\n') ++count;
  return count;
}

// A program of a round of calls, started with its standard input piped.
struct CallsSide {
  explicit CallsSide(std::string path) : program(std::move(path)) {}

  std::string program;
  RunHome home = RunHome::create();
  std::optional<Running> running;

  void start_and_warm_up(const Options& options) {
    Command command = home.command(program);
    command.arg("--calls").arg(std::to_string(options.calls)).arg("--bursts").arg(std::to_string(options.bursts));
    command.stdin_mode(tarvik::platform::Stdio::piped);
    auto child = command.spawn();
    if (!child) run_failed(program, child.error().message, nullptr);
    running.emplace(std::move(*child));
    wait_for("the page never asked for its first turn", [&] { return turns() >= 1; });
  }
  std::size_t turns() const { return lines_of(running->out(), tarvik::bench::turn_line); }
  void wait_for(std::string_view what, const std::function<bool()>& done) {
    if (!running->read_until(done, BenchClock::now() + calls_limit)) run_failed(program, what, &*running);
  }
  // Burst `burst` (from 1) of `bursts`: the turn given, then the page's next
  // request for one, or its report after the last.
  void run_burst(int burst, int bursts) {
    running->send_line();
    if (burst < bursts) {
      wait_for("the page never asked for its next turn", [&] { return turns() >= static_cast<std::size_t>(burst) + 1; });
    } else {
      const std::string end_line = std::string(tarvik::bench::report_end_line) + "\n";
      wait_for("the page never finished its calls",
               [&] { return running->out().find(end_line) != std::string::npos; });
    }
  }
};

// One round of calls: both programs run at once, each warmed up, and take
// turns burst by burst, `ours_first` telling which goes first in each, so
// that a change of load between the bursts reaches both alike.
std::pair<std::map<std::string, RoundTrips>, std::map<std::string, RoundTrips>> calls_round(const Options& options,
                                                                                           bool ours_first) {
  CallsSide ours(options.ours), bare(options.bare);
  CallsSide& first = ours_first ? ours : bare;
  CallsSide& second = ours_first ? bare : ours;
  first.start_and_warm_up(options);
  second.start_and_warm_up(options);
  for (int burst = 1; burst <= options.bursts; ++burst) {
    first.run_burst(burst, options.bursts);
    second.run_burst(burst, options.bursts);
  }
  return {read_report(ours.running->out(), options.calls), read_report(bare.running->out(), options.calls)};
}

// ---- Rounds and report ------------------------------------------------------

using tarvik::bench::Better;
using tarvik::bench::RatioTarget;

// The two programs' samples of every round, in round order.
struct RoundSamples {
  std::vector<StartupSample> ours_startup, bare_startup;
  std::vector<std::map<std::string, RoundTrips>> ours_trips, bare_trips;
};

// Ours over bare, round by round, of a figure of each side's sample.
template <class Sample, class OursFigure, class BareFigure>
std::vector<double> round_ratios(const std::vector<Sample>& ours, const std::vector<Sample>& bare,
                                 OursFigure ours_figure, BareFigure bare_figure) {
  std::vector<double> ratios;
  for (std::size_t round = 0; round < ours.size() && round < bare.size(); ++round) {
    const double base = bare_figure(bare[round]);
    ratios.push_back(base > 0 ? ours_figure(ours[round]) / base : 0);
  }
  return ratios;
}

template <class Sample, class Figure>
std::vector<double> round_ratios(const std::vector<Sample>& ours, const std::vector<Sample>& bare, Figure figure) {
  return round_ratios(ours, bare, figure, figure);
}

template <class Sample, class Figure>
double median_figure(const std::vector<Sample>& samples, Figure figure) {
  std::vector<double> values;
  for (const Sample& sample : samples) values.push_back(figure(sample));
  return tarvik::bench::median_of(std::move(values));
}

// A round trip of a program's report; zero when the report lacks it.
double trip(const std::map<std::string, RoundTrips>& report, const std::string& name, bool p95 = false) {
  const auto found = report.find(name);
  if (found == report.end()) return 0;
  return p95 ? found->second.p95_us : found->second.median_us;
}

// "LABEL: median 1.042x (0.981-1.120 over 10 rounds)", for figures without a target.
void report_spread(const std::string& label, const std::vector<double>& ratios) {
  const auto summary = tarvik::bench::summarize(ratios, {label, 0, Better::lower});
  std::printf("%s: median %.3fx (%.3f-%.3f over %d rounds)\n", label.c_str(), summary.median, summary.low,
              summary.high, summary.rounds);
}

// The medians of both sides, then each figure's ratio over the rounds with
// its verdict. The async command is held to the bare program's only, direct,
// command: the page waits for both alike.
void print_report(const Options& options, const RoundSamples& rounds) {
  const auto startup = [](const StartupSample& s) { return s.startup_ms; };
  const auto pss = [](const StartupSample& s) { return s.memory.pss_mib; };
  const auto private_memory = [](const StartupSample& s) { return s.memory.private_mib; };
  const auto direct = [](const std::map<std::string, RoundTrips>& r) { return trip(r, "direct"); };
  const auto async = [](const std::map<std::string, RoundTrips>& r) { return trip(r, "async"); };
  const auto direct_p95 = [](const std::map<std::string, RoundTrips>& r) { return trip(r, "direct", true); };
  const auto async_p95 = [](const std::map<std::string, RoundTrips>& r) { return trip(r, "async", true); };

  std::printf("\nShell benchmark: %zu start-up rounds, %zu rounds of %d calls; each round runs both programs, "
              "the order alternating\n",
              rounds.ours_startup.size(), rounds.ours_trips.size(), options.calls);
  std::printf("%-40s %10s %10s\n", "median over the rounds", "ours", "bare");
  const auto row = [](const char* label, double ours, double bare) {
    std::printf("%-40s %10.1f %10.1f\n", label, ours, bare);
  };
  row("start-up to page ready (ms)", median_figure(rounds.ours_startup, startup),
      median_figure(rounds.bare_startup, startup));
  row("memory, PSS of the tree (MiB)", median_figure(rounds.ours_startup, pss), median_figure(rounds.bare_startup, pss));
  row("memory, private of the tree (MiB)", median_figure(rounds.ours_startup, private_memory),
      median_figure(rounds.bare_startup, private_memory));
  row("round trip, direct, median (us)", median_figure(rounds.ours_trips, direct),
      median_figure(rounds.bare_trips, direct));
  row("round trip, async, median (us)", median_figure(rounds.ours_trips, async),
      median_figure(rounds.bare_trips, direct));
  row("round trip, direct, p95 (us)", median_figure(rounds.ours_trips, direct_p95),
      median_figure(rounds.bare_trips, direct_p95));
  row("round trip, async, p95 (us)", median_figure(rounds.ours_trips, async_p95),
      median_figure(rounds.bare_trips, direct_p95));
  std::printf("async less direct in our program, median (us): %.1f\n\n",
              median_figure(rounds.ours_trips, [&](const auto& r) { return async(r) - direct(r); }));

  tarvik::bench::report_ratio({"start-up to page ready", 1.10, Better::lower},
                              round_ratios(rounds.ours_startup, rounds.bare_startup, startup));
  tarvik::bench::report_ratio({"memory, PSS of the tree", 1.10, Better::lower},
                              round_ratios(rounds.ours_startup, rounds.bare_startup, pss));
  report_spread("memory, private of the tree", round_ratios(rounds.ours_startup, rounds.bare_startup, private_memory));
  tarvik::bench::report_ratio({"round trip, direct command", 1.05, Better::lower},
                              round_ratios(rounds.ours_trips, rounds.bare_trips, direct));
  tarvik::bench::report_ratio({"round trip, async command", 1.10, Better::lower},
                              round_ratios(rounds.ours_trips, rounds.bare_trips, async, direct));
  report_spread("round trip, direct command, p95", round_ratios(rounds.ours_trips, rounds.bare_trips, direct_p95));
  std::printf("\nPSS by process in the last start-up round (MiB):\n");
  for (const auto& [label, samples] : {std::pair{"ours", &rounds.ours_startup}, std::pair{"bare", &rounds.bare_startup}})
    for (const auto& [name, mib] : samples->back().memory.pss_by_process)
      std::printf("  %-5s %-24s %8.1f\n", label, name.c_str(), mib);
}

Options parse_options(int argc, char** argv) {
  if (argc < 3 || argc % 2 == 0) {
    std::fprintf(stderr, "usage: shell_bench_driver OURS BARE [--runs N] [--calls N] [--bursts N] [--settle-ms N]\n");
    std::exit(2);
  }
  Options options{argv[1], argv[2]};
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (value <= 0) {
      std::fprintf(stderr, "%s needs a positive number\n", argv[i]);
      std::exit(2);
    }
    if (name == "--runs")
      options.runs = value;
    else if (name == "--calls")
      options.calls = value;
    else if (name == "--bursts")
      options.bursts = value;
    else if (name == "--settle-ms")
      options.settle = std::chrono::milliseconds(value);
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      std::exit(2);
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "shell_bench_driver needs a display: run it under xvfb-run\n");
    return 2;
  }
  // One discarded run each, so that both start with the files in the page cache.
  startup_run(options.ours, options.settle / 4);
  startup_run(options.bare, options.settle / 4);

  RoundSamples rounds;
  const int round_count = std::max(options.runs, tarvik::bench::minimum_rounds);
  int sides_run = 0;
  const auto side_done = [&](const char* kind) {
    if (++sides_run % 2 == 0) std::fprintf(stderr, "%s round %d of %d done\n", kind, sides_run / 2, round_count);
  };
  // The figure each side answers is only for the harness's ratio, which the
  // report works out again from the samples with the other figures.
  tarvik::bench::alternate_rounds(
      options.runs,
      [&] {
        rounds.ours_startup.push_back(startup_run(options.ours, options.settle));
        side_done("start-up");
        return rounds.ours_startup.back().startup_ms;
      },
      [&] {
        rounds.bare_startup.push_back(startup_run(options.bare, options.settle));
        side_done("start-up");
        return rounds.bare_startup.back().startup_ms;
      });
  // Both programs run in every round of calls, so the harness's order rule
  // is kept by hand: ours first in even rounds.
  for (int round = 0; round < round_count; ++round) {
    auto [ours, bare] = calls_round(options, round % 2 == 0);
    std::fprintf(stderr, "round-trip round %d of %d done: direct %.1f, async %.1f, bare %.1f us\n", round + 1,
                 round_count, trip(ours, "direct"), trip(ours, "async"), trip(bare, "direct"));
    rounds.ours_trips.push_back(std::move(ours));
    rounds.bare_trips.push_back(std::move(bare));
  }
  print_report(options, rounds);
  return 0;
}
