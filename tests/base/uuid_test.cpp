/*
 * Checks UUID parsing, printing and generation against one another: text is parsed to bytes,
 * printed back and compared with a fixed example, and newly generated values make the same round
 * trip. Refused text is expected as an empty optional from the parser and as false from the
 * version 4 check, so bad input is an ordinary result and not a failure. The tests share nothing
 * but the example constants and can run in any order.
 */
#include "base/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace tarvik {
namespace {

// The example of RFC 4122, a version 1 UUID.
constexpr Uuid::Bytes example_bytes = {0xf8, 0x1d, 0x4f, 0xae, 0x7d, 0xec, 0x11, 0xd0,
                                       0xa7, 0x65, 0x00, 0xa0, 0xc9, 0x1e, 0x6b, 0xf6};
// The one form that printing gives: lower case, hyphens after 8, 12, 16 and 20 digits. The bytes
// above are its digit pairs from left to right, so the group 11d0 is 0x11, 0xd0.
constexpr const char* example_text = "f81d4fae-7dec-11d0-a765-00a0c91e6bf6";

TEST(ParseUuid, ReadsEveryFormInEitherCase) {
  for (const char* text : {
           "f81d4fae-7dec-11d0-a765-00a0c91e6bf6", "F81D4FAE-7DEC-11D0-A765-00A0C91E6BF6",
           "f81d4fae7dec11d0a76500a0c91e6bf6", "F81D4FAE7DEC11D0A76500A0C91E6BF6",
           "{f81d4fae-7dec-11d0-a765-00a0c91e6bf6}", "{F81D4FAE-7dec-11d0-a765-00a0c91e6bf6}",
           "urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6", "URN:UUID:F81D4FAE-7DEC-11D0-A765-00A0C91E6BF6",
       }) {
    const std::optional<Uuid> uuid = parse_uuid(text);
    // An assertion and not an expectation, because the next two lines dereference the optional.
    ASSERT_TRUE(uuid) << text;
    EXPECT_EQ(uuid->bytes(), example_bytes) << text;
    EXPECT_EQ(uuid->to_string(), example_text) << text;
  }
}

TEST(ParseUuid, RefusesMalformedText) {
  // Several entries have the right length of 36 and fail on their content alone. The one that ends
  // in \xc3\xa9 has the two bytes of a single UTF-8 letter where two digits belong, so counting
  // bytes does not catch it.
  for (const char* text : {
           "", "f81d4fae-7dec-11d0-a765-00a0c91e6bf", "f81d4fae-7dec-11d0-a765-00a0c91e6bf6a",
           "f81d4fae7-dec-11d0-a765-00a0c91e6bf6", "f81d4fae-7dec-11d0-a76500a0-c91e6bf6",
           "f81d4fae_7dec_11d0_a765_00a0c91e6bf6", "g81d4fae-7dec-11d0-a765-00a0c91e6bf6",
           "+81d4fae-7dec-11d0-a765-00a0c91e6bf6", "f81d4fae-+dec-11d0-a765-00a0c91e6bf6",
           "f81d4fae-7dec-11d0-a765-00a0c91e6b\xc3\xa9", " f81d4fae-7dec-11d0-a765-00a0c91e6bf6",
           "f81d4fae-7dec-11d0-a765-00a0c91e6bf6\n",
           // The simple form is exactly 32 hex digits.
           "f81d4fae7dec11d0a76500a0c91e6bf", "f81d4fae-7dec11d0a76500a0c91e6b", "0xf81d4fae7dec11d0a76500a0c91e6b",
           "f81d4fae7dec11d0a76500a0c91e6bg6",
           // Braces and URNs wrap the hyphenated form only.
           "{f81d4fae-7dec-11d0-a765-00a0c91e6bf6", "f81d4fae-7dec-11d0-a765-00a0c91e6bf6}",
           "(f81d4fae-7dec-11d0-a765-00a0c91e6bf6)", "{{f81d4fae-7dec-11d0-a765-00a0c91e6bf6}}",
           "{f81d4fae7dec11d0a76500a0c91e6bf6}", "urn:uuid:f81d4fae7dec11d0a76500a0c91e6bf6",
           "urn:uuid:{f81d4fae-7dec-11d0-a765-00a0c91e6bf6}", "uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6",
           "urn:f81d4fae-7dec-11d0-a765-00a0c91e6bf6", "urn:uuid:", "{}",
       }) {
    EXPECT_EQ(parse_uuid(text), std::nullopt) << text;
  }
}

TEST(Uuid, ReportsItsVersion) {
  // The version is the upper half of byte 6: 0x11 in the example gives 1, and a default value, all
  // zero, gives 0.
  EXPECT_EQ(Uuid(example_bytes).version(), 1);
  EXPECT_EQ(Uuid().version(), 0);
  EXPECT_EQ(Uuid().to_string(), "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(parse_uuid("6ba7b810-9dad-51d1-80b4-00c04fd430c8")->version(), 5);
}

// The third group must open with 4, and the fourth with 8, 9, a or b, the digits whose top two
// bits are 10.
TEST(IsUuidV4, NeedsVersionFourAndTheRfc4122Variant) {
  struct Case { const char* text; bool expected; };
  for (const Case& c : {
           Case{"9b2f3c1e-5a4d-4e8f-8a7b-6c5d4e3f2a1b", true}, Case{"9b2f3c1e-5a4d-4e8f-9a7b-6c5d4e3f2a1b", true},
           Case{"9b2f3c1e-5a4d-4e8f-aa7b-6c5d4e3f2a1b", true}, Case{"9B2F3C1E-5A4D-4E8F-BA7B-6C5D4E3F2A1B", true},
           Case{"{9b2f3c1e-5a4d-4e8f-8a7b-6c5d4e3f2a1b}", true}, Case{"9b2f3c1e5a4d4e8f8a7b6c5d4e3f2a1b", true},
           Case{"9b2f3c1e-5a4d-4e8f-7a7b-6c5d4e3f2a1b", false},  // NCS variant (0xxx)
           Case{"9b2f3c1e-5a4d-4e8f-ca7b-6c5d4e3f2a1b", false},  // Microsoft variant (110x)
           Case{"9b2f3c1e-5a4d-4e8f-ea7b-6c5d4e3f2a1b", false},  // reserved variant (111x)
           Case{"9b2f3c1e-5a4d-1e8f-8a7b-6c5d4e3f2a1b", false},  // version 1
           Case{"9b2f3c1e-5a4d-5e8f-8a7b-6c5d4e3f2a1b", false},
           Case{"9b2f3c1e-5a4d-4e8f-8a7b-6c5d4e3f2a1", false}, Case{"", false},
           Case{"00000000-0000-0000-0000-000000000000", false},
       }) {
    EXPECT_EQ(is_uuid_v4(c.text), c.expected) << c.text;
  }
}

TEST(Uuid, NewV4IsRandomVersionFour) {
  std::set<Uuid> seen;
  for (int i = 0; i < 1000; ++i) {
    const Uuid uuid = Uuid::new_v4();
    const std::string text = uuid.to_string();
    EXPECT_EQ(uuid.version(), 4);
    EXPECT_TRUE(is_uuid_v4(text)) << text;
    EXPECT_EQ(parse_uuid(text), uuid) << text;
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef-"), std::string::npos) << text;
    seen.insert(uuid);
  }
  // A version 4 value carries 122 random bits, so a repeat among 1000 means a broken generator and
  // not bad luck.
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace tarvik
