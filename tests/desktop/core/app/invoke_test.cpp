// tarvik-invoke as a child process: the start-up without the window, the
// router, the bootstrap and its events, in the one-shot and stream forms.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/version.h"
#include "desktop/app/commands/command_table.h"
#include "json/json.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/command_support.h"
#include "support/http_peer.h"
#include "support/line_reader.h"

namespace tarvik::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::HttpPeer;
using test_support::reply_json;

constexpr const char* ready_status =
    R"({"ready":true,"failed":false,"error":null,"phase":"ready","message":"Control plane is ready."})";
// The control plane TARVIK_CONTROL_PLANE_URL names, which nothing checked.
std::string external_ready_status(std::string_view url) {
  return R"({"ready":true,"failed":false,"error":null,"phase":"external","message":"Using the control plane at )" +
         std::string(url) + R"(, named by TARVIK_CONTROL_PLANE_URL."})";
}
// Nothing named tarvik-control-plane beside the tool or on the default search
// path: the reason, then what to do.
constexpr const char* program_missing_status =
    R"({"ready":false,"failed":true,"error":"The local control-plane program tarvik-control-plane was not found beside the application or on the search path.","phase":"failed","message":"Put tarvik-control-plane beside this program or on PATH, or set TARVIK_CONTROL_PLANE_URL to the URL of a control plane that runs."})";

constexpr const char* external_refused_status =
    R"({"ready":false,"failed":true,"error":"TARVIK_CONTROL_PLANE_URL must be an http or https URL with a host and without credentials.","phase":"failed","message":"TARVIK_CONTROL_PLANE_URL must be an http or https URL with a host and without credentials."})";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class InvokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = platform::TempDir::create();
    ASSERT_TRUE(made);
    dir_.emplace(std::move(*made));
    root_ = fs::canonical(dir_->path());
    work_ = root_ / "work" / "deeper";
    fs::create_directories(work_);
    // No .env two levels above this one.
    manifest_ = root_ / "m1" / "m2" / "m3";
    fs::create_directories(manifest_);
  }

  // The tool with nothing of our environment but what is given here.
  platform::Command command(const std::vector<std::string>& args, test_support::InvokeEnv env) const {
    return test_support::invoke_process(TARVIK_INVOKE_PATH, args, work_, with_home(std::move(env)));
  }

  platform::Output run(const std::vector<std::string>& args, test_support::InvokeEnv env = {},
                       std::string_view input = {}) {
    return test_support::run_invoke(TARVIK_INVOKE_PATH, args, work_, with_home(std::move(env)), input);
  }

  // The private home and manifest directory, then `env`.
  test_support::InvokeEnv with_home(test_support::InvokeEnv env) const {
    env.insert(env.begin(), {{"TARVIK_HOME", (root_ / "home").string()}, {"KILNER_MANIFEST_DIR", manifest_.string()}});
    return env;
  }

  std::optional<platform::TempDir> dir_;
  fs::path root_;
  fs::path work_;
  fs::path manifest_;
};

TEST_F(InvokeTest, EmployeeAnnouncesTheRemoteControlPlaneAtOnce) {
  auto out = run({"--distribution", "employee", "get_bootstrap_status"},
                 {{"TARVIK_EMPLOYEE_CONTROL_PLANE_URL", "https://cp.example.test///"}});
  EXPECT_EQ(out.status.code, 0);
  EXPECT_EQ(out.out.bytes, std::string(ready_status) + "\n");
  const auto err = lines_of(out.err.bytes);
  EXPECT_TRUE(contains(err, std::string(R"({"event":"control-plane-ready","payload":)") + ready_status + "}"))
      << out.err.bytes;
  // Events and log lines only: the start-up's notice is logged, below the default level.
  for (const std::string& line : err)
    EXPECT_THAT(line, ::testing::MatchesRegex(R"((\{"event":|[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z [ A-Z]{5} ).*)"));
  EXPECT_EQ(out.err.bytes.find("skipping local secret bootstrap"), std::string::npos) << out.err.bytes;
  EXPECT_TRUE(fs::is_directory(root_ / "home" / "output"));
  EXPECT_FALSE(fs::exists(root_ / "home" / "content"));
}

TEST_F(InvokeTest, EmployeeControlPlaneUrlMustBeHttps) {
  auto out = run({"--distribution", "employee", "get_bootstrap_status"},
                 {{"TARVIK_EMPLOYEE_CONTROL_PLANE_URL", "http://cp.example.test"}});
  EXPECT_EQ(out.status.code, 0);
  auto status = json::parse(out.out.bytes);
  ASSERT_TRUE(status) << out.out.bytes;
  EXPECT_EQ(status->find("failed")->as_bool(), true);
  EXPECT_EQ(status->find("error")->as_string(), "TARVIK_EMPLOYEE_CONTROL_PLANE_URL must use https.");
  EXPECT_NE(out.err.bytes.find(R"({"event":"control-plane-failed","payload":{"ready":false,"failed":true,)"),
            std::string::npos)
      << out.err.bytes;
}

