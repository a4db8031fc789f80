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
//     an object with one, else null, and so is a line over 64 MiB, passed
//     over to its end. While 256 calls are unanswered no more input is read.
//     At end of input it waits for the calls in flight, then shuts down as
//     the program does. Answers that cannot be written (the reader gone)
//     end the input too, with exit 1 and a line on standard error.
//   tarvik-invoke --help | -h | --version | --list
//     the help, the version or the command names (one a line, sorted) on
//     standard output, exit 0, before any start-up. A usage error is told on
//     standard error with exit 2.
//   SIGTERM, SIGINT or SIGHUP, in either form and from the start, stops the
//   wait at once, answers the calls still running "request cancelled"
//   (written as far as the reader takes them, until a second after the
//   shut-down), shuts down as the end of input does and exits with 128 +
//   the signal's number; a second signal does not cut the shut-down short.
//   SIGPIPE is ignored.
//   The desktop session starts as the program's does (TARVIK_ACCESS_TOKEN in
//   local-dev, else the keyring) and the browser sign-in opens the user's
//   browser.

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/distribution.h"
#include "base/text.h"
#include "base/version.h"
#include "desktop/core/app/app_state.h"
#include "desktop/core/app/build_settings.h"
#include "desktop/core/app/events.h"
#include "desktop/core/common/paths.h"
#include "desktop/app/commands/command_table.h"
#include "desktop/core/app/router.h"
#include "desktop/app/local_runtime/bootstrap.h"
#include "desktop/core/app/startup.h"
#include "desktop/core/control_plane/request.h"
#include "json/json.h"
#include "platform/descriptors.h"
#include "platform/desktop_services.h"
#include "platform/files.h"
#include "platform/pipe_output.h"
#include "platform/process.h"
#include "platform/stop_signals.h"

