// Stream patches: one line of a session's stream, read with its tag
// anywhere and written again with "type" first.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "contract_cases.h"
#include "fixtures.h"

namespace tarvik::desktop::chat_contract::testing {
namespace {

// Each row gives a line as it may arrive and the one form it must be written in. Keys come in any
// order on input, but the output order is fixed: "type", then "seq", then the variant's own
// fields. In the item_removed rows, "seq" and "item_id" stand before the tag, so they have to be
// kept until the tag names the variant that reads them.
TEST(StreamPatch, EveryVariantReadsWithItsTagAnywhere) {
  // Fixtures used on both sides, such as summary, turn and execution, must already be in written
  // form; those whose text changes come as a _given and _written pair. The rows also fix some
  // edges: the unknown key "note" is dropped, an empty id and an empty recovery object survive,
  // and seq covers the whole signed 64-bit range. An array is read by position with the tag first,
  // so ["item_removed",5,"y"] gives seq 5 and item_id "y". The last row spells out the turn
  // fixture by hand, so a change to that fixture needs the same change here.
  const std::vector<Golden> cases = {
      golden<ChatSessionPatch>(R"({"session":)" + summary + R"(,"type":"session_updated","seq":1})",
                               R"({"type":"session_updated","seq":1,"session":)" + summary + "}"),
      golden<ChatSessionPatch>(R"({"seq":2,"type":"turn_upserted","turn":)" + turn + "}",
                               R"({"type":"turn_upserted","seq":2,"turn":)" + turn + "}"),
      golden<ChatSessionPatch>(R"({"recovery":{"active_turn":)" + active_turn_given +
                                   R"(},"session_id":"s1","seq":3,"type":"recovery_updated"})",
                               R"({"type":"recovery_updated","seq":3,"session_id":"s1","recovery":{"active_turn":)" +
                                   active_turn_written + "}}"),
      golden<ChatSessionPatch>(R"({"type":"recovery_updated","seq":3,"session_id":"s1","recovery":{}})",
                               R"({"type":"recovery_updated","seq":3,"session_id":"s1","recovery":{}})"),
      golden<ChatSessionPatch>(R"({"type":"item_upserted","item":)" + item_given + R"(,"seq":4})",
                               R"({"type":"item_upserted","seq":4,"item":)" + item_written + "}"),
      golden<ChatSessionPatch>(R"({"seq":7,"item_id":"it-1","type":"item_removed"})",
                               R"({"type":"item_removed","seq":7,"item_id":"it-1"})"),
      golden<ChatSessionPatch>(R"({"seq":7,"item_id":"it-1","note":1,"type":"item_removed"})",
                               R"({"type":"item_removed","seq":7,"item_id":"it-1"})"),
      golden<ChatSessionPatch>(R"({"execution":)" + execution + R"(,"seq":6,"type":"action_execution_upserted"})",
                               R"({"type":"action_execution_upserted","seq":6,"execution":)" + execution + "}"),
      golden<ChatSessionPatch>(R"({"editor":{"documents":[)" + document_given +
                                   R"(]},"type":"editor_workspace_updated","session_id":"","seq":-3})",
                               R"({"type":"editor_workspace_updated","seq":-3,"session_id":"","editor":{"documents":[)" +
                                   document_written + "]}}"),
      golden<ChatSessionPatch>(R"({"document":)" + document_given + R"(,"seq":8,"type":"editor_document_upserted"})",
                               R"({"type":"editor_document_upserted","seq":8,"document":)" + document_written + "}"),
      golden<ChatSessionPatch>(R"({"document_id":"d1","session_id":"s1","type":"editor_document_removed","seq":9})",
                               R"({"type":"editor_document_removed","seq":9,"session_id":"s1","document_id":"d1"})"),
      golden<ChatSessionPatch>(R"({"type":"item_removed","seq":9223372036854775807,"item_id":""})",
                               R"({"type":"item_removed","seq":9223372036854775807,"item_id":""})"),
      golden<ChatSessionPatch>(R"({"type":"item_removed","seq":-9223372036854775808,"item_id":"x"})",
                               R"({"type":"item_removed","seq":-9223372036854775808,"item_id":"x"})"),
      golden<ChatSessionPatch>(R"(["item_removed",5,"y"])", R"({"type":"item_removed","seq":5,"item_id":"y"})"),
      // Records kept by the patch take the empty-object form of an enumeration.
      golden<ChatSessionPatch>(R"({"type":"turn_upserted","seq":1,"turn":{"id":"t1","session_id":"s1",)"
                               R"("actor_role":{"user":{}},"status":{"running":null},"started_at":"a"}})",
                               R"({"type":"turn_upserted","seq":1,"turn":)" + turn + "}"),
  };
  for (const Golden& g : cases) expect_golden(g);
}

// Each bad line is read twice, straight from text and through a parsed value, because the two ways
// can report different errors. Messages are compared whole, so wording, quoting and column numbers
// all count.
TEST(StreamPatch, LineFailures) {
  // The names stand in the same order as the variant's alternatives, which SeqOfEveryVariant
  // checks by index. A new variant has to be added here too, at its own place.
  const std::string types = "one of `session_updated`, `turn_upserted`, `recovery_updated`, `item_upserted`, "
                            "`item_removed`, `action_execution_upserted`, `editor_workspace_updated`, "
                            "`editor_document_upserted`, `editor_document_removed`";
  struct Case {
    std::string line;
    // Ends in a position only when the error arises while the text itself is being scanned.
    std::string from_text;
    std::string from_value;  // empty: the text's without its position
    Case(std::string l, std::string t, std::string v = {})
        : line(std::move(l)), from_text(std::move(t)), from_value(std::move(v)) {}
  };
  // A column counts from 1 and points at the last character read: in {"seq":7,"type":4} the 4 is
  // character 17. A repeated key fails only from text, since a parsed object holds each key once;
  // the doubled "type" then gets as far as the missing item_id, and the doubled "seq" reads well.
  // In the array rows the tag is not counted, so four elements with the tag are reported as length
  // 3. The integer 9223372036854775808 is one past the largest i64, hence an invalid value and not
  // an invalid type.
  const Case cases[] = {
      // The tag and the line itself: with the position.
      {R"({"type":"Item_Removed","seq":7,"item_id":"i"})", "unknown variant `Item_Removed`, expected " + types +
                                                               " at line 1 column 22"},
      {R"({"seq":7,"type":4})", "invalid type: integer `4`, expected variant identifier at line 1 column 17"},
      {R"({"seq":7,"item_id":"i"})", "missing field `type` at line 1 column 23"},
      {R"({"type":"item_removed","seq":7,"type":"item_removed"})", "duplicate field `type` at line 1 column 37",
       "missing field `item_id`"},
      {R"("item_removed")",
       "invalid type: string \"item_removed\", expected internally tagged enum ChatSessionPatch at line 1 column 14"},
      {"[]", "missing field `type` at line 1 column 2"},
      {R"({"type":"item_removed","seq":1,"item_id":"i"}{"type":"item_removed","seq":2,"item_id":"j"})",
       "trailing characters at line 1 column 46", "unparsable"},
      {R"({"type":"item_removed","seq":1,"item_id":"i")", "EOF while parsing an object at line 1 column 44", "unparsable"},
      // The variant's keys, read from the kept members: no position.
      {R"({"type":"item_removed","item_id":"i"})", "missing field `seq`"},
      {R"({"type":"item_removed"})", "missing field `seq`"},
      {R"({"type":"item_removed","seq":1.5,"item_id":"i"})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"type":"item_removed","seq":"7","item_id":"i"})", "invalid type: string \"7\", expected i64"},
      {R"({"type":"item_removed","seq":null,"item_id":"i"})", "invalid type: null, expected i64"},
      {R"({"type":"item_removed","seq":9223372036854775808,"item_id":"i"})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"type":"item_removed","seq":1,"item_id":7})", "invalid type: integer `7`, expected a string"},
      {R"({"type":"item_removed","seq":1,"seq":1,"item_id":"i"})", "duplicate field `seq`", "ok"},
      {R"({"type":"recovery_updated","seq":1,"session_id":"s","recovery":null})",
       "invalid type: null, expected struct ChatSessionRecoveryView"},
      {R"({"type":"editor_document_upserted","seq":1,"document":null})",
       "invalid type: null, expected struct ChatEditorDocumentView"},
      {R"({"type":"editor_workspace_updated","seq":1,"editor":{}})", "missing field `session_id`"},
      {R"({"type":"editor_document_removed","seq":1,"session_id":"s"})", "missing field `document_id`"},
      {R"(["item_removed",1,"i",0])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["item_removed",1])", "invalid length 1, expected struct variant ChatSessionPatch::ItemRemoved with 2 elements"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(via_text<ChatSessionPatch>(c.line)), c.from_text) << c.line;
    const std::string from_value = c.from_value.empty() ? without_position(c.from_text) : c.from_value;
    // The marker is for lines that are not one complete JSON document, where there is no value to
    // read from. The skip comes after the text check, so these rows are still tested once.
    if (from_value == "unparsable") continue;
    EXPECT_EQ(outcome(via_value<ChatSessionPatch>(c.line)), from_value) << c.line;
  }
  // White space around the one object is allowed.
  EXPECT_EQ(via_text<ChatSessionPatch>(" \t{\"type\":\"item_removed\",\"seq\":-3,\"item_id\":\"i\"}  \r\n"),
            R"({"type":"item_removed","seq":-3,"item_id":"i"})");
}

// Every variant carries a different seq, so a value taken from the wrong place would show.
TEST(StreamPatch, SeqOfEveryVariant) {
  // The order is part of the test: the line at position i must hold the variant's alternative i.
  const std::string lines[] = {
      R"({"type":"session_updated","seq":11,"session":)" + summary + "}",
      R"({"type":"turn_upserted","seq":12,"turn":)" + turn + "}",
      R"({"type":"recovery_updated","seq":13,"session_id":"s","recovery":{}})",
      R"({"type":"item_upserted","seq":14,"item":)" + item_given + "}",
      R"({"type":"item_removed","seq":15,"item_id":"i"})",
      R"({"type":"action_execution_upserted","seq":16,"execution":)" + execution + "}",
      R"({"type":"editor_workspace_updated","seq":17,"session_id":"s","editor":{}})",
      R"({"type":"editor_document_upserted","seq":18,"document":)" + document_given + "}",
      R"({"type":"editor_document_removed","seq":-19,"session_id":"s","document_id":"d"})",
  };
  // Runs parallel to lines. The loop is bounded by lines alone, so both arrays must grow together.
  const std::int64_t expected[] = {11, 12, 13, 14, 15, 16, 17, 18, -19};
  for (std::size_t i = 0; i < std::size(lines); ++i) {
    auto patch = json::from_text<ChatSessionPatch>(lines[i]);
    // A failed read ends the test here, because the checks below dereference the patch.
    ASSERT_TRUE(patch) << lines[i] << ": " << patch.error().message;
    // Ties the tag to its alternative: "item_removed" is the fifth line, so its index must be 4.
    EXPECT_EQ(patch->index(), i);
    EXPECT_EQ(patch_seq(*patch), expected[i]);
    // Read from text and from the parsed line, the same patch.
    EXPECT_EQ(*json::from_value<ChatSessionPatch>(*json::parse(lines[i])), *patch);
  }
}

}  // namespace
}  // namespace tarvik::desktop::chat_contract::testing