TEST_F(InvokeTest, WaitReadyReportsTheEndOfTheLocalBootstrap) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    std::string status;
    std::string last_event;
  };
  const Case cases[] = {
      {{{"TARVIK_CONTROL_PLANE_URL", "http://127.0.0.1:9/"}}, external_ready_status("http://127.0.0.1:9/"),
       "control-plane-ready"},
      {{}, program_missing_status, "control-plane-failed"},
      // Set but blank counts as unset.
      {{{"TARVIK_CONTROL_PLANE_URL", "  "}}, program_missing_status, "control-plane-failed"},
      {{{"TARVIK_CONTROL_PLANE_URL", "ftp://127.0.0.1/"}}, external_refused_status, "control-plane-failed"},
      {{{"TARVIK_CONTROL_PLANE_URL", "http://user:secret@127.0.0.1/"}}, external_refused_status,
       "control-plane-failed"},
  };
  for (const Case& c : cases) {
    auto out = run({"--distribution", "local-dev", "--wait-ready", "get_bootstrap_status"}, c.env);
    EXPECT_EQ(out.status.code, 0);
    EXPECT_EQ(out.out.bytes, c.status + "\n");
    EXPECT_NE(out.err.bytes.find(R"({"event":")" + c.last_event + R"(","payload":)" + c.status + "}"),
              std::string::npos)
        << out.err.bytes;
    EXPECT_EQ(out.err.bytes.find("skipping local secret bootstrap"), std::string::npos);
  }
}

TEST_F(InvokeTest, ExternalControlPlaneProgressComesFirst) {
  auto out = run({"--distribution", "local-dev", "--wait-ready", "get_bootstrap_status"},
                 {{"TARVIK_CONTROL_PLANE_URL", "http://127.0.0.1:9"}});
  const auto progress = out.err.bytes.find(
      R"({"event":"bootstrap-progress","payload":{"phase":"external","message":"Using the control plane named by TARVIK_CONTROL_PLANE_URL."}})");
  const auto ready = out.err.bytes.find(R"({"event":"control-plane-ready")");
  ASSERT_NE(progress, std::string::npos) << out.err.bytes;
  ASSERT_NE(ready, std::string::npos) << out.err.bytes;
  EXPECT_LT(progress, ready);
}

TEST_F(InvokeTest, RejectionsGoToStandardErrorWithExitOne) {
  auto out = run({"--distribution", "employee", "no_such_command", R"({"x":1})"});
  EXPECT_EQ(out.status.code, 1);
  EXPECT_EQ(out.out.bytes, "");
  EXPECT_TRUE(contains(lines_of(out.err.bytes), R"("Command no_such_command not found")")) << out.err.bytes;
}

TEST_F(InvokeTest, UsageErrorsExitTwo) {
  const std::vector<std::string> cases[] = {
      {"get_bootstrap_status", "[1]"},
      {"get_bootstrap_status", "{"},
      {"--distribution"},
      {"--distribution", "staging", "get_bootstrap_status"},
      {"--verbose", "get_bootstrap_status"},
      {"-x", "get_bootstrap_status"},
      {"--wait-ready", "--no-wait", "get_bootstrap_status"},
      {"--list", "get_bootstrap_status"},
      {"get_bootstrap_status", "{}", "extra"},
  };
  for (const auto& args : cases) {
    auto out = run(args);
    EXPECT_EQ(out.status.code, 2) << args.front();
    EXPECT_EQ(out.out.bytes, "");
    EXPECT_NE(out.err.bytes, "") << args.front();
  }
  const auto unknown = run({"-x", "get_bootstrap_status"});
  EXPECT_EQ(lines_of(unknown.err.bytes),
            (std::vector<std::string>{"tarvik-invoke: unknown option -x",
                                      "usage: tarvik-invoke [OPTIONS] [COMMAND [JSON_ARGS]]",
                                      "Try 'tarvik-invoke --help' for more."}));
}

