// The bridge message is read as the whole JSON text parsed at once would
// read it: the same key, name, arguments and failure texts, whether the
// text has the script's own shape or any other.

#include "platform/webview/message.h"

#include <gtest/gtest.h>

#include <string>

#include "json/json.h"

namespace tarvik::webview {
namespace {

struct Read {
  bool ok = false;
  std::string error, key, cmd, args;
  bool ready = false;
  bool operator==(const Read&) const = default;
};

Read failed(std::string error) {
  Read out;
  out.error = std::move(error);
  return out;
}

Read read(const std::string& text) {
  BridgeMessage message;
  const Status status = read_bridge_message(text, message);
  if (!status) return failed(status.error().message);
  return {true, "", std::string(message.key), std::string(message.cmd), json::to_string(message.args), message.ready};
}

// The whole text parsed, then its members looked up.
Read read_whole(const std::string& text) {
  const Result<json::Value> parsed = json::parse(text);
  if (!parsed) return failed(parsed.error().message);
  Read out;
  out.ok = true;
  out.args = "{}";
  if (const json::Value* key = parsed->find("key"); key && key->is_string()) out.key = key->as_string();
  if (const json::Value* ready = parsed->find("ready"); ready && ready->is_bool()) out.ready = ready->as_bool();
  if (const json::Value* cmd = parsed->find("cmd"); cmd && cmd->is_string()) out.cmd = cmd->as_string();
  if (const json::Value* args = parsed->find("args"); args && !args->is_null()) out.args = json::to_string(*args);
  if (!out.ready && out.cmd.empty()) return failed("a bridge message must name a command");
  return out;
}

std::string call_text(std::string_view cmd, std::string_view args) {
  return R"({"key":"0123abcd","cmd":")" + std::string(cmd) + R"(","args":)" + std::string(args) + "}";
}

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(BridgeMessage, ReadsAsTheWholeTextParsedAtOnce) {
  std::string many_objects = "[";
  for (int i = 0; i < 300; ++i) many_objects += std::string(i > 0 ? "," : "") + R"({"n":)" + std::to_string(i) + "}";
  many_objects += "]";
  const std::string large_text(1 << 20, 'x');
  const std::string cases[] = {
      call_text("bench_ping", "{}"),
      call_text("chat_rename_session", R"({"sessionId":"s/1 ?","title":"T"})"),
      call_text("sorts_keys", R"({"z":1,"a":{"y":2,"b":3},"a":4})"),  // a repeated key keeps its last value
      call_text("unicode", R"({"s":"é \u00e9 \ud83d\ude00 😀 \" \\ end"})"),
      call_text("large", R"({"text":")" + large_text + R"("})"),
      call_text("many", R"({"list":)" + many_objects + "}"),
      call_text("brackets_in_strings", R"({"s":")" + std::string(200, '[') + R"("})"),
      call_text("null_args", "null"),
      call_text("array_args", R"([1,"x"])"),
      call_text("string_args", R"("text")"),
      call_text("deepest", nested(126)),
      call_text("too_deep", nested(127)),
      call_text("spaced", R"( { "a" : 1 } )"),
      call_text("trailing", R"({},"cmd":"other")"),
      call_text("not_json", R"({"a":})"),
      call_text("", "{}"),
      call_text("named\\u0041", "{}"),
      call_text("naméd", "{}"),
      R"({"key":"0123abcd","args":{},"cmd":"later"})",
      R"({"key":"0123abcd","cmd":"twice","args":{},"cmd":"again"})",
      R"({"key":"0123abcd","ready":true})",
      R"({"key":"0123abcd","cmd":5,"args":{}})",
      R"({"key":"k\"ey","cmd":"quoted_key","args":{}})",
      R"({"cmd":"no_key","args":{"a":1}})",
      "{\"key\":\"0123abcd\",\n\"cmd\":\"x\",\n\"args\":{\"a\":}}",
      R"({"key":"0123abcd","cmd":"x","args":{}})" "  ",
      R"({"key":"0123abcd","cmd":"x","args":{}}})",
      "",
      "[]",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 200));
    EXPECT_EQ(read(text), read_whole(text));
  }
}

TEST(BridgeMessage, FailuresKeepTheirTextsAndPositions) {
  EXPECT_EQ(read(call_text("x", R"({"a":})")).error, read_whole(call_text("x", R"({"a":})")).error);
  EXPECT_EQ(read(call_text("too_deep", nested(127))).error, "recursion limit exceeded at line 1 column 169");
  EXPECT_EQ(read(R"({"key":"0123abcd","args":{}})").error, "a bridge message must name a command");
}

TEST(BridgeMessage, ArgumentsAreReadForTheCommandAsBefore) {
  BridgeMessage message;
  const std::string text = call_text("rename", R"({"sessionId":"s\u00e9","title":7})");
  ASSERT_TRUE(read_bridge_message(text, message));
  EXPECT_EQ(*json::read_command_argument<std::string>(message.args, message.cmd, "sessionId"), "s\xC3\xA9");
  EXPECT_EQ(json::read_command_argument<std::string>(message.args, message.cmd, "title").error().message,
            "invalid args `title` for command `rename`: invalid type: integer `7`, expected a string");
  EXPECT_EQ(json::read_command_argument<std::string>(message.args, message.cmd, "missing").error().message,
            "invalid args `missing` for command `rename`: command rename missing required key missing");
}

}  // namespace
}  // namespace tarvik::webview
