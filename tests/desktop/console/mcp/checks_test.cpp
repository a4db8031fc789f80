// The sign-in commands' local checks: the server name, the flow id and the
// authorization URL, each one table of cases.

#include "desktop/console/mcp/checks.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace tarvik::desktop::console::mcp::test {
namespace {

std::string name_refusal(std::string_view name) {
  return "invalid mcp server name '" + std::string(name) + "': must match ^[a-z0-9_-]{1,32}$";
}

TEST(McpServerName, OnlyOneToThirtyTwoBytesOfLowerCaseLettersDigitsUnderscoreAndHyphen) {
  struct Case {
    std::string name;
    bool accepted;
  };
  const Case cases[] = {
      {"a", true},
      {"0", true},
      {"_", true},
      {"-", true},
      {"files_2-beta", true},
      {std::string(32, 'z'), true},
      {"", false},
      {std::string(33, 'z'), false},
      {"Files", false},
      {"filesX", false},
      {" files", false},
      {"files ", false},
      {"fi.les", false},
      {"..", false},
      {"a/b", false},
      {"a?b", false},
      {"caf\xC3\xA9", false},
      // Sixteen two-byte letters are 32 bytes: counted in bytes, and refused
      // for the letters.
      {std::string(16 * 2, '\xC3'), false},
      {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Status checked = validate_mcp_server_name(c.name);
    EXPECT_EQ(checked.has_value(), c.accepted);
    if (!c.accepted && !checked) {
      EXPECT_EQ(checked.error().message, name_refusal(c.name));
    }
  }
}

TEST(McpOAuthFlowId, FourUuidFormsAreReadAndWrittenLowerCaseHyphenated) {
  const std::string normal = "0f1e2d3c-4b5a-4978-8796-a5b4c3d2e1f0";
  struct Case {
    std::string given;
    std::optional<std::string> normalised;  // none: refused
  };
  const Case cases[] = {
      {normal, normal},
      {"0F1E2D3C-4B5A-4978-8796-A5B4C3D2E1F0", normal},
      {"  0F1E2D3C-4B5A-4978-8796-A5B4C3D2E1F0\n", normal},
      {"\t0f1e2d3c4b5a49788796a5b4c3d2e1f0\r\n", normal},
      {"{0f1e2d3c-4b5a-4978-8796-A5B4C3D2E1F0}", normal},
      {"urn:uuid:0f1e2d3c-4b5a-4978-8796-a5b4c3d2e1f0", normal},
      // Unicode white space: a no-break space and an ideographic space.
      {"\xC2\xA0" + normal + "\xE3\x80\x80", normal},
      {"00000000-0000-0000-0000-000000000000", "00000000-0000-0000-0000-000000000000"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {normal.substr(1), std::nullopt},
      {normal + "0", std::nullopt},
      {"0f1e2d3c4b5a49788796a5b4c3d2e1f", std::nullopt},
      {"0f1e2d3c4b5a49788796a5b4c3d2e1f00", std::nullopt},
      {"0f1e2d3-c4b5a-4978-8796-a5b4c3d2e1f0", std::nullopt},
      {"0f1e2d3c-4b5a-4978-87960a5b4c3d2e1f0", std::nullopt},
      {"0f1e2d3c_4b5a_4978_8796_a5b4c3d2e1f0", std::nullopt},
      {"0g1e2d3c-4b5a-4978-8796-a5b4c3d2e1f0", std::nullopt},
      {"URN:UUID:0f1e2d3c-4b5a-4978-8796-a5b4c3d2e1f0", std::nullopt},
      {"urn:UUID:0f1e2d3c-4b5a-4978-8796-a5b4c3d2e1f0", std::nullopt},
      {"urn:uuid:0f1e2d3c4b5a49788796a5b4c3d2e1f0", std::nullopt},
      {"{0f1e2d3c4b5a49788796a5b4c3d2e1f0}", std::nullopt},
      {"{0f1e2d3c-4b5a-4978-8796-a5b4c3d2e1f0", std::nullopt},
      {"(0f1e2d3c-4b5a-4978-8796-a5b4c3d2e1f0)", std::nullopt},
      {"0f1e2d3c-4b5a-4978-8796-a5b4c3d2e1f0/cancel", std::nullopt},
      {"0f1e2d3c 4b5a-4978-8796-a5b4c3d2e1f0", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    const Result<std::string> checked = validate_mcp_oauth_flow_id(c.given);
    if (c.normalised) {
      ASSERT_TRUE(checked.has_value()) << checked.error().message;
      EXPECT_EQ(*checked, *c.normalised);
    } else {
      ASSERT_FALSE(checked.has_value()) << *checked;
      EXPECT_EQ(checked.error().message, "mcp oauth flow_id must be a UUID");
    }
  }
}

TEST(McpAuthorizeUrl, HttpsAnywhereOrHttpToThisMachineWithoutCredentialsOrFragment) {
  struct Case {
    std::string url;
    std::optional<std::string> opened;  // the serialisation that is opened; none: refused
  };
  const Case cases[] = {
      {"https://auth.example.com/authorize?client_id=c&state=s", "https://auth.example.com/authorize?client_id=c&state=s"},
      {"https://10.0.0.1:8443/a?b=c", "https://10.0.0.1:8443/a?b=c"},
      {"HTTPS://Auth.EXAMPLE.com:443/a", "https://auth.example.com/a"},
      {"  https://auth.example/a b?q=x y\n", "https://auth.example/a%20b?q=x%20y"},
      {"https://auth.example/?redirect=http://evil.example/#", std::nullopt},
      {"https://auth.example/?q=a#b", std::nullopt},
      {"https://auth.example/#", std::nullopt},
      {"https://user@auth.example/", std::nullopt},
      {"https://:secret@auth.example/", std::nullopt},
      {"https://user:secret@auth.example/", std::nullopt},
      {"https://@auth.example/", "https://auth.example/"},
      {"http://localhost/cb", "http://localhost/cb"},
      {"http://LOCALHOST:8080/cb", "http://localhost:8080/cb"},
      {"http://LocalHost:1/", "http://localhost:1/"},
      {"http://127.0.0.1:53682/", "http://127.0.0.1:53682/"},
      {"http://127.10.20.30/", "http://127.10.20.30/"},
      {"http://127.1/", "http://127.0.0.1/"},
      {"http://0x7f000001/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://0177.0.0.1/", "http://127.0.0.1/"},
      {"http://[::1]:9/", "http://[::1]:9/"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/"},
      {"http://[::ffff:127.200.0.1]/", "http://[::ffff:7fc8:1]/"},
      {"http://localhost./", std::nullopt},
      {"http://localhost.example/", std::nullopt},
      {"http://[::127.0.0.1]/", std::nullopt},
      {"http://[::ffff:10.0.0.1]/", std::nullopt},
      {"http://10.0.0.1/", std::nullopt},
      {"http://192.168.1.1/", std::nullopt},
      {"http://128.0.0.1/", std::nullopt},
      {"http://auth.example.com/", std::nullopt},
      {"http://user@localhost/", std::nullopt},
      {"http://localhost/#state", std::nullopt},
      {"ftp://auth.example/", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"mailto:a@b.example", std::nullopt},
      {"x-app://localhost/", std::nullopt},
      {"//auth.example/a", std::nullopt},
      {"/authorize", std::nullopt},
      {"", std::nullopt},
      {"https://", std::nullopt},
      {"https://exa mple/", std::nullopt},
      {"http://localhost:99999/", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto checked = validate_authorize_url_for_opener(c.url);
    if (c.opened) {
      ASSERT_TRUE(checked.has_value()) << checked.error().message;
      EXPECT_EQ(checked->href(), *c.opened);
    } else {
      ASSERT_FALSE(checked.has_value()) << checked->href();
      EXPECT_EQ(checked.error().message,
                "refusing to open the sign-in URL: only https (or loopback http) authorization URLs are allowed");
    }
  }
}

}  // namespace
}  // namespace tarvik::desktop::console::mcp::test
