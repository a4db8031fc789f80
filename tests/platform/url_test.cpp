#include "platform/url.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarvik::platform {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

struct ParseCase {
  std::string input;
  std::string text;
  std::string scheme;
  std::string host;
  std::optional<uint16_t> explicit_port;
  std::optional<uint16_t> port;
  std::string path;
  std::optional<std::string> query = {};
  std::optional<std::string> fragment = {};
  std::optional<std::string> user = {};
  std::optional<std::string> password = {};
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << testing::PrintToString(c.input); }

class UrlParse : public testing::TestWithParam<ParseCase> {};

TEST_P(UrlParse, SplitsAndNormalizes) {
  const ParseCase& c = GetParam();
  const Result<Url> url = Url::parse(c.input);
  ASSERT_TRUE(url.has_value()) << c.input << ": " << url.error().message;
  EXPECT_EQ(url->text(), c.text);
  EXPECT_EQ(url->scheme(), c.scheme);
  EXPECT_EQ(url->host(), c.host);
  EXPECT_EQ(url->explicit_port(), c.explicit_port);
  EXPECT_EQ(url->port(), c.port);
  EXPECT_EQ(url->path(), c.path);
  EXPECT_EQ(url->query(), c.query);
  EXPECT_EQ(url->fragment(), c.fragment);
  EXPECT_EQ(url->user(), c.user);
  EXPECT_EQ(url->password(), c.password);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlParse,
    testing::Values(ParseCase{"HTTP://User:P%40ss@Example.COM:8080/a/b%20c?x=1&y=2#frag",
                              "http://User:P%40ss@example.com:8080/a/b%20c?x=1&y=2#frag", "http", "example.com", 8080,
                              8080, "/a/b%20c", "x=1&y=2", "frag", "User", "P@ss"},
                    ParseCase{"https://example.com", "https://example.com/", "https", "example.com", {}, 443, "/"},
                    ParseCase{"https://example.com:443/", "https://example.com:443/", "https", "example.com", 443, 443,
                              "/"},
                    ParseCase{"http://[::1]:3000/x", "http://[::1]:3000/x", "http", "[::1]", 3000, 3000, "/x"},
                    ParseCase{"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/", "http", "[::1]", {}, 80, "/"},
                    ParseCase{"http://127.1/", "http://127.0.0.1/", "http", "127.0.0.1", {}, 80, "/"},
                    ParseCase{"ws://h/socket", "ws://h/socket", "ws", "h", {}, 80, "/socket"},
                    ParseCase{"wss://h", "wss://h/", "wss", "h", {}, 443, "/"},
                    ParseCase{"ftp://h/pub", "ftp://h/pub", "ftp", "h", {}, 21, "/pub"},
                    ParseCase{"tarvik-app://host/x", "tarvik-app://host/x", "tarvik-app", "host", {}, {}, "/x"},
                    ParseCase{"http://h/a/../b/./c", "http://h/b/c", "http", "h", {}, 80, "/b/c"},
                    ParseCase{"http://h/?", "http://h/", "http", "h", {}, 80, "/"},
                    ParseCase{"http://h/#", "http://h/", "http", "h", {}, 80, "/"},
                    ParseCase{"http://h/p?q=a%20b+c", "http://h/p?q=a%20b+c", "http", "h", {}, 80, "/p", "q=a%20b+c"},
                    ParseCase{"http://:pw@h/", "http://:pw@h/", "http", "h", {}, 80, "/", {}, {}, "", "pw"}));

TEST(UrlParse, RefusesMalformedUrlsWithoutQuotingThem) {
  const std::vector<std::string> inputs = {
      "",
      "example.com/x",
      "http://",
      "http://a b/",
      "http://h/a b",
      "http://h/a\nb",
      "https://user:secret@example.com:65536/",
      "mailto:someone@example.com",
      std::string("http://ok.example\0.evil", 23),
  };
  for (const std::string& input : inputs) {
    const Result<Url> url = Url::parse(input);
    ASSERT_FALSE(url.has_value()) << input;
    EXPECT_THAT(url.error().message, StartsWith("invalid URL: "));
    EXPECT_THAT(url.error().message, Not(HasSubstr("secret")));
  }
  EXPECT_EQ(Url::parse("https://h:65536/").error().message,
            "invalid URL: port number was not a decimal number between 0 and 65535");
}

TEST(UrlCredentials, CountOnlyWhenNonEmpty) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://u:p@h/", true}, {"http://u@h/", true}, {"http://:p@h/", true},
      {"http://:@h/", false},  {"http://@h/", false}, {"http://h/", false},
  };
  for (const auto& [input, expected] : cases) {
    const Result<Url> url = Url::parse(input);
    ASSERT_TRUE(url.has_value()) << input;
    EXPECT_EQ(url->has_credentials(), expected) << input;
  }
}

