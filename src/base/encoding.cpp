// Written here rather than over OpenSSL's EVP_EncodeBlock/EVP_DecodeBlock: its
// decoder skips white space, ignores trailing bits and keeps the padding's
// zero bytes, its lengths are int, and it has no URL alphabet.
#include "base/encoding.h"

#include <array>
#include <cstdint>

namespace tarvik {
namespace {

constexpr std::string_view standard_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view url_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Maps each byte to its 6-bit value, or -1 outside the alphabet.
using DecodeTable = std::array<int8_t, 256>;

constexpr DecodeTable decode_table(std::string_view alphabet) {
  DecodeTable table{};
  table.fill(-1);
  for (size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  return table;
}

constexpr DecodeTable standard_table = decode_table(standard_alphabet);
constexpr DecodeTable url_table = decode_table(url_alphabet);

// Three bytes at a time into the four characters they make.
void encode_into(std::string& text, std::string_view bytes, std::string_view alphabet, bool padded) {
  const std::size_t start = text.size();
  text.resize(start + (bytes.size() + 2) / 3 * 4);
  char* out = text.data() + start;
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t whole = bytes.size() / 3 * 3;
  for (std::size_t i = 0; i < whole; i += 3) {
    const uint32_t bits = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    *out++ = alphabet[bits >> 18];
    *out++ = alphabet[(bits >> 12) & 0x3f];
    *out++ = alphabet[(bits >> 6) & 0x3f];
    *out++ = alphabet[bits & 0x3f];
  }
  if (const std::size_t rest = bytes.size() - whole; rest > 0) {
    const uint32_t bits = (uint32_t{in[whole]} << 16) | (rest == 2 ? uint32_t{in[whole + 1]} << 8 : 0);
    *out++ = alphabet[bits >> 18];
    *out++ = alphabet[(bits >> 12) & 0x3f];
    if (rest == 2) *out++ = alphabet[(bits >> 6) & 0x3f];
    if (padded) *out++ = '=';
    if (padded && rest == 1) *out++ = '=';
  }
  text.resize(static_cast<std::size_t>(out - text.data()));
}

std::string encode(std::string_view bytes, std::string_view alphabet, bool padded) {
  std::string text;
  encode_into(text, bytes, alphabet, padded);
  return text;
}

// Decodes unpadded text, all of whose characters must be in `table`.
std::optional<std::string> decode(std::string_view text, const DecodeTable& table) {
  if (text.size() % 4 == 1) return std::nullopt;  // 6 bits cannot end a byte
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3 + 2);
  uint32_t bits = 0;
  int pending = 0;
  for (const char c : text) {
    const int8_t value = table[static_cast<unsigned char>(c)];
    if (value < 0) return std::nullopt;
    bits = ((bits << 6) | static_cast<uint32_t>(value)) & 0xfff;
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      bytes += static_cast<char>((bits >> pending) & 0xff);
    }
  }
  // A canonical encoder leaves the bits after the last byte clear.
  if ((bits & ((1u << pending) - 1)) != 0) return std::nullopt;
  return bytes;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void base64_encode_append(std::string& text, std::string_view bytes) {
  encode_into(text, bytes, standard_alphabet, true);
}

std::string base64_encode(std::string_view bytes) { return encode(bytes, standard_alphabet, true); }

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // At most two '=', and only at the end; any other '=' fails in decode.
  if (text.ends_with('=')) text.remove_suffix(1);
  if (text.ends_with('=')) text.remove_suffix(1);
  return decode(text, standard_table);
}

std::string base64url_encode(std::string_view bytes) { return encode(bytes, url_alphabet, false); }

void base64url_encode_append(std::string& text, std::string_view bytes) {
  encode_into(text, bytes, url_alphabet, false);
}

std::optional<std::string> base64url_decode(std::string_view text) { return decode(text, url_table); }

std::string hex_encode(std::string_view bytes) {
  constexpr std::string_view digits = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    text += digits[byte >> 4];
    text += digits[byte & 0xf];
  }
  return text;
}

std::optional<std::string> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_value(text[i]);
    const int low = hex_value(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high << 4 | low);
  }
  return bytes;
}

}  // namespace tarvik
