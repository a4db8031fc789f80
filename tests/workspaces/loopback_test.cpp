// The sign-in's loopback listener, with the browser played by raw sockets.

#include "workspaces/loopback.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/loopback_client.h"

namespace tarvik::workspaces {
namespace {

using namespace std::chrono_literals;

// A browser's visit: the parts with a pause between them, then the answer.
std::string visit(std::uint16_t port, const std::vector<std::string>& parts, std::chrono::milliseconds pause = 0ms) {
  return test_support::loopback_exchange(port, parts, pause);
}

std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

TEST(LoopbackSignIn, TheRequestTargetOfAGetLine) {
  const struct {
    std::string bytes;
    std::optional<std::string> target;
  } cases[] = {
      {"GET /callback?code=1 HTTP/1.1\r\nHost: x\r\n", "/callback?code=1"},
      {"GET /x\r\n", "/x"},
      {"GET  /x HTTP/1.1\r\n", ""},
      {"GET /callback HTTP/1.1", std::nullopt},
      {"get /x HTTP/1.1\r\n", std::nullopt},
      {"POST /callback HTTP/1.1\r\n", std::nullopt},
      {"GET\r\n", std::nullopt},
      {"GET /\xFF HTTP/1.1\r\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(request_target(c.bytes), c.target) << c.bytes;
}

TEST(LoopbackSignIn, StrayAndBrokenConnectionsDoNotEndTheWait) {
  auto loopback = Loopback::bind();
  ASSERT_TRUE(loopback) << loopback.error().message;
  EXPECT_EQ(loopback->redirect_uri(), "http://127.0.0.1:" + std::to_string(loopback->port()) + "/callback");
  const std::uint16_t port = loopback->port();
  std::vector<std::string> answers;
  std::thread browser([&] {
    answers.push_back(visit(port, {"GET /favicon.ico HTTP/1.1\r\n\r\n"}));
    answers.push_back(visit(port, {std::string(8193, 'a')}));
    answers.push_back(visit(port, {"GET /callb", "ack?state=s&co", "de=c1 HTTP/1.1\r\n\r\n"}, 50ms));
  });
  auto code = loopback->wait("s", platform::Deadline::after(10s), {});
  browser.join();
  ASSERT_TRUE(code) << code.error().message;
  EXPECT_EQ(*code, "c1");
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(status_line(answers[0]), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(answers[1], "") << "8,193 bytes without a line: dropped unanswered";
  EXPECT_EQ(status_line(answers[2]), "HTTP/1.1 200 OK") << "a request line in pieces is put together";
  EXPECT_EQ(visit(port, {"GET /callback HTTP/1.1\r\n\r\n"}), "<refused>");
}

TEST(LoopbackSignIn, AnIdleConnectionIsDroppedAfterItsSecond) {
  auto loopback = Loopback::bind();
  ASSERT_TRUE(loopback);
  const std::uint16_t port = loopback->port();
  auto idle = std::async(std::launch::async, [&] {
    const auto start = std::chrono::steady_clock::now();
    std::string answer = visit(port, {});
    return std::make_pair(answer, std::chrono::steady_clock::now() - start);
  });
  std::this_thread::sleep_for(100ms);
  auto callback = std::async(std::launch::async, [&] { return visit(port, {"GET /callback?code=x&state=s HTTP/1.1\r\n\r\n"}); });
  auto code = loopback->wait("s", platform::Deadline::after(10s), {});
  ASSERT_TRUE(code);
  auto [idle_answer, idle_time] = idle.get();
  EXPECT_EQ(idle_answer, "");
  EXPECT_GE(idle_time, 900ms);
  EXPECT_LT(idle_time, 3s);
  EXPECT_EQ(status_line(callback.get()), "HTTP/1.1 200 OK");
}

TEST(LoopbackSignIn, TheDeadlineAndTheTokenEndTheWait) {
  auto late = Loopback::bind();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->wait("s", platform::Deadline::after(100ms), {}).error().message, "sign-in was not completed in time");
  auto cancelled = Loopback::bind();
  ASSERT_TRUE(cancelled);
  platform::CancellationToken cancel;
  std::thread stop([&] {
    std::this_thread::sleep_for(50ms);
    cancel.cancel();
  });
  EXPECT_EQ(cancelled->wait("s", platform::Deadline::after(10s), cancel).error().message, "sign-in was cancelled");
  stop.join();
  EXPECT_EQ(visit(cancelled->port(), {"GET / HTTP/1.1\r\n\r\n"}), "<refused>") << "the port is released";
}

}  // namespace
}  // namespace tarvik::workspaces
