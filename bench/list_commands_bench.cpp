// List commands: a list command's round trip through tarvik-invoke's line mode
// against a bare libcurl fetch of the same body over a kept connection,
// both from one local control-plane peer on 127.0.0.1. The command's own
// work is its round trip less the bare fetch; printed as a share of the
// bare fetch (target at most 1x) for `list_notifications` and
// `chat_list_sessions` at 10, 1,000 and 10,000 rows: 10 rows show the fixed
// cost of a call, the long lists its decoding and encoding. The long lists
// are served in each form a peer may send (list_bodies.h): the tool's own,
// none-valued optionals as null and keys in another order or unknown ones
// (target at most 1x), pretty-printed (at most 1.5x). Beside each, the
// floor of this path: the answer's bytes through a bare pipe of the same
// width, against the same fetch.
//
// Not part of the test suite: `make bench` runs it.

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "list_bodies.h"
#include "paired_rounds.h"
#include "platform/files.h"
#include "platform/pipe_output.h"
#include "platform/process.h"
#include "support/http_peer.h"

namespace tarvik::bench {
namespace {

using Clock = std::chrono::steady_clock;

// A round of a 1,000-row list lasts a millisecond or two a side, about a
// time slice of a loaded machine's scheduler: one round's ratio swings
// 0.3-1.5x, and the median needs many of them to settle.
constexpr int rounds = 27;
// Calls a side in a round: short lists take a fraction of a millisecond, so
// they need more calls for a round to outlast the machine's jitter.
int calls_per_side(int rows) { return rows <= 10 ? 100 : 5; }

[[noreturn]] void fail(std::string_view what) {
  std::fprintf(stderr, "list_commands_bench: %.*s\n", static_cast<int>(what.size()), what.data());
  std::exit(1);
}

// The form the peer serves its bodies in, the same to both sides: the
// command asks for its list as it always does.
std::atomic<BodyForm> served_form = BodyForm::own;

// The bodies the peer serves, made once, by the list's limit as the query
// asks and the form served: the peer's own work stays the same for both
// sides.
test_support::HttpPeer::Handler by_limit(std::string (*body_of)(int, BodyForm), std::vector<int> row_counts) {
  auto bodies = std::make_shared<std::map<std::pair<int, BodyForm>, std::string>>();
  for (const int rows : row_counts)
    for (const BodyForm form : body_forms) (*bodies)[{rows, form}] = body_of(rows, form);
  return [bodies](const test_support::PeerRequest& request) {
    const std::size_t at = request.target.find("limit=");
    const int limit = at == std::string::npos ? 0 : std::atoi(request.target.c_str() + at + 6);
    const auto body = bodies->find({limit, served_form.load()});
    return test_support::reply_json(200, body == bodies->end() ? "[]" : body->second);
  };
}

// Lines read from a pipe straight into a kept buffer, each valid until the
// next: like the bare fetch's kept body, the reading side makes no fresh
// copy of a multi-megabyte answer on every call.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  std::string_view next_line() {
    if (consumed_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + consumed_, held_ - consumed_);
      held_ -= consumed_;
      consumed_ = 0;
    }
    for (std::size_t scanned = 0;;) {
      const std::string_view held(buffer_.data(), held_);
      if (const auto end = held.find('\n', scanned); end != std::string_view::npos) {
        consumed_ = end + 1;
        return held.substr(0, end);
      }
      scanned = held_;
      constexpr std::size_t read_bytes = 256 * 1024;
      if (buffer_.size() < held_ + read_bytes) buffer_.resize(2 * (held_ + read_bytes));
      const ssize_t got = ::read(fd_, buffer_.data() + held_, read_bytes);
      if (got <= 0) fail("the writing side ended");
      held_ += static_cast<std::size_t>(got);
    }
  }

 private:
  int fd_;
  std::vector<char> buffer_;
  std::size_t held_ = 0;      // the bytes of buffer_ read and not yet consumed
  std::size_t consumed_ = 0;  // the bytes of the line last answered
};