// Answered before any start-up: nothing is loaded, created or launched.
TEST_F(InvokeTest, HelpVersionAndTheCommandListGoToStandardOutput) {
  std::vector<std::string> names;
  for (const CommandFamily& family : application_commands())
    for (const CommandEntry& entry : family.commands) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  ASSERT_TRUE(std::find(names.begin(), names.end(), "runtime_identity") != names.end());

  const auto help = run({"--help"});
  EXPECT_EQ(help.status.code, 0);
  EXPECT_EQ(help.err.bytes, "");
  EXPECT_EQ(run({"--distribution", "employee", "-h"}).out.bytes, help.out.bytes);
  EXPECT_TRUE(help.out.bytes.starts_with("usage: tarvik-invoke [OPTIONS] [COMMAND [JSON_ARGS]]\n")) << help.out.bytes;
  // Each option with what it does.
  for (const char* line : {"  --distribution local-dev|employee", "  --wait-ready   wait until the control plane",
                           "  --no-wait      call COMMAND at once", "  --list         print the command names",
                           "  -h, --help     print this help", "  --version      print the version"})
    EXPECT_NE(help.out.bytes.find(line), std::string::npos) << line;

  const auto version = run({"--version"});
  EXPECT_EQ(version.status.code, 0);
  EXPECT_EQ(version.out.bytes, "tarvik-invoke " + std::string(project_version) + "\n");

  const auto list = run({"--list"});
  EXPECT_EQ(list.status.code, 0);
  EXPECT_EQ(list.err.bytes, "");
  EXPECT_EQ(lines_of(list.out.bytes), names);
  EXPECT_FALSE(fs::exists(root_ / "home"));
}

// The control plane is named at once, yet the bootstrap that announces it
// runs on its thread: a call that does not wait for it races it.
TEST_F(InvokeTest, AOneShotWaitsForTheControlPlaneUnasked) {
  HttpPeer peer;
  peer.on("GET", "/v1/runtime/identity", reply_json(200, R"({"runtime":"local"})"));
  for (int i = 0; i < 20; ++i) {
    auto out = run({"runtime_identity"}, {{"TARVIK_CONTROL_PLANE_URL", peer.url("")}});
    ASSERT_EQ(out.status.code, 0) << "run " << i << ": " << out.err.bytes;
    EXPECT_EQ(out.out.bytes, "{\"runtime\":\"local\"}\n");
  }
}

TEST_F(InvokeTest, AfterAFailedStartACallAnswersTheReason) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::string reason;
  };
  const Case cases[] = {
      {{"--distribution", "local-dev"}, {},
       "The local control-plane program tarvik-control-plane was not found beside the application or on the search "
       "path."},
      {{"--distribution", "employee"}, {{"TARVIK_EMPLOYEE_CONTROL_PLANE_URL", "http://cp.example.test"}},
       "TARVIK_EMPLOYEE_CONTROL_PLANE_URL must use https."},
  };
  for (const Case& c : cases) {
    for (const char* wait : {"--wait-ready", ""}) {
      std::vector<std::string> args = c.args;
      if (*wait != '\0') args.push_back(wait);
      args.push_back("runtime_identity");
      auto out = run(args, c.env);
      EXPECT_EQ(out.status.code, 1) << c.reason;
      EXPECT_EQ(out.out.bytes, "");
      EXPECT_TRUE(contains(lines_of(out.err.bytes), json::to_string(c.reason))) << out.err.bytes;
    }
  }
}

TEST_F(InvokeTest, PrewarmRunStopsAfterStartUpWithExitZero) {
  auto out = run({"--distribution", "employee", "get_bootstrap_status"},
                 {{"TARVIK_BRENVIC_PREWARM_ONLY", " Yes "}});
  EXPECT_EQ(out.status.code, 0);
  EXPECT_EQ(out.out.bytes, "");
  EXPECT_EQ(out.err.bytes, "");
  EXPECT_FALSE(fs::exists(root_ / "home"));
  auto logged = run({"--distribution", "employee", "get_bootstrap_status"},
                    {{"TARVIK_BRENVIC_PREWARM_ONLY", "1"}, {"ORRIX_LOG", "tarvik_brenvic::startup=info"}});
  EXPECT_THAT(logged.err.bytes, ::testing::MatchesRegex(
                                    "[0-9TZ:.-]+  INFO tarvik_brenvic::startup: employee build: skipping local "
                                    "secret bootstrap\n"));

  for (const char* not_true : {"0", "no", "", "2"}) {
    auto proceeds = run({"--distribution", "employee", "get_bootstrap_status"},
                        {{"TARVIK_BRENVIC_PREWARM_ONLY", not_true}});
    EXPECT_EQ(proceeds.out.bytes, std::string(ready_status) + "\n") << not_true;
  }
}

