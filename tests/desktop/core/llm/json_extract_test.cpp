#include "desktop/core/llm/json_extract.h"

#include <gtest/gtest.h>

namespace tarvik::desktop::llm {
namespace {

std::string extracted(std::string_view text) {
  const std::optional<json::Value> object = extract_first_json_object(text);
  return object ? json::to_string(*object) : "none";
}

TEST(FirstJsonObject, FoundWhereverTheModelPutIt) {
  const std::pair<std::string, const char*> cases[] = {
      {R"({"title":"Weekly","items":[1,2]})", R"({"items":[1,2],"title":"Weekly"})"},
      {"```json\n{\"a\": 1}\n```", R"({"a":1})"},
      {"Here are the notes: {\"a\": {\"b\": true}} Let me know if you need more.", R"({"a":{"b":true}})"},
      {R"({"first":1}{"second":2})", R"({"first":1})"},
      {R"(Use {braces} like this: {"real":true})", R"({"real":true})"},
      // Not closed before the end: its complete inner object is found.
      {R"({"outer": {"inner": 1}, "cut": )", R"({"inner":1})"},
      {R"([{"a":1},{"b":2}])", R"({"a":1})"},
      // A later, larger object is never preferred.
      {R"(x {"a":1} y {"a":1,"b":2,"c":3})", R"({"a":1})"},
      // A candidate may start inside a string of a failed one.
      {R"({"note": "see {"k":2}" oops)", R"({"k":2})"},
      {R"({"k":1,"k":2})", R"({"k":2})"},
      {"{}", "{}"},
      {"no braces at all", "none"},
      {"{ not json", "none"},
      {"", "none"},
      {" \n\t\u3000", "none"},
      {std::string(200, '[') + R"({"deep":{"ok":1}})", R"({"deep":{"ok":1}})"},
      {std::string(100, '{') + R"({"fits":true})", R"({"fits":true})"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(extracted(text), expected) << text;
}

std::string nested(int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += R"({"a":)";
  text += "1";
  return text + std::string(levels, '}');
}

TEST(FirstJsonObject, TooDeepAnObjectIsSkippedForTheFirstOneThatFits) {
  // 127 levels are read; the outer three starts fail on the nesting limit.
  EXPECT_EQ(extracted(nested(130)), nested(127));
  EXPECT_EQ(extracted(nested(127)), nested(127));
}

}  // namespace
}  // namespace tarvik::desktop::llm
