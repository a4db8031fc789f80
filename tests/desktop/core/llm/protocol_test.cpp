/*
 * Checks the JSON form of the chat and transcription records in both directions: the text written
 * for a request, the members read from a reply, and the exact wording of refusals. Outputs are
 * compared as whole strings, so member order and left-out members count as part of the result. A
 * record can be written in two ways: directly, with its members in record order, or through a JSON
 * value, with its members sorted. Columns in error texts count from one and show how far the
 * reader had got.
 */
#include "desktop/core/llm/protocol.h"

#include <gtest/gtest.h>

#include "desktop/core/llm/client.h"

namespace tarvik::desktop::llm {
namespace {

// Sets role and content and leaves the rest at its defaults, so the written message has just those
// two members.
LlmChatMessage user_message(std::string text) {
  LlmChatMessage message;
  message.role = LlmMessageRole::user;
  message.content = std::move(text);
  return message;
}

// A parse failure is recorded without ending the test, and the caller goes on with a default
// value.
json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << value.error().message;
  return value ? *value : json::Value();
}

// An unexpected success yields "(read)", so the comparison with an error text fails instead of
// asking a good result for its error.
std::string failure(const Result<LlmChatResponse>& result) {
  return result ? "(read)" : result.error().message;
}

TEST(ChatRequest, MinimalRequestHasOnlyModelMessagesAndStream) {
  LlmChatRequest request;
  request.model = "z-ai/glm-5.2";
  request.messages.push_back(user_message("hi"));
  // Unset optional members are left out, but stream is written even when it is false.
  EXPECT_EQ(json::to_string(request), R"({"model":"z-ai/glm-5.2","messages":[{"role":"user","content":"hi"}],"stream":false})");

  // An empty message list is still written as [], whereas the empty tools list is left out.
  request.messages.clear();
  EXPECT_EQ(json::to_string(request), R"({"model":"z-ai/glm-5.2","messages":[],"stream":false})");
}

TEST(ChatRequest, FullRequestInBothForms) {
  LlmChatRequest request;
  request.model = "m";
  request.messages.push_back(user_message("hi"));
  // Given with type before function, but expected back with function first: a parsed value writes
  // its members sorted, whatever order the text had.
  request.tools.push_back(parsed(R"({"type":"function","function":{"name":"f","parameters":{}}})"));
  request.tool_choice = json::Value("auto");
  request.parallel_tool_calls = false;
  // Built in another order: written with the members sorted.
  request.response_format = json::Value(json::Object{{"type", "json_schema"}, {"json_schema", json::Value::object({{"strict", true}, {"name", "notes"}})}});
  request.provider = parsed(R"({"order":["a"]})");
  // A float cannot hold 0.2 exactly. The direct text has the short form 0.2; the value form goes
  // through a double and shows 0.20000000298023224.
  request.temperature = 0.2f;
  request.max_tokens = 4096;
  // Set but with nothing in it: this is written as {}, which differs from leaving reasoning out.
  request.reasoning = LlmReasoningRequest{};
  request.stream = true;

  // Record members such as model and messages keep their own order here. Sorting applies inside
  // the parts that are JSON values, such as tools and response_format.
  EXPECT_EQ(json::to_string(request),
            R"({"model":"m","messages":[{"role":"user","content":"hi"}],)"
            R"("tools":[{"function":{"name":"f","parameters":{}},"type":"function"}],"tool_choice":"auto",)"
            R"("parallel_tool_calls":false,"response_format":{"json_schema":{"name":"notes","strict":true},"type":"json_schema"},)"
            R"("provider":{"order":["a"]},"temperature":0.2,"max_tokens":4096,"reasoning":{},"stream":true})");
  // The value form is sorted and shows the float widened.
  EXPECT_EQ(json::to_string(to_json_value(request)),
            R"({"max_tokens":4096,"messages":[{"content":"hi","role":"user"}],"model":"m","parallel_tool_calls":false,)"
            R"("provider":{"order":["a"]},"reasoning":{},"response_format":{"json_schema":{"name":"notes","strict":true},"type":"json_schema"},)"
            R"("stream":true,"temperature":0.20000000298023224,"tool_choice":"auto",)"
            R"("tools":[{"function":{"name":"f","parameters":{}},"type":"function"}]})");

  // JSON has no NaN, so both forms write null. The member itself stays, because the optional is
  // still set.
  request.temperature = std::numeric_limits<float>::quiet_NaN();
  EXPECT_NE(json::to_string(request).find(R"("temperature":null)"), std::string::npos);
  EXPECT_EQ(json::to_string(*to_json_value(request).find("temperature")), "null");
}

TEST(ChatMessage, OptionalMembersAndListsOnReading) {
  // A null content reads like an absent one, and absent lists read as empty. None of these is
  // written back, so the round trip drops the null.
  auto message = json::from_text<LlmChatMessage>(R"({"role":"assistant","content":null,"refusal":"no"})");
  ASSERT_TRUE(message) << message.error().message;
  EXPECT_EQ(message->content, std::nullopt);
  EXPECT_TRUE(message->tool_calls.empty());
  EXPECT_TRUE(message->reasoning_details.empty());
  EXPECT_EQ(json::to_string(*message), R"({"role":"assistant","refusal":"no"})");

  // Columns give the last character consumed. The list given for content opens at column 26 but is
  // reported at 25, because it is refused before its bracket is taken; null is read whole and
  // reported at 32, its last letter. A list may be absent but not null, and arguments must be a
  // string, not an object.
  const std::pair<const char*, const char*> failures[] = {
      {R"({"role":"user","content":[{"type":"text","text":"hi"}]})",
       "invalid type: sequence, expected a string at line 1 column 25"},
      {R"({"role":"user","tool_calls":null})", "invalid type: null, expected a sequence at line 1 column 32"},
      {R"({"role":"moderator"})", "unknown variant `moderator`, expected one of `system`, `user`, `assistant`, `tool` at line 1 column 19"},
      {R"({"content":"x"})", "missing field `role` at line 1 column 15"},
      {R"({"role":"tool","tool_calls":[{"id":"c","type":"function","function":{"name":"f","arguments":{}}}]})",
       "invalid type: map, expected a string at line 1 column 92"},
      {R"({"role":"user","role":"user"})", "duplicate field `role` at line 1 column 21"},
  };
  for (const auto& [text, expected] : failures) {
    auto read = json::from_text<LlmChatMessage>(text);
    // Ends the test on an unexpected success, since the next line needs an error to read.
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().message, expected) << text;
  }
}

