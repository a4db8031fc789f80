/*
 * Sends completions from a real client to the local HTTP peer and compares the req_ and res_ files
 * left in the log directory, then calls the redaction, naming and file-writing helpers directly.
 * Completions hand their logs to detached writers, so a test must go through log_files() or
 * wait_for_llm_log_writes() before it looks at the directory. Switches are set through the
 * fixture's env. FailuresWriteAnErrorLog makes several calls in a row and clears the directory
 * between them, because only_log() expects a single match.
 */
#include "support/file_modes.h"
#include "desktop/core/llm/llm_logs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "base/uuid.h"
#include "desktop/core/llm/llm_fixture.h"

namespace tarvik::desktop::llm {
namespace {

using namespace std::chrono_literals;
using test_support::reply_json;
using test_support::mode_of;
using testing::LlmApiTest;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* completion_path = "/api/v1/chat/completions";

class LlmLogsTest : public LlmApiTest {
 protected:
  // The base constructor has already pointed TARVIK_HOME at the temporary directory and unset this
  // switch, so logging is on here until a test sets it again.
  LlmLogsTest() { env.set("TARVIK_CHAT_SESSION_LOGS", "1"); }

  // Text that does not parse is recorded as a failure and gives a default Value, so the caller
  // never dereferences an empty result.
  static json::Value parsed(const std::string& text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << value.error().message;
    return value ? *value : json::Value();
  }

  // The one log whose name starts with `prefix`.
  json::Value only_log(const std::map<std::string, std::string>& files, std::string_view prefix) {
    std::vector<std::string> names;
    for (const auto& [name, text] : files)
      if (name.starts_with(prefix)) names.push_back(name);
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
    // After a failure the result is a default Value for no match, or the first name in map order
    // for several.
    EXPECT_EQ(names.size(), 1u) << prefix;
    return names.empty() ? json::Value() : parsed(files.at(names[0]));
  }

