/*
 * Runs the LLM client against a scripted local peer and compares both the bytes it sends and the
 * replies or errors it returns. Chat completions come first, with deadlines, cancellation and the
 * many shapes of error bodies; transcriptions, construction and header rules follow. The last two
 * tests need no peer and check how an LlmError turns into user-facing text and into the general
 * Error. A failure therefore has two texts: display_text() with the details, and the shorter one
 * from user_facing_message() after to_agent_error(). Tests that script the same path twice rely on
 * the later answer replacing the earlier one.
 */
#include "desktop/core/llm/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "desktop/core/llm/llm_fixture.h"

namespace tarvik::desktop::llm {
namespace {

using namespace std::chrono_literals;
using test_support::Reply;
using test_support::reply_json;
using test_support::reply_status;
using test_support::reply_text;
using testing::LlmApiTest;
using ::testing::HasSubstr;

constexpr const char* completion_path = "/api/v1/chat/completions";
constexpr const char* transcription_path = "/api/v1/audio/transcriptions";

// Three reasoning details spread over two choices, so a client that handled the first choice alone
// would miss one. The second choice has neither content nor a finish reason, which must still
// decode.
constexpr const char* reply_with_reasoning =
    R"({"id":"gen-1","model":"z-ai/glm-5.2","choices":[)"
    R"({"index":0,"finish_reason":"stop","message":{"role":"assistant","content":"{\"title\":\"Sync\"}",)"
    R"("reasoning_details":[{"type":"reasoning.text","text":"a"},{"type":"reasoning.text","text":"b"}]}},)"
    R"({"index":1,"message":{"role":"assistant","reasoning_details":[{"type":"reasoning.encrypted","data":"c"}]}}],)"
    R"("usage":{"prompt_tokens":3,"completion_tokens":4,"total_tokens":7}})";

using ClientTest = LlmApiTest;

TEST_F(ClientTest, CompletionPostsTheRequestAndDecodesTheReply) {
  peer.on("POST", completion_path, reply_json(200, reply_with_reasoning));
  const LlmClient client = make_client();
  // The blank, the "~" and the capitals are there to be normalized: the details below must name
  // "z-ai/glm-5.2".
  LlmChatRequest request = chat_request(" ~Z-AI/GLM-5.2");
  request.response_format = json::parse(R"({"type":"json_object"})").value();

  auto reply = client.llm_chat_completion(request, std::nullopt);
  ASSERT_TRUE(reply) << reply.error().display_text();
  EXPECT_EQ(reply->id, "gen-1");
  EXPECT_EQ(reply->choices.at(0).message.content, R"({"title":"Sync"})");
  EXPECT_EQ(reply->usage->total_tokens, 7u);
  // Every detail of every choice names the model that was asked, normalized.
  int stamped = 0;
  for (const LlmChatChoice& choice : reply->choices)
    for (const LlmReasoningDetail& detail : choice.message.reasoning_details) {
      EXPECT_EQ(detail.source_model, "z-ai/glm-5.2");
      ++stamped;
    }
  // Guards the loop above, which would pass without checking anything if the details were lost in
  // decoding.
  EXPECT_EQ(stamped, 3);

  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, completion_path);
  EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + testing::test_api_key);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("OpenAI-Organization"), std::nullopt);
  EXPECT_EQ(requests[0].header("OpenAI-Project"), std::nullopt);
  // The expected body is written from the request itself, so the client must send exactly that and
  // add no fields of its own.
  EXPECT_EQ(requests[0].body, json::to_string(request));
}

TEST_F(ClientTest, CompletionWithinItsDeadlineSucceeds) {
  peer.on("POST", completion_path, reply_json(200, R"({"id":"gen-2","model":"m","choices":[]})").after(50ms));
  const LlmClient client = make_client();
  auto reply = client.llm_chat_completion(chat_request(), 5s);
  ASSERT_TRUE(reply) << reply.error().display_text();
  EXPECT_TRUE(reply->choices.empty());  // no choices is still a success
}

