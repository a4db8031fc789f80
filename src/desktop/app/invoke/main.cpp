// tarvik-invoke: runs the program's start-up without the window and calls
// commands through the same router.
//
//   tarvik-invoke [--distribution local-dev|employee] [--no-wait] COMMAND [JSON_ARGS]
//     waits for the control plane's start to end (ready or failed; --no-wait
//     calls at once), prints the result as compact JSON and exits 0, or
//     prints the rejection to standard error and exits 1; events go to
//     standard error. After a failed start a control-plane command is
//     rejected with the failure's reason.
//   tarvik-invoke [--distribution ...] [--wait-ready]
//     reads {"id":…,"cmd":"…","args":{…}} a line from standard input and
//     writes {"id":…,"ok":…} or {"id":…,"err":…} per call and
//     {"event":"…","payload":…} per event to standard output, one object a
//     line; with --wait-ready the first line is read once the start has
//     ended. The id comes back exactly as it was sent, white space inside it
//     included; a line that is no request is answered with its id when it is
//     an object with one, else null. At end of input it waits for the calls
//     in flight, then shuts down as the program does.
//   tarvik-invoke --help | -h | --version | --list
//     the help, the version or the command names (one a line, sorted) on
//     standard output, exit 0, before any start-up. A usage error is told on
//     standard error with exit 2.
//   SIGTERM or SIGINT, in either form, stops the wait at once (the answers of
//   calls in flight may be lost), shuts down as the end of input does and
//   exits with 128 + the signal's number; a second signal does not cut the
//   shut-down short.
//   The desktop session starts as the program's does (TARVIK_ACCESS_TOKEN in
//   local-dev, else the keyring) and the browser sign-in opens the user's
//   browser.

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/distribution.h"
#include "base/version.h"
#include "desktop/core/app/app_state.h"
#include "desktop/core/app/build_settings.h"
#include "desktop/core/app/events.h"
#include "desktop/core/common/paths.h"
#include "desktop/app/commands/command_table.h"
#include "desktop/core/app/router.h"
#include "desktop/app/local_runtime/bootstrap.h"
#include "desktop/core/app/startup.h"
#include "desktop/app/invoke/stop_signals.h"
#include "json/json.h"
#include "platform/descriptors.h"
#include "platform/desktop_services.h"
#include "platform/files.h"
#include "platform/pipe_output.h"
#include "platform/process.h"

namespace tarvik::desktop {
namespace {

constexpr std::string_view usage = "usage: tarvik-invoke [OPTIONS] [COMMAND [JSON_ARGS]]";

constexpr std::string_view help_text = R"(
Runs the desktop program's start-up without its window and calls its
commands through the same router.

With COMMAND: calls it once with JSON_ARGS (a JSON object, {} when left out),
prints the result as JSON on standard output and exits 0, or prints the
rejection on standard error and exits 1. Events go to standard error.

Without COMMAND: reads one request a line from standard input,
  {"id":ID,"cmd":"COMMAND","args":{...}}
and writes one line per answer, {"id":ID,"ok":RESULT} or {"id":ID,"err":REASON},
and per event, {"event":"NAME","payload":PAYLOAD}, to standard output.

Options:
  --distribution local-dev|employee
                 run as this distribution (default: {distribution}, as built)
  --wait-ready   wait until the control plane is ready or its start has
                 failed before the first call (always so with COMMAND,
                 unless --no-wait)
  --no-wait      call COMMAND at once, while the control plane may still be
                 starting
  --list         print the command names, one a line, and exit
  -h, --help     print this help and exit
  --version      print the version and exit

Exit status: 0 done; 1 the call was rejected or the start-up failed;
2 a usage error; 128+N stopped by signal N (SIGTERM, SIGINT).
)";

enum class Action { run, help, version, list };

struct Options {
  Action action = Action::run;
  std::string_view distribution = build_settings.distribution;
  std::optional<bool> wait_ready;  // as asked; unasked, only a one-shot waits
  std::optional<std::string_view> command;
  std::string_view args_json = "{}";

  bool waits() const { return wait_ready.value_or(command.has_value()); }
};

Result<Options> parse_options(int argc, char** argv) {
  Options options;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "-h" || a == "--help") {
      options.action = Action::help;
      return options;
    }
    if (a == "--version") {
      options.action = Action::version;
      return options;
    }
    if (a == "--list") {
      options.action = Action::list;
    } else if (a == "--wait-ready" || a == "--no-wait") {
      const bool wait = a == "--wait-ready";
      if (options.wait_ready && *options.wait_ready != wait)
        return make_error("--wait-ready and --no-wait cannot be given together");
      options.wait_ready = wait;
    } else if (a == "--distribution") {
      if (++i == argc) return make_error("--distribution needs local-dev or employee");
      options.distribution = argv[i];
    } else if (a.starts_with("-")) {
      return make_error(fmt::format("unknown option {}", a));
    } else {
      break;
    }
  }
  if (i < argc) options.command = argv[i++];
  if (i < argc) options.args_json = argv[i++];
  if (i < argc) return make_error(fmt::format("unexpected argument {}", argv[i]));
  if (options.action == Action::list && options.command) return make_error("--list takes no COMMAND");
  return options;
}

