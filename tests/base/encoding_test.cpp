/*
 * Tests the base64, base64url and hex codecs in both directions. Known vectors pin the exact text,
 * round trips cover all byte values, and tables of malformed input check that the decoders return
 * nullopt instead of a lenient result.
 */
#include "base/encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvik {
namespace {

using namespace std::string_literals;

// Every byte value, so that each alphabet entry and bit position is used.
std::string all_bytes() {
  std::string bytes;
  // Starts with byte 0, so the string holds a NUL and must be passed on with its length.
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  return bytes;
}

// The bytes are a C string and end at the first NUL, so zero bytes are left to the round-trip
// test. As a worked case, fb ff splits into the 6-bit groups 62, 63 and 60, which give "+/8=" or
// "-_8".
struct Vector { const char* bytes; const char* base64; const char* base64url; const char* hex; };

// RFC 4648 section 10, plus bytes that use the two alphabets' last entries.
constexpr Vector vectors[] = {
    {"", "", "", ""},
    {"f", "Zg==", "Zg", "66"},
    {"fo", "Zm8=", "Zm8", "666f"},
    {"foo", "Zm9v", "Zm9v", "666f6f"},
    {"foob", "Zm9vYg==", "Zm9vYg", "666f6f62"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE", "666f6f6261"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy", "666f6f626172"},
    {"\xfb\xff", "+/8=", "-_8", "fbff"},
    {"\xff\xfe\xfd\xfc", "//79/A==", "__79_A", "fffefdfc"},
};

TEST(Encoding, MatchesKnownVectorsBothWays) {
  for (const Vector& v : vectors) {
    EXPECT_EQ(base64_encode(v.bytes), v.base64);
    EXPECT_EQ(base64_decode(v.base64), v.bytes) << v.base64;
    EXPECT_EQ(base64url_encode(v.bytes), v.base64url);
    EXPECT_EQ(base64url_decode(v.base64url), v.bytes) << v.base64url;
    EXPECT_EQ(hex_encode(v.bytes), v.hex);
    EXPECT_EQ(hex_decode(v.hex), v.bytes) << v.hex;
  }
}

TEST(Encoding, AppendingKeepsWhatCameBefore) {
  for (const Vector& v : vectors) {
    std::string text = "data:;base64,";
    // The prefix lengths, 13 and 3, are not multiples of four, so the output must not depend on
    // where in the string it starts.
    base64_encode_append(text, v.bytes);
    EXPECT_EQ(text, "data:;base64," + std::string(v.base64));
    std::string url_text = "id-";
    base64url_encode_append(url_text, v.bytes);
    EXPECT_EQ(url_text, "id-" + std::string(v.base64url));
  }
}

TEST(Encoding, RoundTripsEveryByteAtEveryLengthModuloThree) {
  // The two added NULs make 258 bytes; the lengths 256, 257 and 258 leave 1, 2 and 0 modulo three,
  // which covers each padding form.
  const std::string bytes = all_bytes() + "\0\0"s;
  for (size_t length : {bytes.size() - 2, bytes.size() - 1, bytes.size()}) {
    const std::string data = bytes.substr(0, length);
    EXPECT_EQ(base64_decode(base64_encode(data)), data);
    EXPECT_EQ(base64url_decode(base64url_encode(data)), data);
    EXPECT_EQ(hex_decode(hex_encode(data)), data);
  }
}

// "Zh==" shows the unused-bits rule: Z and h carry 12 bits, the first 8 give "f" and the last 4
// are 0001. Only "Zg==", with zeros there, is accepted for "f".
TEST(Base64Decode, RefusesNonCanonicalText) {
  for (const char* text : {
           "Zg", "Zg=", "Zm8", "Zm9vY", "Z",                  // padding missing
           "Zg===", "Zm9v====", "Zm8==", "====", "Z===", "=",  // padding extra or alone
           "Zg==Zg==", "Zm=v", "=Zm9", "Zm9vYg=a",             // padding inside
           "Zh==", "Zm9=", "Zm9vYh==", "Zm9vYmF=",             // bits set after the last byte
           "Zm9v\n", " Zm9v", "Zm 9v", "Zm9v\r\n",             // white space
           "-_8=", "Zm9.", "Zm9\xff"                          // outside the alphabet
       }) {
    EXPECT_EQ(base64_decode(text), std::nullopt) << text;
  }
  // Kept out of the table, whose C strings cannot hold a NUL. A decoder that stopped there would
  // accept "Zm9v" as "foo".
  EXPECT_EQ(base64_decode("Zm9v\0Zm9v"s), std::nullopt);
}

// A length of 1 modulo 4 leaves a single character with 6 bits, too few for a byte.
TEST(Base64urlDecode, RefusesNonCanonicalText) {
  for (const char* text : {
           "Zg==", "Zm8=", "Zg=", "Zm9v=",     // padding
           "+/8", "Zm9v/w", "Zm+v",            // standard alphabet
           "A", "Z", "Zm9vA", "Zm9vYmFyZ",     // length 1 modulo 4
           "Zh", "Zm9", "Zm9vYh", "Zm9vYmF",   // bits set after the last byte
           "Zm9v ", "Zm\n9v", "Zm9.",          // outside the alphabet
       }) {
    EXPECT_EQ(base64url_decode(text), std::nullopt) << text;
  }
}

TEST(HexDecode, AcceptsEitherCaseAndRefusesTheRest) {
  EXPECT_EQ(hex_decode("DEADbeef"), "\xde\xad\xbe\xef");
  // The s suffix keeps the leading NUL, which would otherwise end the expected text at once.
  EXPECT_EQ(hex_decode("00ff"), "\x00\xff"s);
  for (const char* text : {"0", "abc", "0g", "g0", " 00", "00 ", "0x00", "-1", "+1", "0:0"}) {
    EXPECT_EQ(hex_decode(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace tarvik
