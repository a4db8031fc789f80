/*
 * These tests read single members out of a parsed JSON object as typed values and check both the
 * values and the exact wording of refusals. Literal text goes through parse to a Value, then
 * read_command_argument picks one key from it and converts it to the requested C++ type. The
 * command name passed alongside the key shows up in the refusal texts. Later tests apply the same
 * call to whole records, in object form and in array form.
 */
#include <gtest/gtest.h>

#include "json/json.h"
#include "test_types.h"

namespace tarvik::json::testing {
namespace {

// Dereferences the parse result without checking it, so the literal passed in must be well-formed
// JSON. Returning by value lets the Value outlive the temporary parse result.
Value arguments(const char* json) { return *parse(json); }

TEST(CommandArgument, ReadsEachKindOfArgument) {
  const Value args = arguments(
      R"({"sessionId":"s-1","limit":500,"afterSeq":-4,"cols":80,"force":true,"paths":["/a","/b"],"note":null})");
  EXPECT_EQ(*read_command_argument<std::string>(args, "chat", "sessionId"), "s-1");
  EXPECT_EQ(*read_command_argument<std::uint64_t>(args, "chat", "limit"), 500u);
  EXPECT_EQ(*read_command_argument<std::int64_t>(args, "chat", "afterSeq"), -4);
  EXPECT_EQ(*read_command_argument<std::uint16_t>(args, "chat", "cols"), 80);
  EXPECT_TRUE(*read_command_argument<bool>(args, "chat", "force"));
  EXPECT_EQ(read_command_argument<std::vector<std::string>>(args, "chat", "paths")->size(), 2u);
  // Two layers are involved: the arrow steps through the read's own result, which must have
  // succeeded, and has_value then asks the optional inside. A null member and an absent one both
  // count as a successful read of nothing.
  EXPECT_FALSE(read_command_argument<std::optional<std::string>>(args, "chat", "note")->has_value());
  EXPECT_FALSE(read_command_argument<std::optional<std::string>>(args, "chat", "absent")->has_value());
  EXPECT_EQ(*read_command_argument<std::string>(arguments(R"({"title":""})"), "rename", "title"), "");
}

TEST(CommandArgument, RefusalsNameTheKeyAndTheCommand) {
  // For a plain string, an absent key and a null are refused with different wording: absence is a
  // missing required key, while null is a value of the wrong type.
  const std::pair<const char*, const char*> cases[] = {
      {R"({})", "invalid args `sessionId` for command `chat_delete_session`: command chat_delete_session missing required key sessionId"},
      {R"({"sessionId":null})", "invalid args `sessionId` for command `chat_delete_session`: invalid type: null, expected a string"},
      {R"({"sessionId":7})", "invalid args `sessionId` for command `chat_delete_session`: invalid type: integer `7`, expected a string"},
  };
  for (const auto& [json, expected] : cases)
    EXPECT_EQ(failure(read_command_argument<std::string>(arguments(json), "chat_delete_session", "sessionId")), expected);

  // The sign makes this a range problem: -1 is an integer, so the text says "invalid value" and
  // not "invalid type".
  EXPECT_EQ(failure(read_command_argument<std::uint64_t>(arguments(R"({"limit":-1})"), "list", "limit")),
            "invalid args `limit` for command `list`: invalid value: integer `-1`, expected u64");
  // 1e2 equals the whole number 100, yet the exponent makes it a floating point number, which an
  // integer argument refuses. The message prints the number's value, 100, and not its spelling.
  EXPECT_EQ(failure(read_command_argument<std::uint64_t>(arguments(R"({"limit":1e2})"), "list", "limit")),
            "invalid args `limit` for command `list`: invalid type: floating point `100`, expected u64");
  // A uint16_t ends at 65535, so 70000 is refused and not wrapped to 4464.
  EXPECT_EQ(failure(read_command_argument<std::uint16_t>(arguments(R"({"cols":70000})"), "resize_terminal", "cols")),
            "invalid args `cols` for command `resize_terminal`: invalid value: integer `70000`, expected u16");
  // Digits inside a string are not converted to a number.
  EXPECT_EQ(failure(read_command_argument<std::int64_t>(arguments(R"({"afterSeq":"3"})"), "sub", "afterSeq")),
            "invalid args `afterSeq` for command `sub`: invalid type: string \"3\", expected i64");
}

TEST(CommandArgument, RecordArgumentsVisitKeysInByteOrder) {
  // Both "n" and "id" are wrong; "id" sorts first, so it is the one reported.
  EXPECT_EQ(failure(read_command_argument<Rec>(arguments(R"({"request":{"n":-1,"id":5}})"), "create", "request")),
            "invalid args `request` for command `create`: invalid type: integer `5`, expected a string");
  // A repeated key is already resolved by the parsed value: the last one counts.
  auto r = read_command_argument<Rec>(arguments(R"({"request":{"id":"a","id":"b"}})"), "create", "request");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, "b");
  // The refusal gives the length of the whole array, 8, and not the position of the first surplus
  // element.
  EXPECT_EQ(failure(read_command_argument<Rec>(arguments(R"({"request":["x",1,null,false,0,[],{},1]})"), "create", "request")),
            "invalid args `request` for command `create`: invalid length 8, expected fewer elements in array");
  // A field missing inside the record is worded "missing field"; "missing required key" is kept
  // for the argument itself being absent.
  EXPECT_EQ(failure(read_command_argument<Rec>(arguments(R"({"request":{}})"), "create", "request")),
            "invalid args `request` for command `create`: missing field `id`");
}

// A record whose array form must hold every field, an optional one too.
struct Complete {
  std::string id;
  std::optional<std::string> note;
  static RecordSchema json_schema() {
    // The order of the field calls sets the array positions: id is element 0 and note is element
    // 1.
    return record<Complete>("Complete").every_element_required().field("id", &Complete::id).field("note", &Complete::note);
  }
};

TEST(CommandArgument, ARecordOfEveryElementRefusesAShortArray) {
  const auto read = [](const char* json) {
    return read_command_argument<Complete>(arguments(json), "put", "input");
  };
  EXPECT_EQ(failure(read(R"({"input":["a"]})")),
            "invalid args `input` for command `put`: invalid length 1, expected struct Complete with 2 elements");
  // A null fills the optional's place, so the array has its two elements and note reads as none.
  EXPECT_EQ(read(R"({"input":["a",null]})")->note, std::nullopt);
  EXPECT_EQ(read(R"({"input":["a","n"]})")->note, "n");
  EXPECT_EQ(read(R"({"input":{"id":"a"}})")->note, std::nullopt) << "the object form may still leave it out";
  EXPECT_EQ(failure(read(R"({"input":["a",null,1]})")),
            "invalid args `input` for command `put`: invalid length 3, expected fewer elements in array");
}

}  // namespace
}  // namespace tarvik::json::testing