TEST_F(InvokeTest, NearestDotenvAboveTheWorkingDirectoryIsLoaded) {
  ASSERT_TRUE(platform::write_file(root_ / "work" / ".env", "TARVIK_CONTROL_PLANE_URL=http://127.0.0.1:9\n"));
  ASSERT_TRUE(platform::write_file(root_ / ".env", "TARVIK_CONTROL_PLANE_URL=not a url\n"));
  auto out = run({"--wait-ready", "--distribution", "local-dev", "get_bootstrap_status"});
  EXPECT_EQ(out.out.bytes, external_ready_status("http://127.0.0.1:9") + "\n") << out.err.bytes;
}

TEST_F(InvokeTest, DotenvNeverOverridesAVariableAlreadySet) {
  ASSERT_TRUE(platform::write_file(work_ / ".env", "TARVIK_CONTROL_PLANE_URL=http://127.0.0.1:9\n"));
  auto out = run({"--wait-ready", "--distribution", "local-dev", "get_bootstrap_status"},
                 {{"TARVIK_CONTROL_PLANE_URL", ""}});
  EXPECT_EQ(out.out.bytes, std::string(program_missing_status) + "\n");
}

TEST_F(InvokeTest, DotenvTwoLevelsAboveTheManifestDirectoryIsLoaded) {
  ASSERT_TRUE(platform::write_file(root_ / "m1" / ".env", "TARVIK_CONTROL_PLANE_URL=http://127.0.0.1:9\n"));
  auto out = run({"--wait-ready", "--distribution", "local-dev", "get_bootstrap_status"});
  EXPECT_EQ(out.out.bytes, external_ready_status("http://127.0.0.1:9") + "\n") << out.err.bytes;
}

// Every variable of a large file is set in one step: the time grows with
// the file, not with its square (the bound only catches the latter).
TEST_F(InvokeTest, ALargeDotenvIsLoadedWhole) {
  constexpr int variables = 300'000;
  std::string text;
  for (int i = 0; i < variables; ++i) text += fmt::format("TARVIK_DOTENV_BULK_{}=value {}\n", i, i);
  text += "TARVIK_CONTROL_PLANE_URL=http://127.0.0.1:9\n";
  ASSERT_TRUE(platform::write_file(work_ / ".env", text));
  auto out = test_support::run_invoke(TARVIK_INVOKE_PATH, {"--wait-ready", "--distribution", "local-dev",
                                      "get_bootstrap_status"}, work_, with_home({}), {}, 60s);
  EXPECT_EQ(out.out.bytes, external_ready_status("http://127.0.0.1:9") + "\n") << out.err.bytes.substr(0, 2000);
}

TEST_F(InvokeTest, AMalformedDotenvIsNamedOnceAndSetsNothing) {
  const fs::path file = work_ / ".env";
  ASSERT_TRUE(platform::write_file(file, "TARVIK_CONTROL_PLANE_URL=http://127.0.0.1:9\nBROKEN\n"));
  auto out = run({"--wait-ready", "--distribution", "local-dev", "get_bootstrap_status"});
  EXPECT_NE(out.err.bytes.find("[tarvik-brenvic] failed to load " + file.string() +
                               ": line 2: expected '=' after the variable name\n"),
            std::string::npos)
      << out.err.bytes;
  EXPECT_EQ(out.err.bytes.find(file.string()), out.err.bytes.rfind(file.string())) << out.err.bytes;
  EXPECT_EQ(out.out.bytes, std::string(program_missing_status) + "\n");
}

TEST_F(InvokeTest, StreamAnswersEachRequestAndPrintsEvents) {
  const std::string input =
      R"({"id":1,"cmd":"get_bootstrap_status","args":{}})" "\n"
      "\n"
      R"({"cmd":"get_bootstrap_status","id":"two"})" "\n"
      R"({"id":{"n":[3]},"cmd":"missing_command","args":{"a":1}})" "\n"
      R"({"id":4,"args":{}})" "\n"
      "garbage\n";
  auto out = run({"--distribution", "employee", "--wait-ready"},
                 {{"TARVIK_EMPLOYEE_CONTROL_PLANE_URL", "https://cp.example.test"}}, input);
  EXPECT_EQ(out.status.code, 0);
  const std::vector<std::string> expected = {
      std::string(R"({"event":"control-plane-ready","payload":)") + ready_status + "}",
      std::string(R"({"id":1,"ok":)") + ready_status + "}",
      std::string(R"({"id":"two","ok":)") + ready_status + "}",
      R"({"id":{"n":[3]},"err":"Command missing_command not found"})",
      // Not a request, but its id can still be read.
      R"({"id":4,"err":"invalid request: missing field `cmd` at line 1 column 18"})",
      R"({"id":null,"err":"invalid request: expected value at line 1 column 1"})",
  };
  EXPECT_EQ(lines_of(out.out.bytes), expected) << out.err.bytes;
}

