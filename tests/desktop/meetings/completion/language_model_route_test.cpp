// The local-dev route against the local peer as the language-model API: the
// request goes to /api/v1/chat/completions as built, a rejected
// response_format is dropped for exactly one retry (with its warning), every
// failure is its user-facing text; and the live clients choose their route
// from the application they serve.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "desktop/core/llm/llm_fixture.h"
#include "desktop/meetings/completion/completion_clients.h"
#include "desktop/meetings/completion/completion_fixture.h"
#include "support/log_capture.h"

namespace tarvik::desktop::meetings::completion {
namespace {

using namespace std::chrono_literals;
using test_support::reply_json;
using test_support::reply_text;
using testing::completion_request;

constexpr const char* chat_path = "/api/v1/chat/completions";
constexpr const char* chat_reply =
    R"({"id":"gen-1","model":"z-ai/glm-5.3-flash","choices":[{"index":0,"message":{"role":"assistant","content":"{\"summary\":\"ok\"}"},"finish_reason":"stop"}]})";

std::string provider_error(std::string_view message, std::optional<std::string_view> param) {
  std::string error = R"({"error":{"code":400,"message":)" + json::to_string(std::string(message));
  if (param) error += R"(,"param":)" + json::to_string(std::string(*param));
  return error + "}}";
}

bool carries_response_format(const test_support::PeerRequest& request) {
  auto body = json::parse(request.body);
  return body && body->find("response_format") != nullptr;
}

class LanguageModelRoute : public llm::testing::LlmApiTest {
 protected:
  // The peer answers the first call with `first` and every later one with `then`.
  void script(test_support::Reply first, test_support::Reply then) {
    peer.on("POST", chat_path,
            [this, first, then](const test_support::PeerRequest&) { return calls_++ == 0 ? first : then; });
  }

  LlmClientFactory factory() {
    return [this] { return llm::LlmClient::with_openrouter_config(llm::testing::test_api_key, peer.url("/api/v1")); };
  }

  std::vector<test_support::PeerRequest> chat_requests() const { return peer.requests(); }

  std::atomic<int> calls_{0};
  platform::CancellationToken cancel_;
};

TEST_F(LanguageModelRoute, TheRequestGoesAsBuilt) {
  script(reply_json(200, chat_reply), reply_json(200, chat_reply));
  const llm::LlmChatRequest request = completion_request("z-ai/glm-5.3-flash", "the prompt");
  auto response = chat_completion_with_format_fallback(make_client(), request, 5s, cancel_);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->choices.at(0).message.content, R"({"summary":"ok"})");
  const auto requests = chat_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, chat_path);
  EXPECT_EQ(requests[0].body, json::to_string(request));
  EXPECT_EQ(requests[0].header("authorization"), std::string("Bearer ") + llm::testing::test_api_key);
}

