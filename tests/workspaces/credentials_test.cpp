#include "workspaces/credentials.h"

#include <gtest/gtest.h>

namespace tarvik::workspaces {
namespace {

using namespace std::chrono_literals;

TEST(StoredCredentials, TheStoredFormIsCompactWithTheSixKeysInOrder) {
  StoredCredentials credentials{"https://i", "https://a", "cid", SecretValue("at"),
                                *parse_rfc3339("2030-01-02T03:04:05Z"), SecretValue("rt")};
  EXPECT_EQ(encode_credentials(credentials),
            R"({"issuer":"https://i","audience":"https://a","client_id":"cid","access_token":"at",)"
            R"("access_expires_at":"2030-01-02T03:04:05Z","refresh_token":"rt"})");
  credentials.access_expires_at = credentials.access_expires_at + 120ms;
  EXPECT_NE(encode_credentials(credentials).find(R"("access_expires_at":"2030-01-02T03:04:05.120Z")"),
            std::string::npos);
  auto back = decode_credentials(encode_credentials(credentials));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, credentials);
}

TEST(StoredCredentials, ReadingTakesAnyOrderAndOffsetAndNeedsTheTokens) {
  auto reordered = decode_credentials(
      R"({"refresh_token":"rt","extra":[1],"access_expires_at":"2030-01-02T05:04:05+02:00","access_token":"at","client_id":"c"})");
  ASSERT_TRUE(reordered) << reordered.error().message;
  EXPECT_EQ(reordered->issuer, "") << "an entry without an issuer matches no configuration";
  EXPECT_EQ(format_rfc3339_utc(reordered->access_expires_at, UtcSuffix::z), "2030-01-02T03:04:05Z");

  const char* unreadable[] = {
      "not json",
      R"({"client_id":"c","access_token":"at","access_expires_at":"2030-01-02T03:04:05Z"})",
      R"({"client_id":"c","client_id":"d","access_token":"at","access_expires_at":"2030-01-02T03:04:05Z","refresh_token":"r"})",
      R"({"client_id":"c","access_token":"at","access_expires_at":"tomorrow","refresh_token":"r"})",
  };
  for (const char* text : unreadable) EXPECT_FALSE(decode_credentials(text)) << text;
  EXPECT_EQ(decode_credentials(unreadable[1]).error().message, "missing field `refresh_token` at line 1 column 80");
}

}  // namespace
}  // namespace tarvik::workspaces
