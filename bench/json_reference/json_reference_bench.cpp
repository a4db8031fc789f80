// Our codec against a reference program over serde_json, side by side on
// one corpus of chat action execution views at 1x, 4x and 16x its size:
// the text decoded into the record and written back byte for byte, both
// timed, each side keeping its list and its text buffer from run to run;
// then decoded into a fresh list each time, as a caller that reads a
// listing once has it. The reference runs as a child that times itself;
// its runs and ours alternate, and each throughput is the median of its
// runs. Verdicts close the run: at 16x, decode and encode against the
// reference, and our cost per byte against that at 1x; at every size, the
// decode into a fresh list against the reference's.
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
#include "paired_rounds.h"
#include "platform/files.h"
#include "platform/process.h"

namespace tarvik::bench {
namespace {

namespace fs = std::filesystem;
using Views = std::vector<desktop::chat_contract::ChatActionExecutionView>;

constexpr double target_ratio = 1.2;
// Our cost per byte at the largest size, at most this multiple of that at 1x.
constexpr double max_per_byte_growth = 1.3;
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

  // Seconds of one decode into a fresh list.
  Result<double> run_fresh() {
    const std::string reply = TRY(ask("fresh"));
    unsigned long long decode_ns = 0;
    if (std::sscanf(reply.c_str(), "%llu", &decode_ns) != 1)
      return make_error("the reference program answered a fresh run with \"" + reply + "\"");
    return static_cast<double>(decode_ns) / 1e9;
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

// The list and the text buffer kept from one run to the next, as a caller
// that reads and writes large lists again and again keeps them; the
// reference keeps its own alike.
struct Kept {
  Views views;
  std::string text;
};

// The decoded views are dropped after both clocks stop, as the reference
// does.
Result<Round> run_ours(const std::string& text, Kept& kept) {
  const auto start = std::chrono::steady_clock::now();
  const Status read = json::from_text_into(text, kept.views);
  const double decode = seconds_since(start);
  if (!read) return make_error("our codec does not read the corpus: " + read.error().message);
  const auto encode_start = std::chrono::steady_clock::now();
  json::to_string_into(kept.text, kept.views);
  const double encode = seconds_since(encode_start);
  kept.views.clear();
  if (kept.text.size() != text.size()) return make_error("our codec's written text changed length");
  return Round{decode, encode};
}

// Seconds of one decode into a fresh list, dropped after the clock stops.
Result<double> run_ours_fresh(const std::string& text) {
  const auto start = std::chrono::steady_clock::now();
  const Result<Views> views = json::from_text<Views>(text);
  const double decode = seconds_since(start);
  if (!views) return make_error("our codec does not read the corpus: " + views.error().message);
  return decode;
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

struct Figures {
  int multiple = 0;
  std::size_t views = 0;
  std::size_t bytes = 0;
  Round ours;       // medians
  Round reference;  // medians
  std::vector<double> decode_ratios;  // ours / reference throughput, one a round
  std::vector<double> encode_ratios;
  // Decoding into a fresh list each time: medians of seconds, and ratios.
  double ours_fresh = 0;
  double reference_fresh = 0;
  std::vector<double> fresh_ratios;
};

double mb_per_second(std::size_t bytes, double seconds) { return static_cast<double>(bytes) / 1e6 / seconds; }

// The corpus of `multiple` times the 1x views, written compact.
std::string corpus_text(int multiple) {
  return json::to_string(make_action_executions(action_executions_count * static_cast<std::size_t>(multiple)));
}

// Rounds of one run of ours and one of the reference, the order alternating
// from round to round (paired_rounds.h), so that neither always runs on
// caches the other warmed or cooled.
Result<Figures> measure(int multiple, int runs, Reference& reference, const fs::path& dir) {
  const Views views = make_action_executions(action_executions_count * static_cast<std::size_t>(multiple));
  const std::string text = json::to_string(views);
  const fs::path corpus = dir / fmt::format("action-executions-{}x.json", multiple);
  TRY(platform::write_file(corpus, text));
  TRY(reference.ask("load " + corpus.string()));
  TRY(check_round_trips(views, text, reference, dir));
  // One untimed run of each side fills the buffers kept from run to run.
  Kept kept;
  TRY(run_ours(text, kept));
  TRY(reference.run());

  std::vector<Round> ours_rounds, reference_rounds;
  Status failure = ok();
  const auto ours = [&] {
    Result<Round> round = run_ours(text, kept);
    if (!round) failure = round.error();
    ours_rounds.push_back(round ? *round : Round{});
    return round ? mb_per_second(text.size(), round->decode) : 0.0;
  };
  const auto theirs = [&] {
    Result<Round> round = reference.run();
    if (!round) failure = round.error();
    reference_rounds.push_back(round ? *round : Round{});
    return round ? mb_per_second(text.size(), round->decode) : 0.0;
  };
  Figures f{multiple, views.size(), text.size(), {}, {}, alternate_rounds(runs, ours, theirs), {}, 0, 0, {}};
  fs::remove(corpus);
  TRY(failure);
  std::vector<double> fresh[2];
  const auto fresh_side = [&](auto run, std::vector<double>& seconds) {
    return [&, run] {
      Result<double> decode = run();
      if (!decode) failure = decode.error();
      seconds.push_back(decode ? *decode : 0.0);
      return decode ? mb_per_second(text.size(), *decode) : 0.0;
    };
  };
  f.fresh_ratios = alternate_rounds(runs, fresh_side([&] { return run_ours_fresh(text); }, fresh[0]),
                                    fresh_side([&] { return reference.run_fresh(); }, fresh[1]));
  TRY(failure);
  f.ours_fresh = median_of(fresh[0]);
  f.reference_fresh = median_of(fresh[1]);
  std::vector<double> decode[2], encode[2];
  for (std::size_t i = 0; i < ours_rounds.size(); ++i) {
    decode[0].push_back(ours_rounds[i].decode);
    encode[0].push_back(ours_rounds[i].encode);
    decode[1].push_back(reference_rounds[i].decode);
    encode[1].push_back(reference_rounds[i].encode);
    f.encode_ratios.push_back(reference_rounds[i].encode / ours_rounds[i].encode);
  }
  f.ours = Round{median_of(decode[0]), median_of(encode[0])};
  f.reference = Round{median_of(decode[1]), median_of(encode[1])};
  return f;
}

void print_row(const Figures& f) {
  const double od = mb_per_second(f.bytes, f.ours.decode), rd = mb_per_second(f.bytes, f.reference.decode);
  const double oe = mb_per_second(f.bytes, f.ours.encode), re = mb_per_second(f.bytes, f.reference.encode);
  const double decode_ratio = median_of(f.decode_ratios), encode_ratio = median_of(f.encode_ratios);
  const auto mark = [](double ratio) { return ratio < target_ratio ? "*" : " "; };
  std::printf("%3dx %8zu %8.2f   %9.1f %9.1f %6.2fx%s  %9.1f %9.1f %6.2fx%s\n", f.multiple, f.views,
              static_cast<double>(f.bytes) / 1e6, od, rd, decode_ratio, mark(decode_ratio), oe, re, encode_ratio,
              mark(encode_ratio));
}

// Our cost per byte at 16x against 1x, in alternating rounds: one run over
// the large corpus against runs over the small one that read and write as
// many bytes in all. 1.00 is flat.
Result<std::pair<std::vector<double>, std::vector<double>>> flatness_rounds(int rounds, int large_multiple) {
  const std::string small = corpus_text(1);
  const std::string large = corpus_text(large_multiple);
  Status failure = ok();
  // Seconds a byte of decode and of encode, summed over `repeats` runs.
  const auto per_byte = [&](const std::string& text, Kept& kept, int repeats, std::vector<double>& encode) {
    Round total;
    for (int i = 0; i < repeats; ++i) {
      Result<Round> round = run_ours(text, kept);
      if (!round) failure = round.error();
      if (round) total = Round{total.decode + round->decode, total.encode + round->encode};
    }
    const double bytes = static_cast<double>(text.size()) * repeats;
    encode.push_back(total.encode / bytes);
    return total.decode / bytes;
  };
  std::vector<double> large_encode, small_encode;
  Kept large_kept, small_kept;
  TRY(run_ours(large, large_kept));
  TRY(run_ours(small, small_kept));
  const std::vector<double> decode = alternate_rounds(
      rounds, [&] { return per_byte(large, large_kept, 1, large_encode); },
      [&] { return per_byte(small, small_kept, large_multiple, small_encode); });
  TRY(failure);
  std::vector<double> encode;
  for (std::size_t i = 0; i < large_encode.size(); ++i) encode.push_back(large_encode[i] / small_encode[i]);
  return std::pair{decode, encode};
}

double per_byte_ratio(const Figures& first, const Figures& last, double Round::*side, const Round Figures::*who) {
  const auto per_byte = [&](const Figures& f) { return (f.*who).*side / static_cast<double>(f.bytes); };
  return per_byte(last) / per_byte(first);
}

Status run_benchmark(const fs::path& program, int runs) {
  runs = std::max(runs, minimum_rounds);
  // A private directory for the corpus files, removed with its contents.
  const platform::TempDir dir = TRY(platform::TempDir::create("tarvik-json-reference-"));
  Reference reference = TRY(Reference::start(program));
  std::printf("JSON codec against serde_json %s (%s, Debian's crates, release profile): chat action execution\n"
              "views decoded into the record and written back byte for byte; MB/s (10^6 bytes a second),\n"
              "medians of %d rounds, ours and the reference in alternating order; ratio = median of the rounds'\n"
              "ours / reference, target >= %.1f (* below it)\n",
              TARVIK_SERDE_JSON_VERSION, TARVIK_RUSTC_VERSION, runs, target_ratio);
  std::printf("%4s %8s %8s   %9s %9s %7s   %9s %9s %7s\n", "size", "views", "MB", "decode", "reference", "ratio",
              "encode", "reference", "ratio");
  std::vector<Figures> figures;
  for (const int multiple : corpus_multiples) {
    figures.push_back(TRY(measure(multiple, runs, reference, dir.path())));
    print_row(figures.back());
    std::fflush(stdout);
  }
  std::printf("decoded into a fresh list each time, as a caller that reads a listing once has it:\n");
  std::printf("%4s %8s %8s   %9s %9s %7s\n", "size", "views", "MB", "decode", "reference", "ratio");
  for (const Figures& f : figures) {
    const double ratio = median_of(f.fresh_ratios);
    std::printf("%3dx %8zu %8.2f   %9.1f %9.1f %6.2fx%s\n", f.multiple, f.views, static_cast<double>(f.bytes) / 1e6,
                mb_per_second(f.bytes, f.ours_fresh), mb_per_second(f.bytes, f.reference_fresh), ratio,
                ratio < target_ratio ? "*" : " ");
  }
  const Figures& first = figures.front();
  const Figures& last = figures.back();
  std::printf("fresh lists, per byte at %dx against %dx: ours %.2f, reference %.2f\n", last.multiple, first.multiple,
              last.ours_fresh / static_cast<double>(last.bytes) / (first.ours_fresh / static_cast<double>(first.bytes)),
              last.reference_fresh / static_cast<double>(last.bytes) /
                  (first.reference_fresh / static_cast<double>(first.bytes)));
  std::printf("per byte at %dx against %dx, from the medians above: ours decode %.2f, encode %.2f; "
              "reference %.2f, %.2f\n",
              last.multiple, first.multiple, per_byte_ratio(first, last, &Round::decode, &Figures::ours),
              per_byte_ratio(first, last, &Round::encode, &Figures::ours),
              per_byte_ratio(first, last, &Round::decode, &Figures::reference),
              per_byte_ratio(first, last, &Round::encode, &Figures::reference));
  const std::string size = fmt::format("{}x, {:.0f} MB", last.multiple, static_cast<double>(last.bytes) / 1e6);
  report_ratio({"codec decode against serde_json at " + size, target_ratio, Better::higher}, last.decode_ratios);
  report_ratio({"codec encode against serde_json at " + size, target_ratio, Better::higher}, last.encode_ratios);
  for (const Figures& f : figures)
    report_ratio({fmt::format("codec decode into a fresh list against serde_json at {}x, {:.0f} MB", f.multiple,
                              static_cast<double>(f.bytes) / 1e6),
                  target_ratio, Better::higher},
                 f.fresh_ratios);
  const auto [decode, encode] = TRY(flatness_rounds(runs, last.multiple));
  const std::string flat = fmt::format("codec {{}} cost per byte at {}x against {}x", last.multiple, first.multiple);
  report_ratio({fmt::format(fmt::runtime(flat), "decode"), max_per_byte_growth, Better::lower}, decode);
  report_ratio({fmt::format(fmt::runtime(flat), "encode"), max_per_byte_growth, Better::lower}, encode);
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