TEST_F(LanguageModelRoute, ARejectedResponseFormatIsDroppedForOneRetry) {
  struct Case {
    std::string name;
    test_support::Reply first;
    bool retried;
  };
  const Case cases[] = {
      {"param names it", reply_json(400, provider_error("bad request", "response_format")), true},
      {"param starts with it", reply_json(400, provider_error("bad request", "response_format.json_schema.strict")),
       true},
      {"param names another", reply_json(400, provider_error("response_format is not supported", "temperature")),
       false},
      {"capitals and not supported",
       reply_json(400, provider_error("RESPONSE_FORMAT json_schema is NOT SUPPORTED for this model", std::nullopt)),
       true},
      {"structured output unrecognized",
       reply_json(422, provider_error("Structured Output: unrecognized option", std::nullopt)), true},
      {"response format unknown parameter",
       reply_json(400, provider_error("Unknown parameter: response format", std::nullopt)), true},
      {"invalid without a format word", reply_json(400, provider_error("invalid temperature", std::nullopt)), false},
      {"json_schema without a refusal word",
       reply_json(400, provider_error("json_schema was too long to read", std::nullopt)), false},
      {"an error body that is not JSON", reply_text(400, "response_format unsupported"), false},
      {"a server failure", reply_json(500, provider_error("upstream failed", std::nullopt)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::HttpPeer own;
    std::atomic<int> calls{0};
    own.on("POST", chat_path,
           [&](const test_support::PeerRequest&) { return calls++ == 0 ? c.first : reply_json(200, chat_reply); });
    test_support::LogCapture logs("warn");
    auto client = make_client({llm::testing::test_api_key, own.url("/api/v1"), "", ""});
    auto response =
        chat_completion_with_format_fallback(client, completion_request("z-ai/glm-5.3-flash", "p"), 5s, cancel_);
    const auto requests = own.requests();
    ASSERT_EQ(requests.size(), c.retried ? 2u : 1u);
    EXPECT_TRUE(carries_response_format(requests[0]));
    const auto warnings = logs.with("meeting LLM response_format was rejected; retrying without response_format");
    if (c.retried) {
      ASSERT_TRUE(response) << response.error().message;
      EXPECT_FALSE(carries_response_format(requests[1]));
      llm::LlmChatRequest without = completion_request("z-ai/glm-5.3-flash", "p");
      without.response_format.reset();
      EXPECT_EQ(requests[1].body, json::to_string(without)) << "everything else unchanged";
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_NE(warnings[0].find("z-ai/glm-5.3-flash"), std::string::npos) << warnings[0];
    } else {
      ASSERT_FALSE(response);
      EXPECT_TRUE(response.error().message.starts_with("LLM API error: ")) << response.error().message;
      EXPECT_TRUE(warnings.empty());
    }
  }
}

TEST_F(LanguageModelRoute, TheRetrysFailureIsTheResultAndThereIsNoThirdCall) {
  script(reply_json(400, provider_error("first refusal", "response_format")),
         reply_json(400, provider_error("second refusal", "response_format")));
  auto response =
      chat_completion_with_format_fallback(make_client(), completion_request("z-ai/glm-5.3-flash", "p"), 5s, cancel_);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message, "LLM API error: second refusal");
  EXPECT_EQ(chat_requests().size(), 2u);
}

TEST_F(LanguageModelRoute, ARequestWithoutAResponseFormatIsNeverRetried) {
  script(reply_json(400, provider_error("response_format unsupported", "response_format")),
         reply_json(200, chat_reply));
  llm::LlmChatRequest request = completion_request("z-ai/glm-5.3-flash", "p");
  request.response_format.reset();
  auto response = chat_completion_with_format_fallback(make_client(), request, 5s, cancel_);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message, "LLM API error: response_format unsupported");
  EXPECT_EQ(chat_requests().size(), 1u);
}

TEST_F(LanguageModelRoute, ATimeOutIsTheClientsTimeOutText) {
  script(reply_json(200, chat_reply).after(3s), reply_json(200, chat_reply));
  testing::TestApplication app(DesktopDistribution::local_dev);
  LiveMeetingCompletionClient client(app.handle(), factory(), {.notes = 5s, .rolling_summary = 250ms});
  auto response = client.complete_rolling_summary(completion_request("m", "p"), cancel_);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message, "LLM API error: invalid argument (request timed out after 250ms)");
  EXPECT_EQ(chat_requests().size(), 1u) << "a time-out is not retried";
}

