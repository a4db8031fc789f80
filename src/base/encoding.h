#pragma once
// Text forms of bytes. Bytes travel in std::string; decoders refuse any text
// their encoder could not have written.

#include <optional>
#include <string>
#include <string_view>

namespace tarvik {

// Base64 with the standard alphabet and '=' padding (RFC 4648 section 4).
std::string base64_encode(std::string_view bytes);
// The same, appended to `text` without an intermediate copy.
void base64_encode_append(std::string& text, std::string_view bytes);
// Refuses characters outside the alphabet (white space included), missing or
// extra padding, and set bits after the last byte.
std::optional<std::string> base64_decode(std::string_view text);

// Base64 with the URL and file name safe alphabet, unpadded (RFC 4648
// section 5).
std::string base64url_encode(std::string_view bytes);
// The same, appended to `text` without an intermediate copy.
void base64url_encode_append(std::string& text, std::string_view bytes);
// Refuses '=', '+', '/' and anything else outside the alphabet, a length of 1
// modulo 4, and set bits after the last byte.
std::optional<std::string> base64url_decode(std::string_view text);

// Two lower-case hex digits a byte.
std::string hex_encode(std::string_view bytes);
// Accepts either case; refuses an odd length and non-hex characters.
std::optional<std::string> hex_decode(std::string_view text);

}  // namespace tarvik
