#include "platform/whatwg_url.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "json/json.h"

namespace tarvik::platform::whatwg {
namespace {

// The URL Standard's own test data, as Debian ships it with the Rust URL
// crate's sources.
constexpr const char* test_data_path = "/usr/share/cargo/registry/url-2.3.1/tests/urltestdata.json";

std::optional<std::string> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string text_of(const json::Value& entry, std::string_view key) {
  const json::Value* value = entry.find(key);
  return value && value->is_string() ? value->as_string() : std::string();
}

// The components as a browser's URL object shows them.
std::string port_text(const Url& url) { return url.port() ? std::to_string(*url.port()) : ""; }
std::string search(const Url& url) { return url.query() && !url.query()->empty() ? "?" + *url.query() : ""; }
std::string hash(const Url& url) { return url.fragment() && !url.fragment()->empty() ? "#" + *url.fragment() : ""; }

void expect_matches(const json::Value& entry, const Url& url) {
  EXPECT_EQ(url.href(), text_of(entry, "href"));
  if (entry.find("origin")) {
    EXPECT_EQ(url.origin(), text_of(entry, "origin"));
  }
  EXPECT_EQ(url.scheme() + ":", text_of(entry, "protocol"));
  EXPECT_EQ(url.username(), text_of(entry, "username"));
  EXPECT_EQ(url.password(), text_of(entry, "password"));
  EXPECT_EQ(url.hostname() + (url.port() ? ":" + port_text(url) : ""), text_of(entry, "host"));
  EXPECT_EQ(url.hostname(), text_of(entry, "hostname"));
  EXPECT_EQ(port_text(url), text_of(entry, "port"));
  EXPECT_EQ(url.path(), text_of(entry, "pathname"));
  EXPECT_EQ(search(url), text_of(entry, "search"));
  EXPECT_EQ(hash(url), text_of(entry, "hash"));
  // The query read as form pairs and written again, as URLSearchParams does.
  if (entry.find("searchParams")) {
    EXPECT_EQ(form_urlencode(form_urldecode(url.query().value_or(""))), text_of(entry, "searchParams"));
  }
}

TEST(WhatwgUrl, PassesTheUrlStandardTestData) {
  const std::optional<std::string> text = read_file(test_data_path);
  if (!text) GTEST_SKIP() << "no URL Standard test data at " << test_data_path << " (install librust-url-dev)";
  const Result<json::Value> data = json::parse(*text);
  ASSERT_TRUE(data.has_value()) << data.error().message;

  int checked = 0;
  for (const json::Value& entry : data->as_array()) {
    if (!entry.is_object()) continue;  // a comment line
    const std::string input = text_of(entry, "input");
    const std::string base_text = text_of(entry, "base");
    SCOPED_TRACE("input " + testing::PrintToString(input) + " base " + testing::PrintToString(base_text));
    ++checked;
    std::optional<Url> base;
    if (entry.find("base") && !entry.find("base")->is_null()) {
      Result<Url> parsed = Url::parse(base_text);
      ASSERT_TRUE(parsed.has_value()) << "base: " << parsed.error().message;
      base = std::move(*parsed);
    }
    const Result<Url> url = Url::parse(input, base ? &*base : nullptr);
    if (entry.find("failure")) {
      EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
      continue;
    }
    ASSERT_TRUE(url.has_value()) << url.error().message;
    expect_matches(entry, *url);
  }
  EXPECT_GT(checked, 600);
}

struct FailureCase {
  std::string input;
  std::optional<std::string> base;
  std::string message;
};

TEST(WhatwgUrl, FailuresCarryTheirTexts) {
  const FailureCase cases[] = {
      {"http://", {}, "empty host"},
      {"http://user@/x", {}, "empty host"},
      {"https://:443", {}, "empty host"},
      {"http://a:65536/", {}, "invalid port number"},
      {"http://a:8o/", {}, "invalid port number"},
      {"http://1.2.3.256/", {}, "invalid IPv4 address"},
      {"http://0x100000000/", {}, "invalid IPv4 address"},
      {"http://1.2.3.4.5/", {}, "invalid IPv4 address"},
      {"http://09.0.0.1/", {}, "invalid IPv4 address"},
      {"http://[::1/", {}, "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]/", {}, "invalid IPv6 address"},
      {"http://[::1.2.3]/", {}, "invalid IPv6 address"},
      {"http://a<b/", {}, "invalid domain character"},
      {"http://a%25b/", {}, "invalid domain character"},
      {"sc://a b/", {}, "invalid domain character"},
      {"http://a\u200Db/", {}, "invalid international domain name"},  // a joiner out of context
      {"http://xn--a/", {}, "invalid international domain name"},
      {"/path", {}, "relative URL without a base"},
      {"example.com", {}, "relative URL without a base"},
      {"path", "mailto:someone@example.com", "relative URL with a cannot-be-a-base base"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.input);
    std::optional<Url> base;
    if (c.base) base = std::move(*Url::parse(*c.base));
    const Result<Url> url = Url::parse(c.input, base ? &*base : nullptr);
    ASSERT_FALSE(url.has_value()) << url->href();
    EXPECT_EQ(url.error().message, c.message);
  }
}

struct HostCase {
  std::string input;
  Host::Kind kind;
  std::string text;
};

TEST(WhatwgUrl, ReadsEveryHostForm) {
  const HostCase cases[] = {
      {"http://EXAMPLE.com./", Host::Kind::domain, "example.com."},
      {"http://B\u00FCcher.example/", Host::Kind::domain, "xn--bcher-kva.example"},
      {"http://127.0.0.1/", Host::Kind::ipv4, "127.0.0.1"},
      {"http://0x7f.1/", Host::Kind::ipv4, "127.0.0.1"},
      {"http://0177.0.0.01/", Host::Kind::ipv4, "127.0.0.1"},
      {"http://2130706433/", Host::Kind::ipv4, "127.0.0.1"},
      {"http://127.0.1./", Host::Kind::ipv4, "127.0.0.1"},
      {"http://0x/", Host::Kind::ipv4, "0.0.0.0"},
      {"http://[0:0:0:0:0:0:0:1]/", Host::Kind::ipv6, "[::1]"},
      {"http://[1:0:0:2:0:0:0:3]/", Host::Kind::ipv6, "[1:0:0:2::3]"},
      {"http://[::FFFF:127.0.0.1]/", Host::Kind::ipv6, "[::ffff:7f00:1]"},
      {"http://[1:2:3:4:5:6:7:0]/", Host::Kind::ipv6, "[1:2:3:4:5:6:7:0]"},
      {"sc://Ex%41mple\xC3\xA9/", Host::Kind::opaque, "Ex%41mple%C3%A9"},
      {"sc:///p", Host::Kind::empty, ""},
      {"file://localhost/p", Host::Kind::empty, ""},
  };
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.input);
    const Result<Url> url = Url::parse(c.input);
    ASSERT_TRUE(url.has_value()) << url.error().message;
    ASSERT_TRUE(url->host().has_value());
    EXPECT_EQ(url->host()->kind(), c.kind);
    EXPECT_EQ(url->host()->text(), c.text);
  }
  EXPECT_EQ(Url::parse("http://0x7f.1/")->host()->ipv4(), 0x7f000001u);
  const std::array<uint16_t, 8> mapped = {0, 0, 0, 0, 0, 0xffff, 0x7f00, 1};
  EXPECT_EQ(Url::parse("http://[::ffff:127.0.0.1]/")->host()->ipv6(), mapped);
  EXPECT_FALSE(Url::parse("mailto:a@b")->host().has_value());
}