TEST(ChatMessage, ToolCallsAndReasoningDetailsTravelBackUnchanged) {
  auto reply = decode_chat_response(
      R"({"id":"gen-1","model":"m","choices":[{"index":0,"finish_reason":"tool_calls","message":{"role":"assistant",)"
      R"("tool_calls":[{"id":"call_1","type":"function","function":{"name":"lookup","arguments":"{\"q\":1}"}}],)"
      R"("reasoning":"thinking","reasoning_details":[{"type":"reasoning.text","text":"t","format":"x","index":0},)"
      R"({"signature":"s","type":"reasoning.encrypted","data":"d"}]}}]})");
  ASSERT_TRUE(reply) << reply.error().message;
  const LlmChatMessage& message = reply->choices.at(0).message;
  // The arguments are JSON inside a string: one level of escaping comes off on reading and goes
  // back on when written, and the inner text is not turned into an object.
  EXPECT_EQ(message.tool_calls.at(0).function.arguments, R"({"q":1})");
  // Reading does not fill in a source model, even though the reply names its model.
  EXPECT_EQ(message.reasoning_details.at(0).source_model, std::nullopt);

  LlmChatRequest next;
  next.model = "m";
  next.messages.push_back(message);
  // The order of the detail list is kept, but the members within each detail come out sorted, so
  // type moves to the end.
  EXPECT_EQ(json::to_string(next),
            R"({"model":"m","messages":[{"role":"assistant","tool_calls":[{"id":"call_1","type":"function",)"
            R"("function":{"name":"lookup","arguments":"{\"q\":1}"}}],"reasoning":"thinking","reasoning_details":)"
            R"([{"format":"x","index":0,"text":"t","type":"reasoning.text"},)"
            R"({"data":"d","signature":"s","type":"reasoning.encrypted"}]}],"stream":false})");
}

