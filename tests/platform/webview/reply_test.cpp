#include "platform/webview/reply.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tarvik::webview {
namespace {

struct Settlement {
  bool resolved;
  std::string text;
};

class RecordingSink final : public Reply::Sink {
 public:
  explicit RecordingSink(std::vector<Settlement>& out) : out_(out) {}
  void settle(bool resolved, std::string json_text) override { out_.push_back({resolved, std::move(json_text)}); }

 private:
  std::vector<Settlement>& out_;
};

TEST(Reply, SettlesOnceAndIgnoresLaterAnswers) {
  std::vector<Settlement> seen;
  {
    Reply reply(std::make_unique<RecordingSink>(seen));
    EXPECT_FALSE(reply.settled());
    reply.resolve(R"({"b":1,"a":2})");
    EXPECT_TRUE(reply.settled());
    reply.reject_message("too late");
  }
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].resolved);
  EXPECT_EQ(seen[0].text, R"({"b":1,"a":2})");
}

TEST(Reply, RejectMessageWritesAJsonString) {
  std::vector<Settlement> seen;
  Reply(std::make_unique<RecordingSink>(seen)).reject_message("say \"no\"\n");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].resolved);
  EXPECT_EQ(seen[0].text, R"("say \"no\"\n")");
}

TEST(Reply, DroppedUnsettledRejectsWithTheFixedText) {
  std::vector<Settlement> dropped, replaced;
  { Reply reply(std::make_unique<RecordingSink>(dropped)); }
  {
    Reply reply(std::make_unique<RecordingSink>(replaced));
    reply = Reply();  // assigning over an unsettled reply drops it
    EXPECT_EQ(replaced.size(), 1u);
  }
  for (const auto* seen : {&dropped, &replaced}) {
    ASSERT_EQ(seen->size(), 1u);
    EXPECT_FALSE((*seen)[0].resolved);
    EXPECT_EQ((*seen)[0].text, "\"" + std::string(dropped_reply_text) + "\"");
  }
}

TEST(Reply, MovedFromReplyNoLongerOwnsTheAnswer) {
  std::vector<Settlement> seen;
  Reply first(std::make_unique<RecordingSink>(seen));
  Reply second(std::move(first));
  std::thread([r = std::move(second)]() mutable { r.resolve("7"); }).join();
  first.reject("1");  // NOLINT(bugprone-use-after-move): a moved-from reply is settled
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].text, "7");
}

}  // namespace
}  // namespace tarvik::webview
