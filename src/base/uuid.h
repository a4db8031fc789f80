#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvik {

// A 128-bit identifier (RFC 4122).
class Uuid {
 public:
  using Bytes = std::array<uint8_t, 16>;

  constexpr Uuid() = default;  // the nil UUID
  constexpr explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

  // A random (version 4) UUID.
  static Uuid new_v4();

  const Bytes& bytes() const { return bytes_; }
  // "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower-case.
  std::string to_string() const;
  // The version nibble (4 for random UUIDs).
  int version() const;

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  Bytes bytes_{};
};

// Reads the hyphenated form, the 32-digit simple form, the hyphenated form in
// braces "{…}" and the "urn:uuid:" form; hex digits of either case, nothing
// around them.
std::optional<Uuid> parse_uuid(std::string_view text);

// True when `text` parses as a UUID with version 4 and the RFC 4122 variant.
bool is_uuid_v4(std::string_view text);

}  // namespace tarvik
