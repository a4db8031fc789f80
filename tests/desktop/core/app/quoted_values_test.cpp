// What the program's own failure texts make of a huge value the caller gave:
// tarvik-invoke in both distributions, every command of the table given a
// 1 MiB string where its text quotes one. The JSON reader's texts quote the
// value whole, as the reader writes them.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/distribution.h"
#include "json/json.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/command_support.h"

namespace tarvik::desktop {
namespace {

namespace fs = std::filesystem;

// Where a case's arguments hold "@", 1 MiB of `fill` stands.
struct QuotingCase {
  // Must be a name the command table knows. It is written as the request's "cmd", and the answer
  // is matched back by request id, not by this name.
  std::string_view command;
  // JSON text of the args object. It needs an "@" inside a quoted string, because the test finds
  // the start of the value by looking back from "@" to the nearest quote.
  std::string_view arguments;
  // The answer's text up to the value, and right after its cut.
  std::string_view before;
  // Left empty when the message ends with the value, so the expected text then stops right after
  // "...".
  std::string_view after = "";
  bool in_employee = true;  // else the command is refused there first
  // The expected text repeats this character, so it has to be one that the command echoes
  // unchanged.
  char fill = 'A';
};

// Far above the 200 characters a text may show, so an uncut value cannot pass for a cut one.
constexpr std::size_t huge = 1024 * 1024;

// Two rows put more than "@" inside the quoted string. In "1@" the leading digit belongs to the
// value and uses up one of the 200 characters shown; in "@:x" the tail lies beyond the cut and
// never shows.
const QuotingCase quoting_cases[] = {
    {"asana_connections_disconnect", R"({"identity":"@"})", "No Asana account is stored for identity ", "", false},
    {"asana_connections_poll", R"({"sessionId":"@"})", "invalid Asana relay session id '", "'", false},
    {"asana_connections_set_primary_workspace", R"({"workspaceGid":"@"})",
     "No connected Asana workspace exists for gid ", "", false},
    {"docusign_connections_disconnect", R"({"identity":"@"})", "No DocuSign account is stored for identity ", "",
     false},
    {"docusign_connections_poll", R"({"sessionId":"@"})", "invalid DocuSign relay session id '", "'", false},
    {"docusign_connections_set_primary_account", R"({"accountId":"@"})",
     "No connected DocuSign account exists for account id ", "", false},
    {"mcp_oauth_clear", R"({"name":"@"})", "invalid mcp server name '", "': must match ^[a-z0-9_-]{1,32}$"},
    {"mcp_oauth_start", R"({"name":"@"})", "invalid mcp server name '", "': must match ^[a-z0-9_-]{1,32}$"},
    {"open_document_export_target", R"({"target":"@"})", "Export target does not exist: "},
    {"open_mailto_url", R"({"url":"@:x"})", "Unsupported mail URL scheme '", "'", true, 'a'},
    {"workspaces_request", R"({"method":"@","path":"/x"})", "", " is not a Workspaces request method"},
    {"workspaces_request", R"({"method":"GET","path":"@"})", "the Workspaces backend is not configured: ",
     " is not a relative kernel path"},
    {"workspaces_subscribe", R"({"streamId":"s1","path":"@"})", "the Workspaces backend is not configured: ",
     " is not a relative kernel path"},
    {"secrets_set_entry", R"({"key":"1@","value":"v"})", "secret key ", " cannot start with a digit", false},
};

// Runs once per distribution. All requests of a run go through a single process, so the cost of a
// start is paid once and not per case.
class QuotedValues : public ::testing::TestWithParam<DesktopDistribution> {
 protected:
  // "work" is the child's working directory, inside the directory that serves as its home.
  void SetUp() override {
    auto made = platform::TempDir::create();
    ASSERT_TRUE(made);
    dir_.emplace(std::move(*made));
    fs::create_directories(dir_->path() / "work");
  }

