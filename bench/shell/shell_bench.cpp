// The program's own start-up and shell, serving the benchmark page instead of
// the front end, with the application's commands and four of its own:
//   bench_ping        direct, does nothing: times the bridge and the router
//   bench_ping_async  the same run as a task, as most commands are
//   bench_turn        async, answers once a line came on standard input
//                     (round_trips.h): the page's wait for its next burst
//   bench_report      prints the round trips of both on standard output
//
//   shell_bench [--calls N [--bursts B]]
//
// Without --calls the page only reports ready (the shell logs it at info
// level under ORRIX_LOG=tarvik_brenvic::shell=info); with it the page then
// times N calls of each ping in B bursts (bench/shell/page/bench.js) and
// asks for the report.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <span>
#include <string>
#include <string_view>

#include "base/distribution.h"
#include "desktop/app/commands/command_table.h"
#include "desktop/core/context/context_thread.h"
#include "desktop/core/context/embedded_assets.h"
#include "desktop/core/app/build_settings.h"
#include "desktop/core/app/startup.h"
#include "desktop/app/shell/shell.h"
#include "round_trips.h"

namespace tarvik::desktop {
// Generated from bench/shell/page by tarvik_embed_assets.
std::span<const EmbeddedAssetEntry> bench_page_assets();
}  // namespace tarvik::desktop

namespace {

using namespace tarvik::desktop;
using tarvik::bench::ArrivalLog;

struct BenchLogs {
  std::size_t calls = 0;
  std::size_t bursts = 1;
  ArrivalLog direct;
  ArrivalLog async;
  std::atomic<bool> input_ended = false;
};

// Reads standard input up to the end of a line; false at its end.
bool read_line_of_input() {
  char byte = 0;
  while (::read(STDIN_FILENO, &byte, 1) == 1)
    if (byte == '\n') return true;
  return false;
}

std::vector<CommandEntry> bench_commands(BenchLogs& logs) {
  std::vector<CommandEntry> entries;
  entries.push_back(command("bench_ping", DispatchMode::direct, [&logs](const CommandContext&) -> tarvik::Status {
    logs.direct.mark();
    return tarvik::ok();
  }));
  entries.push_back(command("bench_ping_async", DispatchMode::async, [&logs](const CommandContext&) -> tarvik::Status {
    logs.async.mark();
    return tarvik::ok();
  }));
  entries.push_back(command("bench_turn", DispatchMode::async, [&logs](const CommandContext&) -> tarvik::Status {
    logs.direct.end_series();
    logs.async.end_series();
    tarvik::bench::print_line(tarvik::bench::turn_line);
    if (!logs.input_ended && !read_line_of_input()) logs.input_ended = true;
    return tarvik::ok();
  }));
  entries.push_back(command("bench_report", DispatchMode::direct, [&logs](const CommandContext&) -> tarvik::Status {
    tarvik::bench::print_round_trips("direct", logs.direct, logs.calls);
    tarvik::bench::print_round_trips("async", logs.async, logs.calls);
    tarvik::bench::print_report_end();
    return tarvik::ok();
  }));
  return entries;
}

// The start page with the benchmark's query.
void point_main_window_at_page(ApplicationContext& context, std::size_t calls, std::size_t bursts) {
  if (calls == 0) return;
  for (WindowConfig& window : context.configuration.windows)
    if (window.label == main_window_label)
      window.url.target += "?calls=" + std::to_string(calls) + "&bursts=" + std::to_string(bursts) +
                           "&commands=bench_ping,bench_ping_async";
}

}  // namespace

int main(int argc, char** argv) {
  BenchLogs logs;
  if ((argc == 3 || argc == 5) && std::string_view(argv[1]) == "--calls" &&
      (argc == 3 || std::string_view(argv[3]) == "--bursts")) {
    logs.calls = std::strtoul(argv[2], nullptr, 10);
    if (argc == 5) logs.bursts = std::max(1ul, std::strtoul(argv[4], nullptr, 10));
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: shell_bench [--calls N [--bursts B]]\n");
    return 2;
  }
  const auto distribution = tarvik::parse_desktop_distribution(build_settings.distribution);
  if (!distribution) {
    std::fprintf(stderr, "%s\n", distribution.error().message.c_str());
    return 1;
  }
  if (run_headless_startup({*distribution, std::string(build_settings.manifest_dir)}) == StartupOutcome::prewarm_only)
    return 0;

  auto context = create_context_on_thread(EmbeddedAssetTable(bench_page_assets(), {}));
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().message.c_str());
    return 101;
  }
  disable_transparency_for_headless_display(context->configuration.windows, std::cerr);
  point_main_window_at_page(*context, logs.calls, logs.bursts);

  std::vector<CommandFamily> commands = application_commands();
  commands.push_back({bench_commands(logs)});
  ShellSettings settings{{*distribution, std::string(build_settings.employee_control_plane_url), {}},
                         {.employee_auth_relay_base_url = std::string(build_settings.employee_auth_relay_base_url)},
                         std::move(commands)};
  return run_shell(std::move(*context), std::move(settings));
}
