/*
 * Checks how the kernel URL, issuer and audience are gathered, cleaned up and validated. Each
 * value is looked for in the environment variables, then in the JSON settings file, then among the
 * built-in defaults, and its source is remembered for the summary. The tests take these steps
 * apart first, with a map in place of the process environment, and then run them together through
 * resolve(). The rest covers the URL rules that the kernel URL and the issuer share, and the
 * endpoints built from the kernel URL.
 */
#include "workspaces/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform/files.h"
#include "support/scoped_env.h"

namespace tarvik::workspaces {
namespace {

namespace fs = std::filesystem;

// A private directory, gone at the end, for the settings files a test writes.
class SettingsDir {
 public:
  // Writing the same name again replaces the text, so a path returned earlier stays usable for the
  // new content.
  fs::path write(const std::string& name, const std::string& text) const {
    EXPECT_TRUE(platform::write_file(dir_.path() / name, text));
    return dir_.path() / name;
  }
  const fs::path& path() const { return dir_.path(); }

 private:
  platform::TempDir dir_ = platform::TempDir::create("workspaces-config-").value();
};

// Stands in for the process environment. The lambda holds its own copy of the map, so it stays
// valid after the argument is gone. A name not in the map gives nullopt, which differs from a
// variable that is set but blank.
VariableLookup variables(std::map<std::string, std::string> values) {
  return [values](std::string_view name) -> std::optional<std::string> {
    auto found = values.find(std::string(name));
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

TEST(WorkspacesSettings, EachSettingTakesTheFirstLayerThatHoldsIt) {
  const fs::path file_path = "/data/workspaces.json";
  const struct {
    const char* name;
    std::map<std::string, std::string> variables;
    std::optional<EnvironmentFile> file;
    std::string issuer;
    SettingSource source;
    // Whether the settings keep the file's path. A file alone is not enough: in the second row one
    // is present, but the variable supplies the issuer and no path is kept.
    bool file_noted;
  } cases[] = {
      {"a blank variable falls to the file", {{"TARVIK_WORKSPACES_ISSUER", "  "}},
       EnvironmentFile{std::nullopt, " https://file.example ", std::nullopt}, "https://file.example",
       SettingSource::config_file, true},
      {"the variable wins, trimmed", {{"TARVIK_WORKSPACES_ISSUER", " https://env.example\n"}},
       EnvironmentFile{std::nullopt, "https://file.example", std::nullopt}, "https://env.example",
       SettingSource::environment, false},
      {"a null file value is absent", {}, EnvironmentFile{}, std::string(built_in_issuer), SettingSource::built_in,
       false},
      {"a blank file value is absent", {}, EnvironmentFile{std::nullopt, " \t", std::nullopt},
       std::string(built_in_issuer), SettingSource::built_in, false},
      {"no file", {}, std::nullopt, std::string(built_in_issuer), SettingSource::built_in, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Environment settings =
        Environment::from_layers(variables(c.variables), c.file, c.file ? std::optional(file_path) : std::nullopt);
    EXPECT_EQ(settings.issuer(), c.issuer);
    EXPECT_EQ(settings.sources().issuer, c.source);
    EXPECT_EQ(settings.config_path().has_value(), c.file_noted);
    // No row sets the kernel URL or the audience, so both must stay at their defaults whatever
    // happens to the issuer: the layers are chosen per setting, not for all three at once.
    EXPECT_EQ(settings.sources().kernel_url, SettingSource::built_in);
    EXPECT_EQ(settings.kernel_url(), built_in_kernel_url);
    EXPECT_EQ(settings.audience(), built_in_audience);
  }
}

TEST(WorkspacesSettings, SourcesAreWrittenUnderTheirNames) {
  const EnvironmentSources sources{SettingSource::environment, SettingSource::config_file, SettingSource::built_in};
  EXPECT_EQ(json::to_string(sources), R"({"kernel_url":"environment","issuer":"config_file","audience":"built_in"})");
}

// An empty or blank file reads as no file, which is a success without a value. Unknown and
// repeated fields are refused. For those two, the reported column is where the offending key ends:
// in {"issuer":"a","issuer":"b"} the second key fills columns 15 to 22, hence column 22.
TEST(WorkspacesSettings, TheFileIsReadOrRefusedWithItsText) {
  SettingsDir dir;
  const struct {
    const char* text;
    std::optional<std::string> failure;  // the inner text after the path
    // Meaningful for rows without a failure: tells a file with settings from a blank one.
    bool present;
  } cases[] = {
      {"", std::nullopt, false},
      {" \n\t ", std::nullopt, false},
      {R"( {"issuer":"https://x","kernel_url":null} )", std::nullopt, true},
      {R"({"issuer":"https://x","extra":1})",
       " is not a valid Workspaces config: unknown field `extra`, expected one of `kernel_url`, `issuer`, "
       "`audience` at line 1 column 29",
       false},
      {R"({"issuer":"a","issuer":"b"})", " is not a valid Workspaces config: duplicate field `issuer` at line 1 column 22",
       false},
      {"\xEF\xBB\xBF{}", " is not a valid Workspaces config: expected value at line 1 column 1", false},
      {R"("text")",
       " is not a valid Workspaces config: invalid type: string \"text\", expected struct EnvironmentFile at line 1 "
       "column 6",
       false},
      {R"({"issuer":1})",
       " is not a valid Workspaces config: invalid type: integer `1`, expected a string at line 1 column 11", false},
      {"{} {}", " is not a valid Workspaces config: trailing characters at line 1 column 4", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const fs::path file = dir.write("workspaces.json", c.text);
    auto read = EnvironmentFile::read(file);
    if (c.failure) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message, "the Workspaces backend is not configured: " + file.string() + *c.failure);
      EXPECT_EQ(read.error().what, WorkspacesError::Kind::not_configured);
    } else {
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(read->has_value(), c.present);
    }
  }
  // A file that does not exist is no error either, but a path that exists and cannot be read, such
  // as the directory below, is.
  auto missing = EnvironmentFile::read(dir.path() / "absent.json");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());

  auto directory = EnvironmentFile::read(dir.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message, "the Workspaces backend is not configured: " + dir.path().string() +
                                           " could not be read: Is a directory (os error 21)");
  // The single byte E9 is not valid UTF-8 on its own, so the file fails as unreadable, before its
  // JSON is looked at.
  const fs::path not_utf8 = dir.write("latin1.json", "{\"issuer\":\"\xE9\"}");
  EXPECT_EQ(EnvironmentFile::read(not_utf8).error().message,
            "the Workspaces backend is not configured: " + not_utf8.string() +
                " could not be read: stream did not contain valid UTF-8");
}

TEST(WorkspacesSettings, ResolveReadsTheFileAndTheProcessEnvironment) {
  SettingsDir dir;
  test_support::ScopedEnv env;
  // Unset explicitly, so that values from the shell running the tests cannot win over the file and
  // the default.
  env.set("TARVIK_WORKSPACES_KERNEL_URL", std::nullopt);
  env.set("TARVIK_WORKSPACES_ISSUER", std::nullopt);
  env.set("TARVIK_WORKSPACES_AUDIENCE", " aud ");
  // With this file each setting comes from a different layer: the kernel URL from the file, the
  // issuer from the default and the audience from its variable. Both trailing slashes of the URL
  // are dropped.
  const fs::path file = dir.write("workspaces.json", R"({"kernel_url":"http://127.0.0.1:9//"})");
  auto resolved = Environment::resolve(file);
  ASSERT_TRUE(resolved) << resolved.error().message;
  EXPECT_EQ(resolved->kernel_url(), "http://127.0.0.1:9");
  EXPECT_EQ(resolved->endpoint("/v1/identity"), "http://127.0.0.1:9/v1/identity");
  EXPECT_EQ(resolved->audience(), "aud");
  EXPECT_EQ(resolved->config_path(), file);
  EXPECT_EQ(resolved->summary(), "kernel http://127.0.0.1:9 issuer " + std::string(built_in_issuer) +
                                     " audience aud (kernel config file, config " + file.string() + ")");

  // Overwrites the file behind the path already held in file, so the next resolve() reads the bad
  // text.
  dir.write("workspaces.json", R"({"issuer":"https://x","other":true})");
  auto refused = Environment::resolve(file);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("unknown field `other`"), std::string::npos);
  // Having no file path at all is valid; the variables and the defaults are enough.
  EXPECT_TRUE(Environment::resolve(std::nullopt));
}

// The summary names the source of the kernel URL alone, even when all three sources are known.
TEST(WorkspacesSettings, TheSummaryNamesWhereTheKernelUrlCameFrom) {
  const EnvironmentSources from_env{SettingSource::environment, SettingSource::environment, SettingSource::environment};
  EXPECT_EQ(Environment("https://k/", "https://i/", "a", std::nullopt, from_env).summary(),
            "kernel https://k issuer https://i audience a (kernel environment)");
  // A config path without given sources leaves them at built-in, and the summary then does not
  // mention the path.
  EXPECT_EQ(Environment("https://k", "https://i", "a", fs::path("/c/workspaces.json")).summary(),
            "kernel https://k issuer https://i audience a (kernel built-in default)");
  EXPECT_EQ(Environment("https://k", "https://i", "a").summary(),
            "kernel https://k issuer https://i audience a (kernel built-in default)");
}

// Plain HTTP is accepted for localhost, names ending in .localhost, addresses starting with 127
// and ::1, in any letter case. An @ with nothing before it counts as no userinfo.
TEST(TransportUrl, AcceptsHttpsAndLoopbackHttpOnly) {
  const char* accepted[] = {
      "https://kernel.example",       "https://kernel.example/base?q=1", "http://localhost",
      "http://LocalHost:8080/x",      "http://api.localhost",            "http://A.B.LOCALHOST:1",
      "http://127.0.0.1:9",           "http://127.255.0.3",              "http://[::1]:8080/",
      "https://@kernel.example/",
  };
  for (const char* url : accepted) EXPECT_TRUE(transport_url("kernel URL", url)) << url;

  const struct {
    const char* url;
    const char* text;
  } refused[] = {
      {"kernel.example", "the kernel URL is invalid: relative URL without a base"},
      {"https://", "the kernel URL is invalid: empty host"},
      {"https://kernel.example:99999", "the kernel URL is invalid: invalid port number"},
      {"https://[::1", "the kernel URL is invalid: invalid IPv6 address"},
      {"https://1.2.3.256", "the kernel URL is invalid: invalid IPv4 address"},
      {"https://a<b", "the kernel URL is invalid: invalid domain character"},
      {"mailto:someone@example.com", "the kernel URL has no host"},
      {"http://kernel.example", "the kernel URL must use HTTPS, or HTTP on loopback, without userinfo or a fragment"},
      {"http://[::ffff:127.0.0.1]/", "the kernel URL must use HTTPS, or HTTP on loopback, without userinfo or a fragment"},
      {"http://128.0.0.1/", "the kernel URL must use HTTPS, or HTTP on loopback, without userinfo or a fragment"},
      {"http://localhost.example/", "the kernel URL must use HTTPS, or HTTP on loopback, without userinfo or a fragment"},
      {"ftp://kernel.example/", "the kernel URL must use HTTPS, or HTTP on loopback, without userinfo or a fragment"},
      {"https://user@kernel.example/", "the kernel URL must use HTTPS, or HTTP on loopback, without userinfo or a fragment"},
      {"https://:pw@kernel.example/", "the kernel URL must use HTTPS, or HTTP on loopback, without userinfo or a fragment"},
      {"https://kernel.example/#", "the kernel URL must use HTTPS, or HTTP on loopback, without userinfo or a fragment"},
  };
  for (const auto& c : refused) {
    auto checked = transport_url("kernel URL", c.url);
    ASSERT_FALSE(checked) << c.url;
    EXPECT_EQ(checked.error().message, std::string("the Workspaces backend is not configured: ") + c.text) << c.url;
  }
}

TEST(WorkspacesSettings, EndpointsKeepTheBasePathAndOneSlash) {
  // Slashes are trimmed from the end of the base and from the start of the path, then one is put
  // between them: base// and //v1/identity join as base/v1/identity.
  const Environment settings("https://kernel.example/base//", "https://i", "a");
  EXPECT_EQ(settings.kernel_url(), "https://kernel.example/base");
  EXPECT_EQ(settings.endpoint("//v1/identity"), "https://kernel.example/base/v1/identity");
  EXPECT_EQ(*settings.websocket_endpoint("/v1/streams/a"), "wss://kernel.example/base/v1/streams/a");
  // The WebSocket scheme follows the kernel URL: https gives wss and http gives ws. A path without
  // a leading slash gets one.
  const Environment loopback("http://127.0.0.1:8123/", "https://i", "a");
  EXPECT_EQ(*loopback.websocket_endpoint("v1/s"), "ws://127.0.0.1:8123/v1/s");
  // The constructor accepts this URL; the refusal comes from websocket_endpoint(), which applies
  // the transport rules itself.
  auto refused = Environment("http://kernel.example", "https://i", "a").websocket_endpoint("/s");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "the Workspaces backend is not configured: the kernel URL must use HTTPS, or HTTP on loopback, without "
            "userinfo or a fragment");
}

// The second row is wrong in all three settings and the third in the last two, so the message
// shows which check runs first. The first row passes because the audience need not be a URL, just
// not blank.
TEST(WorkspacesSettings, ValidationChecksKernelIssuerAndAudienceInTurn) {
  const struct {
    Environment settings;
    std::optional<std::string> failure;
  } cases[] = {
      {Environment("https://k", "https://i", "not a url"), std::nullopt},
      {Environment("ftp://k", "ftp://i", " "), "the kernel URL must use HTTPS, or HTTP on loopback, without userinfo or a fragment"},
      {Environment("https://k", "http://i", " "), "the issuer must use HTTPS, or HTTP on loopback, without userinfo or a fragment"},
      {Environment("https://k", "https://i", " \t"), "the audience must not be blank"},
  };
  for (const auto& c : cases) {
    WorkspacesStatus checked = c.settings.validate();
    ASSERT_EQ(checked.has_value(), !c.failure);
    if (c.failure) {
      EXPECT_EQ(checked.error().message, "the Workspaces backend is not configured: " + *c.failure);
    }
  }
}

}  // namespace
}  // namespace tarvik::workspaces
