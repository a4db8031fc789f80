// The terminal commands through the router, with a stub program that runs
// a real /bin/sh on the pseudo-terminal, and the user data directory
// (TARVIK_HOME, with its vault) in a temporary directory.

#include "desktop/local/terminal/terminal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "desktop/core/secrets/user_secrets.h"
#include "desktop/core/secrets/vault_fixture.h"
#include "support/command_support.h"
#include "support/eventually.h"
#include "support/scoped_env.h"

namespace tarvik::desktop::local::terminal {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Kept without a trailing slash: app() hands the state this address with one, and the override
// test expects the program to see it without.
constexpr std::string_view base_url = "http://127.0.0.1:9";

// Returns void because the ASSERT macros need it; a failure leaves only this function.
void write_program(const fs::path& path, std::string_view body) {
  ASSERT_TRUE(platform::write_file(path, "#!/bin/sh\n" + std::string(body) + "\n"));
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

// The text as a JSON string literal, the form in which a refused command's reply carries its
// message.
std::string json_text(std::string_view text) { return json::to_string(std::string(text)); }

// Each test builds its application with app() first, then sends commands with call() and its
// checking forms. What the program prints is read back from the recorded events, which arrive
// asynchronously, so tests poll for them with eventually().
class TerminalTest : public secrets::testing::VaultTest {
 protected:
  void SetUp() override {
    VaultTest::SetUp();
    env_.set("TARVIK_HOME", dir_->path().string());
    // No prompt, so that what a typed line prints is all that follows its echo.
    env_.set("PS1", "").set("PS2", "");
    ASSERT_TRUE(platform::create_private_directory(bin_dir()));
    // The product's program is a shell here, so that the tests type at it.
    write_program(bin_dir() / "tarvik", "exec /bin/sh");
  }

  fs::path bin_dir() const { return dir_->path() / "bin"; }
  fs::path workspace() const { return dir_->path() / "output"; }

  // The router is built from state and events, so both are declared before it: members are
  // constructed in that order and destroyed in reverse, which lets the router go first.
  struct App {
    AppState state;
    RecordingEventSink events;
    Router router;

    // The lambda keeps its own copy of bin_dir, since the parameter is gone by the time a spawn
    // asks for the directory.
    App(DesktopDistribution distribution, fs::path workspace, fs::path bin_dir)
        : state(std::move(workspace), distribution),
          router({terminal_family([bin_dir] { return Result<fs::path>(bin_dir); })}, {state, events}) {}
  };

  // Replaces any earlier application, so a second call in one test starts with an empty terminal
  // slot and no recorded events. With base_url_known false the control plane's address stays
  // unset, as it is during start-up.
  App& app(DesktopDistribution distribution = DesktopDistribution::local_dev, bool base_url_known = true) {
    app_.emplace(distribution, workspace(), bin_dir());
    if (base_url_known) {
      EXPECT_TRUE(app_->state.set_control_plane_base_url(std::string(base_url) + "/"));
    }
    return *app_;
  }

  // Needs app() to have been called, as it uses the current application's router.
  CommandReply call(std::string_view name, std::string_view args_json = "{}") {
    auto args = json::parse(args_json);
    EXPECT_TRUE(args) << args_json;
    return test_support::call(app_->router, name, std::move(*args));
  }

  void expect_null(std::string_view name, std::string_view args_json = "{}") {
    const CommandReply reply = call(name, args_json);
    EXPECT_TRUE(reply.ok) << name << ": " << reply.json;
    EXPECT_EQ(reply.json, "null") << name;
  }

  // The whole reply must equal the text, not merely contain it.
  void expect_rejected(std::string_view name, std::string_view text, std::string_view args_json = "{}") {
    const CommandReply reply = call(name, args_json);
    EXPECT_FALSE(reply.ok) << name;
    EXPECT_EQ(reply.json, json_text(text)) << name;
  }

  // One entry per output event, in order of arrival, so that the size of single reads can be
  // checked. Each payload is a JSON string holding base64.
  std::vector<std::string> output_chunks() const {
    std::vector<std::string> chunks;
    for (const RecordedEvent& event : app_->events.events()) {
      if (event.event != output_event) continue;
      auto text = json::from_text<std::string>(event.payload_json);
      EXPECT_TRUE(text) << event.payload_json;
      auto bytes = base64_decode(*text);
      EXPECT_TRUE(bytes) << *text;
      chunks.push_back(bytes.value_or(""));
    }
    return chunks;
  }

  std::string output() const {
    std::string joined;
    for (const std::string& chunk : output_chunks()) joined += chunk;
    return joined;
  }

  // Counts exit events and checks on the way that each carries a null payload.
  std::size_t exits() const {
    std::size_t count = 0;
    for (const RecordedEvent& event : app_->events.events())
      if (event.event == exit_event) {
        EXPECT_EQ(event.payload_json, "null");
        ++count;
      }
    return count;
  }

  // Types `command` and gives what it printed: the output after the echo of
  // the line, up to a mark the echo cannot contain.
  std::string run_line(std::string_view command) {
    // The counter makes each mark unique within a test, so the end of an earlier line cannot be
    // taken for this one's.
    const std::string mark = fmt::format("mark{}", ++marks_);
    // Only output past this point is searched; what earlier lines printed is left out.
    const std::size_t start = output().size();
    expect_null("write_terminal",
                json::to_string(json::Value(json::Object{
                    {"data", json::Value(fmt::format("{}; echo \"{}\"\"-end\"\n", command, mark))}})));
    // The typed line holds "mark1""-end" with quotes in the middle, which the shell joins to
    // mark1-end. The joined form therefore appears in what was printed, never in the echo.
    const std::string wanted = mark + "-end\r\n";
    EXPECT_TRUE(test_support::eventually([&] { return output().find(wanted, start) != std::string::npos; }, 10s))
        << output().substr(start);
    const std::string printed = output().substr(start);
    // The echo of the typed line ends in -end"\r\n, which is 7 characters long. For "stty size"
    // the output is the echo, then "36 120\r\n", then "mark1-end\r\n"; cutting from 7 past
    // echo_end up to the mark leaves "36 120\r\n".
    const std::size_t echo_end = printed.find("-end\"\r\n");
    const std::size_t end = printed.find(wanted);
    // Without both ends the raw output is returned, so the caller's comparison fails with
    // everything that was printed in view.
    if (echo_end == std::string::npos || end == std::string::npos) return printed;
    return printed.substr(echo_end + 7, end - echo_end - 7);
  }

  test_support::ScopedEnv env_;
  std::optional<App> app_;
  int marks_ = 0;
};

TEST_F(TerminalTest, EmployeeBuildsRefuseEveryCommandFirst) {
  app(DesktopDistribution::employee);
  struct Call {
    std::string_view name, args;
  };
  // Some of these arguments are missing or out of range. They get the same refusal, which shows
  // that the distribution is checked before the arguments are read.
  for (const Call& c : {Call{"spawn_terminal", "{}"}, Call{"write_terminal", R"({"data":"ls\n"})"},
                        Call{"write_terminal", "{}"}, Call{"resize_terminal", R"({"cols":70000,"rows":-1})"},
                        Call{"kill_terminal", "{}"}})
    expect_rejected(c.name, employee_refusal_text, c.args);
  EXPECT_TRUE(app_->events.events().empty());
}

TEST_F(TerminalTest, WithoutATerminalKillIsNoErrorAndTheOthersSaySo) {
  app();
  expect_null("kill_terminal");
  expect_rejected("write_terminal", not_running_text, R"({"data":"x"})");
  expect_rejected("resize_terminal", not_running_text, R"({"cols":80,"rows":24})");
}

TEST_F(TerminalTest, ResizeArgumentsOutsideSixteenBitsAreRefusedByTheReading) {
  app();
  // 70000 is above 65535, -1 is below 0, and the last one lacks rows. No terminal runs here, so a
  // message about the command's arguments also shows that they are read before the terminal is
  // looked up.
  for (std::string_view args : {R"({"cols":70000,"rows":24})", R"({"cols":-1,"rows":24})", R"({"cols":80})"}) {
    const CommandReply reply = call("resize_terminal", args);
    EXPECT_FALSE(reply.ok) << args;
    EXPECT_THAT(reply.json, HasSubstr("for command `resize_terminal`")) << args;
  }
}

TEST_F(TerminalTest, AShellRunsOnARealTerminalOfThirtySixByOneHundredTwenty) {
  app();
  expect_null("spawn_terminal");
  EXPECT_EQ(run_line("stty size"), "36 120\r\n");
  EXPECT_THAT(run_line("tty"), ::testing::MatchesRegex("/dev/pts/[0-9]+\r\n"));
  // Columns are given first here, but stty prints rows first, hence "30 100".
  expect_null("resize_terminal", R"({"cols":100,"rows":30})");
  EXPECT_EQ(run_line("stty size"), "30 100\r\n");
  expect_null("resize_terminal", R"({"cols":0,"rows":0})");
  EXPECT_EQ(run_line("stty size"), "0 0\r\n");
  // An empty write is accepted and does not act as an end of input: the shell is still running
  // afterwards.
  expect_null("write_terminal", R"({"data":""})");
  EXPECT_EQ(exits(), 0u);
}

TEST_F(TerminalTest, AfterTheProgramExitsTheSlotStaysHeldUntilKilled) {
  app();
  expect_null("spawn_terminal");
  expect_null("write_terminal", R"({"data":"exit\n"})");
  ASSERT_TRUE(test_support::eventually([&] { return exits() == 1; }, 10s));
  expect_rejected("spawn_terminal", already_running_text);
  // The shell is gone, but the terminal is still in its slot, so the write succeeds rather than
  // reporting that none is running.
  expect_null("write_terminal", R"({"data":"anyone there?\n"})");
  expect_null("kill_terminal");
  expect_rejected("write_terminal", not_running_text, R"({"data":"x"})");
  expect_null("spawn_terminal");
  EXPECT_EQ(run_line("echo again"), "again\r\n");
  expect_null("kill_terminal");
  // One exit came from the typed "exit" and one from killing the second shell. The kill in between
  // found a program that had already ended and must not add a third.
  EXPECT_TRUE(test_support::eventually([&] { return exits() == 2; }, 10s));
  // Gives a surplus exit event time to show up before the final count.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(exits(), 2u) << "one exit per program";
}

TEST_F(TerminalTest, TenThousandBytesArriveInOrderInReadsOfAtMost4096) {
  std::string printed;
  // Nine digits and a comma make 10 bytes, so 1000 numbers give 10,000. The rising numbers reveal
  // lost or swapped pieces, and with no newline in the text the terminal changes nothing in it.
  for (int i = 0; i < 1000; ++i) printed += fmt::format("{:09},", i);
  ASSERT_TRUE(platform::write_file(dir_->path() / "big.txt", printed));
  app();
  expect_null("spawn_terminal");
  const std::size_t before = output_chunks().size();
  EXPECT_EQ(run_line(fmt::format("cat '{}'", (dir_->path() / "big.txt").string())), printed);
  const std::vector<std::string> chunks = output_chunks();
  // 10,000 bytes in reads of at most 4096 need at least three: 4096 + 4096 + 1808.
  EXPECT_GE(chunks.size() - before, 3u);
  for (const std::string& chunk : chunks) EXPECT_LE(chunk.size(), read_buffer_bytes);
}

TEST_F(TerminalTest, OverridesBeatTheVaultAndTheVaultBeatsTheProcess) {
  ASSERT_TRUE(store().set_secret_value("OPENROUTER_API_KEY", "from-vault"));
  // The process gets a competing value for each variable under test, plus one that nothing else
  // sets and that should pass through unchanged.
  env_.set("OPENROUTER_API_KEY", "from-process")
      .set("ORRIX_BOT_WORKSPACE", "/elsewhere")
      .set("TARVIK_CONTROL_PLANE_URL", "http://other.example")
      .set("TARVIK_CONTENT_DIR", "/other-content")
      .set("TERMINAL_TEST_KEPT", "kept");
  app();
  expect_null("spawn_terminal");
  EXPECT_EQ(run_line("echo \"$ORRIX_BOT_WORKSPACE\""), workspace().string() + "\r\n");
  EXPECT_EQ(run_line("echo \"$TARVIK_CONTROL_PLANE_URL\""), std::string(base_url) + "\r\n");
  EXPECT_EQ(run_line("echo \"$TARVIK_CONTENT_DIR\""), (dir_->path() / "content").string() + "\r\n");
  // The key is in both the vault and the process, and the vault's value wins; the other variable
  // exists only in the process.
  EXPECT_EQ(run_line("echo \"$OPENROUTER_API_KEY\" \"$TERMINAL_TEST_KEPT\""), "from-vault kept\r\n");
}

TEST_F(TerminalTest, WhichProgramStarts) {
  struct Case {
    std::vector<std::string_view> present;
    std::string expected;  // what `tarvik` prints, or the failure
  };
  const std::string triple = (bin_dir() / program_names[0]).string();
  const std::string plain = (bin_dir() / program_names[1]).string();
  const Case cases[] = {
      {{program_names[0], program_names[1]}, "triple chat shell"},
      {{program_names[1]}, "plain chat shell"},
      {{}, fmt::format("Sidecar binary not found at {} or {}", triple, plain)},
  };
  for (const Case& c : cases) {
    // Clears what the previous case, or SetUp, left behind. fs::remove reports no error for a path
    // that does not exist.
    fs::remove(triple);
    fs::remove(plain);
    // Each stub prints its own word and then its arguments, so "triple chat shell" shows both
    // which file was chosen and that it was started with "chat shell".
    for (std::string_view name : c.present)
      write_program(bin_dir() / name, fmt::format("echo {} \"$@\"", name == program_names[0] ? "triple" : "plain"));
    // A fresh application for each case, so output() and exits() count from nothing.
    app();
    const CommandReply reply = call("spawn_terminal");
    if (c.present.empty()) {
      EXPECT_FALSE(reply.ok);
      EXPECT_EQ(reply.json, json_text(c.expected));
      expect_rejected("write_terminal", not_running_text, R"({"data":"x"})");
      expect_rejected("spawn_terminal", c.expected);  // not "already running": the slot stayed empty
      continue;
    }
    EXPECT_TRUE(reply.ok) << reply.json;
    EXPECT_TRUE(test_support::eventually([&] { return exits() == 1; }, 10s));
    EXPECT_EQ(output(), c.expected + "\r\n");
  }
}

// The write after the refused spawn shows that the failed start left no terminal in the slot.
TEST_F(TerminalTest, AStartWithoutTheControlPlaneStartsNothing) {
  app(DesktopDistribution::local_dev, false);
  expect_rejected("spawn_terminal", control_plane_starting_text);
  expect_rejected("write_terminal", not_running_text, R"({"data":"x"})");
}

TEST_F(TerminalTest, AnUnreadableVaultFailsTheStartWithItsText) {
  write_encrypted(secrets::vault_file_name, "OPENROUTER_API_KEY=x\n");
  ASSERT_TRUE(platform::write_file(secrets_dir() / secrets::identity_file_name, "not an identity\n"));
  // The expected message is taken from the store itself, so the test asks for the same text to be
  // passed on without fixing its wording.
  auto unreadable = secrets::user_secrets_store().child_env({});
  ASSERT_FALSE(unreadable);
  app();
  expect_rejected("spawn_terminal", unreadable.error().message);
  expect_rejected("write_terminal", not_running_text, R"({"data":"x"})");
}

TEST_F(TerminalTest, OverlappingStartsLeaveOneTerminal) {
  app();
  std::vector<std::future<CommandReply>> starts;
  // std::launch::async gives each call its own thread. Under the default policy the calls could be
  // deferred until get() and run one after another, with no overlap.
  for (int i = 0; i < 4; ++i) starts.push_back(std::async(std::launch::async, [&] { return call("spawn_terminal"); }));
  int started = 0;
  for (auto& start : starts) {
    const CommandReply reply = start.get();
    if (reply.ok)
      ++started;
    else
      EXPECT_EQ(reply.json, json_text(already_running_text));
  }
  EXPECT_EQ(started, 1);
  EXPECT_EQ(run_line("echo one"), "one\r\n");
}

TEST_F(TerminalTest, TheApplicationsExitKillsTheProgram) {
  app();
  expect_null("spawn_terminal");
  const std::string pid_line = run_line("echo $$");
  // The stub replaces itself with the shell through exec, so $$ is the id of the very process the
  // terminal started. stoi stops at the "\r".
  const pid_t pid = std::stoi(pid_line);
  ASSERT_EQ(::kill(pid, 0), 0);
  app_->router.shut_down();
  // Signal 0 only tests whether the process exists. A killed process that nobody has waited for
  // still exists, so -1 means it was reaped before shut_down() returned.
  EXPECT_EQ(::kill(pid, 0), -1) << "killed and reaped";
  // Read without polling: the exit event must be recorded by the time shut_down() returns.
  EXPECT_EQ(exits(), 1u);
}

}  // namespace
}  // namespace tarvik::desktop::local::terminal