// tarvik-invoke in line mode, kept running, its control plane the peer.
class InvokeLines {
 public:
  explicit InvokeLines(const std::string& control_plane_url) {
    platform::Command command{TARVIK_INVOKE_PATH};
    command.args({"--distribution", "local-dev", "--wait-ready"})
        .env_clear()
        .env("TARVIK_HOME", (home_.path() / "home").string())
        .env("KILNER_MANIFEST_DIR", (home_.path() / "a" / "b" / "c").string())
        .env("TARVIK_CONTROL_PLANE_URL", control_plane_url)
        .current_dir(home_.path())
        .stdin_mode(platform::Stdio::piped)
        .stdout_mode(platform::Stdio::piped)
        .stderr_mode(platform::Stdio::null);
    auto child = command.spawn();
    if (!child) fail(child.error().message);
    child_.emplace(std::move(*child));
    in_ = child_->take_stdin();
    out_ = child_->take_stdout();
    lines_.emplace(out_.get());
  }
  ~InvokeLines() {
    in_ = {};
    (void)child_->wait();
  }

  // Sends one call and answers the length of its answer line.
  std::size_t call(std::string_view command, std::string_view args) {
    const std::string id = std::to_string(++last_id_);
    const std::string line = R"({"id":)" + id + R"(,"cmd":")" + std::string(command) + R"(","args":)" +
                             std::string(args) + "}\n";
    if (::write(in_.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) fail("write to invoke");
    std::string_view answer = lines_->next_line();
    while (answer.starts_with(R"({"event":)")) answer = lines_->next_line();  // start-up progress
    if (!answer.starts_with(R"({"id":)" + id + R"(,"ok":)"))
      fail("unexpected answer: " + std::string(answer.substr(0, 300)));
    return answer.size();
  }

 private:
  platform::TempDir home_ = platform::TempDir::create("list-bench-").value();
  std::optional<platform::Child> child_;
  platform::UniqueFd in_;
  platform::UniqueFd out_;
  std::optional<LineReader> lines_;
  int last_id_ = 0;
};

// The floor of the line mode's path: a line as long as the answer, written
// by another thread through a pipe as wide as tarvik-invoke's, lent to the
// pipe whole as the line mode lends a long answer, and read as the invoke's
// answers are.
class BarePipe {
 public:
  explicit BarePipe(std::size_t line_bytes) : line_(std::make_shared<const std::string>(line_bytes - 1, 'x')) {
    int requests[2];
    int answers[2];
    if (::pipe(requests) != 0 || ::pipe(answers) != 0) fail("pipe");
    requests_in_ = platform::UniqueFd(requests[1]);
    requests_out_ = platform::UniqueFd(requests[0]);
    answers_in_ = platform::UniqueFd(answers[1]);
    answers_out_ = platform::UniqueFd(answers[0]);
    (void)::fcntl(answers_in_.get(), F_SETPIPE_SZ, 1 << 20);
    lines_.emplace(answers_out_.get());
    writer_ = std::thread([this] { write_answers(); });
  }
  ~BarePipe() {
    requests_in_ = {};
    writer_.join();
  }

  std::size_t call() {
    if (::write(requests_in_.get(), "r", 1) != 1) fail("write to the bare pipe");
    return lines_->next_line().size();
  }

 private:
  void write_answers() {
    platform::PipeOutput out(answers_in_.get());
    char request = 0;
    while (::read(requests_out_.get(), &request, 1) == 1) {
      if (!out.lend(*line_, line_) || !out.copy("\n") || !out.flush()) return;
    }
  }

  std::shared_ptr<const std::string> line_;
  platform::UniqueFd requests_in_;
  platform::UniqueFd requests_out_;
  platform::UniqueFd answers_in_;
  platform::UniqueFd answers_out_;
  std::optional<LineReader> lines_;
  std::thread writer_;
};

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// One libcurl easy handle, its connection kept from one fetch to the next.
class BareFetch {
 public:
  BareFetch() : handle_(curl_easy_init()) {
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &body_);
  }
  ~BareFetch() { curl_easy_cleanup(handle_); }

  std::size_t fetch(const std::string& url) {
    body_.clear();
    curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
    if (curl_easy_perform(handle_) != CURLE_OK) fail("bare fetch of " + url);
    return body_.size();
  }

 private:
  CURL* handle_;
  std::string body_;
};

template <class Call>
double seconds_of(int calls, Call&& call) {
  const auto started = Clock::now();
  for (int i = 0; i < calls; ++i) call();
  return std::chrono::duration<double>(Clock::now() - started).count() / calls;
}