TEST_F(ClientTest, CompletionPastItsDeadlineIsAbandoned) {
  peer.on("POST", completion_path, reply_json(200, R"({"id":"late","model":"m"})").after(3s));
  const LlmClient client = make_client();
  const auto started = std::chrono::steady_clock::now();
  auto reply = client.llm_chat_completion(chat_request(), 150ms);
  // The reply is 3 s away and the deadline is 150 ms, so returning within 2 s shows that the
  // client gave up and did not wait for the late answer.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  ASSERT_FALSE(reply);
  // A passed deadline is reported as an invalid argument, so both texts say so in their own
  // wording. Code that needs to know whether it was a time-out must ask is_timeout_error().
  EXPECT_EQ(reply.error().display_text(), "invalid args: request timed out after 150ms");
  EXPECT_TRUE(is_timeout_error(reply.error()));
  EXPECT_EQ(user_facing_message(to_agent_error(reply.error())),
            "LLM API error: invalid argument (request timed out after 150ms)");
}

TEST_F(ClientTest, TimeoutTextCountsWholeMilliseconds) {
  // Durations are cut to whole milliseconds, not rounded: 1999999 ns is one nanosecond short of 2
  // ms and reads "1ms".
  const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
      {90s, "request timed out after 90000ms"},
      {1500ms, "request timed out after 1500ms"},
      {1999999ns, "request timed out after 1ms"},
      {0ns, "request timed out after 0ms"},
  };
  for (const auto& [timeout, text] : cases) {
    const LlmError error = timeout_error(timeout);
    EXPECT_EQ(error.llm_kind(), LlmErrorKind::invalid_argument);
    EXPECT_EQ(error.text(), text);
    EXPECT_TRUE(is_timeout_error(error));
  }
  EXPECT_FALSE(is_timeout_error(LlmError::invalid_argument("request was malformed")));
  EXPECT_FALSE(is_timeout_error(LlmError::invalid_argument("request timed out after 5ms")))
      << "the kind tells a time-out, not the text";
}

TEST_F(ClientTest, CancelledCompletionEndsAtOnce) {
  peer.on("POST", completion_path, reply_json(200, R"({"id":"late","model":"m"})").after(3s));
  const LlmClient client = make_client();
  platform::CancellationToken cancel;
  std::thread canceller([&] {
    // Waits until the request has reached the peer, so that the cancellation hits an exchange in
    // progress and not a call that has yet to start. The wait is bounded at 2 s in case no request
    // arrives.
    peer.wait_for_requests(1, 2s);
    cancel.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  auto reply = client.llm_chat_completion(chat_request(), std::nullopt, cancel);
  // Joined before any ASSERT, because a failed ASSERT returns from the test and destroying a
  // thread that is still joinable ends the process.
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().display_text(), "http error: request cancelled");
}

TEST_F(ClientTest, ProviderErrorsAreDecoded) {
  // One row is a reply and what must be read from it. The details may sit under "error" or at the
  // top level. A numeric code becomes text, 429 to "429" and -1.5 to "-1.5", while a boolean or an
  // object counts as no code. A message that is missing or not a string is replaced by a text with
  // the status, but an empty string is kept, which gives "upstream: ". Even [1,2] is an API error,
  // because it is valid JSON.
  const struct {
    int status;
    std::string body;
    std::string message;
    std::optional<std::string> type, param, code;
    std::string display;
  } cases[] = {
      {429, R"({"error":{"message":"Rate limit exceeded","code":429}})", "Rate limit exceeded", {}, {}, "429",
       "Rate limit exceeded (code: 429)"},
      {400, R"({"message":"bad model","type":"invalid_request_error"})", "bad model", "invalid_request_error", {}, {},
       "invalid_request_error: bad model"},
      {400, R"({"error":"something broke"})", "OpenRouter request failed with HTTP 400 Bad Request", {}, {}, {},
       "OpenRouter request failed with HTTP 400 Bad Request"},
      {502, R"({"error":{"message":"","type":"upstream"}})", "", "upstream", {}, {}, "upstream: "},
      {400, R"({"error":{"message":"m","param":"model","code":"model_not_found","type":"t"}})", "m", "t", "model",
       "model_not_found", "t: m (param: model) (code: model_not_found)"},
      {400, R"({"error":{"message":"m","code":true}})", "m", {}, {}, {}, "m"},
      {400, R"({"error":{"message":"m","code":{"n":1}}})", "m", {}, {}, {}, "m"},
      {400, R"({"error":{"message":"m","code":-1.5}})", "m", {}, {}, "-1.5", "m (code: -1.5)"},
      {403, R"({"error":{"message":7,"type":["x"]}})", "OpenRouter request failed with HTTP 403 Forbidden", {}, {}, {},
       "OpenRouter request failed with HTTP 403 Forbidden"},
      {599, R"([1,2])", "OpenRouter request failed with HTTP 599 <unknown status code>", {}, {}, {},
       "OpenRouter request failed with HTTP 599 <unknown status code>"},
  };
  const LlmClient client = make_client();
  for (const auto& c : cases) {
    peer.on("POST", completion_path, reply_json(c.status, c.body));
    auto reply = client.llm_chat_completion(chat_request(), 10s);
    ASSERT_FALSE(reply) << c.body;
    // An ASSERT, because the api_error() call on the next line needs an error of this kind.
    ASSERT_EQ(reply.error().llm_kind(), LlmErrorKind::api_error) << c.body;
    const ApiErrorRecord& record = reply.error().api_error();
    EXPECT_EQ(record.message, c.message) << c.body;
    EXPECT_EQ(record.type, c.type) << c.body;
    EXPECT_EQ(record.param, c.param) << c.body;
    EXPECT_EQ(record.code, c.code) << c.body;
    EXPECT_EQ(reply.error().display_text(), c.display) << c.body;
    EXPECT_EQ(reply.error().http_status, c.status) << c.body;
    // The user sees the message alone. Type, param and code appear in display_text() and are left
    // out here.
    EXPECT_EQ(user_facing_message(to_agent_error(reply.error())), "LLM API error: " + c.message) << c.body;
  }
}

// The key and the request stay with the API: a redirect elsewhere is its
// status as an API error, and nothing reaches the other host.
TEST_F(ClientTest, ARedirectToAnotherOriginIsAnErrorWithItsStatus) {
  // Bound to another loopback address, which makes it a different origin without leaving the
  // machine.
  test_support::HttpPeer away("127.0.0.2");
  away.on("POST", completion_path, reply_json(200, reply_with_reasoning));
  // A 307 asks for the same method and body to be sent again, so following it would hand the whole
  // request to the other host.
  peer.on("POST", completion_path, test_support::reply_redirect(307, away.url(completion_path)));
  auto reply = make_client().llm_chat_completion(chat_request(), 10s);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().http_status, 307);
  EXPECT_EQ(reply.error().llm_kind(), LlmErrorKind::undecodable_error_body);  // a redirect's empty body
  EXPECT_TRUE(away.requests().empty());
}