namespace tarvik::desktop {
namespace {

namespace stop_signals = platform::stop_signals;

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
and per event, {"event":"NAME","payload":PAYLOAD}, to standard output. A line
holds at most 64 MiB; while 256 calls are unanswered no more input is read.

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

Exit status: 0 done; 1 the call was rejected, the start-up failed or the
answers could not be written; 2 a usage error; 128+N stopped by signal N
(SIGTERM, SIGINT, SIGHUP).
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
  // handed on as it is, not copied into a line first. False when the line
  // could not be written (errno tells why).
  bool write(std::initializer_list<std::string_view> head, std::string body, std::string_view tail) {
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
      return std::fwrite(whole.data(), 1, whole.size(), stream_) == whole.size();
    }
    if (pipe_) return write_to_pipe(head, std::move(body), tail);
    const auto put = [this](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stream_); };
    for (const std::string_view part : head) without_line_breaks(part, put);
    in_pieces(body, put);
    without_line_breaks(tail, put);
    std::fputc('\n', stream_);
    return std::fflush(stream_) == 0 && !std::ferror(stream_);
  }

 private:
  template <class Put>
  static void in_pieces(std::string_view part, Put&& put, std::size_t piece_bytes = written_piece_bytes) {
    for (; !part.empty(); part.remove_prefix(std::min(part.size(), piece_bytes)))
      without_line_breaks(part.substr(0, piece_bytes), put);
  }

  // A long body is lent to the pipe rather than copied into it.
  bool write_to_pipe(std::initializer_list<std::string_view> head, std::string body, std::string_view tail) {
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
    return pipe.flush();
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

// How many calls may be unanswered (running, or their answers not yet
// written) before the line mode stops reading input until one is written.
constexpr std::size_t unanswered_call_bound = 256;
// Events queued beyond this wait for the writer, unless a stop signal came.
constexpr std::size_t queued_event_bytes_bound = 16 * 1024 * 1024;
// The answer to a call still unanswered when a stop signal came, and how
// long the reader is given for those answers after the shut-down.
constexpr std::string_view cancelled_text = "request cancelled";
constexpr auto cancelled_answers_wait = std::chrono::seconds(1);

// The line mode's standard output and its calls: answers and events are
// queued and written in order by one thread, so that a call's thread never
// waits on the reader; each call started is answered exactly once, or
// dropped once writing has failed. Progress (an answer written, writing
// failed) is told on progress_fd() for the main thread's waits, which a stop
// signal also ends.
class LineOutput final : public EventSink {
 public:
  using Call = std::uint64_t;

  explicit LineOutput(std::FILE* stream) : writer_(stream), thread_([this] { write_lines(); }) {}
  LineOutput(const LineOutput&) = delete;
  LineOutput& operator=(const LineOutput&) = delete;
  ~LineOutput() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  int progress_fd() const { return progress_.get(); }
  // Takes what progress_fd() told, so that it waits for news again.
  void take_progress() {
    std::uint64_t told;
    [[maybe_unused]] const auto read = ::read(progress_.get(), &told, sizeof told);
  }

  Call start(std::string id) {
    std::lock_guard lock(mutex_);
    const Call call = next_call_++;
    running_.emplace(call, std::move(id));
    ++unanswered_;
    return call;
  }
  // The call's answer, unless the call was cancelled already.
  void settle(Call call, bool ok, std::string json) {
    std::unique_lock lock(mutex_);
    const auto found = running_.find(call);
    if (found == running_.end()) return;
    std::string id = std::move(found->second);
    running_.erase(found);
    queue_line(lock, answer_head(id, ok), std::move(json), true);
  }
  // Every call still running is answered "request cancelled"; what they
  // answer later is dropped.
  void cancel_running() {
    std::unique_lock lock(mutex_);
    const std::string json = json::to_string(std::string(cancelled_text));
    for (auto& [call, id] : std::exchange(running_, {})) queue_line(lock, answer_head(id, false), json, true);
  }

  Status emit(std::string_view event, std::string payload_json) override {
    std::unique_lock lock(mutex_);
    // Slices, so that a stop signal is seen even by a waiting main thread.
    while (queued_event_bytes_ >= queued_event_bytes_bound && !failure_ && !stop_signals::received())
      changed_.wait_for(lock, std::chrono::milliseconds(100));
    queue_line(lock, R"({"event":)" + json::to_string(std::string(event)) + R"(,"payload":)", std::move(payload_json),
               false);
    return ok();
  }

  std::size_t unanswered() {
    std::lock_guard lock(mutex_);
    return unanswered_;
  }
  // Why standard output could not be written, once it could not.
  std::optional<std::string> failure() {
    std::lock_guard lock(mutex_);
    return failure_;
  }
  // Until every queued line is written, writing failed or `wait` passed.
  void drain_for(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, wait, [&] { return (lines_.empty() && !writing_) || failure_; });
  }

 private:
  struct Line {
    std::string head;
    std::string body;
    bool answer = false;
  };

  static std::string answer_head(const std::string& id, bool ok) {
    return R"({"id":)" + id + (ok ? R"(,"ok":)" : R"(,"err":)");
  }

  void queue_line(std::unique_lock<std::mutex>&, std::string head, std::string body, bool answer) {
    if (failure_) {
      if (answer) answered();
      return;
    }
    if (!answer) queued_event_bytes_ += body.size();
    lines_.push_back({std::move(head), std::move(body), answer});
    changed_.notify_all();
  }

  void answered() {
    --unanswered_;
    tell_progress();
  }

  void tell_progress() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(progress_.get(), &one, sizeof one);
  }

  void write_lines() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return !lines_.empty() || closed_; });
      if (lines_.empty()) return;
      Line line = std::move(lines_.front());
      lines_.pop_front();
      writing_ = true;
      lock.unlock();
      const std::size_t event_bytes = line.answer ? 0 : line.body.size();
      const bool written = writer_.write({line.head}, std::move(line.body), "}");
      const int error = errno;
      lock.lock();
      writing_ = false;
      queued_event_bytes_ -= event_bytes;
      if (!written && !failure_) fail(std::strerror(error));
      if (line.answer) answered();
      changed_.notify_all();
    }
  }

  // Nothing more is written: the queued answers are dropped.
  void fail(std::string reason) {
    failure_ = std::move(reason);
    for (const Line& line : lines_)
      if (line.answer) --unanswered_;
    lines_.clear();
    queued_event_bytes_ = 0;
    tell_progress();
  }

  LineWriter writer_;
  platform::UniqueFd progress_{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Line> lines_;
  std::size_t queued_event_bytes_ = 0;
  bool writing_ = false;
  bool closed_ = false;
  std::optional<std::string> failure_;
  std::unordered_map<Call, std::string> running_;
  Call next_call_ = 0;
  std::size_t unanswered_ = 0;
  std::thread thread_;  // last: it uses all of the above
};

