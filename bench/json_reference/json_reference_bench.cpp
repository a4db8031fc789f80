// Our codec against a reference program over serde_json, side by side on
// one corpus of chat action execution views at 1x, 4x and 16x its size:
// the text decoded into the record and written back byte for byte, both
// timed. The reference runs as a child that times itself; its runs and
// ours alternate, and each throughput is the median of its runs.
//
//   json_reference_bench [--runs N]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "action_executions.h"
#include "base/result.h"
#include "json/json.h"
#include "platform/files.h"
#include "platform/process.h"

namespace tarvik::bench {
namespace {

namespace fs = std::filesystem;
using Views = std::vector<desktop::chat_contract::ChatActionExecutionView>;

constexpr double target_ratio = 1.2;
constexpr int corpus_multiples[] = {1, 4, 16};

// Seconds of one decode and one encode of the whole corpus.
struct Round {
  double decode = 0;
  double encode = 0;
};

// The reference program, driven one command line at a time.
class Reference {
 public:
  static Result<Reference> start(const fs::path& program) {
    platform::Command command(program.string());
    command.stdin_mode(platform::Stdio::piped).stdout_mode(platform::Stdio::piped);
    auto child = TRY(command.spawn());
    platform::UniqueFd in = child.take_stdin();
    platform::UniqueFd out = child.take_stdout();
    return Reference(std::move(child), std::move(in), std::move(out));
  }

  // The text after "ok", or the program's own failure text.
  Result<std::string> ask(std::string_view command) {
    const std::string line = std::string(command) + "\n";
    for (std::size_t sent = 0; sent < line.size();) {
      const ssize_t n = ::write(to_.get(), line.data() + sent, line.size() - sent);
      if (n <= 0) return make_error("the reference program stopped reading");
      sent += static_cast<std::size_t>(n);
    }
    const std::string reply = TRY(read_line());
    if (reply.starts_with("ok ")) return reply.substr(3);
    return make_error("the reference program: " + reply);
  }

  Result<Round> run() {
    const std::string reply = TRY(ask("run"));
    unsigned long long decode_ns = 0, encode_ns = 0;
    if (std::sscanf(reply.c_str(), "%llu %llu", &decode_ns, &encode_ns) != 2)
      return make_error("the reference program answered a run with \"" + reply + "\"");
    return Round{static_cast<double>(decode_ns) / 1e9, static_cast<double>(encode_ns) / 1e9};
  }

 private:
  Reference(platform::Child child, platform::UniqueFd to, platform::UniqueFd from)
      : child_(std::move(child)), to_(std::move(to)), from_(std::move(from)) {}

