#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvik {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest sha256(std::string_view data);
// The digest as 64 lower-case hex digits.
std::string sha256_hex(std::string_view data);

// `count` bytes from the operating system's cryptographic generator. Aborts
// the process when none can be had: without randomness nothing it would go on
// to do (keys, tokens, nonces) would be safe.
std::string secure_random_bytes(size_t count);

// Compares in time that depends only on the lengths, never on where the texts
// differ; texts of different lengths are unequal.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace tarvik