// The answer's bytes through a bare pipe against the bare fetch: what the
// own work cannot go below on this path, whatever the command does.
void report_pipe_floor(BareFetch& bare, const std::string& url, std::size_t answer_bytes, int calls) {
  BarePipe pipe(answer_bytes + 1);  // with its line feed
  pipe.call();  // faults in the reader's buffer
  const auto ratios = alternate_rounds(
      rounds, [&] { return seconds_of(calls, [&] { pipe.call(); }); },
      [&] { return seconds_of(calls, [&] { bare.fetch(url); }); });
  const RatioSummary floor = summarize(ratios, {"", 0, Better::lower});
  std::printf("  its floor, the answer's bytes through a bare pipe / bare fetch: median %.3fx (%.3f-%.3f over %d rounds)\n",
              floor.median, floor.low, floor.high, floor.rounds);
}

struct ListCase {
  std::string_view command;
  std::string_view path;
  int rows;
  BodyForm form = BodyForm::own;
};

void run_case(InvokeLines& invoke, BareFetch& bare, const test_support::HttpPeer& peer, const ListCase& list) {
  const std::string args = R"({"limit":)" + std::to_string(list.rows) + "}";
  const std::string url = peer.url(std::string(list.path) + "?limit=" + std::to_string(list.rows));
  served_form = list.form;
  const int calls = calls_per_side(list.rows);
  // Warm both sides: the first call opens the connection and faults in memory.
  const std::size_t answer_bytes = invoke.call(list.command, args);
  const std::size_t body_bytes = bare.fetch(url);
  double ours_total = 0;
  double bare_total = 0;
  const auto ratios = alternate_rounds(
      rounds,
      [&] {
        const double seconds = seconds_of(calls, [&] { invoke.call(list.command, args); });
        ours_total += seconds;
        return seconds;
      },
      [&] {
        const double seconds = seconds_of(calls, [&] { bare.fetch(url); });
        bare_total += seconds;
        return seconds;
      });
  std::vector<double> own_work;
  for (const double ratio : ratios) own_work.push_back(ratio - 1);
  const std::string form(form_name(list.form));
  std::printf("%.*s, %d rows, %s (%zu bytes in, %zu out): round trip %.2f ms, bare fetch %.2f ms (means)\n",
              static_cast<int>(list.command.size()), list.command.data(), list.rows, form.c_str(), body_bytes,
              answer_bytes, ours_total / static_cast<double>(ratios.size()) * 1e3,
              bare_total / static_cast<double>(ratios.size()) * 1e3);
  report_ratio({std::string(list.command) + " own work / bare fetch, " + std::to_string(list.rows) + " rows, " + form,
                list.form == BodyForm::pretty ? 1.5 : 1.0, Better::lower},
               own_work);
  report_pipe_floor(bare, url, answer_bytes, calls);
}

}  // namespace
}  // namespace tarvik::bench

// `list_commands_bench ROWS [FORM]` runs only the cases of that many rows
// (10, 1000 or 10000), and of one form (its index in body_forms), e.g.
// under a profiler.
int main(int argc, char** argv) {
  using namespace tarvik::bench;
  const int only_rows = argc > 1 ? std::atoi(argv[1]) : 0;
  const int only_form = argc > 2 ? std::atoi(argv[2]) : -1;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  {
    tarvik::test_support::HttpPeer peer;
    peer.on("GET", "/v2/notifications", by_limit(notification_feed, {10, 1000, 10000}));
    peer.on("GET", "/v2/chat/sessions", by_limit(session_list, {10, 1000, 10000}));
    InvokeLines invoke(peer.url(""));
    BareFetch bare;
    std::vector<ListCase> cases;
    for (const auto& [command, path] : {std::pair{"list_notifications", "/v2/notifications"},
                                        std::pair{"chat_list_sessions", "/v2/chat/sessions"}}) {
      cases.push_back({command, path, 10});
      for (const int rows : {1000, 10000})
        for (const BodyForm form : body_forms) cases.push_back({command, path, rows, form});
    }
    for (const ListCase& list : cases)
      if ((only_rows == 0 || list.rows == only_rows) && (only_form < 0 || static_cast<int>(list.form) == only_form))
        run_case(invoke, bare, peer, list);
  }
  curl_global_cleanup();
}