TEST_F(ClientTest, ErrorBodyThatIsNotJson) {
  const std::string page = "<html><body>Bad gateway</body></html>";
  peer.on("POST", completion_path, reply_text(502, page, "text/html"));
  const LlmClient client = make_client();
  auto reply = client.llm_chat_completion(chat_request(), std::nullopt);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().llm_kind(), LlmErrorKind::undecodable_error_body);
  EXPECT_EQ(reply.error().body(), page);
  // The raw body is kept and shown in the display text, for logs and diagnosis. The user-facing
  // text below gives the parse error alone, without the page.
  EXPECT_EQ(reply.error().display_text(),
            "failed to deserialize api response: error:expected value at line 1 column 1 content:" + page);
  EXPECT_EQ(user_facing_message(to_agent_error(reply.error())),
            "LLM API error: unexpected response format (expected value at line 1 column 1)");

  // Bytes that are not UTF-8 are shown replaced.
  peer.on("POST", completion_path, reply_text(500, "oops \xff!", "text/plain"));
  auto binary = client.llm_chat_completion(chat_request(), std::nullopt);
  ASSERT_FALSE(binary);
  // The bytes EF BF BD are U+FFFD, the Unicode replacement character, standing in for the lone
  // byte FF. The text around it is kept.
  EXPECT_EQ(binary.error().body(), "oops \xEF\xBF\xBD!");
}

