/*
 * Checks the JSON schema that a model's meeting notes reply has to follow. One test compares the
 * whole serialised document with a fixture file; the others walk the built value with the helpers
 * below and check key order, the contents of the required lists, and that the separately available
 * pieces match what is embedded. Key order matters in two ways: objects are written with sorted
 * keys, while the required arrays keep the order in which they were listed.
 */
#include "desktop/meetings/notes/notes_response_format.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "json/json.h"

namespace tarvik::desktop::meetings::notes {
namespace {

using ::testing::ElementsAre;

std::string read_fixture(const std::string& name) {
  // The directory comes from a macro that has to be defined when this is compiled. Binary mode
  // keeps line endings as stored, so the comparison is byte for byte, including any newline at the
  // end of the fixture.
  std::ifstream in(std::string(MEETING_NOTES_FIXTURES) + "/" + name, std::ios::binary);
  std::ostringstream text;
  // A file that cannot be opened gives an empty string instead of an error here, and the golden
  // test then fails on the comparison.
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> strings_of(const json::Value& array) {
  std::vector<std::string> out;
  for (const json::Value& v : array.as_array()) out.push_back(v.as_string());
  return out;
}

// Returns the keys in the object's own iteration order without sorting them, since that order is
// what the tests check.
std::vector<std::string> keys_of(const json::Value& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.as_object()) out.push_back(key);
  return out;
}

// Every "required" list of the value, in document order.
void collect_required(const json::Value& v, std::vector<std::vector<std::string>>& out) {
  if (v.is_array()) {
    for (const json::Value& element : v.as_array()) collect_required(element, out);
  } else if (v.is_object()) {
    for (const auto& [key, member] : v.as_object()) {
      // The list is stored before its member is searched. Descending into the list itself adds
      // nothing, because its elements are strings, neither arrays nor objects.
      if (key == "required") out.push_back(strings_of(member));
      collect_required(member, out);
    }
  }
}

// The result refers into `format`, so callers keep the format in a named variable for as long as
// they use the schema. Both keys must exist, as the pointers from find are dereferenced unchecked.
const json::Value& notes_schema(const json::Value& format) { return *format.find("json_schema")->find("schema"); }

TEST(NotesResponseFormat, WritesTheGoldenDocument) {
  // Covers the exact text, so any change to the schema needs the fixture to be updated with it.
  EXPECT_EQ(json::to_string(meeting_notes_response_format()), read_fixture("notes_response_format.json"));
}

// Lists are compared as whole vectors, so swapping two names in one of them is enough to lower its
// count.
TEST(NotesResponseFormat, RequiredListsKeepTheirOrderWhilePropertiesAreSorted) {
  const json::Value format = meeting_notes_response_format();
  std::vector<std::vector<std::string>> required;
  collect_required(format, required);

  const std::vector<std::string> top_level{"summary",
                                           "sections",
                                           "decisions",
                                           "open_questions",
                                           "risks",
                                           "dependencies",
                                           "recommended_next_steps",
                                           "strategic_signals",
                                           "major_state_changes",
                                           "key_decisions",
                                           "risks_failures",
                                           "engineering_infrastructure_changes",
                                           "product_ux_findings",
                                           "data_telemetry_confidence",
                                           "operational_ambiguities",
                                           "strategic_insights",
                                           "follow_ups"};
  const std::vector<std::string> follow_up{"task",    "owner",      "source", "confidence",
                                           "urgency", "dependency", "status", "blocker"};
  const std::vector<std::string> section{"title", "items"};
  const std::vector<std::string> item{"text", "children"};
  EXPECT_EQ(std::count(required.begin(), required.end(), top_level), 1);
  EXPECT_EQ(std::count(required.begin(), required.end(), follow_up), 1);
  // A section holds items, so its title and items list comes with one text and children list
  // inside it. That is why both counts are 9, and with the top level and the follow-up the total
  // is 1 + 1 + 9 + 9 = 20.
  EXPECT_EQ(std::count(required.begin(), required.end(), section), 9);
  EXPECT_EQ(std::count(required.begin(), required.end(), item), 9);
  EXPECT_EQ(required.size(), 20u);

  const json::Value& properties = *notes_schema(format).find("properties");
  const std::vector<std::string> property_keys = keys_of(properties);
  // The first and last keys differ from those of the required list, which starts with summary and
  // ends with follow_ups. This shows that sorting the properties leaves the required order alone.
  EXPECT_EQ(property_keys.front(), "data_telemetry_confidence");
  EXPECT_EQ(property_keys.back(), "summary");
  EXPECT_TRUE(std::is_sorted(property_keys.begin(), property_keys.end()));
  const std::vector<std::string> follow_up_keys =
      keys_of(*properties.find("follow_ups")->find("items")->find("properties"));
  EXPECT_EQ(follow_up_keys.front(), "blocker");
  EXPECT_EQ(follow_up_keys.back(), "urgency");
}

TEST(NotesResponseFormat, ObjectsAreWrittenInKeyOrder) {
  const json::Value format = meeting_notes_response_format();
  EXPECT_THAT(keys_of(format), ElementsAre("json_schema", "type"));
  EXPECT_THAT(keys_of(*format.find("json_schema")), ElementsAre("name", "schema", "strict"));
  EXPECT_THAT(keys_of(notes_schema(format)), ElementsAre("additionalProperties", "properties", "required", "type"));
  const json::Value& follow_up = *notes_schema(format).find("properties")->find("follow_ups")->find("items");
  EXPECT_THAT(keys_of(follow_up), ElementsAre("additionalProperties", "properties", "required", "type"));
  // The owner is on the required list but its schema accepts null. A reply must always carry the
  // key and states an unknown owner as null, not by leaving it out.
  EXPECT_EQ(*follow_up.find("properties")->find("owner"), notes_nullable_string_schema());
}

TEST(NotesResponseFormat, PiecesAreTheDocumentsOwnParts) {
  EXPECT_EQ(json::to_string(notes_nullable_string_schema()), R"({"type":["string","null"]})");
  EXPECT_EQ(json::to_string(notes_text_array_schema()), R"({"items":{"type":"string"},"type":"array"})");
  // Children are plain strings, not items, so the nesting ends one level below an item.
  EXPECT_EQ(json::to_string(meeting_notes_item_response_schema()),
            R"({"additionalProperties":false,"properties":{"children":{"items":{"type":"string"},"type":"array"},)"
            R"("text":{"type":"string"}},"required":["text","children"],"type":"object"})");
  const json::Value format = meeting_notes_response_format();
  const json::Value& sections = *notes_schema(format).find("properties")->find("sections");
  // The path goes through two different uses of "items": first the schema keyword for array
  // elements, then the section's property of that name, then the keyword again.
  EXPECT_EQ(*sections.find("items")->find("properties")->find("items")->find("items"),
            meeting_notes_item_response_schema());
}

TEST(NotesResponseFormat, EachCallBuildsAnEqualValue) {
  // Compares by value, so the builder must not depend on anything that changes between calls.
  EXPECT_EQ(meeting_notes_response_format(), meeting_notes_response_format());
}

// Strict mode admits no key the schema does not list: a section marked with
// its kind, which the notes reader accepts, is outside the schema.
TEST(NotesResponseFormat, SectionKindIsNoPropertyOfASection) {
  const json::Value format = meeting_notes_response_format();
  const json::Value& section = *notes_schema(format).find("properties")->find("key_decisions")->find("items");
  // find gives nullptr for a missing key. The absence matters only together with the next check:
  // if additional properties were allowed, a section could still carry the key.
  EXPECT_EQ(section.find("properties")->find("section_kind"), nullptr);
  EXPECT_EQ(*section.find("additionalProperties"), json::Value(false));
}

}  // namespace
}  // namespace tarvik::desktop::meetings