TEST_F(InvokeTest, StreamWithoutWaitReadyStillPrintsTheBootstrapEvents) {
  auto out = run({"--distribution", "local-dev"}, {{"TARVIK_CONTROL_PLANE_URL", "http://127.0.0.1:9"}},
                 R"({"id":1,"cmd":"get_bootstrap_status"})" "\n");
  EXPECT_EQ(out.status.code, 0);
  const auto lines = lines_of(out.out.bytes);
  // The call may be answered before or after the bootstrap ends; every line
  // is a whole JSON object either way.
  EXPECT_EQ(lines.size(), 3u) << out.out.bytes;
  for (const auto& line : lines) {
    auto value = json::parse(line);
    ASSERT_TRUE(value && value->is_object()) << line;
  }
  EXPECT_TRUE(contains(lines, std::string(R"({"event":"control-plane-ready","payload":)") +
                                  external_ready_status("http://127.0.0.1:9") + "}"));
}

TEST_F(InvokeTest, StreamOfManyCallsKeepsLinesWhole) {
  std::string input;
  constexpr int calls = 200;
  for (int i = 0; i < calls; ++i) input += R"({"id":)" + std::to_string(i) + R"(,"cmd":"get_bootstrap_status"})" "\n";
  auto out = run({"--distribution", "employee", "--wait-ready"}, {}, input);
  const auto lines = lines_of(out.out.bytes);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(calls + 1));
  for (int i = 0; i < calls; ++i)
    EXPECT_EQ(lines[i + 1], R"({"id":)" + std::to_string(i) + R"(,"ok":)" + ready_status + "}");
}

// A value kept as the control plane wrote it keeps its line breaks, which
// would end a streamed answer's line early: each is written as a space.
TEST_F(InvokeTest, AStreamedAnswerHoldingPrettyTextStaysOneLine) {
  const auto feed = [](std::string_view metadata) {
    return R"({"notifications":[{"id":"n1","owner_principal_id":"p1","kind":"meeting_reminder",)"
           R"("event_family":"meeting","title":"Stand-up","body":"Line one\nline two","target_route":"/m",)"
           R"("target_label":"Open","source_kind":"meeting","source_id":"m1","idempotency_key":"k1","metadata":)" +
           std::string(metadata) +
           R"(,"delivery_channels":["in_app_feed"],"read_at":"2026-01-02T03:04:05Z","created_at":"2026-01-01T00:00:00Z",)"
           R"("updated_at":"2026-01-02T00:00:00Z"}],"unread_count":1})";
  };
  HttpPeer peer;
  peer.on("GET", "/v2/notifications", reply_json(200, feed("{\r\n  \"a\": [1,\n    2]\n}")));
  const std::string expected = feed(R"({    "a": [1,     2] })");
  const test_support::InvokeEnv env = {{"TARVIK_CONTROL_PLANE_URL", peer.url("")}};

  auto streamed = run({"--distribution", "local-dev", "--wait-ready"}, env,
                      R"({"id":1,"cmd":"list_notifications","args":{}})" "\n");
  const auto lines = lines_of(streamed.out.bytes);
  ASSERT_FALSE(lines.empty()) << streamed.err.bytes;
  EXPECT_EQ(lines.back(), R"({"id":1,"ok":)" + expected + "}") << streamed.out.bytes;
}