TEST_F(ClientTest, SuccessBodiesThatAreNoReplyAreTransportErrors) {
  // A success status with an unusable body is a transport error, whereas an error status with a
  // body that is not JSON has a kind of its own. Columns count the bytes read: "done" with its
  // quotes ends at column 6 and {"id":"x"} at column 10. An empty body fails at column 0.
  const std::pair<Reply, const char*> cases[] = {
      {reply_status(204), "http error: error decoding response body: EOF while parsing a value at line 1 column 0"},
      {reply_json(200, R"("done")"),
       "http error: error decoding response body: invalid type: string \"done\", expected struct LlmChatResponse at "
       "line 1 column 6"},
      {reply_json(200, R"({"id":"x"})"), "http error: error decoding response body: missing field `model` at line 1 column 10"},
  };
  const LlmClient client = make_client();
  for (const auto& [reply_script, display] : cases) {
    peer.on("POST", completion_path, reply_script);
    auto reply = client.llm_chat_completion(chat_request(), std::nullopt);
    ASSERT_FALSE(reply) << display;
    EXPECT_EQ(reply.error().llm_kind(), LlmErrorKind::transport);
    EXPECT_EQ(reply.error().display_text(), display);
    EXPECT_EQ(user_facing_message(to_agent_error(reply.error())), "LLM API error: network error");
  }
}

// A runaway reply stops at the limit the control-plane calls have, not at
// the process's memory.
TEST_F(ClientTest, ARepliedBodyPastTheLimitIsATransportError) {
  // One byte over the limit of 67108864 bytes, which is 64 * 1024 * 1024. The blanks would also
  // fail as JSON, so the text is checked below to make sure that the size was the reason.
  const std::string past_limit(platform::default_max_reply_body_bytes + 1, ' ');
  peer.on("POST", completion_path, reply_json(200, past_limit));
  auto reply = make_client().llm_chat_completion(chat_request(), std::nullopt);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().llm_kind(), LlmErrorKind::transport);
  EXPECT_THAT(reply.error().display_text(), ::testing::HasSubstr("the reply body is larger than 67108864 bytes"));
}

TEST_F(ClientTest, RefusedConnectionIsAConnectFailure) {
  std::string closed_base;
  {
    // Destroyed at the end of this block, after its URL was copied, so the port no longer answers
    // and the connection is refused.
    test_support::HttpPeer gone;
    closed_base = gone.url("/api/v1");
  }
  const LlmClient client = make_client({testing::test_api_key, closed_base, "", ""});
  auto reply = client.llm_chat_completion(chat_request(), 5s);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().display_text(), "http error: error sending request for url (" + closed_base +
                                              "/chat/completions)");
  // The user-facing text is chosen by this kind, so it has to survive from the transport up to the
  // LlmError. Without it the text would be the general "network error".
  EXPECT_TRUE(reply.error().is(ErrorKind::connect));
  EXPECT_EQ(user_facing_message(to_agent_error(reply.error())), "LLM API error: connection failed");
}

TEST_F(ClientTest, TranscriptionSendsTheAudioAsBase64) {
  peer.on("POST", transcription_path, reply_json(200, R"({"text":"Guten Morgen.","usage":{"seconds":2.5}})"));
  // Chat logging is switched on so that the check for no log files further down means something.
  env.set("TARVIK_CHAT_SESSION_LOGS", "1");
  const LlmClient client = make_client();
  OpenRouterAudioTranscriptionRequest request;
  // The length 16 is given because the data has three zero bytes, and a plain C string would stop
  // after "RIFF$". The base64 text in the expected body covers all 16 bytes.
  request.input_audio = wav_audio_input(std::string("RIFF\x24\0\0\0WAVEfmt ", 16));
  request.model = "openai/whisper-large-v3";
  request.language = "de";

  auto reply = client.send_and_decode_audio_transcription(request);
  ASSERT_TRUE(reply) << reply.error().display_text();
  EXPECT_EQ(reply->text, "Guten Morgen.");
  EXPECT_EQ(json::to_string(*reply->usage), R"({"seconds":2.5})");
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body,
            R"({"input_audio":{"data":"UklGRiQAAABXQVZFZm10IA==","format":"wav"},"model":"openai/whisper-large-v3","language":"de"})");
  EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + testing::test_api_key);
  EXPECT_TRUE(log_files().empty());  // transcriptions are never logged

  // Error replies to a transcription are decoded like those to a completion: the message is taken
  // from under "error", and with no type or code it is the whole display text.
  peer.on("POST", transcription_path, reply_json(413, R"({"error":{"message":"audio too long"}})"));
  auto refused = client.send_and_decode_audio_transcription(request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display_text(), "audio too long");

  // A null usage is accepted but the text is required, so the error names `text`. {"usage":null}
  // is 14 characters long, which is the column reported.
  peer.on("POST", transcription_path, reply_json(200, R"({"usage":null})"));
  auto textless = client.send_and_decode_audio_transcription(request);
  ASSERT_FALSE(textless);
  EXPECT_EQ(textless.error().display_text(),
            "http error: error decoding response body: missing field `text` at line 1 column 14");
}

