// tarvik-invoke under a small limit of open files, with hundreds of
// control-plane calls in flight at once: the start-up raises the soft limit
// to the hard one, so they all succeed; with a small hard limit too they
// wait for one of the fewer connections the limit allows, and when the
// table is full all the same every call the system refuses says why. With
// the table full, commands that start children, listeners, terminals or
// desktop applications fail naming the cause, and the process goes on.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "json/json.h"
#include "platform/descriptors.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/command_support.h"
#include "support/descriptor_table.h"
#include "support/desktop_handler.h"
#include "support/http_peer.h"
#include "support/line_reader.h"

namespace tarvik::desktop {
namespace {

using namespace std::chrono_literals;
using test_support::HttpPeer;

// Each holds its connection at the peer until released: far more
// descriptors at once than a limit of 64 allows.
constexpr int calls = 200;

struct Answers {
  int ok = 0;
  std::vector<std::string> failures;  // the rejections' texts
};

// Run by python3 before tarvik-invoke: takes every descriptor the limit
// allows but the number given, keeps them open across the exec, and runs
// the rest of its arguments.
constexpr const char* fill_table = R"(import os, sys
held = []
try:
    while True:
        held.append(os.open("/dev/null", os.O_RDONLY))
except OSError:
    pass
left_free = int(sys.argv[1])
for fd in held[len(held) - left_free:] if left_free else []:
    os.close(fd)
for fd in held[:len(held) - left_free]:
    os.set_inheritable(fd, True)
os.execv(sys.argv[2], sys.argv[2:])
)";

// Descriptors left free for tarvik-invoke's start-up in a full table: its
// signal pipe and the line mode's event descriptor (the libraries it loads
// take one at a time).
constexpr int start_up_descriptors = 3;

// tarvik-invoke in line mode (waiting for the control plane) under
// `prlimit --nofile={limits}`; with `left_free`, its table filled beforehand
// all but that many.
platform::Command invoke_under(const std::string& limits, std::optional<int> left_free,
                               const std::filesystem::path& directory, const test_support::InvokeEnv& env,
                               const std::string& program = TARVIK_INVOKE_PATH) {
  std::vector<std::string> args{"--nofile=" + limits};
  if (left_free) args.insert(args.end(), {"python3", "-c", fill_table, std::to_string(*left_free)});
  args.insert(args.end(), {program, "--distribution", "local-dev", "--wait-ready"});
  return test_support::invoke_process("prlimit", args, directory, env);
}

class OpenFiles : public ::testing::Test {
 protected:
  OpenFiles() {
    peer_.on("GET", "/v1/runtime/identity", [this](const test_support::PeerRequest&) {
      const int now = ++held_;
      int peak = most_held_.load();
      while (now > peak && !most_held_.compare_exchange_weak(peak, now)) {
      }
      release_.wait_for(60s);
      --held_;
      return test_support::reply_json(200, R"({"runtime_id":"rt-7","labels":{},"version":1})");
    });
  }

  // Sends every call at once and releases the held replies once
  // `release_after` calls are either held at the peer or answered.
  Answers run_under(const std::string& limits, std::optional<int> left_free = std::nullopt,
                    int release_after = calls) {
    auto home = platform::TempDir::create();
    EXPECT_TRUE(home);
    if (!home) return {};
    test_support::InvokeEnv env = test_support::home_env(home->path(), peer_.url(""));
    env.emplace_back("PATH", "/usr/bin:/bin");
    test_support::LineSession tool(invoke_under(limits, left_free, home->path(), env));
    if (!tool.started()) return {};
    std::string lines;
    for (int id = 0; id < calls; ++id) lines += fmt::format(R"({{"id":{},"cmd":"runtime_identity"}})" "\n", id);
    EXPECT_TRUE(tool.send(lines));
    tool.end_input();
    Answers answers;
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (answers.ok + static_cast<int>(answers.failures.size()) < calls &&
           std::chrono::steady_clock::now() < deadline) {
      if (!release_.is_cancelled() &&
          static_cast<int>(answers.failures.size() + peer_.requests().size()) + answers.ok >= release_after)
        release_.cancel();
      const auto line = tool.next_line(50ms);
      if (!line) continue;
      auto answer = json::parse(*line);
      if (!answer || !answer->find("id")) continue;  // an event
      if (answer->find("ok"))
        ++answers.ok;
      else if (const json::Value* err = answer->find("err"); err && err->is_string())
        answers.failures.push_back(err->as_string());
    }
    release_.cancel();
    auto status = tool.child().wait({.timeout = 30s});
    EXPECT_TRUE(status && status->code == 0);
    return answers;
  }

