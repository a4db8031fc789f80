// Draws for the benches' corpora: a fixed engine with plain modulo, so every
// run and every standard library makes the same corpus from the same seed.
#pragma once

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>

#include "json/enumeration.h"

namespace tarvik::bench {

class SeededDraw {
 public:
  explicit SeededDraw(std::uint64_t seed) : rng_(seed) {}

  std::uint64_t below(std::uint64_t n) { return rng_() % n; }
  bool chance(unsigned percent) { return below(100) < percent; }
  template <json::Enumeration E>
  E pick() {
    return static_cast<E>(below(json::EnumNames<E>::names.size()));
  }
  // The prefix and 16 hexadecimal digits.
  std::string id(std::string_view prefix) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out(prefix);
    for (int i = 0; i < 16; ++i) out.push_back(hex[below(16)]);
    return out;
  }
  // Between min and max words joined by spaces, each drawn from `escaped` in
  // `escaped_percent` of the cases and from `plain` otherwise.
  std::string words(std::size_t min, std::size_t max, std::span<const std::string_view> plain,
                    std::span<const std::string_view> escaped, unsigned escaped_percent) {
    const std::size_t n = min + below(max - min + 1);
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) out.push_back(' ');
      out.append(chance(escaped_percent) ? escaped[below(escaped.size())] : plain[below(plain.size())]);
    }
    return out;
  }

 private:
  std::mt19937_64 rng_;
};

}  // namespace tarvik::bench