// A streamed answer is written in pieces (64 KiB of text each to a stream,
// 256 KiB windows lent to a pipe rather than copied): it is still the
// one-shot's answer, which is printed whole, with each line break a space,
// whether or not a break falls at the edge of a piece or a window.
TEST_F(InvokeTest, AStreamedAnswerWrittenInPiecesIsTheOneShotsAnswer) {
  constexpr std::size_t piece = 64 * 1024;
  constexpr std::size_t window = 256 * 1024;
  const std::string head =
      R"({"notifications":[{"id":"n1","owner_principal_id":"p1","kind":"meeting_reminder",)"
      R"("event_family":"meeting","title":"Stand-up","body":"In 5 minutes","target_route":"/m",)"
      R"("target_label":"Open","source_kind":"meeting","source_id":"m1","idempotency_key":"k1","metadata":[1)";
  const std::string tail =
      R"(],"delivery_channels":["in_app_feed"],"read_at":"2026-01-02T03:04:05Z","created_at":"2026-01-01T00:00:00Z",)"
      R"("updated_at":"2026-01-02T00:00:00Z"}],"unread_count":1})";
  // A metadata value kept as sent, its white space running past two
  // windows, with these breaks at these places of the answer's text.
  const auto feed = [&](std::vector<std::pair<std::size_t, char>> breaks) {
    std::string body = head + std::string(2 * window + 100, ' ') + tail;
    for (const auto& [at, brk] : breaks) body[at] = brk;
    return body;
  };
  struct Case {
    std::string name;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"large, no breaks", feed({})},
      {"breaks at the edges of pieces and windows",
       feed({{piece - 1, '\n'}, {piece, '\n'}, {2 * piece - 1, '\r'}, {2 * piece, '\n'}, {window - 1, '\r'},
             {window, '\n'}, {2 * window, '\r'}})},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpPeer peer;
    peer.on("GET", "/v2/notifications", reply_json(200, c.body));
    const test_support::InvokeEnv env = {{"TARVIK_CONTROL_PLANE_URL", peer.url("")}};
    // The one-shot prints the answer as it is, then a line feed; a
    // rejection is the last line on standard error, after the events.
    auto once = run({"--distribution", "local-dev", "list_notifications"}, env);
    std::string answer = once.status.success() ? once.out.bytes : once.err.bytes;
    ASSERT_TRUE(answer.ends_with('\n')) << once.err.bytes;
    answer.pop_back();
    if (!once.status.success()) answer.erase(0, answer.rfind('\n') + 1);
    std::replace_if(answer.begin(), answer.end(), [](char ch) { return ch == '\r' || ch == '\n'; }, ' ');
    const std::string expected =
        R"({"id":1,)" + std::string(once.status.success() ? R"("ok":)" : R"("err":)") + answer + "}";

    // Twice in one stream, the calls side by side: each answer is whole.
    auto streamed = run({"--distribution", "local-dev", "--wait-ready"}, env,
                        R"({"id":1,"cmd":"list_notifications","args":{}})" "\n"
                        R"({"id":2,"cmd":"list_notifications","args":{}})" "\n");
    const auto lines = lines_of(streamed.out.bytes);
    ASSERT_GE(lines.size(), 2u) << streamed.err.bytes;
    std::vector<std::string> answers(lines.end() - 2, lines.end());
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers, (std::vector<std::string>{expected, R"({"id":2)" + expected.substr(7)}));
    if (!c.body.empty()) {
      EXPECT_GT(answers.back().size(), 2 * window);
    }
  }
}

TEST_F(InvokeTest, StreamEchoesEachIdAsItWasSent) {
  struct Case {
    std::string sent;
    std::string echoed;
  };
  const Case cases[] = {
      {"1.10", "1.10"},
      {"12345678901234567890", "12345678901234567890"},
      {"-0", "-0"},
      {"1e2", "1e2"},
      {R"("a\u00e9")", R"("a\u00e9")"},
      {"null", "null"},
      {R"({"k":[1,2]})", R"({"k":[1,2]})"},
      // White space inside the id is kept, around it dropped.
      {R"( { "k" : [1, 2] } )", R"({ "k" : [1, 2] })"},
      // Beyond a double and deeper than a request may nest: still JSON.
      {"1.5e400", "1.5e400"},
      {"-1e999999999999", "-1e999999999999"},
      {std::string(200, '[') + std::string(200, ']'), std::string(200, '[') + std::string(200, ']')},
  };
  std::string input;
  std::vector<std::string> expected = {std::string(R"({"event":"control-plane-ready","payload":)") + ready_status + "}"};
  for (const Case& c : cases) {
    input += R"({"id":)" + c.sent + R"(,"cmd":"missing_command"})" "\n";
    expected.push_back(R"({"id":)" + c.echoed + R"(,"err":"Command missing_command not found"})");
  }
  input += R"({"cmd":"get_bootstrap_status","id":1.50})" "\n";
  expected.push_back(std::string(R"({"id":1.50,"ok":)") + ready_status + "}");
  auto out = run({"--distribution", "employee", "--wait-ready"}, {}, input);
  EXPECT_EQ(out.status.code, 0);
  EXPECT_EQ(lines_of(out.out.bytes), expected) << out.err.bytes;
}

