/*
 * Two sets of records, identical except for the optional template they use, are pushed through the
 * same JSON operations and must give identical results. One test joins the outcome of each reading
 * and writing route into a single string per text and compares the strings. That shows agreement
 * only, so a second test fixes the exact output for chosen values. The last test makes the same
 * comparison for command arguments.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/heap_optional.h"
#include "json/json.h"
#include "json/transcode.h"
#include "test_types.h"

namespace tarvik::json::testing {
namespace {

// The same records declared over std::optional and over HeapOptional: a
// heap-held optional is read and written exactly as std::optional is, in
// every way a field may be declared.
template <template <class> class Opt>
struct Card {
  std::string label;
  Opt<std::string> detail;
  Opt<Side> side;
  static RecordSchema json_schema() {
    // With none_as_null at the end, an empty detail or side is written as null and not left out,
    // unlike most optionals of Twin below.
    return record<Card>("Card")
        .field("label", &Card::label)
        .field("detail", &Card::detail)
        .field("side", &Card::side)
        .none_as_null();
  }
  // Equality is needed by the round-trip check, which compares whole records, nested cards
  // included.
  bool operator==(const Card&) const = default;
};

template <template <class> class Opt>
bool unlabelled(const Opt<Card<Opt>>& card) {
  // The presence test must come first, since it guards the dereference. An absent card gives
  // false; only a present card with an empty label gives true.
  return card && card->label.empty();
}

template <template <class> class Opt>
struct Twin {
  std::string id;
  Opt<std::string> note;
  Opt<std::int32_t> size;
  Opt<std::string> error;
  Opt<Card<Opt>> card;
  Opt<std::vector<std::string>> tags;
  // Here the elements are optional, not the list, so a null keeps its place: [1,null,2] has three
  // slots.
  std::vector<Opt<std::int32_t>> slots;
  Opt<std::string> spare;
  Opt<Card<Opt>> pinned;
  // A freshly built Twin holds 3 here and not none, so a test that wants it empty has to reset it.
  Opt<std::int32_t> hint = 3;
  static RecordSchema json_schema() {
    // The order of these ten calls is also the order of the elements in the array form, and of the
    // members in written output. Moving a field changes what the array text in the test below
    // means.
    return record<Twin>("Twin")
        .field("id", &Twin::id)
        .field("note", &Twin::note)
        .field("size", &Twin::size)
        .field("error", &Twin::error, null_when_none)
        .field("card", &Twin::card)
        .field("tags", &Twin::tags)
        .field("slots", &Twin::slots, defaulted)
        .field("spare", &Twin::spare, omit_default)
        .field("pinned", &Twin::pinned, defaulted, omitted_when<&unlabelled<Opt>>)
        .field("hint", &Twin::hint, defaulted);
  }
  bool operator==(const Twin&) const = default;
};

using Inline = Twin<std::optional>;
using Boxed = Twin<HeapOptional>;

template <class R>
std::string outcome(const R& result) {
  // The prefixes keep a success from ever comparing equal to a failure that carries the same
  // characters.
  return result ? "ok " + *result : "error " + result.error().message;
}

// Every answer the codec gives for a text, as one string.
template <class T>
std::string answers(std::string_view text) {
  std::string all;
  const auto read = from_text<T>(text);
  // Each route adds a labelled line, so a mismatch shows which route differs. On failure the
  // message takes the place of the output, which makes error wording and positions part of the
  // comparison.
  all += read ? "text: " + to_string(*read) + "\npretty: " + to_string_pretty(*read) : "text: " + read.error().message;
  // Text that does not parse, such as the one ending in "nul", has no tree to read, so this line
  // is simply absent from the answer.
  if (const auto value = parse(text)) {
    const auto tree = from_value<T>(*value);
    all += "\ntree: " + (tree ? to_string(*tree) : tree.error().message);
  }
  all += "\ntranscoded: " + outcome(transcode<T>(text));
  all += "\nreusing: " + outcome(transcode_reusing<T>(std::string(text)));
  // Giving up is recorded as an answer too, so both kinds of record must give up on the same
  // texts.
  all += "\none pass: " + transcode_in_one_pass<T>(text).value_or("(gave up)");
  const auto own = own_compact_form<T>(text);
  all += "\nown form: " + (own ? std::to_string(*own) : "(no)");
  return all;
}

TEST(HeapOptionalField, ReadsAndWritesAsStdOptionalInEveryForm) {
  const std::string_view texts[] = {
      // Absent: left out, or null where the field or record says so.
      R"({"id":"a"})",
      R"({"id":"a","error":null,"slots":[],"hint":3})",
      // Null given for each.
      R"({"id":"a","note":null,"size":null,"error":null,"card":null,"tags":null,"slots":[null],"spare":null,)"
      R"("pinned":null,"hint":null})",
      // Present, nested records with none inside written as null.
      R"({"id":"a","note":"n","size":-4,"error":"bad","card":{"label":"c","detail":null,"side":null},)"
      R"("tags":["x","y"],"slots":[1,null,2],"spare":"s","pinned":{"label":"p","detail":"d","side":"primary"},)"
      R"("hint":7})",
      R"({"id":"a","note":"n","size":-4,"error":"bad","card":{"label":"c","detail":null,"side":null},)"
      R"("tags":["x"],"slots":[1,null],"hint":7})",
      R"({"id":"a","card":{"label":"c"},"pinned":{"label":""},"spare":""})",
      // Out of order, white space, the array form.
      R"({"hint":1, "id":"a" , "card" : {"side":"secondary","label":"c"}})",
      R"(["a","n",null,null,null,["t"],[],null,null,null])",
      // Failures inside an optional.
      R"({"id":"a","size":"4"})",
      R"({"id":"a","card":{"detail":"d"}})",
      R"({"id":"a","tags":nul})",
      R"({"id":"a","card":{"label":"c","side":"middle"}})",
  };
  for (const std::string_view text : texts) {
    SCOPED_TRACE(std::string(text));
    EXPECT_EQ(answers<Boxed>(text), answers<Inline>(text));
    // The second comparison reads each record as a list element, which also shifts every error
    // column by one because of the added bracket.
    EXPECT_EQ(answers<std::vector<Boxed>>("[" + std::string(text) + "]"),
              answers<std::vector<Inline>>("[" + std::string(text) + "]"));
  }
}

TEST(HeapOptionalField, WritesPresentNoneAndNullAsDeclared) {
  Boxed none;
  none.id = "a";
  // Clears the initial 3, without which the output below would end with a hint of 3.
  none.hint.reset();
  // Of the empty optionals only error appears, because it is declared null_when_none. The empty
  // slots list is still written, as it is a plain vector and not an optional.
  EXPECT_EQ(to_string(none), R"({"id":"a","error":null,"slots":[]})");

  Boxed some = none;
  some.note = std::string("n");
  some.card = Card<HeapOptional>{"c", std::nullopt, Side::primary};
  some.slots = {std::nullopt, 5};
  // Zero is a present value, so it is written; being empty is what leaves hint out, not being
  // zero.
  some.hint = 0;
  EXPECT_EQ(to_string(some),
            R"({"id":"a","note":"n","error":null,"card":{"label":"c","detail":null,"side":"primary"},)"
            R"("slots":[null,5],"hint":0})");
  // The members left out, such as size and tags, must come back as none for the two records to
  // compare equal.
  EXPECT_EQ(from_text<Boxed>(to_string(some)).value(), some);
  EXPECT_EQ(to_string(none), R"({"id":"a","error":null,"slots":[]})");  // the copy was its own
}

TEST(HeapOptionalField, CommandArgumentsAbsentOrNullAreNone) {
  const Value args = *parse(R"({"given":"g","empty":null,"number":7})");
  // The keys cover a string, a null, a missing member and a wrong type. The first three read
  // successfully, the middle two of them as none, and the number is refused.
  for (const std::string_view key : {"given", "empty", "absent", "number"}) {
    SCOPED_TRACE(std::string(key));
    const auto boxed = read_command_argument<HeapOptional<std::string>>(args, "cmd", key);
    const auto inline_one = read_command_argument<std::optional<std::string>>(args, "cmd", key);
    // This has to be an ASSERT: the branch below looks only at boxed, then takes the value or the
    // error from both results, so they must agree first.
    ASSERT_EQ(boxed.has_value(), inline_one.has_value());
    if (boxed)
      EXPECT_EQ(*boxed, *inline_one);
    else
      EXPECT_EQ(boxed.error().message, inline_one.error().message);
  }
}

}  // namespace
}  // namespace tarvik::json::testing
