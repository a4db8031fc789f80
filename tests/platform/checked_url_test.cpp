/*
 * Checks which addresses check_https_url takes under a given HttpsUrlRules, and the exact text
 * that comes back. One table drives most of it: a row pairs rules and an input with a single
 * expected string, either the normalised address or the whole failure message, so a change of
 * wording breaks rows too. A separate test covers without_trailing_slashes, which works on an
 * address that has already passed the check.
 */
#include "platform/checked_url.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvik::platform {
namespace {

// A written-out port 443 passes, being the https default that the serialisation drops, while 8443
// is refused. A fragment is let through here.
const HttpsUrlRules endpoint_rules{.expected_host = "oauth2.googleapis.com", .refuse_other_ports = true};
const HttpsUrlRules base_rules{.refuse_fragment = true};
// `parse_text` replaces the end of the message for unparsable input, so "not a url" gives "must be
// a valid URL" where endpoint_rules gives "must be a valid absolute URL". Https is still required,
// as the mailto row shows.
const HttpsUrlRules link_rules{.parse_text = "be a valid URL", .refuse_credentials = false};

struct CheckCase {
  // Becomes part of the GoogleTest name, so it must be unique within the table and keep to
  // letters, digits and underscores.
  std::string name;
  HttpsUrlRules rules;
  std::string input;
  std::string outcome;  // the serialisation, or the failure text
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of the
// struct's bytes.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class CheckedUrl : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckedUrl, ChecksInOrderAndGivesTheSerialisation) {
  const CheckCase& c = GetParam();
  const auto checked = check_https_url(c.input, "SETTING_URL", c.rules);
  // Both results collapse into one string, so a row that expects a refusal also fails when the
  // address is accepted, and the reverse.
  EXPECT_EQ(checked ? checked->href() : checked.error().message, c.outcome);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, CheckedUrl,
    testing::Values(
        CheckCase{"endpoint_default", endpoint_rules, "https://oauth2.googleapis.com/token",
                  "https://oauth2.googleapis.com/token"},
        CheckCase{"endpoint_port_443_written_out", endpoint_rules, "https://oauth2.googleapis.com:443/token",
                  "https://oauth2.googleapis.com/token"},
        CheckCase{"endpoint_upper_case_scheme_and_host", endpoint_rules, "HTTPS://OAuth2.GoogleAPIs.com",
                  "https://oauth2.googleapis.com/"},
        CheckCase{"endpoint_other_path_and_query", endpoint_rules, "https://oauth2.googleapis.com/v9?x=1#f",
                  "https://oauth2.googleapis.com/v9?x=1#f"},
        CheckCase{"endpoint_other_port", endpoint_rules, "https://oauth2.googleapis.com:8443/token",
                  "SETTING_URL must use the default HTTPS port"},
        CheckCase{"endpoint_plain_http", endpoint_rules, "http://oauth2.googleapis.com/token",
                  "SETTING_URL must use https"},
        CheckCase{"endpoint_user_name", endpoint_rules, "https://me@oauth2.googleapis.com/token",
                  "SETTING_URL must not include embedded credentials"},
        CheckCase{"endpoint_password_only", endpoint_rules, "https://:pw@oauth2.googleapis.com/token",
                  "SETTING_URL must not include embedded credentials"},
        CheckCase{"endpoint_other_host", endpoint_rules, "https://evil.example/token",
                  "SETTING_URL must use host oauth2.googleapis.com"},
        CheckCase{"endpoint_subdomain_is_another_host", endpoint_rules, "https://x.oauth2.googleapis.com/token",
                  "SETTING_URL must use host oauth2.googleapis.com"},
        CheckCase{"relative_text", endpoint_rules, "/token", "SETTING_URL must be a valid absolute URL"},
        CheckCase{"bad_port", endpoint_rules, "https://oauth2.googleapis.com:99999/",
                  "SETTING_URL must be a valid absolute URL"},
        // The scheme is checked before the credentials, the credentials before the host.
        CheckCase{"scheme_before_credentials", endpoint_rules, "http://me@evil.example:8443/",
                  "SETTING_URL must use https"},
        CheckCase{"credentials_before_host", endpoint_rules, "https://me@evil.example/",
                  "SETTING_URL must not include embedded credentials"},
        CheckCase{"base_with_path", base_rules, "https://relay.example/base//", "https://relay.example/base//"},
        CheckCase{"base_fragment", base_rules, "https://relay.example/#x",
                  "SETTING_URL must not include a fragment"},
        CheckCase{"base_any_port", base_rules, "https://relay.example:8443", "https://relay.example:8443/"},
        CheckCase{"link_credentials_allowed", link_rules, "https://me@join.example/x#f",
                  "https://me@join.example/x#f"},
        CheckCase{"link_unparsable", link_rules, "not a url", "SETTING_URL must be a valid URL"},
        CheckCase{"link_mailto", link_rules, "mailto:a@b.example", "SETTING_URL must use https"}),
    [](const testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

TEST(CheckedUrlBase, DropsEveryTrailingSlash) {
  auto bare = check_https_url("https://Relay.Example", "K", {});
  ASSERT_TRUE(bare);
  // A bare host serialises with "/" as its path, and that slash has to go as well.
  EXPECT_EQ(without_trailing_slashes(*bare), "https://relay.example");
  auto with_path = check_https_url("https://relay.example/base///", "K", {});
  ASSERT_TRUE(with_path);
  EXPECT_EQ(without_trailing_slashes(*with_path), "https://relay.example/base");
}

}  // namespace
}  // namespace tarvik::platform