  // Gives the member names in iteration order, and an empty list for a non-object. Comparing the
  // whole list also catches a field that should be absent.
  static std::vector<std::string> keys(const json::Value& object) {
    std::vector<std::string> out;
    if (object.is_object())
      for (const auto& [key, member] : object.as_object()) out.push_back(key);
    return out;
  }

};

TEST_F(LlmLogsTest, NothingIsWrittenUnlessTheSwitchIsExactlyOne) {
  peer.on("POST", completion_path, reply_json(200, R"({"id":"gen-1","model":"m"})"));
  const LlmClient client = make_client();
  // Near misses of "1": words, a leading space, empty and unset. The client was built while the
  // switch was "1", so this also requires the switch to be read after construction.
  const std::vector<std::optional<std::string>> values{"true", "yes", " 1", "", std::nullopt};
  for (const std::optional<std::string>& value : values) {
    env.set("TARVIK_CHAT_SESSION_LOGS", value);
    ASSERT_TRUE(client.llm_chat_completion(chat_request(), 5s));
    EXPECT_TRUE(log_files().empty()) << value.value_or("(unset)");
  }
  // log_files() swallows the error for a missing directory and returns an empty map, so this
  // separate check is what shows that the directory itself was not created.
  EXPECT_FALSE(std::filesystem::exists(log_dir()));
}

TEST_F(LlmLogsTest, SuccessWritesTheRequestAndTheReplyPrivately) {
  peer.on("POST", completion_path, reply_json(200, R"({"id":"gen/42:abc","model":"m","choices":[]})"));
  const LlmClient client = make_client();
  LlmChatRequest request = chat_request();
  request.temperature = 0.2f;
  ASSERT_TRUE(client.llm_chat_completion(request, 5s));

  const auto files = log_files();
  ASSERT_EQ(files.size(), 2u);
  // The map is sorted by name and "req_" comes before "res_", so the first entry is the request
  // log.
  const std::string request_name = files.begin()->first;
  ASSERT_TRUE(request_name.starts_with("req_") && request_name.ends_with(".log")) << request_name;
  // Drops the four characters of ".log"; the substr(4) below then drops "req_", leaving the bare
  // UUID.
  const std::string request_id = request_name.substr(0, request_name.size() - 4);
  EXPECT_TRUE(is_uuid_v4(request_id.substr(4))) << request_id;
  // The full text is compared, which pins the indentation, the key order and the final newline.
  // The temperature is a float widened to double, so 0.2f is written as 0.20000000298023224.
  EXPECT_EQ(files.at(request_name),
            "{\n"
            "  \"request\": {\n"
            "    \"messages\": [\n"
            "      {\n"
            "        \"content\": \"Summarise the meeting.\",\n"
            "        \"role\": \"user\"\n"
            "      }\n"
            "    ],\n"
            "    \"model\": \"z-ai/glm-5.2\",\n"
            "    \"stream\": false,\n"
            "    \"temperature\": 0.20000000298023224\n"
            "  },\n"
            "  \"request_id\": \"" + request_id + "\"\n"
            "}\n");

  // In the file name and response_id the "/" and ":" of gen/42:abc become "_", while the logged
  // response keeps the provider's id unchanged.
  ASSERT_EQ(files.count("res_gen_42_abc.log"), 1u);
  const json::Value outcome = parsed(files.at("res_gen_42_abc.log"));
  EXPECT_THAT(keys(outcome), ::testing::ElementsAre("request_id", "response", "response_id", "status"));
  EXPECT_EQ(*outcome.find("request_id"), json::Value(request_id));
  EXPECT_EQ(json::to_string(*outcome.find("response")), R"({"choices":[],"id":"gen/42:abc","model":"m"})");
  EXPECT_EQ(*outcome.find("response_id"), json::Value("res_gen_42_abc"));
  EXPECT_EQ(*outcome.find("status"), json::Value("success"));

  // Logs hold meeting text, so the directory and its files are open to their owner only.
  EXPECT_EQ(mode_of(log_dir()), 0700u);
  for (const auto& [name, text] : files) {
    EXPECT_EQ(mode_of(log_dir() / name), 0600u) << name;
    // Neither the key nor any header ever reaches a log.
    EXPECT_THAT(text, Not(HasSubstr(testing::test_api_key)));
    EXPECT_THAT(text, Not(HasSubstr("Bearer")));
    EXPECT_THAT(text, Not(HasSubstr("Authorization")));
  }
}

TEST_F(LlmLogsTest, FailuresWriteAnErrorLog) {
  const LlmClient client = make_client();
  // The reply comes after 3s and the call gives up after 100ms, so no provider id is received. The
  // response id is then "res_" plus a UUID, and the status is "timeout" rather than "error".
  peer.on("POST", completion_path, reply_json(200, R"({"id":"late","model":"m"})").after(3s));
  EXPECT_FALSE(client.llm_chat_completion(chat_request(), 100ms));
  const auto timed_out = only_log(log_files(), "res_");
  EXPECT_THAT(keys(timed_out), ::testing::ElementsAre("error", "request_id", "response_id", "status"));
  EXPECT_EQ(json::to_string(*timed_out.find("error")),
            R"({"kind":"timeout","message":"invalid args: request timed out after 100ms"})");
  EXPECT_EQ(*timed_out.find("status"), json::Value("timeout"));
  const std::string& response_id = timed_out.find("response_id")->as_string();
  EXPECT_TRUE(response_id.starts_with("res_") && is_uuid_v4(response_id.substr(4))) << response_id;
  // Removes the first outcome so that the next only_log() sees one res_ file; the next write has
  // to create the directory again.
  std::filesystem::remove_all(log_dir());

  peer.on("POST", completion_path, reply_json(429, R"({"error":{"message":"slow down","code":429}})"));
  EXPECT_FALSE(client.llm_chat_completion(chat_request(), std::nullopt));
  const auto refused = only_log(log_files(), "res_");
  // The j delimiter is needed because the text contains )" after 429, which would end a plain raw
  // string early.
  EXPECT_EQ(json::to_string(*refused.find("error")), R"j({"kind":"api_error","message":"slow down (code: 429)"})j");
  EXPECT_EQ(*refused.find("status"), json::Value("error"));
  std::filesystem::remove_all(log_dir());

  // The body is not JSON, so the logged kind is json_deserialize even though the status is 502.
  peer.on("POST", completion_path, test_support::reply_text(502, "bad gateway"));
  EXPECT_FALSE(client.llm_chat_completion(chat_request(), std::nullopt));
  EXPECT_EQ(only_log(log_files(), "res_").find("error")->find("kind")->as_string(), "json_deserialize");
}

TEST_F(LlmLogsTest, AbandonedCompletionIsLoggedAsDropped) {
  peer.on("POST", completion_path, reply_json(200, R"({"id":"late","model":"m"})").after(3s));
  const LlmClient client = make_client();
  platform::CancellationToken cancel;
  // Waits for the request to reach the peer, so the cancel lands while the call is in flight. The
  // 3s reply and the 10s timeout are both too late to end the call first.
  std::thread canceller([&] {
    peer.wait_for_requests(1, 2s);
    cancel.cancel();
  });
  EXPECT_FALSE(client.llm_chat_completion(chat_request(), 10s, cancel));
  canceller.join();
  const auto files = log_files();
  ASSERT_EQ(files.size(), 2u);
  const json::Value dropped = only_log(files, "res_");
  // A dropped call has neither a response nor an error member.
  EXPECT_THAT(keys(dropped), ::testing::ElementsAre("request_id", "response_id", "status"));
  EXPECT_EQ(*dropped.find("status"), json::Value("dropped"));
  // Called for its check that exactly one request log exists; the result is not needed.
  only_log(files, "req_");
}

TEST_F(LlmLogsTest, ReasoningIsRedactedUnlessRawIsAskedFor) {
  // The last reasoning_details entry has no type, so its redacted form gets the type "unknown".
  peer.on("POST", completion_path,
          reply_json(200, R"({"id":"gen-r","model":"m","choices":[{"index":0,"message":{"role":"assistant",)"
                          R"("content":"ok","reasoning":"private thoughts","reasoning_details":[)"
                          R"({"type":"reasoning.text","text":"private"},{"type":"reasoning.summary","summary":"s"},)"
                          R"({"format":1,"data":"x"}]}}]})"));
  const LlmClient client = make_client();
  LlmChatRequest request = chat_request("moonshotai/kimi-k2.6");
  request.reasoning = LlmReasoningRequest{true, std::nullopt, 512u, std::nullopt};
  // Here "reasoning" is just a property name in a schema. Redaction goes by key at any depth, so
  // it is replaced as well.
  request.response_format = json::parse(R"({"schema":{"properties":{"reasoning":{"type":"string"}}}})").value();

  ASSERT_TRUE(client.llm_chat_completion(request, std::nullopt));
  auto files = log_files();
  const json::Value logged_request = *only_log(files, "req_").find("request");
  EXPECT_EQ(json::to_string(*logged_request.find("reasoning")), R"({"redacted":true})");
  EXPECT_EQ(json::to_string(*logged_request.find("response_format")),
            R"({"schema":{"properties":{"reasoning":{"redacted":true}}}})");
  const json::Value message = *only_log(files, "res_").find("response")->find("choices")->as_array().at(0).find("message");
  EXPECT_EQ(json::to_string(*message.find("reasoning")), R"({"redacted":true})");
  EXPECT_EQ(json::to_string(*message.find("reasoning_details")),
            R"([{"redacted":true,"type":"reasoning.text"},{"redacted":true,"type":"reasoning.summary"},)"
            R"({"redacted":true,"type":"unknown"}])");
  // "private" occurs in both the reasoning text and its details, so one search covers both.
  for (const auto& [name, text] : files) EXPECT_THAT(text, Not(HasSubstr("private"))) << name;
  std::filesystem::remove_all(log_dir());

  // The same client is reused, so the raw switch also takes effect without building a new one.
  env.set("TARVIK_LLM_REASONING_RAW_LOGS", "TRUE");
  ASSERT_TRUE(client.llm_chat_completion(request, std::nullopt));
  files = log_files();
  EXPECT_EQ(json::to_string(*only_log(files, "req_").find("request")->find("reasoning")),
            R"({"enabled":true,"max_tokens":512})");
  EXPECT_THAT(files.at("res_gen-r.log"), HasSubstr("private thoughts"));
}

TEST_F(LlmLogsTest, RedactionRules) {
  // A null reasoning is still replaced. A reasoning_details array is redacted entry by entry and
  // keeps each type, while any other value is replaced whole. The last case shows that "reasoning"
  // as a value, not a key, is left alone.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"reasoning":null})", R"({"reasoning":{"redacted":true}})"},
      {R"({"reasoning_details":"text"})", R"({"reasoning_details":{"redacted":true}})"},
      {R"([{"a":{"reasoning":[1]}},{"reasoning_details":[{"type":"t","text":"x"}]}])",
       R"([{"a":{"reasoning":{"redacted":true}}},{"reasoning_details":[{"redacted":true,"type":"t"}]}])"},
      {R"({"other":"reasoning","n":1})", R"({"n":1,"other":"reasoning"})"},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(json::to_string(redact_reasoning_fields(parsed(input))), expected) << input;

  // Case is ignored for "true", but spaces are not trimmed.
  const std::pair<std::string, bool> raw[] = {{"1", true}, {"true", true}, {"True", true}, {" 1", false}, {"yes", false}};
  for (const auto& [value, expected] : raw) {
    env.set("TARVIK_LLM_REASONING_RAW_LOGS", value);
    EXPECT_EQ(raw_reasoning_logs(), expected) << value;
  }
}

TEST_F(LlmLogsTest, ResponseIdsFromProviderIds) {
  // Each character outside the kept set gives one "_", counted by code point and not by byte: the
  // three non-ASCII characters after "caf" take nine bytes in UTF-8 but give three underscores. An
  // empty id becomes "unknown".
  const std::pair<const char*, const char*> cases[] = {
      {"gen-1712345.abc_DEF", "res_gen-1712345.abc_DEF"},
      {"a/b:c d", "res_a_b_c_d"},
      {"caf\u00e9\u20ac\U0001F600", "res_caf___"},
      {"", "res_unknown"},
  };
  for (const auto& [provider_id, expected] : cases) EXPECT_EQ(response_id_for_provider(provider_id), expected);
}

TEST_F(LlmLogsTest, RepliesWithTheSameIdLeaveOneOutcomeLog) {
  peer.on("POST", completion_path, reply_json(200, R"({"id":"same","model":"first"})"));
  const LlmClient client = make_client();
  ASSERT_TRUE(client.llm_chat_completion(chat_request(), std::nullopt));
  // Without this wait the two detached writers could finish in either order, and "first" might be
  // the text that stays.
  ASSERT_TRUE(wait_for_llm_log_writes(10s));
  peer.on("POST", completion_path, reply_json(200, R"({"id":"same","model":"second"})"));
  ASSERT_TRUE(client.llm_chat_completion(chat_request(), std::nullopt));
  const auto files = log_files();
  // Two request logs, each under its own UUID, and one shared res_same.log.
  EXPECT_EQ(files.size(), 3u);
  EXPECT_EQ(only_log(files, "res_").find("response")->find("model")->as_string(), "second");
}

TEST_F(LlmLogsTest, AFailedWriteLeavesNothingBehind) {
  // The log directory's place is taken by a file: nothing can be created.
  std::filesystem::create_directories(home.path() / "logs");
  ASSERT_TRUE(platform::write_file(log_dir(), "not a directory"));
  write_json_log_file("req_x.log", json::Value::object({{"request_id", "req_x"}}));
  ASSERT_TRUE(wait_for_llm_log_writes(10s));
  EXPECT_EQ(platform::read_file(log_dir()).value(), "not a directory");
  // Counts the entries of the parent directory, so a stray temporary file beside the blocking file
  // would show up.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path() / "logs"), {}), 1);

  // A directory in the final name's place: the rename fails, the temporary file goes.
  const auto dir = home.path() / "other";
  // The inner directory keeps res_a.log non-empty, and a file cannot be renamed over a directory.
  std::filesystem::create_directories(dir / "res_a.log" / "inside");
  write_json_log_file_blocking(dir, "res_a.log", "{}\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "res_a.log"));
}

TEST_F(LlmLogsTest, ConcurrentWritersOfOneNameNeverShareATemporaryFile) {
  // The directory does not exist yet, so the eight writers also compete to create it.
  const auto dir = home.path() / "many";
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i)
    writers.emplace_back([&, i] { write_json_log_file_blocking(dir, "res_same.log", std::to_string(i) + "\n"); });
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
  const std::string text = platform::read_file(dir / "res_same.log").value();
  // Each writer's text is one digit and a newline. Any writer may win, but a size other than 2
  // would mean a partial or mixed file.
  EXPECT_EQ(text.size(), 2u);
}

}  // namespace
}  // namespace tarvik::desktop::llm