TEST(ChatResponse, ReadingRules) {
  // An id and a model are enough. Absent choices become an empty list and a null usage becomes no
  // usage; on writing, the first gives [] and the second is left out.
  auto bare = decode_chat_response(R"({"id":"a","model":"m","usage":null})");
  ASSERT_TRUE(bare) << bare.error().message;
  EXPECT_TRUE(bare->choices.empty());
  EXPECT_EQ(bare->usage, std::nullopt);
  EXPECT_EQ(json::to_string(to_json_value(*bare)), R"({"choices":[],"id":"a","model":"m"})");

  // This text ends in a blank: white space after the object is accepted, while a second value
  // after it is refused further down.
  auto null_reason = decode_chat_response(
      R"({"id":"a","model":"m","choices":[{"index":0,"message":{"role":"assistant"},"finish_reason":null}]} )");
  ASSERT_TRUE(null_reason) << null_reason.error().message;
  EXPECT_EQ(null_reason->choices.at(0).finish_reason, std::nullopt);

  // A missing member is noticed at the closing brace, here column 13.
  EXPECT_EQ(failure(decode_chat_response(R"({"model":"m"})")), "missing field `id` at line 1 column 13");
  EXPECT_EQ(failure(decode_chat_response(R"({"id":"a"})")), "missing field `model` at line 1 column 10");
  EXPECT_EQ(failure(decode_chat_response(
                R"({"id":"a","model":"m","choices":[{"index":0,"message":{"role":"assistant"},"finish_reason":"eos"}]})")),
            "unknown variant `eos`, expected one of `stop`, `length`, `tool_calls`, `content_filter`, `function_call` "
            "at line 1 column 96");
  // Null is accepted for usage but not for choices, which must be absent or a sequence.
  EXPECT_EQ(failure(decode_chat_response(R"({"id":"a","model":"m","choices":null})")),
            "invalid type: null, expected a sequence at line 1 column 36");
  EXPECT_EQ(failure(decode_chat_response(R"("ok")")), "invalid type: string \"ok\", expected struct LlmChatResponse at line 1 column 4");
  EXPECT_EQ(failure(decode_chat_response(R"({"id":"a","model":"m"} {})")), "trailing characters at line 1 column 24");
  // The index is unsigned: -1 ends at column 44 and is refused there, not wrapped round to a large
  // number.
  EXPECT_EQ(failure(decode_chat_response(R"({"id":"a","model":"m","choices":[{"index":-1,"message":{"role":"user"}}]})")),
            "invalid value: integer `-1`, expected u32 at line 1 column 44");
}

TEST(ChatResponse, UsageKeepsEveryOtherMember) {
  // reasoning_tokens occurs twice, as 4 beside the counts and as 5 inside
  // completion_tokens_details. The outer one fills the field and the inner one stays in its
  // object.
  auto reply = decode_chat_response(
      R"({"id":"a","model":"m","usage":{"total_tokens":30,"cost":0.0012,"prompt_tokens":10,)"
      R"("completion_tokens_details":{"reasoning_tokens":5,"b":1,"a":2},"completion_tokens":20,"reasoning_tokens":4}})");
  ASSERT_TRUE(reply) << reply.error().message;
  const LlmUsage& usage = reply->usage.value();
  EXPECT_EQ(usage.prompt_tokens, 10u);
  EXPECT_EQ(usage.completion_tokens, 20u);
  EXPECT_EQ(usage.total_tokens, 30u);
  EXPECT_EQ(usage.reasoning_tokens, 4u);
  // The two extras are cost and completion_tokens_details, which have no field of their own.
  // Writing merges them with the counts and sorts the result.
  EXPECT_EQ(usage.extra.size(), 2u);
  EXPECT_EQ(json::to_string(*to_json_value(*reply).find("usage")),
            R"({"completion_tokens":20,"completion_tokens_details":{"a":2,"b":1,"reasoning_tokens":5},)"
            R"("cost":0.0012,"prompt_tokens":10,"reasoning_tokens":4,"total_tokens":30})");

  // Counts that were not sent are left out on writing, not written as 0.
  auto only_extra = decode_chat_response(R"({"id":"a","model":"m","usage":{"cost":1}})");
  ASSERT_TRUE(only_extra) << only_extra.error().message;
  EXPECT_EQ(json::to_string(*to_json_value(*only_extra).find("usage")), R"({"cost":1})");

  EXPECT_EQ(failure(decode_chat_response(R"({"id":"a","model":"m","usage":"none"})")),
            "invalid type: string \"none\", expected struct LlmUsage at line 1 column 36");
  // A bad member of usage is reported at the brace that closes usage, not at the member: the
  // second name ends at column 64 and the brace is at 67. A repeated role in a message is reported
  // at the name itself.
  EXPECT_EQ(failure(decode_chat_response(R"({"id":"a","model":"m","usage":{"prompt_tokens":1,"prompt_tokens":2}})")),
            "duplicate field `prompt_tokens` at line 1 column 67");
  EXPECT_EQ(failure(decode_chat_response(R"({"id":"a","model":"m","usage":{"total_tokens":-3}})")),
            "invalid value: integer `-3`, expected u64 at line 1 column 49");
}