TEST(UrlBuild, WritesPartsWithTheirEncodings) {
  const Result<Url> api = Url::build({.scheme = "http",
                                      .host = "127.0.0.1",
                                      .port = 8080,
                                      .path = "/v1/" + encode_path_segment("a b/c"),
                                      .query = build_query(Pairs{{"q", "x&y"}}),
                                      .fragment = "top"});
  ASSERT_TRUE(api.has_value()) << api.error().message;
  EXPECT_EQ(api->text(), "http://127.0.0.1:8080/v1/a%20b%2Fc?q=x%26y#top");
  EXPECT_EQ(api->path(), "/v1/a%20b%2Fc");

  const Result<Url> bare_ipv6 = Url::build({.scheme = "http", .host = "::1", .port = 9000});
  ASSERT_TRUE(bare_ipv6.has_value()) << bare_ipv6.error().message;
  EXPECT_EQ(bare_ipv6->text(), "http://[::1]:9000/");
  EXPECT_TRUE(bare_ipv6->is_loopback());

  const Result<Url> with_login =
      Url::build({.scheme = "HTTPS", .host = "Example.com", .user = "a@b", .password = "p:w/ @"});
  ASSERT_TRUE(with_login.has_value()) << with_login.error().message;
  EXPECT_EQ(with_login->scheme(), "https");
  EXPECT_EQ(with_login->host(), "example.com");
  EXPECT_EQ(with_login->user(), "a@b");
  EXPECT_EQ(with_login->password(), "p:w/ @");
  EXPECT_TRUE(with_login->has_credentials());
  // The encoded credentials survive being read back.
  const Result<Url> reread = Url::parse(with_login->text());
  ASSERT_TRUE(reread.has_value());
  EXPECT_EQ(reread->password(), "p:w/ @");
  EXPECT_EQ(reread->host(), "example.com");
}

TEST(UrlBuild, RefusesPartsThatWouldChangeTheUrlsShape) {
  const std::vector<std::pair<UrlParts, std::string>> cases = {
      {{.scheme = "", .host = "h"}, "invalid URL: no scheme"},
      {{.scheme = "http", .host = ""}, "invalid URL: no host"},
      {{.scheme = "http", .host = "h", .path = "v1/x"}, "invalid URL: the path must start with '/'"},
      {{.scheme = "http", .host = "h", .path = "/a b"}, "invalid URL: the path is not percent-encoded"},
      {{.scheme = "http", .host = "h", .path = "/a?admin=1"}, "invalid URL: the path is not percent-encoded"},
      {{.scheme = "http", .host = "h", .path = "/a#b"}, "invalid URL: the path is not percent-encoded"},
      {{.scheme = "http", .host = "h", .path = "/100%"}, "invalid URL: the path is not percent-encoded"},
      {{.scheme = "http", .host = "h", .path = "/%zz"}, "invalid URL: the path is not percent-encoded"},
      {{.scheme = "http", .host = "h", .query = "a=b c"}, "invalid URL: the query is not percent-encoded"},
      {{.scheme = "http", .host = "h", .query = "a=1#x"}, "invalid URL: the query is not percent-encoded"},
      {{.scheme = "http", .host = "h", .fragment = "a\nb"}, "invalid URL: the fragment is not percent-encoded"},
      {{.scheme = "http", .host = "h", .user = std::string("a\0b", 3)}, "invalid URL: a part contains a NUL byte"},
  };
  for (const auto& [parts, message] : cases) {
    const Result<Url> url = Url::build(parts);
    ASSERT_FALSE(url.has_value()) << message;
    EXPECT_EQ(url.error().message, message);
  }
  for (const std::string host : {"a b", "h/x", "[::1"}) {
    const Result<Url> url = Url::build({.scheme = "http", .host = host});
    ASSERT_FALSE(url.has_value()) << host;
    EXPECT_THAT(url.error().message, StartsWith("invalid URL: "));
  }
  EXPECT_FALSE(Url::build({.scheme = "1http", .host = "h"}).has_value());
}

struct ResolveCase {
  std::string reference;
  std::string expected;
};

void PrintTo(const ResolveCase& c, std::ostream* os) { *os << testing::PrintToString(c.reference); }

class UrlResolve : public testing::TestWithParam<ResolveCase> {};