  // Each request line's answer, by id, from one run in the stream form.
  std::map<std::string, std::string> answers(const std::vector<std::string>& requests) {
    // A request is a fragment that begins with the quoted command name. For i = 0 the line becomes
    // {"id":0,"cmd":"name","args":{...}} and a newline, with the last brace added here.
    std::string input;
    for (std::size_t i = 0; i < requests.size(); ++i)
      input += R"({"id":)" + std::to_string(i) + R"(,"cmd":)" + requests[i] + "}\n";
    test_support::InvokeEnv env = test_support::home_env(dir_->path(), "http://127.0.0.1:9");
    env.emplace_back("TARVIK_EMPLOYEE_CONTROL_PLANE_URL", "http://127.0.0.1:9");
    const std::string distribution(distribution_name(GetParam()));
    const platform::Output out = test_support::run_invoke(TARVIK_INVOKE_PATH, {"--distribution", distribution},
                                                          dir_->path() / "work", env, input, std::chrono::seconds(60));
    std::map<std::string, std::string> found;
    std::istringstream lines(out.out.bytes);
    for (std::string line; std::getline(lines, line);) {
      // Output lines that are not JSON objects with an id are passed over, so other output does
      // not fail the test by itself.
      auto value = json::parse(line);
      if (!value || !value->is_object() || value->find("id") == nullptr) continue;
      // The id is written back as text, so 3 is found under "3", the same key std::to_string
      // gives. An answer without "err" is kept as its whole line, which makes an unexpected
      // success readable in the failure message.
      found[json::to_string(*value->find("id"))] = value->find("err") ? json::to_string(*value->find("err")) : line;
    }
    return found;
  }

  std::optional<platform::TempDir> dir_;
};

// Replaces the first "@" only. Without one, find gives npos and replace throws std::out_of_range.
std::string with_value(std::string_view arguments, std::string_view value) {
  std::string text(arguments);
  text.replace(text.find('@'), 1, value);
  return text;
}

TEST_P(QuotedValues, OurTextsCutAHugeValueAt200CharactersAndTheReadersQuoteItWhole) {
  const std::string value(huge, 'A');
  std::vector<const QuotingCase*> cases;
  std::vector<std::string> requests;
  for (const QuotingCase& c : quoting_cases) {
    if (GetParam() == DesktopDistribution::employee && !c.in_employee) continue;
    // Skipped rows take no slot, so an index into cases is also the request id, in both
    // distributions.
    cases.push_back(&c);
    requests.push_back(json::to_string(std::string(c.command)) + R"(,"args":)" +
                       with_value(c.arguments, std::string(huge, c.fill)));
  }
  // Goes last, so its id is cases.size().
  requests.push_back(R"("chat_subscribe_session","args":{"sessionId":"s1","afterSeq":")" + value + R"("})");
  const auto found = answers(requests);

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const QuotingCase& c = *cases[i];
    // The value as the text shows it: its first 200 characters, then "...".
    const std::string given = with_value(c.arguments, std::string(200, c.fill));
    const std::size_t at = c.arguments.find('@');
    // For {"key":"1@","value":"v"} the "@" is at 9 and the quote before it at 7, so the value
    // starts at 8 and shown is "1" followed by 199 fills.
    const std::size_t starts = c.arguments.rfind('"', at) + 1;
    const std::string shown = given.substr(starts, 200);
    const std::string expected = json::to_string(std::string(c.before) + shown + "..." + std::string(c.after));
    const auto answer = found.find(std::to_string(i));
    ASSERT_NE(answer, found.end()) << c.command;
    EXPECT_EQ(answer->second, expected) << c.command << " " << c.arguments;
  }
  const auto reader = found.find(std::to_string(cases.size()));
  ASSERT_NE(reader, found.end());
  // The inner quotes carry backslashes because the answer is compared in its serialized form. The
  // text stops after the comma: what the reader expected instead is left open.
  const std::string reader_text =
      R"("invalid args `afterSeq` for command `chat_subscribe_session`: invalid type: string \")" + value + R"(\", )";
  // Prints only the first 200 characters on failure, not the whole 1 MiB.
  EXPECT_TRUE(reader->second.starts_with(reader_text)) << reader->second.substr(0, 200);
}

INSTANTIATE_TEST_SUITE_P(Distributions, QuotedValues,
                         ::testing::Values(DesktopDistribution::local_dev, DesktopDistribution::employee),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names.
                           return std::string(info.param == DesktopDistribution::local_dev ? "LocalDev" : "Employee");
                         });

}  // namespace
}  // namespace tarvik::desktop