TEST(WhatwgUrl, LoopbackHostsAreThisMachineByNameOrAddress) {
  struct Case {
    std::string input;
    bool loopback;
  };
  const Case cases[] = {
      {"http://localhost/", true},
      {"http://LocalHost:8080/", true},
      {"http://localhost./", false},
      {"http://localhost.example/", false},
      {"http://sub.localhost/", false},
      {"http://127.0.0.1/", true},
      {"http://127.255.255.254/", true},
      {"http://127.1/", true},
      {"http://0x7f.1/", true},
      {"http://2130706433/", true},
      {"http://0177.0.0.01/", true},
      {"http://128.0.0.1/", false},
      {"http://126.255.255.255/", false},
      {"http://10.0.0.1/", false},
      {"http://0.0.0.0/", false},
      {"http://[::1]/", true},
      {"http://[0:0:0:0:0:0:0:1]/", true},
      {"http://[::ffff:127.0.0.1]/", true},
      {"http://[::ffff:7f12:3456]/", true},
      {"http://[::ffff:10.0.0.1]/", false},
      {"http://[::127.0.0.1]/", false},
      {"http://[::]/", false},
      {"http://[::2]/", false},
      {"http://[1::1]/", false},
      {"http://[0:0:0:0:1:ffff:7f00:1]/", false},
      {"sc://localhost/", false},
      {"sc://127.0.0.1/", false},
      {"sc:///p", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Result<Url> url = Url::parse(c.input);
    ASSERT_TRUE(url.has_value()) << url.error().message;
    ASSERT_TRUE(url->host().has_value());
    EXPECT_EQ(url->host()->is_loopback(), c.loopback);
  }
}

TEST(WhatwgUrl, ComponentsOfAParsedUrl) {
  const Result<Url> url = Url::parse("HTTPS://us%65r:p@ss@Example.COM:443/a/./b/../c?q=1 2#f g");
  ASSERT_TRUE(url.has_value()) << url.error().message;
  EXPECT_EQ(url->href(), "https://us%65r:p%40ss@example.com/a/c?q=1%202#f%20g");
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->username(), "us%65r");
  EXPECT_EQ(url->password(), "p%40ss");
  EXPECT_EQ(url->port(), std::nullopt);
  EXPECT_EQ(url->path(), "/a/c");
  EXPECT_EQ(url->query(), "q=1%202");
  EXPECT_EQ(url->fragment(), "f%20g");
  EXPECT_EQ(url->origin(), "https://example.com");
  EXPECT_EQ(Url::parse("http://h:8080")->origin(), "http://h:8080");
  EXPECT_EQ(Url::parse("http://h/#")->fragment(), "");

  const Result<Url> base = Url::parse("http://h/a/b?x#y");
  EXPECT_EQ(Url::parse("../c?z", &*base)->href(), "http://h/c?z");
  EXPECT_EQ(Url::parse("//other", &*base)->href(), "http://other/");
  EXPECT_EQ(Url::parse("", &*base)->href(), "http://h/a/b?x");
}

