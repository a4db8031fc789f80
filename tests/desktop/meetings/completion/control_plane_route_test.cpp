// The employee route against the local peer as control plane: what is sent
// (path, body bytes, bearer), how replies become responses and failures
// become texts, the context rules, and a call that must end before the state
// goes.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "desktop/meetings/completion/completion_clients.h"
#include "desktop/meetings/completion/completion_fixture.h"
#include "base/encoding.h"
#include "base/time.h"
#include "platform/cancellation.h"
#include "support/http_peer.h"
#include "support/scoped_env.h"

namespace tarvik::desktop::meetings::completion {
namespace {

using namespace std::chrono_literals;
using llm::LlmMessageRole;
using test_support::HttpPeer;
using test_support::reply_json;
using test_support::reply_text;
using testing::completion_request;
using testing::message;

constexpr const char* notes_reply = R"({"content":"{\"summary\":\"Discount asked.\"}","model":"cp-model-7"})";

class ControlPlaneRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(app_.state().set_control_plane_base_url(peer_.url("/")));
    ASSERT_TRUE(app_.state().set_auth_access_token("desk-token", "test"));
  }

  Result<llm::LlmChatResponse> notes(llm::LlmChatRequest request) {
    return client_.complete_meeting_notes(std::move(request), cancel_);
  }

  HttpPeer peer_;
  testing::TestApplication app_{DesktopDistribution::employee};
  ControlPlaneMeetingCompletionClient client_{app_.handle()};
  platform::CancellationToken cancel_;
};

TEST_F(ControlPlaneRoute, NotesSendOnlyTheContextAndTheAttempt) {
  peer_.on("POST", "/v2/meetings/notes", reply_json(200, notes_reply));
  const std::string prompt = "  Transcript:\n[00:01] \"We need a discount.\"\n\nEnd.  ";
  auto response = notes(completion_request("z-ai/glm-5.3-flash", prompt));
  ASSERT_TRUE(response) << response.error().message;

  const auto requests = peer_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v2/meetings/notes");
  EXPECT_EQ(requests[0].body, json::to_string(MeetingNotesCompletionRequest{prompt}));
  EXPECT_EQ(requests[0].body,
            R"({"context":"  Transcript:\n[00:01] \"We need a discount.\"\n\nEnd.  ","attempt":"primary"})");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer desk-token");

  EXPECT_EQ(response->id, "meeting-control-plane-completion");
  EXPECT_EQ(response->model, "cp-model-7");
  EXPECT_FALSE(response->usage);
  ASSERT_EQ(response->choices.size(), 1u);
  const llm::LlmChatChoice& choice = response->choices[0];
  EXPECT_EQ(choice.index, 0u);
  EXPECT_FALSE(choice.finish_reason);
  llm::LlmChatMessage expected = message(LlmMessageRole::assistant, R"({"summary":"Discount asked."})");
  EXPECT_EQ(choice.message, expected);
}

TEST_F(ControlPlaneRoute, TheFallbackModelIsTheFallbackAttempt) {
  peer_.on("POST", "/v2/meetings/notes", reply_json(200, notes_reply));
  ASSERT_TRUE(notes(completion_request("deepseek/deepseek-v4-flash", "p")));
  ASSERT_TRUE(notes(completion_request("Deepseek/deepseek-v4-flash", "p")));
  const auto requests = peer_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, R"({"context":"p","attempt":"fallback"})");
  EXPECT_EQ(requests[1].body, R"({"context":"p","attempt":"primary"})");
}

TEST_F(ControlPlaneRoute, RollingSummariesSendTheContextAlone) {
  peer_.on("POST", "/v2/meetings/rolling-summary", reply_json(200, R"(["{\"briefing\":[]}","rs-model"])"));
  auto response = client_.complete_rolling_summary(completion_request("z-ai/glm-5.3-flash", "so far"), cancel_);
  ASSERT_TRUE(response) << response.error().message;
  const auto requests = peer_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v2/meetings/rolling-summary");
  EXPECT_EQ(requests[0].body, R"({"context":"so far"})");
  EXPECT_EQ(response->model, "rs-model");
  EXPECT_EQ(response->choices.at(0).message.content, R"({"briefing":[]})");
}

TEST_F(ControlPlaneRoute, RepliesInEitherKeyOrderWithFurtherKeys) {
  peer_.on("POST", "/v2/meetings/notes", reply_json(201, R"({"model":"m2","extra":[1],"content":"text"})"));
  auto response = notes(completion_request("z-ai/glm-5.3-flash", "p"));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->model, "m2");
  EXPECT_EQ(response->choices.at(0).message.content, "text");
}

