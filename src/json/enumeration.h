#pragma once
// Closed enumerations travelling as strings. An enum class lists its
// names once, in declared order; value k is the k-th name:
//
//   enum class Side { primary, secondary };
//   template <> struct json::EnumNames<Side> {
//     static constexpr std::array<std::string_view, 2> names{"primary", "secondary"};
//   };
//
// A value is read from its name, compared exactly, or from an object with
// that name as its only key and null as its value; it is written as its
// name. Another name fails with "unknown variant `{}`, expected {}".

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/codec.h"

namespace tarvik::json {

template <class E>
struct EnumNames;

template <class E>
concept Enumeration = std::is_enum_v<E> && requires { EnumNames<E>::names; };

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"
std::string expected_one_of(std::span<const std::string_view> names);
std::string unknown_variant_message(std::string_view got, std::span<const std::string_view> names);

// The names as string literals, quoted once for writing: "\"primary\"".
std::vector<std::string> quoted_names(std::span<const std::string_view> names);

// Index of the name, or -1.
int find_name(std::span<const std::string_view> names, std::string_view name);

// Reads a variant's name given as a string (variant identifier).
bool read_variant_name(TextReader& r, std::span<const std::string_view> names, int& index);
bool read_variant_name(TreeReader& t, const Value& v, std::span<const std::string_view> names, int& index);

// Reads an enumeration's index (shared by every enumeration).
bool read_enum_index(TextReader& r, std::span<const std::string_view> names, int& index);
bool read_enum_index(TreeReader& t, const Value& v, std::span<const std::string_view> names, int& index);

template <Enumeration E>
std::string_view enum_name(E value) {
  return EnumNames<E>::names[static_cast<std::size_t>(value)];
}

template <Enumeration E>
Result<E> enum_from_name(std::string_view name) {
  const int index = find_name(EnumNames<E>::names, name);
  if (index < 0) return make_error(unknown_variant_message(name, EnumNames<E>::names));
  return static_cast<E>(index);
}

template <Enumeration E>
struct Codec<E> {
  // Read and written by its names alone, which the transcoder relies on.
  static constexpr bool reads_by_names = true;
  static bool read(TextReader& r, E& out) {
    int index = 0;
    if (!read_enum_index(r, EnumNames<E>::names, index)) return false;
    out = static_cast<E>(index);
    return true;
  }
  static bool read(TreeReader& t, const Value& v, E& out) {
    int index = 0;
    if (!read_enum_index(t, v, EnumNames<E>::names, index)) return false;
    out = static_cast<E>(index);
    return true;
  }
  static void write(Writer& w, E value) {
    static const std::vector<std::string> literals = quoted_names(EnumNames<E>::names);
    w.raw(literals[static_cast<std::size_t>(value)]);
  }
};

}  // namespace tarvik::json
