// The memory request records as the commands read them from the front end's
// `request` argument and write them as the body: the reader's exact texts,
// the byte order of the members, the array form, and the body's key order
// with given and not given fields.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "desktop/console/memory/requests.h"
#include "json/json.h"

namespace tarvik::desktop::console::memory {
namespace {

// The body written for `argument` read as T, or the reader's text.
template <class T>
std::string body_or_failure(std::string_view argument) {
  // Reading has two stages that fail differently. An argument that is not JSON is a mistake in the
  // test and is reported as such, while a value the record refuses is an ordinary outcome,
  // returned as text for comparison.
  auto value = json::parse(argument);
  EXPECT_TRUE(value) << argument;
  // EXPECT_TRUE does not leave the function, so this return keeps the empty result from being
  // dereferenced below.
  if (!value) return {};
  auto read = json::from_value<T>(*value);
  return read ? json::to_string(*read) : "refused: " + read.error().message;
}

struct Case {
  std::string_view argument;
  std::string_view outcome;  // the body, or "refused: " and the text
};

// T cannot be deduced from the cases, so each caller names the record it means. The argument is
// added to the message because all cases of a list share this one line.
template <class T>
void expect_cases(std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(body_or_failure<T>(c.argument), c.outcome) << c.argument;
}

TEST(MemoryRequests, RecallNeedsAQueryAndAListOfScopesThatMayBeEmpty) {
  // `scopes` has to be given but may be empty, and an empty list is then left out of the body:
  // `{"query":"x","scopes":[]}` is written as `{"query":"x"}`. Names are matched exactly, so
  // `Query` does not count as `query`, and `sessionId` or `domainName` are dropped without an
  // error. When both required fields are missing, `query` is the one reported.
  expect_cases<MemoryRecallRequest>({
      {"{}", "refused: missing field `query`"},
      {R"({"query":"x"})", "refused: missing field `scopes`"},
      {R"({"query":"x","scopes":[]})", R"({"query":"x"})"},
      {R"({"query":"x","scopes":["a","b"]})", R"({"query":"x","scopes":["a","b"]})"},
      // `query` sorts before `scopes`, so its type error is the one named.
      {R"({"scopes":1,"query":7})", "refused: invalid type: integer `7`, expected a string"},
      {R"({"query":"x","scopes":["a",2]})", "refused: invalid type: integer `2`, expected a string"},
      {R"({"query":"x","scopes":null})", "refused: invalid type: null, expected a sequence"},
      {R"({"query":"x","scopes":"a"})", R"(refused: invalid type: string "a", expected a sequence)"},
      {R"({"query":null,"scopes":[]})", "refused: invalid type: null, expected a string"},
      {R"({"Query":"x","scopes":[]})", "refused: missing field `query`"},
      {R"({"query":"x","scopes":[],"sessionId":"s","domainName":"d"})", R"({"query":"x"})"},
      {R"(["x",[],null,null,null,null,null])", R"({"query":"x"})"},
      {R"(["x",[]])", "refused: invalid length 2, expected struct MemoryRecallRequest with 7 elements"},
  });
}

TEST(MemoryRequests, RecallWritesEveryGivenFieldInItsOrder) {
  // Given means present and not null. An empty `domain_name`, a limit of 0 and a false are
  // therefore all written, while a null `domain_name` disappears. Texts keep their outer blanks,
  // unlike the query texts of the list commands.
  expect_cases<MemoryRecallRequest>({
      {R"({"session_id":"s","include_supporting_facts":true,"include_facts":false,"limit_per_kind":0,)"
       R"("domain_name":"","scopes":[" a "],"query":" q "})",
       R"({"query":" q ","scopes":[" a "],"domain_name":"","limit_per_kind":0,"include_facts":false,)"
       R"("include_supporting_facts":true,"session_id":"s"})"},
      {R"({"query":"q","scopes":[],"limit_per_kind":18446744073709551615,"domain_name":null})",
       R"({"query":"q","limit_per_kind":18446744073709551615})"},
  });
}

TEST(MemoryRequests, UnsignedCountsRefuseNegativesFractionsAndTexts) {
  // The spelling of the number decides, not its value: 5.0 and 1e2 are whole numbers but are read
  // as floating point and refused. 18446744073709551616 is one more than a u64 can hold, so it too
  // becomes floating point, and the text shows it rounded to 18446744073709552000. Negatives are
  // refused for their value rather than their type.
  expect_cases<MemoryTraceRequest>({
      {R"({"limit":0})", R"({"limit":0})"},
      {R"({"limit":-1})", "refused: invalid value: integer `-1`, expected u64"},
      {R"({"limit":1.5})", "refused: invalid type: floating point `1.5`, expected u64"},
      {R"({"limit":5.0})", "refused: invalid type: floating point `5`, expected u64"},
      {R"({"limit":1e2})", "refused: invalid type: floating point `100`, expected u64"},
      {R"({"limit":18446744073709551616})", "refused: invalid type: floating point `18446744073709552000`, expected u64"},
      {R"({"limit":"5"})", R"(refused: invalid type: string "5", expected u64)"},
      {R"({"limit":null})", "{}"},
      {R"({"include_history":"yes"})", R"(refused: invalid type: string "yes", expected a boolean)"},
  });
}

TEST(MemoryRequests, TraceFieldsAreAllOptional) {
  // Seven nulls and an empty object mean the same and both give `{}`. In the last case the members
  // arrive in exactly the reverse of the order in which they are written.
  expect_cases<MemoryTraceRequest>({
      {"{}", "{}"},
      {"[null,null,null,null,null,null,null]", "{}"},
      {R"({"limit":3,"include_history":false,"include_raw_content":true,"session_id":"s","observation_id":"o",)"
       R"("fact_id":"f","document_key":"d"})",
       R"({"document_key":"d","fact_id":"f","observation_id":"o","session_id":"s","include_raw_content":true,)"
       R"("include_history":false,"limit":3})"},
  });
}

TEST(MemoryRequests, InspectKeepsAGivenFalseAndDropsANull) {
  // An optional flag has three states: true, false and not given. Folding false into not given
  // would leave the control plane to fall back on whatever it assumes for an absent flag.
  expect_cases<MemoryInspectRequest>({
      {R"({"kind":"x","include_history":false})", R"({"kind":"x","include_history":false})"},
      {R"({"kind":"x","include_history":null})", R"({"kind":"x"})"},
      {R"({"include_related":true,"session_id":"s","scope_name":"n","scope":"p","key":"k","id":"i","kind":"x",)"
       R"("include_raw_content":false,"include_history":true})",
       R"({"kind":"x","id":"i","key":"k","scope":"p","scope_name":"n","session_id":"s","include_raw_content":false,)"
       R"("include_history":true,"include_related":true})"},
      {"{}", "refused: missing field `kind`"},
  });
}

TEST(MemoryRequests, TheArrayFormGivesEveryFieldAnElement) {
  // Fields are matched by position, so an optional one is skipped with null and cannot be left
  // off, not even at the end. Too few elements name the record and its size, too many get a text
  // of their own. `["x",null,5,null]` is both too long and wrongly typed, and the type error is
  // the one reported; `[5]` shows the same for an array that is too short.
  expect_cases<MemoryContextExplainRequest>({
      {R"(["x",null,null])", R"({"query":"x"})"},
      {R"(["x","s","m"])", R"({"query":"x","session_id":"s","mode":"m"})"},
      {R"(["x"])", "refused: invalid length 1, expected struct MemoryContextExplainRequest with 3 elements"},
      {"[]", "refused: invalid length 0, expected struct MemoryContextExplainRequest with 3 elements"},
      {R"(["x",null,null,null])", "refused: invalid length 4, expected fewer elements in array"},
      // The elements are read before the length is judged.
      {R"(["x",null,5,null])", "refused: invalid type: integer `5`, expected a string"},
      {"[5]", "refused: invalid type: integer `5`, expected a string"},
      {R"({"query":"x","mode":""})", R"({"query":"x","mode":""})"},
  });
}

TEST(MemoryRequests, AWholeArgumentThatIsNoRecordNamesTheRecord) {
  // These values are neither an object nor an array, so no field is ever looked at. The text names
  // the struct, which makes the record's name part of what the front end sees.
  expect_cases<MemoryPromoteRequest>({
      {"null", "refused: invalid type: null, expected struct MemoryPromoteRequest"},
      {"5", "refused: invalid type: integer `5`, expected struct MemoryPromoteRequest"},
      {"true", "refused: invalid type: boolean `true`, expected struct MemoryPromoteRequest"},
      {R"("e")", R"(refused: invalid type: string "e", expected struct MemoryPromoteRequest)"},
  });
  EXPECT_EQ(body_or_failure<MemoryReflectionRequest>("1.5"),
            "refused: invalid type: floating point `1.5`, expected struct MemoryReflectionRequest");
}

// The body's order belongs to each record and is compared byte for byte, so moving a field changes
// both the body and the meaning of the array form. In `["e",null,null,"z","c",null]` the fourth
// element is `section` and the fifth `candidate_key`; swapping the two fields would swap the
// values without any error.
TEST(MemoryRequests, TheActionsWriteTheirOwnFieldOrders) {
  // Promote: `section` before `candidate_key`.
  expect_cases<MemoryPromoteRequest>({
      {R"({"session_id":"s","candidate_key":"c","section":"z","scope_name":"n","scope":"p","entry":" e "})",
       R"({"entry":" e ","scope":"p","scope_name":"n","section":"z","candidate_key":"c","session_id":"s"})"},
      {R"(["e",null,null,"z","c",null])", R"({"entry":"e","section":"z","candidate_key":"c"})"},
  });
  // Correction: `section` after `candidate_key`, `confirmed` before `session_id`.
  expect_cases<MemoryCorrectionRequest>({
      {"{}", "refused: missing field `correction`"},
      {R"({"correction":"c"})", "refused: missing field `context`"},
      {R"({"session_id":"s","confirmed":false,"section":"z","candidate_key":"k","candidate_entry":"e",)"
       R"("scope_name":"n","scope":"p","category":"g","context":"","correction":"c"})",
       R"({"correction":"c","context":"","category":"g","scope":"p","scope_name":"n","candidate_entry":"e",)"
       R"("candidate_key":"k","section":"z","confirmed":false,"session_id":"s"})"},
  });
  // Reflection puts `candidate_key` before `section`, the opposite of promote. Its five required
  // fields come first, but an array of just those five is still refused: the six optional ones
  // need their nulls to make up 11 elements.
  expect_cases<MemoryReflectionRequest>({
      {R"({"task_type":"t","what_i_did":"w","outcome":"o","reflection":"r"})", "refused: missing field `lesson`"},
      {R"({"lesson":"l","reflection":"r","outcome":"o","what_i_did":"w","task_type":"t","section":"z",)"
       R"("candidate_key":"k","session_id":"s"})",
       R"({"task_type":"t","what_i_did":"w","outcome":"o","reflection":"r","lesson":"l","candidate_key":"k",)"
       R"("section":"z","session_id":"s"})"},
      {R"(["t","w","o","r","l",null,null,null,null,null,null])",
       R"({"task_type":"t","what_i_did":"w","outcome":"o","reflection":"r","lesson":"l"})"},
      {R"(["t","w","o","r","l"])", "refused: invalid length 5, expected struct MemoryReflectionRequest with 11 elements"},
  });
}

}  // namespace
}  // namespace tarvik::desktop::console::memory
