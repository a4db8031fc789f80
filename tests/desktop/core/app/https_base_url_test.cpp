#include "desktop/core/app/https_base_url.h"

#include <gtest/gtest.h>

namespace tarvik::desktop {
namespace {

TEST(HttpsBaseUrl, AcceptsAndNormalises) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://cp.example.test", "https://cp.example.test"},
      {"https://CP.Example.Test///", "https://cp.example.test"},
      {"https://cp.example.test:8443/base/", "https://cp.example.test:8443/base"},
  };
  for (const auto& [given, expected] : cases) {
    auto url = validate_https_base_url(given, "LABEL");
    ASSERT_TRUE(url) << given << ": " << url.error().message;
    EXPECT_EQ(*url, expected);
  }
}

TEST(HttpsBaseUrl, RefusesWithTheLabelAndNeverTheUrl) {
  const std::pair<const char*, const char*> cases[] = {
      {"not a url", "LABEL must be a valid URL"},
      {"", "LABEL must be a valid URL"},
      {"http://cp.example.test", "LABEL must use https"},
      {"wss://cp.example.test", "LABEL must use https"},
      {"https://user:secret@cp.example.test", "LABEL must not include credentials"},
      {"https://cp.example.test/?token=secret", "LABEL must not include a query string"},
      {"https://cp.example.test/#secret", "LABEL must not include a fragment"},
      // The first failing check in order wins.
      {"http://user@cp.example.test/?q#f", "LABEL must use https"},
      {"https://user@cp.example.test/?q#f", "LABEL must not include credentials"},
  };
  for (const auto& [given, expected] : cases) {
    auto url = validate_https_base_url(given, "LABEL");
    ASSERT_FALSE(url) << given;
    EXPECT_EQ(url.error().message, expected) << given;
  }
}

}  // namespace
}  // namespace tarvik::desktop
