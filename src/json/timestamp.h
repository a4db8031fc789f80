#pragma once
// Codec<Timestamp>: an instant travels as an RFC 3339 text (base/time.h). It
// is read with parse_rfc3339, so any offset is applied, and written in UTC
// with "Z". Anything but a string fails as a string would; a string that
// is not a date-time fails with "invalid value: string \"{}\", expected an
// RFC 3339 date-time".

#include <string>

#include "base/time.h"
#include "json/codec.h"
#include "json/format.h"

namespace tarvik::json {

template <>
struct Codec<Timestamp> {
  static constexpr std::string_view expected = "an RFC 3339 date-time";

  static bool read(TextReader& r, Timestamp& out) {
    std::string text;
    if (!Codec<std::string>::read(r, text)) return false;
    if (!parse(text, out)) return r.fail(mismatch(text)) || r.fix_position();
    return true;
  }
  static bool read(TreeReader& t, const Value& v, Timestamp& out) {
    std::string text;
    if (!Codec<std::string>::read(t, v, text)) return false;
    return parse(text, out) || t.fail(mismatch(text));
  }
  static void write(Writer& w, const Timestamp& instant) { w.string(format_rfc3339_utc(instant, UtcSuffix::z)); }

 private:
  static bool parse(const std::string& text, Timestamp& out) {
    const auto parsed = parse_rfc3339(text);
    if (parsed) out = *parsed;
    return parsed.has_value();
  }
  static std::string mismatch(const std::string& text) {
    return invalid_value_message("string " + quote_for_message(text), expected);
  }
};

}  // namespace tarvik::json