void print_help() {
  std::string help(help_text);
  constexpr std::string_view placeholder = "{distribution}";
  help.replace(help.find(placeholder), placeholder.size(), build_settings.distribution);
  std::fprintf(stdout, "%s\n%s", std::string(usage).c_str(), help.c_str());
}

void print_command_names() {
  std::vector<std::string> names;
  for (const CommandFamily& family : application_commands())
    for (const CommandEntry& entry : family.commands) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) std::fprintf(stdout, "%s\n", name.c_str());
}

// In JSON text a line break can only be white space between tokens (a
// string escapes its own), and a value kept as read from pretty text keeps
// its breaks: each is written as a space, so that an answer stays one line.
// `put` takes the text in pieces without a break.
template <class Put>
void without_line_breaks(std::string_view text, Put&& put) {
  for (;;) {
    const char* lf = static_cast<const char*>(std::memchr(text.data(), '\n', text.size()));
    const char* cr = static_cast<const char*>(std::memchr(text.data(), '\r', lf ? lf - text.data() : text.size()));
    const char* brk = cr ? cr : lf;
    if (!brk) return put(text);
    const auto before = static_cast<std::size_t>(brk - text.data());
    put(text.substr(0, before));
    put(" ");
    text.remove_prefix(before + 1);
  }
}

// A large part is scanned and written a piece at a time, each piece still in
// the cache when it goes to the stream: the text is read from memory once,
// not once by the scan and again by the write.
constexpr std::size_t written_piece_bytes = 64 * 1024;

// A lent window: a quarter of the widened pipe's room, so that the reader has
// windows to copy while the next is scanned.
constexpr std::size_t lent_window_bytes = 256 * 1024;

// One line at a time, whole, to one stream.
class LineWriter {
 public:
  explicit LineWriter(std::FILE* stream) : stream_(stream) {
    if (stream != stderr && platform::PipeOutput::is_pipe(::fileno(stream))) {
      std::fflush(stream);
      pipe_.emplace(::fileno(stream));
    }
  }
  // The head's parts, the body, the tail, then a line feed; a large body is
  // handed on as it is, not copied into a line first.
  void write(std::initializer_list<std::string_view> head, std::string body, std::string_view tail) {
    std::lock_guard lock(mutex_);
    // Standard error is unbuffered, and the log writes to it too: a line
    // whose parts went out one by one could be cut by a log line there.
    if (stream_ == stderr) {
      std::string whole;
      const auto append = [&whole](std::string_view piece) { whole += piece; };
      for (const std::string_view part : head) without_line_breaks(part, append);
      without_line_breaks(body, append);
      without_line_breaks(tail, append);
      whole += '\n';
      std::fwrite(whole.data(), 1, whole.size(), stream_);
      return;
    }
    if (pipe_) return write_to_pipe(head, std::move(body), tail);
    const auto put = [this](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stream_); };
    for (const std::string_view part : head) without_line_breaks(part, put);
    in_pieces(body, put);
    without_line_breaks(tail, put);
    std::fputc('\n', stream_);
    std::fflush(stream_);
  }

 private:
  template <class Put>
  static void in_pieces(std::string_view part, Put&& put, std::size_t piece_bytes = written_piece_bytes) {
    for (; !part.empty(); part.remove_prefix(std::min(part.size(), piece_bytes)))
      without_line_breaks(part.substr(0, piece_bytes), put);
  }

  // A long body is lent to the pipe rather than copied into it.
  void write_to_pipe(std::initializer_list<std::string_view> head, std::string body, std::string_view tail) {
    platform::PipeOutput& pipe = *pipe_;
    const auto copy = [&pipe](std::string_view piece) { pipe.copy(piece); };
    for (const std::string_view part : head) without_line_breaks(part, copy);
    if (body.size() < platform::PipeOutput::lent_piece_bytes) {
      without_line_breaks(body, copy);
    } else {
      // Scanned and lent a window at a time: the reader copies one window
      // while the next is scanned, rather than waiting for the whole scan.
      const auto owner = std::make_shared<const std::string>(std::move(body));
      in_pieces(*owner, [&](std::string_view piece) { pipe.lend(piece, owner); }, lent_window_bytes);
    }
    without_line_breaks(tail, copy);
    pipe.copy("\n");
    pipe.flush();
  }

  std::mutex mutex_;
  std::FILE* stream_;
  std::optional<platform::PipeOutput> pipe_;
};

