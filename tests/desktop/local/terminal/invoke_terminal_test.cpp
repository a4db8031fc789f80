// A terminal session end to end: a copy of tarvik-invoke beside a stub
// `tarvik` that runs a real /bin/sh, driven a request a line.

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "base/encoding.h"
#include "json/json.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/command_support.h"
#include "support/line_reader.h"

namespace tarvik::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the tool printed so far: answers by id, and the terminal's output.
struct Session {
  // Terminal bytes after base64 decoding, joined over all programs of the session; nothing resets
  // it between spawns.
  std::string output;
  int exits = 0;
  std::map<std::string, std::string> answers;  // id → the answer line

  // Reads lines until `done` holds; false on time-out or the end.
  template <class Done>
  bool read_until(test_support::LineSession& tool, Done done) {
    // The condition is tested before the first read, so one that already holds uses up no line.
    // The 20 s limit counts for each line, not for the whole wait.
    while (!done()) {
      std::optional<std::string> line = tool.next_line(20s);
      if (!line) return false;
      auto value = json::parse(*line);
      if (!value || !value->is_object()) continue;
      if (const json::Value* event = value->find("event")) {
        const std::string& name = event->as_string();
        if (name == "terminal-exit") ++exits;
        // A payload that does not decode adds a visible marker to the output instead of ending the
        // read.
        if (name == "terminal-output")
          output += base64_decode(value->find("payload")->as_string()).value_or("<not base64>");
      } else if (const json::Value* id = value->find("id")) {
        // The key is the id as JSON text, so the number 1 is filed under "1". A second answer with
        // the same id would replace the first.
        answers[json::to_string(*id)] = *line;
      }
    }
    return true;
  }
};

TEST(TerminalInvoke, AShellSessionThroughTheTool) {
  auto dir = platform::TempDir::create();
  ASSERT_TRUE(dir);
  const fs::path app = dir->path() / "app";
  ASSERT_TRUE(platform::create_private_directory(app));
  fs::copy_file(TARVIK_INVOKE_PATH, app / "tarvik-invoke");
  // The stub drops the arguments it is started with. Passed on, they would make the shell look for
  // a script file instead of reading the terminal.
  ASSERT_TRUE(platform::write_file(app / "tarvik", "#!/bin/sh\nexec /bin/sh\n"));
  ASSERT_EQ(::chmod((app / "tarvik").c_str(), 0755), 0);

  test_support::InvokeEnv env = test_support::home_env(dir->path(), "http://127.0.0.1:9");
  env.insert(env.end(), {{"PATH", "/usr/bin:/bin"}, {"PS1", ""}});
  test_support::LineSession tool(test_support::invoke_process(
      (app / "tarvik-invoke").string(), {"--distribution", "local-dev", "--wait-ready"}, dir->path(), env));
  ASSERT_TRUE(tool.started());
  Session session;
  const auto send = [&](std::string_view request) { ASSERT_TRUE(tool.send(std::string(request) + "\n")); };
  const auto answered = [&](std::string_view id) { return session.answers.contains(std::string(id)); };

  send(R"({"id":1,"cmd":"spawn_terminal","args":{}})");
  ASSERT_TRUE(session.read_until(tool, [&] { return answered("1"); }));
  EXPECT_EQ(session.answers["1"], R"({"id":1,"ok":null})");

  send(R"({"id":2,"cmd":"write_terminal","args":{"data":"stty size; echo \"$ORRIX_BOT_WORKSPACE\"; exit\n"}})");
  // The answer and the exit event are waited for together, as either may come first. The output is
  // compared only after the exit, when the shell has printed everything.
  ASSERT_TRUE(session.read_until(tool, [&] { return answered("2") && session.exits == 1; })) << session.output;
  EXPECT_EQ(session.answers["2"], R"({"id":2,"ok":null})");
  // stty prints rows before columns, and the terminal turns each newline into "\r\n". The echo of
  // the typed line shows the variable's name, not its value, so this text can only come from the
  // commands having run.
  EXPECT_THAT(session.output, ::testing::HasSubstr("\r\n36 120\r\n" + (dir->path() / "home" / "output").string() + "\r\n"));

  // One at a time: calls in flight run side by side.
  send(R"({"id":3,"cmd":"spawn_terminal","args":{}})");
  ASSERT_TRUE(session.read_until(tool, [&] { return answered("3"); }));
  send(R"({"id":4,"cmd":"kill_terminal","args":{}})");
  ASSERT_TRUE(session.read_until(tool, [&] { return answered("4"); }));
  send(R"({"id":5,"cmd":"write_terminal","args":{"data":"x"}})");
  ASSERT_TRUE(session.read_until(tool, [&] { return answered("5"); }));
  // The first shell has already exited here, yet its terminal still holds the slot: the spawn is
  // refused until the kill frees it, after which a write finds no terminal.
  EXPECT_EQ(session.answers["3"], R"({"id":3,"err":"Terminal already running"})");
  EXPECT_EQ(session.answers["4"], R"({"id":4,"ok":null})");
  EXPECT_EQ(session.answers["5"], R"({"id":5,"err":"No terminal running"})");

  tool.end_input();
  auto status = tool.child().wait({.timeout = 20s});
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status->code, 0);
}

}  // namespace
}  // namespace tarvik::desktop