// A request's id as sent, to be echoed: any JSON value, a number also
// beyond what a double holds (1.5e400) and an array nested deeper than a
// request may be; only invalid UTF-8 is refused, as a parsed value refuses
// it, since the answer must stay JSON text.
struct SentId {
  std::string text;
};

}  // namespace
}  // namespace tarvik::desktop

template <>
struct tarvik::json::Codec<tarvik::desktop::SentId> {
  static bool read(TextReader& r, desktop::SentId& out) {
    TextReader parsed = r;
    std::string_view text;
    if (parsed.raw_value(text) || !r.ignored_value(text) || !is_valid_utf8(text)) {
      r = std::move(parsed);
      if (r.failed()) return false;
    }
    out.text.assign(text);
    return true;
  }
  static bool read(TreeReader&, const Value& v, desktop::SentId& out) {
    Writer w(Style::compact);
    w.value(v);
    out.text = w.take();
    return true;
  }
  static void write(Writer& w, const desktop::SentId& id) { w.raw(id.text); }
};

namespace tarvik::desktop {
namespace {

struct StreamRequest {
  std::optional<SentId> id;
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
  std::optional<SentId> id;

  static json::RecordSchema json_schema() { return json::record<RequestId>("RequestId").field("id", &RequestId::id); }
};

std::string id_text(const std::optional<SentId>& id) { return id ? id->text : "null"; }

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

// The longest line read: the body limit of a control-plane call. A longer
// one is passed over to its end and answered with this text.
constexpr std::size_t line_limit = default_control_plane_max_body_bytes;
const std::string overlong_line_text =
    fmt::format("invalid request: a line may hold at most {} bytes (64 MiB)", line_limit);

struct InputLine {
  std::string text;
  bool overlong = false;  // passed over, `text` empty
};

// Standard input a line at a time, the wait for more ended by a stop signal
// or by `also_ending` (its descriptor readable and the test true).
class InputLines {
 public:
  InputLines(int also_ending_fd, std::function<bool()> also_ending)
      : also_ending_fd_(also_ending_fd), also_ending_(std::move(also_ending)) {}

