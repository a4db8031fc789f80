/*
 * These tests pin how enumerations are read by name and written back, and the exact refusal for
 * every other form tried. The same JSON fragment is sent down three routes: straight from text,
 * through a TreeReader over an already parsed value, and as a command argument. Each helper
 * reduces its outcome to a string, "ok" or a message, so one table can compare the routes. Only
 * the text route reports a line and column; the other two work on a parsed tree.
 */
#include <gtest/gtest.h>

#include "json/json.h"
#include "test_types.h"

namespace tarvik::json::testing {
namespace {

// Places the enumeration inside a record, so a test can check that the column counts from the
// start of the enclosing text.
struct ScopeHolder {
  Scope scope = Scope::manual;
  static RecordSchema json_schema() {
    return record<ScopeHolder>("ScopeHolder").field("scope", &ScopeHolder::scope);
  }
};

// The three places an enumeration is read: reply text, members kept by a
// tagged union, and a command argument.
std::string from_reply(const std::string& json) { return failure(from_text<Scope>(json)); }
// The fragment is wrapped as a member of an object, parsed, and looked up again, so the reader
// gets a tree node and not text. The index found is discarded; only success or the reader's
// message matters here.
std::string from_kept_members(const std::string& json) {
  auto v = parse(R"({"type":"holder","scope":)" + json + "}");
  // A distinct word keeps a fragment that fails to parse from being mistaken for a refusal by the
  // enumeration reader.
  if (!v) return "unparsable";
  TreeReader t(TreeSetting::content);
  int index = 0;
  return read_enum_index(t, *v->find("scope"), EnumNames<Scope>::names, index) ? "ok" : t.message();
}
std::string from_argument(const std::string& json) {
  auto v = parse(R"({"scope":)" + json + "}");
  if (!v) return "unparsable";
  return failure(read_command_argument<Scope>(*v, "set_scope", "scope"));
}

TEST(Enumeration, NamesReadAndWriteExactly) {
  // The position of a name in the table must equal the enumerator's numeric value, so reordering
  // either one alone breaks this loop.
  for (std::size_t i = 0; i < EnumNames<Scope>::names.size(); ++i) {
    const std::string quoted = "\"" + std::string(EnumNames<Scope>::names[i]) + "\"";
    auto v = from_text<Scope>(quoted);
    ASSERT_TRUE(v);
    EXPECT_EQ(static_cast<std::size_t>(*v), i);
    EXPECT_EQ(to_string(*v), quoted);
  }
  EXPECT_EQ(*from_text<Scope>(R"("r\u006fom")"), Scope::room);
  EXPECT_EQ(*enum_from_name<Mode>("locked_onboarding"), Mode::locked_onboarding);
  EXPECT_EQ(enum_name(Side::secondary), "secondary");
}

TEST(Enumeration, UnlistedNamesListTheValuesInOrder) {
  // The column is that of the closing quote: "Room" with its quotes is six characters, and the
  // leading space in the next case makes it seven. Case and spaces both count when matching.
  EXPECT_EQ(from_reply(R"("Room")"), "unknown variant `Room`, expected one of `manual`, `dm`, `group`, `room` at line 1 column 6");
  EXPECT_EQ(from_reply(R"(" room")"), "unknown variant ` room`, expected one of `manual`, `dm`, `group`, `room` at line 1 column 7");
  EXPECT_EQ(from_reply(R"("")"), "unknown variant ``, expected one of `manual`, `dm`, `group`, `room` at line 1 column 2");
  // The wording depends on how many names exist: one stands alone, two are joined by "or", and
  // more are introduced by "one of".
  EXPECT_EQ(failure(enum_from_name<Mode>("locked")), "unknown variant `locked`, expected `standard` or `locked_onboarding`");
  EXPECT_EQ(unknown_variant_message("x", std::array<std::string_view, 1>{"only"}), "unknown variant `x`, expected `only`");
  EXPECT_EQ(from_argument(R"("Room")"),
            "invalid args `scope` for command `set_scope`: unknown variant `Room`, expected one of `manual`, `dm`, "
            "`group`, `room`");
}

TEST(Enumeration, OtherFormsFailDifferentlyInEachSetting) {
  struct Case {
    const char* json;
    const char* reply;
    const char* kept;  // also what a command argument says
  };
  // The text route judges as it goes, while the tree routes look at the number of keys first. With
  // "nope" and "dm" as keys, text stops at the unknown name, at column 7, but the tree routes
  // refuse the map for not having a single key. For "room" and "dm", text accepts the first pair
  // and fails at column 12, the end of the first null.
  const Case cases[] = {
      {"4", "expected value at line 1 column 1", "invalid type: integer `4`, expected string or map"},
      {"null", "expected value at line 1 column 1", "invalid type: null, expected string or map"},
      {"[\"room\"]", "expected value at line 1 column 1", "invalid type: sequence, expected string or map"},
      {"{}", "expected value at line 1 column 2", "invalid value: map, expected map with a single key"},
      {R"({"room":null,"dm":null})", "expected value at line 1 column 12", "invalid value: map, expected map with a single key"},
      {R"({"nope":null,"dm":null})", "unknown variant `nope`, expected one of `manual`, `dm`, `group`, `room` at line 1 column 7",
       "invalid value: map, expected map with a single key"},
      {R"({"room":1})", "invalid type: integer `1`, expected unit at line 1 column 9", "invalid type: integer `1`, expected unit"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(from_reply(c.json), c.reply) << c.json;
    EXPECT_EQ(from_kept_members(c.json), c.kept) << c.json;
    EXPECT_EQ(from_argument(c.json), std::string("invalid args `scope` for command `set_scope`: ") + c.kept) << c.json;
  }
}

TEST(Enumeration, OneKeyObjectForm) {
  EXPECT_EQ(*from_text<Scope>(R"({ "room" : null })"), Scope::room);
  EXPECT_EQ(from_kept_members(R"({"room":null})"), "ok");
  EXPECT_EQ(from_argument(R"({"room":null})"), "ok");
  // An empty object in place of null only passes among a tagged union's kept members.
  EXPECT_EQ(from_reply(R"({"room":{}})"), "invalid type: map, expected unit at line 1 column 8");
  EXPECT_EQ(from_kept_members(R"({"room":{}})"), "ok");
  EXPECT_EQ(from_argument(R"({"room":{}})"),
            "invalid args `scope` for command `set_scope`: invalid type: map, expected unit");
  // The column is that of the "n" in null, the first character after the space, where the colon
  // had to be.
  EXPECT_EQ(from_reply(R"({"room" null})"), "expected `:` at line 1 column 9");
  EXPECT_EQ(from_reply(R"({"room":null)"), "EOF while parsing an object at line 1 column 12");
  // The 7 is the tenth character of the whole record text, so the position is not restarted for
  // the member.
  EXPECT_EQ(failure(from_text<ScopeHolder>(R"({"scope":7})")), "expected value at line 1 column 10");
}

}  // namespace
}  // namespace tarvik::json::testing
