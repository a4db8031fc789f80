/*
 * Checks the hashing, random-byte and comparison helpers against fixed tables and simple
 * statistics. The inputs are std::string values, several with NUL bytes inside, so a helper that
 * stopped at the first NUL would fail.
 */
#include "base/crypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/encoding.h"

namespace tarvik {
namespace {

using namespace std::string_literals;

// The 56-character message leaves no room for the length field in its 64-byte block, so the
// padding spills into a second one. The million bytes fill 15625 blocks exactly.
TEST(Sha256, MatchesKnownVectors) {
  struct Case { std::string data; const char* digest; };
  for (const Case& c : {
           Case{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
           Case{"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
           Case{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
           Case{std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
           // A NUL byte is data, not the end.
           Case{"\0"s, "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d"},
       }) {
    EXPECT_EQ(sha256_hex(c.data), c.digest);
    // The raw digest is compared through hex_decode(), so this line depends on that decoder too.
    const Sha256Digest digest = sha256(c.data);
    EXPECT_EQ(std::string(digest.begin(), digest.end()), hex_decode(c.digest));
  }
}

TEST(SecureRandomBytes, FillsTheRequestedLengthWithFreshBytes) {
  for (const size_t count : {0, 1, 16, 4096}) EXPECT_EQ(secure_random_bytes(count).size(), count);
  // Two honest 32-byte draws agree with a chance of 1 in 2^256.
  EXPECT_NE(secure_random_bytes(32), secure_random_bytes(32));
  // 4096 random bytes hold about 16 zeros; a buffer left unfilled holds 4096.
  const std::string bytes = secure_random_bytes(4096);
  EXPECT_LT(std::count(bytes.begin(), bytes.end(), '\0'), 100);
}

// Differences sit at the first byte, the last byte, after a NUL and in the length alone; results
// are checked, not timing.
TEST(ConstantTimeEqual, ComparesWholeContentsAndLengths) {
  struct Case { std::string a, b; bool equal; };
  for (const Case& c : {
           Case{"", "", true}, Case{"token", "token", true}, Case{"a\0b"s, "a\0b"s, true},
           Case{"token", "tokeN", false}, Case{"token", "Token", false}, Case{"a\0b"s, "a\0c"s, false},
           Case{"abc", "abcd", false}, Case{"abcd", "abc", false}, Case{"", "a", false},
           Case{"a\0"s, "a", false},
       }) {
    EXPECT_EQ(constant_time_equal(c.a, c.b), c.equal) << testing::PrintToString(c.a) << " "
                                                      << testing::PrintToString(c.b);
  }
}

}  // namespace
}  // namespace tarvik