class PrintingEventSink final : public EventSink {
 public:
  explicit PrintingEventSink(LineWriter& out) : out_(out) {}
  Status emit(std::string_view event, std::string payload_json) override {
    out_.write({R"({"event":)", json::to_string(std::string(event)), R"(,"payload":)"}, std::move(payload_json), "}");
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
  // As sent: read as a number it could lose digits.
  std::optional<json::RawValue> id;
  std::string cmd;
  std::optional<json::Value> args;

  static json::RecordSchema json_schema() {
    return json::record<StreamRequest>("StreamRequest")
        .field("id", &StreamRequest::id)
        .field("cmd", &StreamRequest::cmd)
        .field("args", &StreamRequest::args);
  }
};

// All that is looked for in a line that is no request.
struct RequestId {
  std::optional<json::RawValue> id;

  static json::RecordSchema json_schema() { return json::record<RequestId>("RequestId").field("id", &RequestId::id); }
};

std::string id_text(const std::optional<json::RawValue>& id) { return id ? id->text : "null"; }

// The result of a run that a stop signal did not end.
using Finished = std::optional<int>;

// Signalled once the one call has settled; shared with the call, which may
// settle after a stop signal ended the wait.
struct OneShotReply {
  std::promise<CommandReply> reply;
  platform::UniqueFd settled{::eventfd(0, EFD_CLOEXEC)};
};

Finished run_one_shot(const Router& router, std::string_view command, std::string_view args_json) {
  auto args = json::parse(args_json);
  if (!args || !args->is_object()) {
    std::fprintf(stderr, "JSON_ARGS must be a JSON object%s%s\n", args ? "" : ": ",
                 args ? "" : args.error().message.c_str());
    return 2;
  }
  auto shared = std::make_shared<OneShotReply>();
  if (!shared->settled) {
    std::fprintf(stderr, "%s\n", json::to_string(std::string("failed to create an event descriptor")).c_str());
    return 1;
  }
  auto settled = shared->reply.get_future();
  if (!router.dispatch(command, std::move(*args), [shared](bool ok, std::string json) {
        shared->reply.set_value({ok, std::move(json)});
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(shared->settled.get(), &one, sizeof one);
      })) {
    std::fprintf(stderr, "%s\n", json::to_string(command_not_found_text(command)).c_str());
    return 1;
  }
  if (stop_signals::wait(shared->settled.get()) == stop_signals::Wake::stopped) return std::nullopt;
  const CommandReply outcome = settled.get();
  std::fprintf(outcome.ok ? stdout : stderr, "%s\n", outcome.json.c_str());
  return outcome.ok ? 0 : 1;
}

// Standard input a line at a time, the wait for more ended by a stop signal.
class InputLines {
 public:
  // The next line without its line feed (the last one may lack it); none at
  // the end of input or once a stop signal has come, even with lines read.
  std::optional<std::string> next() {
    for (;;) {
      if (stop_signals::received()) return std::nullopt;
      if (const auto end = buffer_.find('\n', scanned_); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        scanned_ = 0;
        return line;
      }
      scanned_ = buffer_.size();
      if (at_end_ || stop_signals::wait(STDIN_FILENO) == stop_signals::Wake::stopped) return take_last();
      char chunk[64 * 1024];
      const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
      if (got > 0) {
        buffer_.append(chunk, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        at_end_ = true;
      }
    }
  }

 private:
  std::optional<std::string> take_last() {
    if (!at_end_ || buffer_.empty()) return std::nullopt;
    scanned_ = 0;
    return std::exchange(buffer_, {});
  }

  std::string buffer_;
  std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no line feed
  bool at_end_ = false;
};

void answer(LineWriter& out, const std::string& id, bool ok, std::string json) {
  out.write({R"({"id":)", id, ok ? R"(,"ok":)" : R"(,"err":)"}, std::move(json), "}");
}

void answer_line(const Router& router, LineWriter& out, PendingCalls& pending, const std::string& line) {
  auto request = json::from_text<StreamRequest>(line);
  if (!request) {
    auto found = json::from_text<RequestId>(line);
    answer(out, found ? id_text(found->id) : "null", false,
           json::to_string("invalid request: " + request.error().message));
    return;
  }
  const std::string id = id_text(request->id);
  json::Value args = request->args.value_or(json::Value(json::Object{}));
  pending.add();
  const bool started = router.dispatch(request->cmd, std::move(args), [&out, &pending, id](bool ok, std::string json) {
    answer(out, id, ok, std::move(json));
    pending.done();
  });
  if (!started) {
    answer(out, id, false, json::to_string(command_not_found_text(request->cmd)));
    pending.done();
  }
}

// A pipe's room is 64 KiB unless asked for more: a list of thousands of rows
// would pass it in a hundred turns of writer and reader. The system's
// bound for one pipe is 1 MiB unless raised; refused, the pipe stays as it is.
void widen_output_pipe() {
  constexpr int wide = 1 << 20;
  struct stat output {};
  if (::fstat(STDOUT_FILENO, &output) == 0 && S_ISFIFO(output.st_mode) &&
      ::fcntl(STDOUT_FILENO, F_GETPIPE_SZ) < wide)
    (void)::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, wide);
}

// `out` and `pending` outlive the calls: a stop signal leaves the process
// without unwinding them.
Finished run_stream(const Router& router, LineWriter& out, PendingCalls& pending) {
  widen_output_pipe();
  InputLines input;
  while (auto line = input.next())
    if (line->find_first_not_of(" \t\r") != std::string::npos) answer_line(router, out, pending, *line);
  if (stop_signals::received()) return std::nullopt;
  pending.wait_idle();
  return 0;
}

// --wait-ready: until the bootstrap has settled or a stop signal came; the
// shut-down joins the thread in the latter case.
void wait_until_ready(AppState& state, std::thread& bootstrap) {
  using namespace std::chrono_literals;
  for (;;) {
    const auto status = state.bootstrap_status();
    if (!status || status->ready || status->failed) break;
    if (stop_signals::wait(-1, 25ms) == stop_signals::Wake::stopped) return;
  }
  bootstrap.join();
}

// The end of the program, whether input ended or a stop signal came: the
// router's exit, then the bootstrap thread. True when command bodies were
// still running after the router's bound.
bool shut_down(Router& router, std::thread& bootstrap) {
  const bool left_bodies_running = !router.shut_down().empty();
  if (bootstrap.joinable()) bootstrap.join();
  return left_bodies_running;
}

int run(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "tarvik-invoke: %s\n%s\nTry 'tarvik-invoke --help' for more.\n",
                 options.error().message.c_str(), std::string(usage).c_str());
    return 2;
  }
  switch (options->action) {
    case Action::help:
      print_help();
      return 0;
    case Action::version:
      std::fprintf(stdout, "tarvik-invoke %s\n", std::string(project_version).c_str());
      return 0;
    case Action::list:
      print_command_names();
      return 0;
    case Action::run:
      break;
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
  // Until now a stop signal has nothing to stop and ends the process at once.
  if (Status handled = stop_signals::install(); !handled) {
    std::fprintf(stderr, "%s\n", json::to_string(handled.error().message).c_str());
    return 1;
  }
  LineWriter out(stdout);
  LineWriter err(stderr);
  PrintingEventSink events(options->command ? err : out);
  AppState state = AppState::new_pending(
      paths::output_dir(root), *distribution,
      {.employee_auth_relay_base_url = std::string(build_settings.employee_auth_relay_base_url)});
  // Taken once the start-up's own descriptors are, which it must not starve.
  platform::keep_spare_descriptors();
  platform::GioOpener opener;
  Router router(application_commands(), {state, events, &opener});
  PendingCalls pending;

  std::thread bootstrap = start_control_plane_bootstrap(
      state, events, router.families().ensure<ManagedControlPlane>(),
      {*distribution, std::string(build_settings.employee_control_plane_url),
       local_runtime::default_launch_settings(root)});
  if (options->waits() && bootstrap.joinable()) wait_until_ready(state, bootstrap);

  Finished finished;
  if (!stop_signals::received())
    finished = options->command ? run_one_shot(router, *options->command, options->args_json)
                                : run_stream(router, out, pending);
  const bool left_bodies_running = shut_down(router, bootstrap);
  if (const auto signal = stop_signals::received()) {
    // Calls answered after the signal are not waited for by the writer;
    // leaving without unwinding keeps them from meeting this frame gone.
    std::fflush(stdout);
    std::_Exit(128 + *signal);
  }
  if (left_bodies_running) {
    // Logged by the router; they still use the state, which must not go.
    std::fflush(nullptr);
    std::_Exit(*finished);
  }
  return *finished;
}

}  // namespace
}  // namespace tarvik::desktop

int main(int argc, char** argv) {
  tarvik::platform::raise_open_file_limit();
  return tarvik::desktop::run(argc, argv);
}
