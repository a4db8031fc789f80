// tarvik-invoke under a small limit of open files, with hundreds of
// control-plane calls in flight at once: the start-up raises the soft limit
// to the hard one, so they all succeed; with a small hard limit too, every
// call the system refuses says why.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "json/json.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/command_support.h"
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

class OpenFiles : public ::testing::Test {
 protected:
  OpenFiles() {
    peer_.on("GET", "/v1/runtime/identity", [this](const test_support::PeerRequest&) {
      release_.wait_for(60s);
      return test_support::reply_json(200, R"({"runtime_id":"rt-7","labels":{},"version":1})");
    });
  }

  // Runs tarvik-invoke in line mode under `prlimit --nofile={limits}`, sends
  // every call at once, and releases the held replies once each call is
  // either held at the peer or already answered.
  Answers run_under(const std::string& limits) {
    auto home = platform::TempDir::create();
    EXPECT_TRUE(home);
    if (!home) return {};
    test_support::InvokeEnv env = test_support::home_env(home->path(), peer_.url(""));
    env.emplace_back("PATH", "/usr/bin:/bin");
    test_support::LineSession tool(test_support::invoke_process(
        "prlimit", {"--nofile=" + limits, TARVIK_INVOKE_PATH, "--distribution", "local-dev", "--wait-ready"},
        home->path(), env));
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
          static_cast<int>(answers.failures.size() + peer_.requests().size()) + answers.ok >= calls)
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
  HttpPeer peer_;
};

TEST_F(OpenFiles, ASmallSoftLimitIsRaisedToTheHardOne) {
  const Answers answers = run_under("64:4096");
  EXPECT_EQ(answers.ok, calls);
  EXPECT_THAT(answers.failures, testing::IsEmpty());
  EXPECT_EQ(peer_.requests().size(), static_cast<std::size_t>(calls));
}

TEST_F(OpenFiles, CallsTheSystemRefusesNameTheCause) {
  const Answers answers = run_under("64:64");
  EXPECT_EQ(answers.ok + static_cast<int>(answers.failures.size()), calls);
  ASSERT_THAT(answers.failures, testing::Not(testing::IsEmpty()));
  for (const std::string& failure : answers.failures)
    EXPECT_THAT(failure, testing::EndsWith(": too many open files")) << failure;
  EXPECT_THAT(answers.failures[0],
              testing::StartsWith("failed to contact control-plane: error sending request for url (" +
                                  peer_.url("/v1/runtime/identity") + ")"));
}

}  // namespace
}  // namespace tarvik::desktop