// The examples of RFC 3986 section 5.4.
TEST_P(UrlResolve, FollowsTheReferenceResolutionRules) {
  const Result<Url> base = Url::parse("http://a/b/c/d;p?q");
  ASSERT_TRUE(base.has_value());
  const Result<Url> resolved = base->resolve(GetParam().reference);
  ASSERT_TRUE(resolved.has_value()) << GetParam().reference << ": " << resolved.error().message;
  EXPECT_EQ(resolved->text(), GetParam().expected) << GetParam().reference;
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlResolve,
    testing::Values(ResolveCase{"g", "http://a/b/c/g"}, ResolveCase{"./g", "http://a/b/c/g"},
                    ResolveCase{"g/", "http://a/b/c/g/"}, ResolveCase{"/g", "http://a/g"},
                    // An empty path is written as "/".
                    ResolveCase{"//g", "http://g/"}, ResolveCase{"?y", "http://a/b/c/d;p?y"},
                    ResolveCase{"g?y", "http://a/b/c/g?y"}, ResolveCase{"#s", "http://a/b/c/d;p?q#s"},
                    ResolveCase{"g#s", "http://a/b/c/g#s"}, ResolveCase{"g?y#s", "http://a/b/c/g?y#s"},
                    ResolveCase{";x", "http://a/b/c/;x"}, ResolveCase{"g;x?y#s", "http://a/b/c/g;x?y#s"},
                    ResolveCase{"", "http://a/b/c/d;p?q"}, ResolveCase{".", "http://a/b/c/"},
                    ResolveCase{"./", "http://a/b/c/"}, ResolveCase{"..", "http://a/b/"},
                    ResolveCase{"../", "http://a/b/"}, ResolveCase{"../g", "http://a/b/g"},
                    ResolveCase{"../..", "http://a/"}, ResolveCase{"../../g", "http://a/g"},
                    ResolveCase{"../../../g", "http://a/g"}, ResolveCase{"../../../../g", "http://a/g"},
                    ResolveCase{"/./g", "http://a/g"}, ResolveCase{"/../g", "http://a/g"},
                    ResolveCase{"g.", "http://a/b/c/g."}, ResolveCase{".g", "http://a/b/c/.g"},
                    ResolveCase{"g..", "http://a/b/c/g.."}, ResolveCase{"..g", "http://a/b/c/..g"},
                    ResolveCase{"./../g", "http://a/b/g"}, ResolveCase{"./g/.", "http://a/b/c/g/"},
                    ResolveCase{"g/./h", "http://a/b/c/g/h"}, ResolveCase{"g/../h", "http://a/b/c/h"},
                    ResolveCase{"g;x=1/./y", "http://a/b/c/g;x=1/y"}, ResolveCase{"g;x=1/../y", "http://a/b/c/y"},
                    ResolveCase{"g?y/./x", "http://a/b/c/g?y/./x"}, ResolveCase{"g?y/../x", "http://a/b/c/g?y/../x"},
                    ResolveCase{"g#s/./x", "http://a/b/c/g#s/./x"}, ResolveCase{"g#s/../x", "http://a/b/c/g#s/../x"},
                    ResolveCase{"HTTPS://Other:8443/x", "https://other:8443/x"}));

TEST(UrlResolve, ReplacesTheBasesFragmentAndRefusesBadReferences) {
  const Result<Url> base = Url::parse("http://a/b?q#old");
  ASSERT_TRUE(base.has_value());
  EXPECT_EQ(base->resolve("")->text(), "http://a/b?q");
  EXPECT_EQ(base->resolve("#new")->text(), "http://a/b?q#new");
  EXPECT_EQ(base->resolve("#")->text(), "http://a/b?q");
  // Like a browser following a Location header, spaces and non-ASCII bytes in
  // a relative reference are encoded rather than refused.
  EXPECT_EQ(base->resolve("x y")->text(), "http://a/x%20y");
  EXPECT_EQ(base->resolve("/caf\xc3\xa9")->text(), "http://a/caf%c3%a9");
  for (const std::string reference : {"#a b", "http://a b/", "x\ty", "https://h:99999/"}) {
    const Result<Url> resolved = base->resolve(reference);
    ASSERT_FALSE(resolved.has_value()) << reference;
    EXPECT_THAT(resolved.error().message, StartsWith("invalid URL: "));
  }
}

struct EncodeCase {
  std::string input;
  std::string rfc3986;
  std::string form;
};

TEST(UrlEncoding, EncodesComponentsInEachStyle) {
  const std::vector<EncodeCase> cases = {
      {"", "", ""},
      {"plain-text_1.0", "plain-text_1.0", "plain-text_1.0"},
      {"a b", "a%20b", "a+b"},
      {"a+b", "a%2Bb", "a%2Bb"},
      {"~*", "~%2A", "%7E*"},
      {"k=v&x/y?z#f%", "k%3Dv%26x%2Fy%3Fz%23f%25", "k%3Dv%26x%2Fy%3Fz%23f%25"},
      {"caf\xc3\xa9", "caf%C3%A9", "caf%C3%A9"},
      {std::string("\0\n", 2), "%00%0A", "%00%0A"},
  };
  for (const EncodeCase& c : cases) {
    EXPECT_EQ(encode_query_component(c.input), c.rfc3986) << c.input;
    EXPECT_EQ(encode_query_component(c.input, QueryEncoding::form), c.form) << c.input;
    EXPECT_EQ(encode_path_segment(c.input), c.rfc3986) << c.input;
  }
}

