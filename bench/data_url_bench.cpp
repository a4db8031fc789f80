// read_workspace_image on a 20 MiB file through the router, against a bare
// read of the same file and its base64 encoding (the platform's whole-file
// read, and the openers' read beneath the workspace root). Printed after the
// table: the command's cost over each, whose budget is 1.5x.
//
// Not part of the test suite: `make bench` runs it.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <random>
#include <string>

#include "base/encoding.h"
#include "desktop/app/commands/command_table.h"
#include "desktop/core/app/app_state.h"
#include "desktop/core/app/events.h"
#include "desktop/core/app/router.h"
#include "desktop/local/outputs/workspace_files.h"
#include "json/json.h"
#include "median.h"
#include "platform/files.h"

namespace tarvik::bench {
namespace {

// Times the read_workspace_image command on a generated 20 MiB file against two plainer ways to
// get the same bytes as base64. One lazily built setting writes the file, then serves the command
// through a router and both baselines directly, so all three read the same file. The benchmark
// library's table comes first; main then takes separate medians and prints the command's ratio to
// each baseline.
constexpr std::size_t file_size = 20u << 20;

// Initialisers run in declaration order: file and state need dir, and router needs state and
// events. Reordering the members would use some before they exist.
struct Setting {
  platform::TempDir dir = std::move(platform::TempDir::create("tarvik-data-url-bench-").value());
  std::filesystem::path file = dir.path() / "output" / "image.png";
  desktop::RecordingEventSink events;
  // The same directory that holds the file, which is why the command can ask for plain image.png.
  desktop::AppState state{dir.path() / "output", DesktopDistribution::local_dev};
  desktop::Router router{desktop::application_commands(), {state, events}};

  Setting() {
    // The output directory must exist before the file can be written into it.
    std::filesystem::create_directories(file.parent_path());
    std::string bytes(file_size, '\0');
    // The fixed seed gives the same bytes on each run. The content is noise despite the .png name.
    std::mt19937_64 random(7);
    // The cast keeps the low 8 bits of each 64-bit draw.
    for (char& byte : bytes) byte = static_cast<char>(random());
    (void)platform::write_file(file, bytes);
  }
  // Stops the router while the state and events it refers to are still alive.
  ~Setting() { router.shut_down(); }

  std::string read_workspace_image() {
    // The callback holds its own share of the promise, so the promise lasts until the answer is
    // set, whichever thread does it.
    auto answer = std::make_shared<std::promise<std::string>>();
    auto future = answer->get_future();
    router.dispatch("read_workspace_image", *json::parse(R"({"path":"image.png"})"),
                    [answer](bool, std::string json) { answer->set_value(std::move(json)); });
    return future.get();
  }

  // Padded base64 turns the 20,971,520 bytes into 27,962,028 characters, so the encoding handles
  // more output than input.
  std::string bare_read_and_encode() const { return base64_encode(platform::read_file(file).value()); }

  // The openers' read beneath the workspace root, and its base64.
  std::string sized_read_and_encode() const {
    // The canonical path is resolved on each call, so that lookup is part of the measured time. It
    // throws if the file is missing.
    const auto bytes =
        desktop::local::outputs::read_workspace_file(file.parent_path(), std::filesystem::canonical(file), "Failed to read");
    return base64_encode(bytes.value());
  }
};

Setting& setting() {
  // Built on the first call, then reused, so the file is written once per process.
  static Setting shared;
  return shared;
}

void BM_BareReadAndBase64(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(setting().bare_read_and_encode());
  // Counts the file's raw bytes, not the longer base64 text, so the three rates compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size));
}
BENCHMARK(BM_BareReadAndBase64)->Unit(benchmark::kMillisecond);

void BM_SizedReadAndBase64(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(setting().sized_read_and_encode());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size));
}
BENCHMARK(BM_SizedReadAndBase64)->Unit(benchmark::kMillisecond);

void BM_ReadWorkspaceImageCommand(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(setting().read_workspace_image());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size));
}
BENCHMARK(BM_ReadWorkspaceImageCommand)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvik::bench

int main(int argc, char** argv) {
  using namespace tarvik::bench;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double bare = median_seconds([] { return setting().bare_read_and_encode(); }, 21);
  const double sized = median_seconds([] { return setting().sized_read_and_encode(); }, 21);
  const double command = median_seconds([] { return setting().read_workspace_image(); }, 21);
  // A command of 30 ms against a bare read of 20 ms prints 1.50x. The budget is only printed:
  // going over it does not change the exit code.
  std::printf(
      "read_workspace_image, %zu MiB: command %.2f ms; read_file and base64 %.2f ms, ratio %.2fx; sized read and "
      "base64 %.2f ms, ratio %.2fx (budget 1.5x)\n",
      file_size >> 20, command * 1e3, bare * 1e3, command / bare, sized * 1e3, command / sized);
}