TEST(ChatResponse, NestingDeeperThanTheLimitIsRefused) {
  // The text before the brackets is 35 characters long, so column 161 is the 126th opening
  // bracket. With the two objects already open, that is the 128th level, and reading stops there
  // although x is just an extra member of usage.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  EXPECT_EQ(failure(decode_chat_response(R"({"id":"a","model":"m","usage":{"x":)" + deep + "}}")),
            "recursion limit exceeded at line 1 column 161");
}

// The kind is type if that is a string, else format, else "unknown". A type of 7 therefore falls
// through to format, and a detail that is not an object gives "unknown" even if an object inside
// it has a type. No other content of the detail may appear in the summary.
TEST(ReasoningDetail, RedactedSummaryNamesTheKind) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"type":"reasoning.summary","summary":"secret"})", R"({"redacted":true,"type":"reasoning.summary"})"},
      {R"({"type":7,"format":"anthropic-claude-v1"})", R"({"redacted":true,"type":"anthropic-claude-v1"})"},
      {R"({"text":"secret"})", R"({"redacted":true,"type":"unknown"})"},
      {R"([{"type":"x"}])", R"({"redacted":true,"type":"unknown"})"},
      {R"("plain")", R"({"redacted":true,"type":"unknown"})"},
  };
  for (const auto& [detail, expected] : cases)
    EXPECT_EQ(json::to_string(LlmReasoningDetail{parsed(detail), "m"}.redacted_summary()), expected) << detail;
}

TEST(Transcription, RequestAndReplyRecords) {
  OpenRouterAudioTranscriptionRequest request;
  // The explicit length keeps the zero byte, at which a plain C string would end after four
  // characters. Seven bytes make two full groups of three and one byte over, hence 12 base64
  // characters ending in two padding signs.
  request.input_audio = wav_audio_input(std::string("RIFF\0\xff\xfe", 7));
  request.model = "openai/whisper-1";
  EXPECT_EQ(json::to_string(request),
            R"({"input_audio":{"data":"UklGRgD//g==","format":"wav"},"model":"openai/whisper-1"})");
  request.language = "de";
  request.temperature = 0.2f;
  request.provider = parsed(R"({"only":["x"]})");
  EXPECT_EQ(json::to_string(request),
            R"({"input_audio":{"data":"UklGRgD//g==","format":"wav"},"model":"openai/whisper-1","language":"de",)"
            R"("temperature":0.2,"provider":{"only":["x"]}})");

  // The shape of usage does not matter to the reader: an object, a number and null all leave the
  // text readable. A missing text is still an error.
  for (const char* usage : {R"({"seconds":3})", "12", "null"}) {
    auto reply = json::from_text<OpenRouterAudioTranscriptionResponse>(std::string(R"({"text":"hallo","usage":)") + usage + "}");
    ASSERT_TRUE(reply) << usage << ": " << reply.error().message;
    EXPECT_EQ(reply->text, "hallo");
  }
  auto missing = json::from_text<OpenRouterAudioTranscriptionResponse>(R"({"usage":{}})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `text` at line 1 column 12");
}

}  // namespace
}  // namespace tarvik::desktop::llm
