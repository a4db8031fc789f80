// What is particular to the turn and action commands: the sentences of a
// turn that got no reply, the timing log, and the long action time-outs.

#include "desktop/chat/commands/turn_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <tuple>

#include "chat_fixture.h"
#include "desktop/core/control_plane/call.h"
#include "desktop/chat/commands/timing.h"
#include "platform/log.h"
#include "support/scoped_env.h"

namespace tarvik::desktop::chat::test {
namespace {

using test_support::reply_json;
using test_support::reply_text;

class TurnCommands : public ChatFixture {
 protected:
  // Warnings pass for every target, and info just for the timing target. Without the second part
  // the timing lines would be filtered out and the tests below would find none.
  TurnCommands() { platform::log::set_filter(platform::log::Filter::parse("warn,tarvik_brenvic::chat_timing=info")); }

  // Matches target and message together, so other lines from the same log do not count.
  std::vector<std::string> timing_lines() const {
    std::vector<std::string> found;
    for (const auto& line : logs_.lines())
      if (line.find("tarvik_brenvic::chat_timing: chat command timing") != std::string::npos) found.push_back(line);
    return found;
  }

  test_support::ScopedEnv env_;
};

TEST_F(TurnCommands, ATurnThatTimesOutMayStillBeProcessing) {
  // The reply is held back for 5 s against a time-out of 100 ms, so the request has reached the
  // peer but no answer comes in time.
  peer_.on("POST", "/v2/chat/sessions/s1/turns", reply_json(200, R"({"turn_id":"t1"})").after(5s));
  // The call is built by hand and not through the command, because this allows the short time-out
  // to be set.
  auto call = prepare_control_plane_call(state_, {.method = platform::HttpMethod::post,
                                                  .path = control_plane_path("/v2/chat/sessions/s1/turns"),
                                                  .timeout = std::chrono::milliseconds(100)});
  ASSERT_TRUE(call);
  auto reply = open_control_plane_call(*call, platform::CancellationToken());
  ASSERT_FALSE(reply);
  // The user gets a fixed sentence, while the log line checked below keeps the cause, the url and
  // the session id.
  EXPECT_EQ(turn_send_failure(reply.error(), "s1").message, turn_timeout_text);
  EXPECT_TRUE(logged("failed to send chat turn to control-plane error=\"error sending request for url (" +
                     peer_.url("/v2/chat/sessions/s1/turns") + ")"));
  EXPECT_TRUE(logged("session_id=s1"));
}

// A blank id would name the session's collection, or leave "//": refused
// before anything is sent, the stream's too.
TEST_F(TurnCommands, BlankIdsAreRefusedBeforeAnyRequest) {
  // Blank means empty or white space alone: `" "` is refused, and so is `"\t"`, which the JSON
  // parser turns into a tab. Each case leaves a single id blank, so the message must name that
  // key.
  const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
      {"chat_create_turn", R"({"sessionId":"","request":{"input_text":"hi"}})", "sessionId"},
      {"chat_steer_turn", R"({"sessionId":" ","turnId":"t1","inputText":"x"})", "sessionId"},
      {"chat_steer_turn", R"({"sessionId":"s1","turnId":"","inputText":"x"})", "turnId"},
      {"chat_interrupt_turn", R"({"sessionId":"","turnId":"t1"})", "sessionId"},
      {"chat_interrupt_turn", R"({"sessionId":"s1","turnId":"\t"})", "turnId"},
      {"chat_subscribe_session", R"({"sessionId":""})", "sessionId"},
  };
  for (const auto& [command, arguments, key] : cases) {
    const CommandReply reply = call(command, arguments);
    EXPECT_FALSE(reply.ok) << arguments;
    EXPECT_EQ(reply.json, "\"" + std::string(key) + " must not be empty\"") << arguments;
  }
  EXPECT_TRUE(peer_.requests().empty());
}

// A failed and a successful command are run in turn, as both must leave exactly one line, in that
// order.
TEST_F(TurnCommands, TimingIsLoggedForEveryReplyWhenSwitchedOn) {
  env_.set("TARVIK_CHAT_TIMING_LOGS", "true");
  peer_.on("POST", "/v2/chat/sessions/s1/turns", reply_text(500, "boom"));
  EXPECT_EQ(call("chat_create_turn", R"({"sessionId":"s1","request":{"input_text":"hi"}})").json,
            R"("control-plane create chat turn failed (500 Internal Server Error): boom")");
  peer_.on("POST", "/v2/chat/sessions", reply_json(201, R"({"id":"s2","title":"","created_at":"c","updated_at":"u",)"
                                                        R"("channel_id":"c","channel_kind":"slack",)"
                                                        R"("channel_label":"l","session_scope":"dm"})"));
  EXPECT_TRUE(call("chat_create_session").ok);

  const auto lines = timing_lines();
  ASSERT_EQ(lines.size(), 2u);
  const std::regex turn(
      R"(INFO tarvik_brenvic::chat_timing: chat command timing command=chat_create_turn session_id=s1 status=500 )"
      R"(auth_ms=\d+ send_ms=\d+ parse_ms=\d+ total_ms=\d+ success=false)");
  // Creating a session has no `session_id` field, unlike the turn above. The durations vary from
  // run to run, so the pattern asks just for digits.
  const std::regex session(
      R"(INFO tarvik_brenvic::chat_timing: chat command timing command=chat_create_session status=201 )"
      R"(auth_ms=\d+ send_ms=\d+ parse_ms=\d+ total_ms=\d+ success=true)");
  // A search and not a full match, so text around the pattern, such as a time stamp, does not
  // matter.
  EXPECT_TRUE(std::regex_search(lines[0], turn)) << lines[0];
  EXPECT_TRUE(std::regex_search(lines[1], session)) << lines[1];
}

TEST_F(TurnCommands, TimingStaysOffUnlessTheSettingIsExact) {
  peer_.on("POST", "/v2/chat/sessions/s1/turns", reply_json(200, R"({"turn_id":"t1"})"));
  // The setting is compared without trimming or folding case: `TRUE` and `true` switch the log on
  // below, but `True` does not, and `" 1"` fails because of its blank.
  for (const char* value : {"True", "yes", " 1", "on", ""}) {
    env_.set("TARVIK_CHAT_TIMING_LOGS", value);
    EXPECT_FALSE(chat_command_timing_logs_enabled()) << value;
    EXPECT_TRUE(call("chat_create_turn", R"({"sessionId":"s1","request":{"input_text":"hi"}})").ok);
  }
  // This loop reads the setting but runs no command. That matters for the last check, which
  // expects no timing line from the whole test.
  for (const char* value : {"1", "true", "TRUE"}) {
    env_.set("TARVIK_CHAT_TIMING_LOGS", value);
    EXPECT_TRUE(chat_command_timing_logs_enabled()) << value;
  }
  EXPECT_TRUE(timing_lines().empty());
}

TEST(ActionTimeout, OnlyTheLongActionsByExactNameWaitLonger) {
  // A changed capital, a shortened name, a trailing blank and an empty name all fall back to 60
  // seconds, so neither prefixes nor trimmed names are accepted.
  const std::pair<const char*, int> cases[] = {
      {"publish_google_slides_source", 900}, {"publish_google_slides_new", 900}, {"approve_external_actions", 330},
      {"Approve_external_actions", 60},      {"approve_external", 60},           {"publish_google_slides_new ", 60},
      {"", 60},
  };
  for (const auto& [action, seconds] : cases) EXPECT_EQ(action_timeout(action).count(), seconds) << action;
}

}  // namespace
}  // namespace tarvik::desktop::chat::test