  Result<std::string> read_line() {
    for (;;) {
      if (const auto end = buffered_.find('\n'); end != std::string::npos) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return line;
      }
      char chunk[4096];
      const ssize_t n = ::read(from_.get(), chunk, sizeof chunk);
      if (n <= 0) return make_error("the reference program ended without answering");
      buffered_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  platform::Child child_;
  platform::UniqueFd to_;
  platform::UniqueFd from_;
  std::string buffered_;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The decoded views and the written text are dropped after both clocks
// stop, as the reference does.
Result<Round> run_ours(const std::string& text) {
  const auto start = std::chrono::steady_clock::now();
  Result<Views> views = json::from_text<Views>(text);
  const double decode = seconds_since(start);
  if (!views) return make_error("our codec does not read the corpus: " + views.error().message);
  const auto encode_start = std::chrono::steady_clock::now();
  const std::string out = json::to_string(*views);
  const double encode = seconds_since(encode_start);
  if (out.size() != text.size()) return make_error("our codec's written text changed length");
  return Round{decode, encode};
}

// The first offset where the texts differ, with a little of each around it.
std::string first_difference(std::string_view a, std::string_view b) {
  const auto at = static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
  const std::size_t from = at < 40 ? 0 : at - 40;
  return fmt::format("at byte {} of {} and {}: ...{}... against ...{}...", at, a.size(), b.size(),
                     a.substr(from, 80), b.substr(from, 80));
}

// Both programs must read the corpus into the same record and write back
// exactly its bytes, or the figures compare different work.
Status check_round_trips(const Views& views, const std::string& text, Reference& reference, const fs::path& dir) {
  Result<Views> ours = json::from_text<Views>(text);
  if (!ours || *ours != views) return make_error("our codec does not read the corpus back into its views");
  if (const std::string out = json::to_string(*ours); out != text)
    return make_error("our codec does not write the corpus back byte for byte, " + first_difference(out, text));
  const fs::path written = dir / "reference-output.json";
  TRY(reference.ask("write " + written.string()));
  const std::string theirs = TRY(platform::read_file(written));
  fs::remove(written);
  if (theirs != text)
    return make_error("the reference and our codec write different bytes, " + first_difference(theirs, text));
  return ok();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Figures {
  int multiple = 0;
  std::size_t views = 0;
  std::size_t bytes = 0;
  Round ours;       // medians
  Round reference;  // medians
};

double mb_per_second(std::size_t bytes, double seconds) { return static_cast<double>(bytes) / 1e6 / seconds; }

// Alternates the two programs, each going first in every other round, so
// that neither always runs on caches the other warmed or cooled.
Result<Figures> measure(int multiple, int runs, Reference& reference, const fs::path& dir) {
  const Views views = make_action_executions(action_executions_count * static_cast<std::size_t>(multiple));
  const std::string text = json::to_string(views);
  const fs::path corpus = dir / fmt::format("action-executions-{}x.json", multiple);
  TRY(platform::write_file(corpus, text));
  TRY(reference.ask("load " + corpus.string()));
  TRY(check_round_trips(views, text, reference, dir));
  TRY(run_ours(text));  // warms the allocator as the reference's load did

  std::vector<double> ours_decode, ours_encode, reference_decode, reference_encode;
  for (int i = 0; i < runs; ++i) {
    Round ours;
    if (i % 2 == 0) ours = TRY(run_ours(text));
    const Round theirs = TRY(reference.run());
    if (i % 2 == 1) ours = TRY(run_ours(text));
    ours_decode.push_back(ours.decode);
    ours_encode.push_back(ours.encode);
    reference_decode.push_back(theirs.decode);
    reference_encode.push_back(theirs.encode);
  }
  fs::remove(corpus);
  return Figures{multiple, views.size(), text.size(), Round{median(ours_decode), median(ours_encode)},
                 Round{median(reference_decode), median(reference_encode)}};
}

void print_row(const Figures& f) {
  const double od = mb_per_second(f.bytes, f.ours.decode), rd = mb_per_second(f.bytes, f.reference.decode);
  const double oe = mb_per_second(f.bytes, f.ours.encode), re = mb_per_second(f.bytes, f.reference.encode);
  const auto mark = [](double ratio) { return ratio < target_ratio ? "*" : " "; };
  std::printf("%3dx %8zu %8.2f   %9.1f %9.1f %6.2fx%s  %9.1f %9.1f %6.2fx%s\n", f.multiple, f.views,
              static_cast<double>(f.bytes) / 1e6, od, rd, od / rd, mark(od / rd), oe, re, oe / re, mark(oe / re));
}

// Our cost per byte at the largest size against the smallest: 1.00 is flat.
void print_flatness(const Figures& first, const Figures& last) {
  const auto per_byte = [](double seconds, std::size_t bytes) { return seconds / static_cast<double>(bytes); };
  std::printf("ours per byte at %dx against %dx: decode %.2f, encode %.2f (flat is 1.00); reference: %.2f, %.2f\n",
              last.multiple, first.multiple,
              per_byte(last.ours.decode, last.bytes) / per_byte(first.ours.decode, first.bytes),
              per_byte(last.ours.encode, last.bytes) / per_byte(first.ours.encode, first.bytes),
              per_byte(last.reference.decode, last.bytes) / per_byte(first.reference.decode, first.bytes),
              per_byte(last.reference.encode, last.bytes) / per_byte(first.reference.encode, first.bytes));
}

Status run_benchmark(const fs::path& program, int runs) {
  // A private directory for the corpus files, removed with its contents.
  const platform::TempDir dir = TRY(platform::TempDir::create("tarvik-json-reference-"));
  Reference reference = TRY(Reference::start(program));
  std::printf("JSON codec against serde_json %s (%s, Debian's crates, release profile): chat action execution\n"
              "views decoded into the record and written back byte for byte; MB/s (10^6 bytes a second),\n"
              "medians of %d alternated runs; ratio = ours / reference, target >= %.1f (* below it)\n",
              TARVIK_SERDE_JSON_VERSION, TARVIK_RUSTC_VERSION, runs, target_ratio);
  std::printf("%4s %8s %8s   %9s %9s %7s   %9s %9s %7s\n", "size", "views", "MB", "decode", "reference", "ratio",
              "encode", "reference", "ratio");
  std::vector<Figures> figures;
  for (const int multiple : corpus_multiples) {
    figures.push_back(TRY(measure(multiple, runs, reference, dir.path())));
    print_row(figures.back());
    std::fflush(stdout);
  }
  print_flatness(figures.front(), figures.back());
  return ok();
}

std::optional<int> runs_argument(int argc, char** argv) {
  if (argc == 1) return 9;
  if (argc == 3 && std::string_view(argv[1]) == "--runs") {
    const int runs = std::atoi(argv[2]);
    if (runs > 0) return runs;
  }
  return std::nullopt;
}

}  // namespace
}  // namespace tarvik::bench

int main(int argc, char** argv) {
  using namespace tarvik::bench;
  const std::optional<int> runs = runs_argument(argc, argv);
  if (!runs) {
    std::fprintf(stderr, "usage: %s [--runs N]\n", argv[0]);
    return 2;
  }
  if (std::string_view(TARVIK_JSON_REFERENCE).empty()) {
    std::printf("json_reference_bench skipped: %s\n", TARVIK_JSON_REFERENCE_MISSING);
    return 0;
  }
  if (const tarvik::Status done = run_benchmark(TARVIK_JSON_REFERENCE, *runs); !done) {
    std::fprintf(stderr, "json_reference_bench failed: %s\n", done.error().message.c_str());
    return 1;
  }
  return 0;
}