TEST_F(InvokeTest, StreamAnswersALineThatIsNoRequestWithItsIdWhenItHasOne) {
  struct Case {
    std::string line;
    std::string answer;
  };
  const Case cases[] = {
      {R"({"id":1.10,"cmd":5})",
       R"({"id":1.10,"err":"invalid request: invalid type: integer `5`, expected a string at line 1 column 18"})"},
      {R"({"cmd":null,"id":[1, "x"]})",
       R"({"id":[1, "x"],"err":"invalid request: invalid type: null, expected a string at line 1 column 11"})"},
      {R"({"cmd":"a","id":"k","cmd":"b"})",
       R"({"id":"k","err":"invalid request: duplicate field `cmd` at line 1 column 25"})"},
      // No id to be found: the id repeated, the object unfinished, no object.
      {R"({"id":2,"id":3,"cmd":"a"})", R"({"id":null,"err":"invalid request: duplicate field `id` at line 1 column 12"})"},
      {R"({"id":4,"cmd":)", R"({"id":null,"err":"invalid request: EOF while parsing a value at line 1 column 14"})"},
      {R"("id")",
       R"({"id":null,"err":"invalid request: invalid type: string \"id\", expected struct StreamRequest at line 1 column 4"})"},
  };
  std::string input;
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    input += c.line + "\n";
    expected.push_back(c.answer);
  }
  auto out = run({"--distribution", "employee"}, {}, input);
  EXPECT_EQ(out.status.code, 0);
  auto lines = lines_of(out.out.bytes);
  ASSERT_FALSE(lines.empty());
  lines.erase(lines.begin());  // the bootstrap's event
  EXPECT_EQ(lines, expected) << out.out.bytes;
}

// A stop signal while a call waits on a control plane that answers late, in
// either form: the tool shuts down at once and exits with 128 + the signal,
// leaving nothing of its own running.
TEST_F(InvokeTest, StopSignalsEndEitherFormWithTheirStatus) {
  struct Case {
    bool stream;
    int signal;
    int status;
  };
  const Case cases[] = {{true, SIGTERM, 143},  {true, SIGINT, 130},  {true, SIGHUP, 129},
                        {false, SIGTERM, 143}, {false, SIGINT, 130}, {false, SIGHUP, 129}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.stream ? "stream" : "one-shot") << " signal " << c.signal);
    HttpPeer peer;
    peer.on("GET", "/v1/runtime/identity", reply_json(200, "{}").after(30s));
    std::vector<std::string> args = {"--distribution", "local-dev", "--wait-ready"};
    if (!c.stream) args.push_back("runtime_identity");
    test_support::LineSession tool(
        this->command(args, {{"TARVIK_CONTROL_PLANE_URL", peer.url("")}}).own_process_group());
    ASSERT_TRUE(tool.started());
    if (c.stream) {
      ASSERT_TRUE(tool.send(R"({"id":1,"cmd":"runtime_identity"})"
                            "\n"
                            R"({"id":2,"cmd":"get_bootstrap_status"})"
                            "\n"));
      ASSERT_TRUE(tool.answer(2, 10s)) << "no answer within 10 s";
    }
    ASSERT_TRUE(peer.wait_for_requests(1, 10s));

    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(tool.child().signal(c.signal));
    auto status = tool.child().wait({.timeout = 10s});
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(status->code, c.status) << status->describe();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_FALSE(tool.child().group_has_members());
  }
}

// The threads of process `pid`, from its status file; 0 when it is gone.
int thread_count(pid_t pid) {
  auto status = platform::read_file(fs::path("/proc") / std::to_string(pid) / "status");
  if (!status) return 0;
  const auto at = status->find("\nThreads:");
  return at == std::string::npos ? 0 : std::atoi(status->c_str() + at + 9);
}

// After the end of input, a stop signal does not wait for a call held by a
// slow peer: it is answered "request cancelled" and the tool exits.
TEST_F(InvokeTest, AStopSignalAfterTheEndOfInputAnswersThePendingCallsCancelled) {
  HttpPeer peer;
  peer.on("GET", "/v1/runtime/identity", reply_json(200, "{}").after(30s));
  test_support::LineSession tool(
      this->command({"--distribution", "local-dev", "--wait-ready"}, {{"TARVIK_CONTROL_PLANE_URL", peer.url("")}})
          .own_process_group());
  ASSERT_TRUE(tool.started());
  ASSERT_TRUE(tool.send(R"({"id":1,"cmd":"runtime_identity"})" "\n" R"({"id":2,"cmd":"runtime_identity"})" "\n"));
  tool.end_input();
  ASSERT_TRUE(peer.wait_for_requests(2, 10s));

  ASSERT_TRUE(tool.child().signal(SIGTERM));
  auto status = tool.child().wait({.timeout = 15s});
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status->code, 143) << status->describe();
  std::vector<std::string> lines;
  while (auto line = tool.next_line(5s)) lines.push_back(*line);
  EXPECT_TRUE(contains(lines, R"({"id":1,"err":"request cancelled"})")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(contains(lines, R"({"id":2,"err":"request cancelled"})")) << ::testing::PrintToString(lines);
  EXPECT_FALSE(tool.child().group_has_members());
}