TEST(WhatwgUrl, EncodeSetsGrowOneFromAnother) {
  struct SetCase {
    EncodeSet set;
    std::string_view encoded;
  };
  const SetCase cases[] = {
      {EncodeSet::c0_control, ""},
      {EncodeSet::fragment, " \"<>`"},
      {EncodeSet::query, " \"#<>"},
      {EncodeSet::special_query, " \"#<>'"},
      {EncodeSet::path, " \"#<>?`{}"},
      {EncodeSet::userinfo, " \"#<>?`{}/:;=@[\\]^|"},
      {EncodeSet::component, " \"#<>?`{}/:;=@[\\]^|$%&+,"},
      {EncodeSet::form_urlencoded, " \"#<>?`{}/:;=@[\\]^|$%&+,!'()~"},
  };
  const std::string_view punctuation = " \"#<>?`{}/:;=@[\\]^|$%&+,!'()~*-._";
  for (const SetCase& c : cases) {
    for (const char ch : punctuation) {
      SCOPED_TRACE(testing::Message() << "set " << static_cast<int>(c.set) << " character " << ch);
      const bool expected = c.encoded.find(ch) != std::string_view::npos;
      EXPECT_EQ(percent_encode(std::string(1, ch), c.set) != std::string(1, ch), expected);
    }
    EXPECT_EQ(percent_encode("a\x1f\x7f\xC3\xA9", c.set), "a%1F%7F%C3%A9");
  }
  EXPECT_EQ(percent_encode("%", EncodeSet::component), "%25");
  EXPECT_EQ(percent_decode("%41%4a%zz%"), "AJ%zz%");
}

TEST(WhatwgUrl, FormEncodingWritesUpperCaseHexAndPlusForSpace) {
  const FormPairs pairs = {{"a b", "c&d=e"}, {"\xC3\xA9", "/"}, {"*-._", "~!'()+"}, {"", ""}};
  EXPECT_EQ(form_urlencode(pairs), "a+b=c%26d%3De&%C3%A9=%2F&*-._=%7E%21%27%28%29%2B&=");
  EXPECT_EQ(form_urldecode(form_urlencode(pairs)), pairs);

  const FormPairs decoded = form_urldecode("a+b=c%26d&&x&=y&%zz=%C3&k=v=w");
  const FormPairs expected = {{"a b", "c&d"}, {"x", ""}, {"", "y"}, {"%zz", "\xEF\xBF\xBD"}, {"k", "v=w"}};
  EXPECT_EQ(decoded, expected);
}

TEST(WhatwgUrl, DomainToAsciiFollowsUts46NonTransitional) {
  EXPECT_EQ(domain_to_ascii("Fa\xC3\x9F.de").value(), "xn--fa-hia.de");  // ß is kept, not mapped to "ss"
  EXPECT_EQ(domain_to_ascii("EXAMPLE.com").value(), "example.com");
  EXPECT_EQ(domain_to_ascii("a_b.-c-.example").value(), "a_b.-c-.example");
  EXPECT_FALSE(domain_to_ascii("xn--a").has_value());
}

TEST(WhatwgUrl, TheSchemeChangesAsTheProtocolSetterChangesIt) {
  struct Case {
    const char* input;
    const char* scheme;
    std::optional<std::string> href;  // none: refused
  };
  const Case cases[] = {
      {"https://kernel.example/base/", "wss", "wss://kernel.example/base/"},
      {"http://127.0.0.1:8080/v1?x#f", "ws", "ws://127.0.0.1:8080/v1?x#f"},
      {"https://kernel.example:443/", "WS", "ws://kernel.example/"},
      {"http://kernel.example:443/", "https", "https://kernel.example/"},
      {"https://kernel.example/", "mailto", std::nullopt},
      {"mailto:a@example.com", "https", std::nullopt},
      {"https://user@kernel.example/", "file", std::nullopt},
      {"file:///tmp/x", "https", std::nullopt},
      {"https://kernel.example/", "1ws", std::nullopt},
      {"https://kernel.example/", "w s", std::nullopt},
      {"https://kernel.example/", "", std::nullopt},
  };
  for (const Case& c : cases) {
    auto url = Url::parse(c.input);
    ASSERT_TRUE(url) << c.input;
    std::optional<Url> changed = url->with_scheme(c.scheme);
    ASSERT_EQ(changed.has_value(), c.href.has_value()) << c.input << " to " << c.scheme;
    if (changed) {
      EXPECT_EQ(changed->href(), *c.href) << c.input;
    }
  }
}

}  // namespace
}  // namespace tarvik::platform::whatwg