TEST_F(ClientTest, ConstructionFromTheEnvironment) {
  // nullopt removes the variable, which is not the same as setting it to an empty string.
  env.set("OPENROUTER_API_KEY", std::nullopt);
  auto unset = LlmClient::from_env();
  ASSERT_FALSE(unset);
  EXPECT_EQ(user_facing_message(unset.error()), "Config: OPENROUTER_API_KEY not set");

  // These two bytes are not valid UTF-8. Such a key is refused when the client is built, before
  // any request could carry it.
  env.set("OPENROUTER_API_KEY", "\xff\xfe");
  ASSERT_FALSE(LlmClient::from_env());

  env.set("OPENROUTER_API_KEY", "k");
  auto built = LlmClient::from_env();
  ASSERT_TRUE(built);
  EXPECT_EQ(built->chat_completions_url(), "https://openrouter.ai/api/v1/chat/completions");
  EXPECT_EQ(built->audio_transcriptions_url(), "https://openrouter.ai/api/v1/audio/transcriptions");
}

TEST_F(ClientTest, TrailingSlashesOfTheBaseAreDropped) {
  // Any number of slashes at the end, none to three here, must give the same URL, as the client
  // adds its own slash before the path.
  for (const char* base : {"https://llm.example/api/v1", "https://llm.example/api/v1/", "https://llm.example/api/v1///"}) {
    const LlmClient client = make_client({"k", base, "", ""});
    EXPECT_EQ(client.chat_completions_url(), "https://llm.example/api/v1/chat/completions") << base;
  }
}

TEST_F(ClientTest, HeadersFromKeyOrganizationAndProject) {
  peer.on("POST", completion_path, reply_json(200, R"({"id":"a","model":"m"})"));
  // An empty variable counts as unset for the organization and the project, so no header is sent
  // for it. The two clients swap which one is filled, and each request must carry just the one
  // that is.
  env.set("OPENAI_ORG_ID", "org-7").set("OPENAI_PROJECT_ID", "");
  const LlmClient with_org = LlmClient::with_openrouter_config("", peer.url("/api/v1/")).value();
  ASSERT_TRUE(with_org.llm_chat_completion(chat_request(), std::nullopt));
  env.set("OPENAI_ORG_ID", "").set("OPENAI_PROJECT_ID", "proj-1");
  const LlmClient with_project = LlmClient::with_openrouter_config("k", peer.url("/api/v1")).value();
  ASSERT_TRUE(with_project.llm_chat_completion(chat_request(), std::nullopt));

  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  // An empty key is a key: "Bearer " and nothing after it (the peer drops the trailing blank).
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer");
  EXPECT_EQ(requests[0].header("OpenAI-Organization"), "org-7");
  EXPECT_EQ(requests[0].header("OpenAI-Project"), std::nullopt);
  EXPECT_EQ(requests[1].header("OpenAI-Organization"), std::nullopt);
  EXPECT_EQ(requests[1].header("OpenAI-Project"), "proj-1");
}

TEST_F(ClientTest, HeaderValuesWithControlCharactersAreRefused) {
  // A line break in a value could start a header of its own, as the "Injected" row tries, so
  // control characters are refused when the client is built. The project id needs the length 2 to
  // keep its zero byte. The messages name the field and not its value, which keeps the key out of
  // them.
  const std::pair<LlmClientConfig, const char*> cases[] = {
      {{"sk-\nInjected: yes", "https://a/v1", "", ""}, "Config: the API key is not a valid HTTP header value"},
      {{"k", "https://a/v1", "org\r", ""}, "Config: the organization id is not a valid HTTP header value"},
      {{"k", "https://a/v1", "", std::string("p\0", 2)}, "Config: the project id is not a valid HTTP header value"},
      {{"k\x7f", "https://a/v1", "", ""}, "Config: the API key is not a valid HTTP header value"},
  };
  for (const auto& [config, text] : cases) {
    auto client = LlmClient::with_config(config);
    ASSERT_FALSE(client) << text;
    EXPECT_EQ(user_facing_message(client.error()), text);
  }
  // A tab is the exception among the control characters, since HTTP allows it inside a header
  // value.
  EXPECT_TRUE(LlmClient::with_config({"sk\tk", "https://a/v1", "", ""}));
}

