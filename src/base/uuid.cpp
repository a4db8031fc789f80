/*
 * Wraps libuuid to create, print and read UUIDs. parse_uuid tells the accepted spellings apart by
 * length, braces or prefix and reduces them to the 36-character form, so that parse_hyphenated
 * alone decides what is valid.
 */
#include "base/uuid.h"

#include <uuid/uuid.h>

#include "base/text.h"

namespace tarvik {
namespace {

constexpr size_t hyphenated_length = 36;
constexpr size_t simple_length = 32;

std::optional<Uuid> parse_hyphenated(std::string_view text) {
  if (text.size() != hyphenated_length) return std::nullopt;
  Uuid::Bytes bytes;
  if (uuid_parse_range(text.data(), text.data() + text.size(), bytes.data()) != 0) return std::nullopt;
  return Uuid(bytes);
}

// Puts the hyphens into the simple form so that one parser checks both; a
// hyphen already there lands where a digit must be.
std::optional<Uuid> parse_simple(std::string_view text) {
  if (text.size() != simple_length) return std::nullopt;
  std::string hyphenated;
  hyphenated.reserve(hyphenated_length);
  // The groups add up to the 32 characters checked above, so remove_prefix never runs past the
  // end.
  for (const size_t group : {8, 4, 4, 4, 12}) {
    if (!hyphenated.empty()) hyphenated += '-';
    hyphenated += text.substr(0, group);
    text.remove_prefix(group);
  }
  return parse_hyphenated(hyphenated);
}

}  // namespace

Uuid Uuid::new_v4() {
  Bytes bytes;
  uuid_generate_random(bytes.data());
  return Uuid(bytes);
}

std::string Uuid::to_string() const {
  // One more than the text, for the terminating NUL that uuid_unparse_lower writes.
  char text[hyphenated_length + 1];
  uuid_unparse_lower(bytes_.data(), text);
  return std::string(text, hyphenated_length);
}

int Uuid::version() const { return uuid_type(bytes_.data()); }

std::optional<Uuid> parse_uuid(std::string_view text) {
  // No other form has 32 characters: hyphenated is 36, braced 38 and the URN 45.
  if (text.size() == simple_length) return parse_simple(text);
  if (text.starts_with('{') && text.ends_with('}')) return parse_hyphenated(text.substr(1, text.size() - 2));
  constexpr std::string_view urn_prefix = "urn:uuid:";
  // URN scheme and namespace names are case-insensitive (RFC 8141).
  if (ascii_lowercase(text.substr(0, urn_prefix.size())) == urn_prefix)
    return parse_hyphenated(text.substr(urn_prefix.size()));
  return parse_hyphenated(text);
}

bool is_uuid_v4(std::string_view text) {
  const std::optional<Uuid> uuid = parse_uuid(text);
  // The variant is tested too, because the version nibble has its meaning only within that
  // variant.
  return uuid && uuid->version() == 4 && uuid_variant(uuid->bytes().data()) == UUID_VARIANT_DCE;
}

}  // namespace tarvik
