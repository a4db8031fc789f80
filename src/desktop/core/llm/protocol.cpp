/*
 * Converts chat records between API text, typed structs and the JSON values used for logs. Most
 * records go through their declared schemas, while LlmUsage has its own codec because it must keep
 * members it does not know. That codec's text reader parses the object into a tree and passes it
 * to the tree reader, so both inputs follow the same rules for counts and extras.
 */
#include "desktop/core/llm/protocol.h"

#include <utility>

namespace tarvik::desktop::llm {

namespace {

// A member that is not a string is passed over rather than ending the search:
// {"type":7,"format":"x"} gives "x".
std::string_view detail_kind(const json::Value& detail) {
  for (const std::string_view key : {"type", "format"})
    if (const json::Value* member = detail.find(key); member != nullptr && member->is_string())
      return member->as_string();
  return "unknown";
}

// The compact form read back as a free value, whose objects are sorted.
template <class T>
json::Value sorted_value(const T& record) {
  Result<json::Value> value = json::parse(json::to_string(record));
  // A failed parse becomes a null value, so callers must not assume an object.
  return value ? std::move(value).value() : json::Value();
}

}  // namespace

json::Value redacted_summary(const json::Value& detail) {
  return json::Value::object({{"redacted", true}, {"type", detail_kind(detail)}});
}

json::Value LlmReasoningDetail::redacted_summary() const { return llm::redacted_summary(value); }

json::RecordSchema LlmUsage::counts_schema() {
  return json::record<LlmUsage>("LlmUsage")
      .field("prompt_tokens", &LlmUsage::prompt_tokens)
      .field("completion_tokens", &LlmUsage::completion_tokens)
      .field("total_tokens", &LlmUsage::total_tokens)
      .field("reasoning_tokens", &LlmUsage::reasoning_tokens);
}

json::Value to_json_value(const LlmChatRequest& request) {
  json::Value value = sorted_value(request);
  // Without a temperature there is nothing to correct, and a null from a failed conversion is
  // passed on as it is.
  if (!request.temperature || !value.is_object()) return value;
  json::Object members = value.as_object();
  // The number read back from the text is replaced by the float widened directly, so the log shows
  // the value actually held.
  for (auto& [key, member] : members)
    if (key == "temperature") member = json::Value(static_cast<double>(*request.temperature));
  return json::Value(std::move(members));
}

json::Value to_json_value(const LlmChatResponse& response) { return sorted_value(response); }

Result<LlmChatResponse> decode_chat_response(std::string_view body) { return json::from_text<LlmChatResponse>(body); }

}  // namespace tarvik::desktop::llm

namespace tarvik::json {

namespace {

using desktop::llm::LlmUsage;

// Built on first use and shared by reading, writing and is_count, so all three agree on which
// names are counts.
const RecordSchema& usage_counts() {
  static const RecordSchema schema = LlmUsage::counts_schema();
  return schema;
}

bool is_count(std::string_view key) { return usage_counts().find(key) >= 0; }

}  // namespace

// The object is parsed whole first, keeping repeated keys so that a count
// given twice still fails, then read as a tree; a failure is placed at the
// end of the usage object.
bool Codec<LlmUsage>::read(TextReader& r, LlmUsage& out) {
  const int c = r.peek_whitespace();
  if (c < 0) return r.fail_peek(SyntaxError::eof_while_parsing_value);
  if (c != '{') return r.invalid_type(usage_counts().expecting);
  Value members;
  if (!r.parse_value(members, /*keep_order=*/true)) return false;
  TreeReader tree(TreeSetting::content);
  if (!read(tree, members, out)) return r.fail(tree.message()) || r.fix_position();
  return true;
}

// Counts are read through the schema first; the loop then collects the other members. Extras are
// added to what out.extra already holds.
bool Codec<LlmUsage>::read(TreeReader& t, const Value& v, LlmUsage& out) {
  if (!v.is_object()) return t.invalid_type(v, usage_counts().expecting);
  if (!read_record(t, usage_counts(), v, &out)) return false;
  for (const auto& [key, member] : v.as_object()) {
    if (is_count(key)) continue;
    Value kept = member;
    kept.normalize();
    // The last of several equal names wins here: {"cost":1,"cost":2} keeps 2.
    out.extra.insert_or_assign(key, std::move(kept));
  }
  return true;
}

// Writes the counts first, then the extras in the map's name order.
void Codec<LlmUsage>::write(Writer& w, const LlmUsage& usage) {
  w.begin_object();
  write_record_members(w, usage_counts(), &usage);
  for (const auto& [key, value] : usage.extra) {
    // Reading never stores a count's name in extra, but code filling the map by hand could;
    // skipping it keeps the name from being written twice.
    if (is_count(key)) continue;
    w.key(key);
    w.value(value);
  }
  w.end_object();
}

}  // namespace tarvik::json
