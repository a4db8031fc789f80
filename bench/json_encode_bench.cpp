// Encoding throughput of the JSON codec on a list of chat action execution
// views (20,000 of them at 1x, from a fixed seed), at 1x, 4x and 16x the
// list: each size is read once and written again repeatedly, the written
// text checked byte for byte against the corpus, and the median MB/s
// printed per size, so that a per-byte cost that grows with the size shows.
//
//   json_encode_bench [--runs N] [--sizes 1,4,16]

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/chat_contract/actions.h"
#include "json/json.h"
#include "median.h"

namespace tarvik::bench {
namespace {

namespace chat = desktop::chat_contract;

// Each draw takes the next value of rng_, so a corpus is fixed by the seed and by the sequence of
// draws; adding, dropping or moving one changes what follows it.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  // Gives 0 to n - 1. n must not be zero, since the remainder would be undefined.
  std::uint64_t below(std::uint64_t n) { return rng_() % n; }
  bool chance(unsigned percent) { return below(100) < percent; }
  template <json::Enumeration E>
  E pick() {
    // The drawn index is cast straight to the enumeration, so the enumerators must be numbered
    // from 0 without gaps, as many as there are names.
    return static_cast<E>(below(json::EnumNames<E>::names.size()));
  }
  std::string id(std::string_view prefix) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out(prefix);
    for (int i = 0; i < 16; ++i) out.push_back(hex[below(16)]);
    return out;
  }
  // Words, with non-ASCII ones and now and then one that needs escaping.
  std::string words(std::size_t min, std::size_t max) {
    static constexpr std::string_view plain[] = {
        "the",    "action",  "failed", "retry",   "token",   "expired", "calendar", "tomorrow", "agreed",
        "café",   "naïve",   "Größe",  "日本語",  "привет",  "données", "😀",       "🚀",       "ok",
        "thanks", "see",     "attached", "file",  "version", "2.4.1",   "latency",  "p99",      "déjà"};
    // A quote, a backslash and control characters, which JSON does not allow bare inside a string.
    static constexpr std::string_view escaped[] = {"\"quoted\"", "C:\\Users\\dev", "line\nbreak", "tab\tstop",
                                                   "bell\x07"};
    // Both ends are included: words(2, 12) adds below(11), which is 0 to 10, to 2. max must not be
    // less than min, because the subtraction is unsigned.
    const std::size_t n = min + below(max - min + 1);
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) out.push_back(' ');
      out.append(chance(3) ? escaped[below(std::size(escaped))] : plain[below(std::size(plain))]);
    }
    return out;
  }
  std::string timestamp() {
    char text[32];
    // Days stop at 28, valid in any month. The padded fields make 24 characters, which fit the
    // buffer with their terminator.
    std::snprintf(text, sizeof text, "2024-05-%02uT%02u:%02u:%02u.%03uZ", static_cast<unsigned>(1 + below(28)),
                  static_cast<unsigned>(below(24)), static_cast<unsigned>(below(60)),
                  static_cast<unsigned>(below(60)), static_cast<unsigned>(below(1000)));
    return text;
  }

 private:
  std::mt19937_64 rng_;
};

chat::ChatActionExecutionView make_execution(Generator& g, const std::string& session_id) {
  chat::ChatActionExecutionView e;
  e.id = g.id("exec_");
  e.session_id = session_id;
  e.item_id = g.id("item_");
  if (g.chance(70)) e.turn_id = g.id("turn_");
  e.action_id = g.id("action_");
  e.requested_revision = static_cast<std::int64_t>(g.below(10'000));
  e.requested_by = g.pick<chat::ChatActorRole>();
  e.status = g.pick<chat::ChatActionExecutionStatus>();
  if (g.chance(50)) e.status_message = g.words(2, 12);
  // The status must be drawn before this test. Braces evaluate their initializers left to right,
  // so kind, message and flag come off the generator in that order.
  if (e.status == chat::ChatActionExecutionStatus::failed)
    e.error = chat::ChatActionError{g.pick<chat::ChatActionErrorKind>(), g.words(3, 10), g.chance(50)};
  e.created_at = g.timestamp();
  e.updated_at = g.timestamp();
  if (g.chance(40)) e.completed_at = g.timestamp();
  return e;
}

using Corpus = std::vector<chat::ChatActionExecutionView>;

// The generator starts afresh on each call and the session id is drawn first, so a smaller corpus
// equals the start of a larger one. All views share that session.
Corpus make_corpus(std::size_t count) {
  Generator g(20261219);
  const std::string session_id = g.id("session_");
  Corpus corpus;
  corpus.reserve(count);
  for (std::size_t i = 0; i < count; ++i) corpus.push_back(make_execution(g, session_id));
  return corpus;
}

std::vector<int> parse_sizes(std::string_view list) {
  std::vector<int> sizes;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    // atoi needs a terminated string, which a piece of a view is not, hence the copy. Text that is
    // not a number gives 0.
    sizes.push_back(std::atoi(std::string(list.substr(0, comma)).c_str()));
    // The last entry has no comma and must clear the list: npos + 1 wraps to 0, which would remove
    // nothing and loop forever.
    list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
  }
  return sizes;
}

}  // namespace
}  // namespace tarvik::bench

int main(int argc, char** argv) {
  using namespace tarvik;
  using namespace tarvik::bench;
  int runs = 15;
  std::vector<int> sizes{1, 4, 16};
  // Options are read in pairs, so a last option without a value is ignored, and an unknown one is
  // skipped along with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view option = argv[i];
    if (option == "--runs") runs = std::atoi(argv[i + 1]);
    else if (option == "--sizes") sizes = parse_sizes(argv[i + 1]);
  }
  constexpr std::size_t base_count = 20'000;
  std::printf("%-6s %12s %10s\n", "size", "bytes", "encode MB/s");
  for (const int size : sizes) {
    const std::string text = json::to_string(make_corpus(base_count * static_cast<std::size_t>(size)));
    const auto read = json::from_text<Corpus>(text);
    // Checked before timing, so that text.size() is also the byte count of what the timed runs
    // write.
    if (!read || json::to_string(*read) != text) {
      std::fprintf(stderr, "%dx: the corpus does not read back as written\n", size);
      return 1;
    }
    const double seconds = median_seconds([&read] { return json::to_string(*read); }, runs);
    // MB are 10^6 bytes: 30,000,000 bytes in 0.05 seconds print as 600.0.
    std::printf("%-6s %12zu %10.1f\n", (std::to_string(size) + "x").c_str(), text.size(), text.size() / seconds / 1e6);
  }
  return 0;
}