TEST(UrlEncoding, DecodingUndoesEncodingForEveryByte) {
  std::string all_bytes;
  for (int b = 0; b < 256; ++b) all_bytes += static_cast<char>(b);
  for (const QueryEncoding encoding : {QueryEncoding::rfc3986, QueryEncoding::form}) {
    const Result<std::string> decoded = percent_decode(encode_query_component(all_bytes, encoding), encoding);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, all_bytes);
  }
  EXPECT_EQ(percent_decode("%41%6a+").value(), "Aj+");
  EXPECT_EQ(percent_decode("%41%6a+", QueryEncoding::form).value(), "Aj ");
  for (const std::string bad : {"%", "%4", "%zz", "a%g1", "100%"}) {
    const Result<std::string> decoded = percent_decode(bad);
    ASSERT_FALSE(decoded.has_value()) << bad;
    EXPECT_EQ(decoded.error().message, "invalid percent-encoding");
  }
}

TEST(UrlQuery, BuildsFromOrderedPairsAndReadsThemBack) {
  const Pairs pairs = {{"q", "a b"}, {"lang", "en&fr"}, {"empty", ""}, {"q", "again"}};
  EXPECT_EQ(build_query(pairs), "q=a%20b&lang=en%26fr&empty=&q=again");
  EXPECT_EQ(build_query(pairs, QueryEncoding::form), "q=a+b&lang=en%26fr&empty=&q=again");
  EXPECT_EQ(build_query(Pairs{}), "");
  EXPECT_EQ(parse_query(build_query(pairs, QueryEncoding::form), QueryEncoding::form).value(), pairs);

  EXPECT_EQ(parse_query("a=1&b=&c&&d=x%20y+z=w", QueryEncoding::form).value(),
            (Pairs{{"a", "1"}, {"b", ""}, {"c", ""}, {"d", "x y z=w"}}));
  EXPECT_EQ(parse_query("").value(), Pairs{});
  EXPECT_FALSE(parse_query("a=%zz").has_value());
}

TEST(LoopbackHosts, AcceptOnlyLoopbackAddressesAndLocalhost) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"127.0.0.1", true},
      {"127.255.0.9", true},
      {"localhost", true},
      {"LocalHost", true},
      {"[::1]", true},
      {"::1", true},
      {"[0:0:0:0:0:0:0:1]", true},
      {"[::ffff:127.0.0.1]", true},
      {"128.0.0.1", false},
      {"0.0.0.0", false},
      {"127.0.0.1.evil.example", false},
      {"localhost.evil.example", false},
      {"evil-localhost", false},
      {"[127.0.0.1]", false},
      {"[::2]", false},
      {"[::ffff:10.0.0.1]", false},
      {"[::1", false},
      {"", false},
      {std::string("127.0.0.1\0.evil", 15), false},
  };
  for (const auto& [host, expected] : cases) EXPECT_EQ(is_loopback_host(host), expected) << host;
}

TEST(LoopbackHosts, AreJudgedOnTheParsedHost) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://127.1:8080/", true},
      {"http://LOCALHOST/cb", true},
      {"http://[::1]:1455/auth/callback", true},
      {"http://127.0.0.1@evil.example/", false},
      {"http://localhost.evil.example/", false},
  };
  for (const auto& [input, expected] : cases) {
    const Result<Url> url = Url::parse(input);
    ASSERT_TRUE(url.has_value()) << input;
    EXPECT_EQ(url->is_loopback(), expected) << input;
  }
}

TEST(UrlJoin, PutsExactlyOneSlashBetween) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"http://h/api/", "/v1/x", "http://h/api/v1/x"}, {"http://h/api", "v1", "http://h/api/v1"},
      {"http://h//", "//x/", "http://h/x/"},           {"http://h/api", "", "http://h/api"},
      {"http://h/api/", "", "http://h/api/"},
  };
  for (const auto& [base, path, expected] : cases) EXPECT_EQ(join_url(base, path), expected) << base << " + " << path;
}

TEST(UrlJoin, TrimsTrailingSlashesButNotTheSchemeSeparator) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://h/", "http://h"},
      {"http://h/api//", "http://h/api"},
      {"http://h", "http://h"},
      {"file:///", "file://"},
      {"/", ""},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(trim_trailing_slash(input), expected) << input;
}

}  // namespace
}  // namespace tarvik::platform