TEST_F(ControlPlaneRoute, FailureRepliesBecomeTexts) {
  struct Case {
    test_support::Reply reply;
    std::string text;
  };
  const std::string prefix = "control-plane meeting completion ";
  const Case cases[] = {
      {reply_json(503, R"({"detail":"x","error":"model pool exhausted"})"),
       "failed (503 Service Unavailable): model pool exhausted"},
      {reply_json(502, R"({"error":{"message":"nested"}})"),
       R"(failed (502 Bad Gateway): {"error":{"message":"nested"}})"},
      {reply_json(500, R"(["error"])"), R"(failed (500 Internal Server Error): ["error"])"},
      {reply_text(429, "slow down\n"), "failed (429 Too Many Requests): slow down\n"},
      {reply_text(599, ""), "failed (599 <unknown status code>): "},
      {reply_text(500, "half an err").broken_off(),
       "failed (500 Internal Server Error): control plane returned an unreadable error"},
      {reply_json(200, R"({"content":"text"})"), "returned invalid JSON: error decoding response body"},
      {reply_json(200, R"({"content":"text","model":"m"} and more)"),
       "returned invalid JSON: error decoding response body"},
      {reply_json(200, R"(["text"])"), "returned invalid JSON: error decoding response body"},
  };
  for (const Case& c : cases) {
    peer_.on("POST", "/v2/meetings/notes", c.reply);
    auto response = notes(completion_request("z-ai/glm-5.3-flash", "p"));
    ASSERT_FALSE(response) << c.text;
    EXPECT_EQ(response.error().message, prefix + c.text);
  }
}

TEST_F(ControlPlaneRoute, ATimeOutIsASendFailureWithoutTheWordsOfATimeOut) {
  ControlPlaneMeetingCompletionClient hurried(app_.handle(), {.notes = 200ms, .rolling_summary = 200ms});
  peer_.on("POST", "/v2/meetings/notes", reply_json(200, notes_reply).after(3s));
  peer_.on("POST", "/v2/meetings/rolling-summary", reply_json(200, notes_reply).after(3s));
  const std::string expected_notes =
      "control-plane meeting completion request failed: error sending request for url (" +
      peer_.url("/v2/meetings/notes") + ")";
  const auto started = std::chrono::steady_clock::now();
  auto notes = hurried.complete_meeting_notes(completion_request("m", "p"), cancel_);
  auto summary = hurried.complete_rolling_summary(completion_request("m", "p"), cancel_);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  ASSERT_FALSE(notes);
  ASSERT_FALSE(summary);
  EXPECT_EQ(notes.error().message, expected_notes);
  EXPECT_EQ(summary.error().message,
            "control-plane meeting completion request failed: error sending request for url (" +
                peer_.url("/v2/meetings/rolling-summary") + ")");
  EXPECT_EQ(notes.error().message.find("timed out"), std::string::npos);
  EXPECT_EQ(notes.error().message.find("timeout"), std::string::npos);
}

TEST(ControlPlaneRouteBaseUrl, OneOrTwoTrailingSlashesGiveOnePathSlash) {
  HttpPeer peer;
  peer.on("POST", "/v2/meetings/notes", reply_json(200, notes_reply));
  for (const std::string& base : {peer.url(""), peer.url("/"), peer.url("//")}) {
    testing::TestApplication app(DesktopDistribution::employee);
    ASSERT_TRUE(app.state().set_control_plane_base_url(base));
    auto response =
        ControlPlaneMeetingCompletionClient(app.handle()).complete_meeting_notes(completion_request("m", "p"), {});
    ASSERT_TRUE(response) << base << ": " << response.error().message;
  }
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& request : requests) EXPECT_EQ(request.target, "/v2/meetings/notes");
}

TEST(ControlPlaneRouteBaseUrl, AClosedPortIsASendFailure) {
  std::string base;
  {
    const HttpPeer gone;
    base = gone.url("");
  }
  testing::TestApplication app(DesktopDistribution::employee);
  ASSERT_TRUE(app.state().set_control_plane_base_url(base + "/"));
  auto response =
      ControlPlaneMeetingCompletionClient(app.handle()).complete_rolling_summary(completion_request("m", "p"), {});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message,
            "control-plane meeting completion request failed: error sending request for url (" + base +
                "/v2/meetings/rolling-summary)");
}

TEST_F(ControlPlaneRoute, TheContextMustBeOneUserMessageWithText) {
  using llm::LlmChatMessage;
  struct Case {
    std::vector<LlmChatMessage> messages;
    std::string text;
  };
  const LlmChatMessage system = message(LlmMessageRole::system, "instructions");
  const Case cases[] = {
      {{system}, "meeting completion request is missing user context"},
      {{}, "meeting completion request is missing user context"},
      {{system, message(LlmMessageRole::user, " \n\t\u3000 ")}, "meeting completion request is missing user context"},
      {{system, message(LlmMessageRole::user, std::nullopt)}, "meeting completion request is missing user context"},
      {{message(LlmMessageRole::user, "first"), message(LlmMessageRole::user, "  ")},
       "meeting completion request must contain exactly one user context"},
      {{message(LlmMessageRole::user, "first"), message(LlmMessageRole::assistant, "a"),
        message(LlmMessageRole::user, "second")},
       "meeting completion request must contain exactly one user context"},
  };
  for (const Case& c : cases) {
    llm::LlmChatRequest request = completion_request("m", "unused");
    request.messages = c.messages;
    auto response = notes(request);
    ASSERT_FALSE(response) << c.text;
    EXPECT_EQ(response.error().message, c.text);
    auto summary = client_.complete_rolling_summary(request, cancel_);
    ASSERT_FALSE(summary) << c.text;
    EXPECT_EQ(summary.error().message, c.text);
  }
  EXPECT_TRUE(peer_.requests().empty()) << "nothing is sent without a context";
}