TEST(LlmErrorText, UserFacingTextsByKind) {
  using platform::make_http_error;
  // Transport errors are sorted by kind: time-outs have their own text, connect and TLS failures
  // share one, and a failure in the body falls back to "network error". File errors show nothing
  // of their cause here, neither "disk full" nor "gone". An API error shows its message without
  // "server_error" or "503".
  const std::pair<LlmError, const char*> cases[] = {
      {LlmError::transport(make_http_error(ErrorKind::timeout, "operation timed out")),
       "LLM API error: request timed out"},
      {LlmError::transport(make_http_error(ErrorKind::connect, "error sending request")),
       "LLM API error: connection failed"},
      {LlmError::transport(make_http_error(ErrorKind::tls, "error sending request")),
       "LLM API error: connection failed"},
      {LlmError::transport(make_http_error(ErrorKind::body, "error decoding response body")),
       "LLM API error: network error"},
      {LlmError::api({"model overloaded", "server_error", std::nullopt, "503"}), "LLM API error: model overloaded"},
      {LlmError::undecodable_error_body("expected value at line 1 column 1", "<html>"),
       "LLM API error: unexpected response format (expected value at line 1 column 1)"},
      {timeout_error(std::chrono::milliseconds(1500)),
       "LLM API error: invalid argument (request timed out after 1500ms)"},
      {LlmError::stream("reset"), "LLM API error: stream interrupted"},
      {LlmError::file_save("disk full"), "LLM API error: unexpected error"},
      {LlmError::file_read("gone"), "LLM API error: unexpected error"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(user_facing_message(to_agent_error(error)), text);

  // The display text does carry the cause that the user-facing text leaves out, so this is the one
  // to look for in diagnosis.
  EXPECT_EQ(LlmError::file_save("disk full").display_text(), "failed to save file: disk full");
  EXPECT_EQ(LlmError::file_read("gone").display_text(), "failed to read file: gone");
  EXPECT_EQ(LlmError::stream("reset").display_text(), "stream failed: reset");
  EXPECT_EQ(LlmError::api({"only the message", {}, {}, {}}).display_text(), "only the message");
}

TEST(LlmErrorAsError, TheMessageIsTheDisplayTextAndTheKindSurvivesTry) {
  using platform::make_http_error;
  // The expected kind follows simple rules. A transport error keeps the kind it came with, even if
  // that is none. An API or undecodable error becomes http_status when it holds a status, and has
  // no kind without one. A time-out built by timeout_error() keeps its kind although it is an
  // invalid argument, while a plain invalid argument has none.
  const struct {
    LlmError error;
    std::optional<ErrorKind> kind;
    std::optional<int> status;
  } cases[] = {
      {LlmError::transport(make_http_error(ErrorKind::timeout, "operation timed out")), ErrorKind::timeout, {}},
      {LlmError::transport(make_http_error(ErrorKind::cancelled, "request cancelled")), ErrorKind::cancelled, {}},
      {LlmError::transport(make_http_error(std::nullopt, "builder error")), {}, {}},
      {LlmError::api({"model overloaded", {}, {}, {}}, 503), ErrorKind::http_status, 503},
      {LlmError::api({"model overloaded", {}, {}, {}}), {}, {}},
      {LlmError::undecodable_error_body("expected value", "<html>", 502), ErrorKind::http_status, 502},
      {timeout_error(std::chrono::milliseconds(1500)), ErrorKind::timeout, {}},
      {LlmError::invalid_argument("request was malformed"), {}, {}},
      {LlmError::stream("reset"), {}, {}},
  };
  for (const auto& c : cases) {
    const auto failing = [&]() -> LlmResult<int> { return c.error; };
    // TRY leaves this function with the error of an LlmResult although the function returns a
    // Result, so the conversion to Error happens at that point. The "+ 1" is not reached, as
    // failing() returns an error in each case.
    const auto through_result = [&]() -> Result<int> { return TRY(failing()) + 1; };
    const Error passed = through_result().error();
    EXPECT_EQ(passed.message, c.error.display_text());
    EXPECT_EQ(passed.kind, c.kind) << passed.message;
    EXPECT_EQ(passed.http_status, c.status) << passed.message;
  }
}

}  // namespace
}  // namespace tarvik::desktop::llm