TEST_F(LanguageModelRoute, LiveClientsChooseTheRouteFromTheApplication) {
  script(reply_json(200, chat_reply), reply_json(200, chat_reply));
  peer.on("POST", "/v2/meetings/notes", reply_json(200, R"({"content":"cp notes","model":"cp"})"));
  peer.on("POST", "/v2/meetings/rolling-summary", reply_json(200, R"({"content":"cp summary","model":"cp"})"));
  {
    testing::TestApplication local(DesktopDistribution::local_dev);
    LiveMeetingCompletionClient notes(local.handle(), factory(), {});
    LiveMeetingCompletionClient summary(local.handle(), factory(), {});
    auto direct_notes = notes.complete_meeting_notes(completion_request("z-ai/glm-5.3-flash", "p"), cancel_);
    auto direct_summary = summary.complete_rolling_summary(completion_request("z-ai/glm-5.3-flash", "p"), cancel_);
    ASSERT_TRUE(direct_notes) << direct_notes.error().message;
    ASSERT_TRUE(direct_summary) << direct_summary.error().message;
    EXPECT_EQ(direct_notes->id, "gen-1");
    EXPECT_EQ(direct_summary->id, "gen-1");
  }
  {
    testing::TestApplication employee(DesktopDistribution::employee);
    ASSERT_TRUE(employee.state().set_control_plane_base_url(peer.url("/")));
    LiveMeetingCompletionClient notes(employee.handle(), factory(), {});
    LiveMeetingCompletionClient summary(employee.handle(), factory(), {});
    auto cp_notes = notes.complete_meeting_notes(completion_request("z-ai/glm-5.3-flash", "p"), cancel_);
    auto cp_summary = summary.complete_rolling_summary(completion_request("z-ai/glm-5.3-flash", "p"), cancel_);
    ASSERT_TRUE(cp_notes) << cp_notes.error().message;
    ASSERT_TRUE(cp_summary) << cp_summary.error().message;
    EXPECT_EQ(cp_notes->choices.at(0).message.content, "cp notes");
    EXPECT_EQ(cp_summary->choices.at(0).message.content, "cp summary");
  }
  std::vector<std::string> targets;
  for (const auto& request : peer.requests()) targets.push_back(request.target);
  EXPECT_EQ(targets,
            (std::vector<std::string>{chat_path, chat_path, "/v2/meetings/notes", "/v2/meetings/rolling-summary"}));
}

TEST_F(LanguageModelRoute, AfterTheShutDownNeitherRouteStartsAnything) {
  for (const DesktopDistribution distribution : {DesktopDistribution::local_dev, DesktopDistribution::employee}) {
    testing::TestApplication app(distribution);
    ASSERT_TRUE(app.state().set_control_plane_base_url(peer.url("/")));
    app.handle()->close();
    auto notes = LiveMeetingCompletionClient(app.handle(), factory(), {})
                     .complete_meeting_notes(completion_request("m", "p"), cancel_);
    auto summary = LiveMeetingCompletionClient(app.handle(), factory(), {})
                       .complete_rolling_summary(completion_request("m", "p"), cancel_);
    ASSERT_FALSE(notes);
    ASSERT_FALSE(summary);
    EXPECT_EQ(notes.error().message, "the application is shutting down");
    EXPECT_EQ(summary.error().message, "the application is shutting down");
  }
  EXPECT_TRUE(peer.requests().empty());
}

TEST_F(LanguageModelRoute, WithoutAnApplicationTheRouteIsUnknown) {
  auto response = LiveMeetingCompletionClient(nullptr, factory(), {})
                      .complete_meeting_notes(completion_request("m", "p"), cancel_);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message, "meeting completion control-plane client is not configured");
  EXPECT_TRUE(peer.requests().empty());
}

TEST_F(LanguageModelRoute, TheProgramsClientNeedsTheApiKey) {
  env.set("OPENROUTER_API_KEY", std::nullopt);
  testing::TestApplication local(DesktopDistribution::local_dev);
  auto notes =
      LiveMeetingCompletionClient(local.handle()).complete_meeting_notes(completion_request("m", "p"), cancel_);
  auto summary =
      LiveMeetingCompletionClient(local.handle()).complete_rolling_summary(completion_request("m", "p"), cancel_);
  ASSERT_FALSE(notes);
  ASSERT_FALSE(summary);
  EXPECT_EQ(notes.error().message, "Config: OPENROUTER_API_KEY not set");
  EXPECT_EQ(summary.error().message, "Config: OPENROUTER_API_KEY not set");
}

TEST_F(LanguageModelRoute, EveryCallBuildsItsOwnClient) {
  script(reply_json(200, chat_reply), reply_json(200, chat_reply));
  int built = 0;
  testing::TestApplication local(DesktopDistribution::local_dev);
  LiveMeetingCompletionClient notes(local.handle(),
                                         [&] {
                                           ++built;
                                           return llm::LlmClient::with_openrouter_config(llm::testing::test_api_key,
                                                                                         peer.url("/api/v1"));
                                         },
                                         {});
  ASSERT_TRUE(notes.complete_meeting_notes(completion_request("m", "p"), cancel_));
  ASSERT_TRUE(notes.complete_meeting_notes(completion_request("m", "p"), cancel_));
  EXPECT_EQ(built, 2);
}

}  // namespace
}  // namespace tarvik::desktop::meetings::completion