TEST(MeetingCompletionContext, IsTheOneUserContentAsItIs) {
  const std::vector<llm::LlmChatMessage> messages = {
      message(LlmMessageRole::user, std::nullopt), message(LlmMessageRole::system, "s"),
      message(LlmMessageRole::user, "  the prompt \n"), message(LlmMessageRole::assistant, "earlier answer"),
      message(LlmMessageRole::user, std::nullopt)};
  auto context = meeting_completion_context(messages);
  ASSERT_TRUE(context) << context.error().message;
  EXPECT_EQ(*context, "  the prompt \n");
}

TEST(ControlPlaneRouteUnconfigured, NeedsTheApplicationAndItsBaseUrl) {
  auto before = ControlPlaneMeetingCompletionClient(nullptr).complete_meeting_notes(completion_request("m", "p"), {});
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().message, "meeting completion control-plane client is not configured");

  testing::TestApplication app(DesktopDistribution::employee);
  auto starting =
      ControlPlaneMeetingCompletionClient(app.handle()).complete_meeting_notes(completion_request("m", "p"), {});
  ASSERT_FALSE(starting);
  EXPECT_EQ(starting.error().message, "Control plane is still starting up. Please wait...");
}

// A call in flight when the application exits ends with the exit token, so
// the close that precedes the state's end does not wait for the model.
TEST_F(ControlPlaneRoute, TheExitEndsACallInFlightAndTheCloseRefusesLaterOnes) {
  peer_.on("POST", "/v2/meetings/notes", reply_json(200, notes_reply).after(10s));
  auto in_flight = std::async(std::launch::async, [&] { return notes(completion_request("m", "p")); });
  ASSERT_TRUE(peer_.wait_for_requests(1, 5s));

  const auto started = std::chrono::steady_clock::now();
  app_.state().mark_exiting();
  app_.handle()->close();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  auto ended = in_flight.get();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().message, "control-plane meeting completion request failed: request cancelled");

  auto later = notes(completion_request("m", "p"));
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().message, "the application is shutting down");
  EXPECT_EQ(peer_.requests().size(), 1u);
}

// The same when the call is still renewing the session at the relay.
TEST(ControlPlaneRouteRefresh, TheExitEndsACallWhoseSessionIsBeingRenewed) {
  HttpPeer relay;
  relay.on("POST", "/tarvik/desktop/refresh", reply_json(500, "{}").after(60s));
  test_support::ScopedEnv relay_env("WORKFORCE_AUTH_BASE_URL", relay.url("/"));
  HttpPeer control_plane;
  // The relay's address comes from the environment in local-dev.
  testing::TestApplication app(DesktopDistribution::local_dev);
  ASSERT_TRUE(app.state().set_control_plane_base_url(control_plane.url("/")));
  // An access token that expires in 5 s of its 600 s: due for renewal.
  const auto expires_at = [](std::chrono::seconds from_now) { return unix_seconds(now_utc() + from_now); };
  const std::string payload = json::to_string(json::Value::object(
      {{"iat", json::Value(expires_at(-595s))}, {"exp", json::Value(expires_at(5s))}}));
  ASSERT_TRUE(app.state().store_auth_session({.access_token = base64url_encode(R"({"alg":"none"})") + "." +
                                                                base64url_encode(payload) + ".sig",
                                              .refresh_token = "refresh-1",
                                              .source = "email-code"}));
  auto in_flight =
      std::async(std::launch::async, [client = ControlPlaneMeetingCompletionClient(app.handle())]() mutable {
        return client.complete_meeting_notes(completion_request("m", "p"), {});
      });
  ASSERT_TRUE(relay.wait_for_requests(1, 5s));

  app.state().mark_exiting();
  auto closed = std::async(std::launch::async, [&] { app.handle()->close(); });
  ASSERT_EQ(closed.wait_for(10s), std::future_status::ready) << "not waiting out the relay's 20 s";
  ASSERT_EQ(in_flight.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(in_flight.get());
  EXPECT_TRUE(control_plane.requests().empty());
}

TEST_F(ControlPlaneRoute, TheCallersTokenEndsTheCall) {
  peer_.on("POST", "/v2/meetings/notes", reply_json(200, notes_reply).after(10s));
  auto in_flight = std::async(std::launch::async, [&] { return notes(completion_request("m", "p")); });
  ASSERT_TRUE(peer_.wait_for_requests(1, 5s));
  cancel_.cancel();
  ASSERT_EQ(in_flight.wait_for(2s), std::future_status::ready);
  auto ended = in_flight.get();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().message, "control-plane meeting completion request failed: request cancelled");
  EXPECT_FALSE(app_.state().is_exiting());
}

}  // namespace
}  // namespace tarvik::desktop::meetings::completion