  // The next line without its line feed (the last one may lack it); none at
  // the end of input or once a stop signal has come, even with lines read.
  std::optional<InputLine> next() {
    for (;;) {
      if (stop_signals::received()) return std::nullopt;
      if (const auto end = buffer_.find('\n', scanned_); end != std::string::npos) {
        InputLine line{{}, std::exchange(passing_over_, false) || end > line_limit};
        if (!line.overlong) line.text = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        scanned_ = 0;
        return line;
      }
      if (buffer_.size() > line_limit) {
        // Only whether a line feed comes is kept of the rest.
        passing_over_ = true;
        buffer_.clear();
      }
      scanned_ = buffer_.size();
      if (at_end_) return take_last();
      const auto wake = stop_signals::wait({STDIN_FILENO, also_ending_fd_});
      if (wake == stop_signals::Wake::stopped || also_ending_()) return std::nullopt;
      pollfd input{STDIN_FILENO, POLLIN, 0};
      if (::poll(&input, 1, 0) == 0) continue;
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
  std::optional<InputLine> take_last() {
    if (buffer_.empty() && !passing_over_) return std::nullopt;
    scanned_ = 0;
    const bool overlong = std::exchange(passing_over_, false) || buffer_.size() > line_limit;
    InputLine line{std::exchange(buffer_, {}), overlong};
    if (overlong) line.text.clear();
    return line;
  }

  int also_ending_fd_;
  std::function<bool()> also_ending_;
  std::string buffer_;
  std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no line feed
  bool passing_over_ = false;  // the line being read passed the limit
  bool at_end_ = false;
};

void answer_line(const Router& router, LineOutput& out, const InputLine& line) {
  if (line.overlong) {
    out.settle(out.start("null"), false, json::to_string(overlong_line_text));
    return;
  }
  auto request = json::from_text<StreamRequest>(line.text);
  if (!request) {
    auto found = json::from_text<RequestId>(line.text);
    out.settle(out.start(found ? id_text(found->id) : "null"), false,
               json::to_string("invalid request: " + request.error().message));
    return;
  }
  const LineOutput::Call call = out.start(id_text(request->id));
  json::Value args = request->args.value_or(json::Value(json::Object{}));
  const bool started = router.dispatch(request->cmd, std::move(args), [&out, call](bool ok, std::string json) {
    out.settle(call, ok, std::move(json));
  });
  if (!started) out.settle(call, false, json::to_string(command_not_found_text(request->cmd)));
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

// Until `done` holds (checked under no lock of ours), writing has failed or
// a stop signal came; false for the last two.
template <class Done>
bool wait_for_calls(LineOutput& out, Done&& done) {
  for (;;) {
    if (stop_signals::received() || out.failure()) return false;
    if (done()) return true;
    if (stop_signals::wait(out.progress_fd()) == stop_signals::Wake::stopped) return false;
    out.take_progress();
  }
}

// Reads no further while the bound of unanswered calls is reached; at the
// end of input (or of the output) waits for the calls still unanswered. A
// stop signal ends either wait. `out` outlives the calls: a stop signal
// leaves the process without unwinding it.
Finished run_stream(const Router& router, LineOutput& out) {
  widen_output_pipe();
  InputLines input(out.progress_fd(), [&out] {
    out.take_progress();
    return out.failure().has_value();
  });
  while (auto line = input.next()) {
    if (line->overlong || line->text.find_first_not_of(" \t\r") != std::string::npos) answer_line(router, out, *line);
    if (!wait_for_calls(out, [&out] { return out.unanswered() < unanswered_call_bound; })) break;
  }
  if (!stop_signals::received()) wait_for_calls(out, [&out] { return out.unanswered() == 0; });
  if (stop_signals::received()) return std::nullopt;
  if (const auto failure = out.failure()) {
    std::fprintf(stderr, "tarvik-invoke: the answers could not be written to standard output: %s\n",
                 failure->c_str());
    return 1;
  }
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
  // A stop signal so far has found nothing to stop.
  if (const auto signal = stop_signals::received()) return 128 + *signal;
  LineWriter err(stderr);
  PrintingEventSink one_shot_events(err);
  std::optional<LineOutput> line_output;
  if (!options->command) {
    line_output.emplace(stdout);
    if (line_output->progress_fd() < 0) {
      std::fprintf(stderr, "%s\n", json::to_string(std::string("failed to create an event descriptor")).c_str());
      return 1;
    }
  }
  EventSink& events = line_output ? static_cast<EventSink&>(*line_output) : one_shot_events;
  AppState state = AppState::new_pending(
      paths::output_dir(root), *distribution,
      {.employee_auth_relay_base_url = std::string(build_settings.employee_auth_relay_base_url)});
  // Taken once the start-up's own descriptors are, which it must not starve.
  platform::keep_spare_descriptors();
  platform::GioOpener opener;
  Router router(application_commands(), {state, events, &opener});

  std::thread bootstrap = start_control_plane_bootstrap(
      state, events, router.families().ensure<ManagedControlPlane>(),
      {*distribution, std::string(build_settings.employee_control_plane_url),
       local_runtime::default_launch_settings(root)});
  if (options->waits() && bootstrap.joinable()) wait_until_ready(state, bootstrap);

  Finished finished;
  if (!stop_signals::received())
    finished = options->command ? run_one_shot(router, *options->command, options->args_json)
                                : run_stream(router, *line_output);
  if (stop_signals::received() && line_output) line_output->cancel_running();
  const bool left_bodies_running = shut_down(router, bootstrap);
  if (const auto signal = stop_signals::received()) {
    // The cancelled calls' answers, where the reader still takes them.
    if (line_output) line_output->drain_for(cancelled_answers_wait);
    // Leaving without unwinding keeps calls answered late from meeting this
    // frame gone.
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
  tarvik::platform::hold_missing_standard_streams();
  // A reader gone is a failed write, which ends the line mode, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  if (tarvik::Status handled = tarvik::platform::stop_signals::install(); !handled) {
    std::fprintf(stderr, "tarvik-invoke: %s\n", handled.error().message.c_str());
    return 1;
  }
  tarvik::platform::raise_open_file_limit();
  return tarvik::desktop::run(argc, argv);
}
