// tarvik-invoke: runs the program's start-up without the window and calls
// commands through the same router.
//
//   tarvik-invoke [--distribution local-dev|employee] [--wait-ready] COMMAND [JSON_ARGS]
//     prints the result as compact JSON and exits 0, or prints the rejection
//     to standard error and exits 1; events go to standard error.
//   tarvik-invoke [--distribution ...] [--wait-ready]
//     reads {"id":…,"cmd":"…","args":{…}} a line from standard input and
//     writes {"id":…,"ok":…} or {"id":…,"err":…} per call and
//     {"event":"…","payload":…} per event to standard output, one object a
//     line; at end of input it waits for the calls in flight, then shuts
//     down as the program does.
//   The desktop session starts as the program's does (TARVIK_ACCESS_TOKEN in
//   local-dev, else the keyring) and the browser sign-in opens the user's
//   browser.

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "base/distribution.h"
#include "desktop/core/app_state.h"
#include "desktop/core/build_settings.h"
#include "desktop/core/events.h"
#include "desktop/common/paths.h"
#include "desktop/commands/command_table.h"
#include "desktop/core/router.h"
#include "desktop/local_runtime/bootstrap.h"
#include "desktop/core/startup.h"
#include "json/json.h"
#include "platform/desktop_services.h"

namespace tarvik::desktop {
namespace {

constexpr std::string_view usage =
    "usage: tarvik-invoke [--distribution local-dev|employee] [--wait-ready] [COMMAND [JSON_ARGS]]";

struct Options {
  std::string_view distribution = build_settings.distribution;
  bool wait_ready = false;
  std::optional<std::string_view> command;
  std::string_view args_json = "{}";
};

Result<Options> parse_options(int argc, char** argv) {
  Options options;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--wait-ready") {
      options.wait_ready = true;
    } else if (a == "--distribution") {
      if (++i == argc) return make_error(std::string(usage));
      options.distribution = argv[i];
    } else if (a.starts_with("--")) {
      return make_error(std::string(usage));
    } else {
      break;
    }
  }
  if (i < argc) options.command = argv[i++];
  if (i < argc) options.args_json = argv[i++];
  if (i < argc) return make_error(std::string(usage));
  return options;
}

// One line at a time, whole, to one stream.
class LineWriter {
 public:
  explicit LineWriter(std::FILE* stream) : stream_(stream) {}
  void write(std::string_view line) {
    // One fwrite of the whole line: standard error is unbuffered, and the
    // log writes to it too.
    std::string whole(line);
    whole += '\n';
    std::lock_guard lock(mutex_);
    std::fwrite(whole.data(), 1, whole.size(), stream_);
    std::fflush(stream_);
  }

 private:
  std::mutex mutex_;
  std::FILE* stream_;
};

class PrintingEventSink final : public EventSink {
 public:
  explicit PrintingEventSink(LineWriter& out) : out_(out) {}
  Status emit(std::string_view event, std::string payload_json) override {
    out_.write(fmt::format(R"({{"event":{},"payload":{}}})", json::to_string(std::string(event)), payload_json));
    return ok();
  }

 private:
  LineWriter& out_;
};

// Settles outstanding calls into a count that end of input waits on.
class PendingCalls {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void done() {
    std::lock_guard lock(mutex_);
    if (--count_ == 0) idle_.notify_all();
  }
  void wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t count_ = 0;
};

struct StreamRequest {
  std::optional<json::Value> id;
  std::string cmd;
  std::optional<json::Value> args;

  static json::RecordSchema json_schema() {
    return json::record<StreamRequest>("StreamRequest")
        .field("id", &StreamRequest::id)
        .field("cmd", &StreamRequest::cmd)
        .field("args", &StreamRequest::args);
  }
};

int run_one_shot(const Router& router, std::string_view command, std::string_view args_json) {
  auto args = json::parse(args_json);
  if (!args || !args->is_object()) {
    std::fprintf(stderr, "JSON_ARGS must be a JSON object%s%s\n", args ? "" : ": ",
                 args ? "" : args.error().message.c_str());
    return 2;
  }
  std::promise<CommandReply> reply;
  auto settled = reply.get_future();
  if (!router.dispatch(command, std::move(*args), [&reply](bool ok, std::string json) {
        reply.set_value({ok, std::move(json)});
      })) {
    std::fprintf(stderr, "%s\n", json::to_string(command_not_found_text(command)).c_str());
    return 1;
  }
  const CommandReply outcome = settled.get();
  std::fprintf(outcome.ok ? stdout : stderr, "%s\n", outcome.json.c_str());
  return outcome.ok ? 0 : 1;
}

void answer(LineWriter& out, const std::string& id, bool ok, std::string_view json) {
  out.write(fmt::format(R"({{"id":{},"{}":{}}})", id, ok ? "ok" : "err", json));
}

int run_stream(const Router& router, LineWriter& out) {
  PendingCalls pending;
  for (std::string line; std::getline(std::cin, line);) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto request = json::from_text<StreamRequest>(line);
    if (!request) {
      answer(out, "null", false, json::to_string("invalid request: " + request.error().message));
      continue;
    }
    const std::string id = request->id ? json::to_string(*request->id) : "null";
    json::Value args = request->args.value_or(json::Value(json::Object{}));
    pending.add();
    const bool started = router.dispatch(request->cmd, std::move(args), [&out, &pending, id](bool ok, std::string json) {
      answer(out, id, ok, json);
      pending.done();
    });
    if (!started) {
      answer(out, id, false, json::to_string(command_not_found_text(request->cmd)));
      pending.done();
    }
  }
  pending.wait_idle();
  return 0;
}

int run(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "%s\n", options.error().message.c_str());
    return 2;
  }
  auto distribution = parse_desktop_distribution(options->distribution);
  if (!distribution) {
    std::fprintf(stderr, "[tarvik-brenvic] %s\n", distribution.error().message.c_str());
    return 2;
  }
  if (run_headless_startup({*distribution, std::string(build_settings.manifest_dir)}) ==
      StartupOutcome::prewarm_only)
    return 0;

  const auto root = paths::user_data_dir();
  if (Status created = paths::create_user_data_layout(root, *distribution); !created) {
    std::fprintf(stderr, "%s\n", json::to_string(created.error().message).c_str());
    return 1;
  }
  LineWriter out(stdout);
  LineWriter err(stderr);
  PrintingEventSink events(options->command ? err : out);
  AppState state = AppState::new_pending(
      paths::output_dir(root), *distribution,
      {.employee_auth_relay_base_url = std::string(build_settings.employee_auth_relay_base_url)});
  platform::GioOpener opener;
  Router router(application_commands(), {state, events, &opener});

  std::thread bootstrap = start_control_plane_bootstrap(
      state, events, router.families().ensure<ManagedControlPlane>(),
      {*distribution, std::string(build_settings.employee_control_plane_url),
       local_runtime::default_launch_settings(root)});
  if (options->wait_ready && bootstrap.joinable()) bootstrap.join();

  const int status =
      options->command ? run_one_shot(router, *options->command, options->args_json) : run_stream(router, out);

  const bool left_bodies_running = !router.shut_down().empty();
  if (bootstrap.joinable()) bootstrap.join();
  if (left_bodies_running) {
    // Logged by the router; they still use the state, which must not go.
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}

}  // namespace
}  // namespace tarvik::desktop

int main(int argc, char** argv) { return tarvik::desktop::run(argc, argv); }