  platform::CancellationToken release_;  // outlives the peer, whose handlers wait on it
  std::atomic<int> held_{0};
  std::atomic<int> most_held_{0};
  HttpPeer peer_;
};

TEST_F(OpenFiles, ASmallSoftLimitIsRaisedToTheHardOne) {
  const Answers answers = run_under("64:4096");
  EXPECT_EQ(answers.ok, calls);
  EXPECT_THAT(answers.failures, testing::IsEmpty());
  EXPECT_EQ(peer_.requests().size(), static_cast<std::size_t>(calls));
}

// At a hard limit of 64 a quarter of what the reserve for GLib leaves goes
// out at once; the rest wait for a connection instead of failing.
TEST_F(OpenFiles, AtASmallHardLimitCallsWaitForOneOfFewerConnections) {
  const int bound = (64 - platform::spare_descriptors_kept) / 4;
  const Answers answers = run_under("64:64", std::nullopt, bound);
  EXPECT_EQ(answers.ok, calls);
  EXPECT_THAT(answers.failures, testing::IsEmpty());
  EXPECT_EQ(most_held_, bound);
}

TEST_F(OpenFiles, CallsTheSystemRefusesNameTheCause) {
  if (!test_support::descriptor_table_can_be_filled) GTEST_SKIP() << test_support::unfillable_table_text;
  const Answers answers = run_under("64:64", start_up_descriptors);
  EXPECT_EQ(answers.ok + static_cast<int>(answers.failures.size()), calls);
  ASSERT_THAT(answers.failures, testing::Not(testing::IsEmpty()));
  for (const std::string& failure : answers.failures)
    EXPECT_THAT(failure, testing::EndsWith(": too many open files")) << failure;
  EXPECT_THAT(answers.failures[0],
              testing::StartsWith("failed to contact control-plane: error sending request for url (" +
                                  peer_.url("/v1/runtime/identity") + ")"));
}

// Every command that hands work to GLib (the desktop's openers), starts a
// child, a terminal or a listener, run with the descriptor table full:
// each fails naming the cause, and the process answers the next call and
// ends as usual. The desktop handler stands in for the user's applications.
TEST(OutOfDescriptors, CommandsNeedingDescriptorsFailNamingTheCauseAndTheProcessGoesOn) {
  if (!test_support::descriptor_table_can_be_filled) GTEST_SKIP() << test_support::unfillable_table_text;
  namespace fs = std::filesystem;
  auto directory = platform::TempDir::create();
  ASSERT_TRUE(directory);
  const fs::path app = directory->path() / "app";
  ASSERT_TRUE(platform::create_private_directory(app));
  fs::copy_file(TARVIK_INVOKE_PATH, app / "tarvik-invoke");
  ASSERT_TRUE(platform::write_file(app / "tarvik", "#!/bin/sh\nexec /bin/sh\n", 0755));  // the terminal's program
  const test_support::DesktopHandler handler(directory->path() / "desktop");
  test_support::InvokeEnv env = test_support::home_env(directory->path(), "http://127.0.0.1:9");
  env.emplace_back("PATH", "/usr/bin:/bin");
  for (const auto& variable : handler.env()) env.push_back(variable);
  const fs::path output = directory->path() / "home" / "output";
  fs::create_directories(output);
  ASSERT_TRUE(platform::write_file(output / "report.html", "<p>report</p>"));
  ASSERT_TRUE(platform::write_file(output / "report.csv", "a,b\n"));

  const std::map<std::string, std::string> calls = {
      {"mail", R"({"cmd":"open_mailto_url","args":{"url":"mailto:a@b.c"}})"},
      {"export-url", R"({"cmd":"open_document_export_target","args":{"target":"https://example.com/r"}})"},
      {"export-html", R"({"cmd":"open_document_export_target","args":{"target":"report.html"}})"},
      {"export-reveal", R"({"cmd":"open_document_export_target","args":{"target":"report.csv"}})"},
      {"terminal", R"({"cmd":"spawn_terminal","args":{}})"},
      {"sign-in-listener", R"({"cmd":"auth_sign_in_with_google","args":{}})"},
      {"vault", R"({"cmd":"secrets_set_entry","args":{"key":"K","value":"v"}})"},
  };
  std::string lines;
  for (const auto& [id, call] : calls) lines += R"({"id":")" + id + "\"," + call.substr(1) + "\n";
  lines += R"({"id":"after","cmd":"open_mailto_url","args":{"url":"http://example.com/"}})" "\n";
  const platform::Output ran = [&] {
    platform::RunOptions options;
    options.input = lines;
    options.limits.timeout = 60s;
    auto run = invoke_under("64:64", start_up_descriptors, directory->path(), env, (app / "tarvik-invoke").string())
                   .run(options);
    EXPECT_TRUE(run) << run.error().message;
    return run ? std::move(*run) : platform::Output{};
  }();
  EXPECT_EQ(ran.status.code, 0) << ran.err.bytes;
  std::map<std::string, std::string> answers;
  std::istringstream out(ran.out.bytes);
  for (std::string line; std::getline(out, line);) {
    auto answer = json::parse(line);
    if (!answer || !answer->find("id")) continue;
    const json::Value* err = answer->find("err");
    answers[answer->find("id")->as_string()] = err && err->is_string() ? err->as_string() : line;
  }
  for (const auto& [id, call] : calls)
    EXPECT_THAT(ascii_lowercase(answers[id]), testing::HasSubstr("too many open files")) << id << ": " << answers[id];
  EXPECT_EQ(answers["after"], "Unsupported mail URL scheme 'http'");
  EXPECT_EQ(handler.opened(), "") << "nothing was opened";
}

}  // namespace
}  // namespace tarvik::desktop