// Nobody reads the answers: the tool stops reading requests once a bounded
// number are unanswered, holding a bounded number of threads, and a stop
// signal still ends it.
TEST_F(InvokeTest, WithItsAnswersUnreadTheStreamStopsReadingAndStillStops) {
  HttpPeer peer;
  peer.on("GET", "/v1/runtime/identity", reply_json(200, "{}"));
  auto child = this->command({"--distribution", "local-dev", "--wait-ready"},
                             {{"TARVIK_CONTROL_PLANE_URL", peer.url("")}})
                   .own_process_group()
                   .stdin_mode(platform::Stdio::piped)
                   .stdout_mode(platform::Stdio::piped)
                   .stderr_mode(platform::Stdio::null)
                   .spawn();
  ASSERT_TRUE(child) << child.error().message;
  platform::UniqueFd input = child->take_stdin();
  platform::UniqueFd unread = child->take_stdout();
  ASSERT_EQ(::fcntl(input.get(), F_SETFL, O_NONBLOCK), 0);
  // Each answer is over 4 KiB: a few hundred fill the widened pipe.
  const std::string id = json::to_string(std::string(4096, 'i'));
  int sent = 0;
  std::string pending;
  for (int idle_rounds = 0; sent < 10'000 && idle_rounds < 50;) {
    if (pending.empty()) pending = R"({"id":)" + id + R"(,"cmd":"runtime_identity"})" "\n";
    const ssize_t wrote = ::write(input.get(), pending.data(), pending.size());
    if (wrote > 0) {
      pending.erase(0, static_cast<std::size_t>(wrote));
      if (pending.empty()) ++sent;
      idle_rounds = 0;
    } else {
      ++idle_rounds;
      std::this_thread::sleep_for(100ms);
    }
  }
  EXPECT_LT(sent, 10'000) << "every request was read with no answer taken";
  EXPECT_LT(thread_count(child->pid()), 600);

  ASSERT_TRUE(child->signal(SIGTERM));
  auto status = child->wait({.timeout = 20s});
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status->code, 143) << status->describe();
  EXPECT_FALSE(child->group_has_members());
}

// Output that cannot be written ends the stream with exit 1, told on
// standard error: closed from the start, or its reader gone while requests
// still come.
TEST_F(InvokeTest, AStreamWhoseAnswersCannotBeWrittenExitsOne) {
  auto closed = test_support::run_invoke(
      "/bin/sh", {"-c", R"(exec "$0" "$@" >&-)", TARVIK_INVOKE_PATH, "--distribution", "employee"}, work_,
      with_home({}), R"({"id":1,"cmd":"get_bootstrap_status"})" "\n");
  EXPECT_EQ(closed.status.code, 1) << closed.status.describe();
  EXPECT_NE(closed.err.bytes.find("tarvik-invoke: the answers could not be written to standard output: Bad file "
                                  "descriptor\n"),
            std::string::npos)
      << closed.err.bytes;

  const fs::path errors = root_ / "gone.err";
  test_support::LineSession tool(this->command({"--distribution", "employee"}, {}).stderr_append(errors));
  ASSERT_TRUE(tool.started());
  ASSERT_TRUE(tool.line_starting(R"({"event":"control-plane-ready")", 10s));
  tool.close_output();
  // Requests go on until the tool has gone, which breaks our pipe too.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  for (int i = 0; i < 200 && tool.send(R"({"id":1,"cmd":"get_bootstrap_status"})" "\n"); ++i)
    std::this_thread::sleep_for(50ms);
  ::sigaction(SIGPIPE, &previous, nullptr);
  auto status = tool.child().wait({.timeout = 10s});
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status->code, 1) << status->describe();
  auto told = platform::read_file(errors);
  ASSERT_TRUE(told) << told.error().message;
  EXPECT_TRUE(told->ends_with("\ntarvik-invoke: the answers could not be written to standard output: Broken pipe\n"))
      << *told;
}

TEST_F(InvokeTest, ALineLongerThanTheLimitIsAnsweredAndTheNextOneRead) {
  std::string input = R"({"id":1,"cmd":")" + std::string(64 * 1024 * 1024, 'x') + "\"}\n";
  input += R"({"id":2,"cmd":"missing_command"})" "\n";
  auto out = run({"--distribution", "employee", "--wait-ready"}, {}, input);
  EXPECT_EQ(out.status.code, 0) << out.err.bytes;
  const std::vector<std::string> expected = {
      std::string(R"({"event":"control-plane-ready","payload":)") + ready_status + "}",
      R"x({"id":null,"err":"invalid request: a line may hold at most 67108864 bytes (64 MiB)"})x",
      R"({"id":2,"err":"Command missing_command not found"})"};
  EXPECT_EQ(lines_of(out.out.bytes), expected) << out.err.bytes;
}

}  // namespace
}  // namespace tarvik::desktop
