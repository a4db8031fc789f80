/*
 * Writes a JSON object as its record's compact text in one walk over the input, guided by a plan
 * made from the schema. Keys come through RecordKeys, each field's own operation writes its key
 * and value, and gaps are filled with texts the plan prepared. A false from any step gives up with
 * output possibly half written, so callers must then drop that output. Alongside stand a checker
 * that validates a value without making it, and the output's less frequent paths.
 */
#include "json/transcode.h"

#include "json/record_keys.h"

namespace tarvik::json {

namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

const void* member_of(const void* record, const Field& f) { return static_cast<const char*>(record) + f.offset; }

// What write_record_members writes for the field of a default-made record.
std::optional<std::string> default_text(const RecordSchema& schema, const Field& f, const void* value) {
  // These tests must agree with those in transcode_member, or a none given in the text and an
  // absent field would be written differently.
  if (f.omitted != nullptr && f.omitted(value)) return std::nullopt;
  if (f.ops->is_none != nullptr && f.ops->is_none(value) && !schema.none_as_null && !f.null_when_none)
    return std::nullopt;
  Writer w(Style::compact);
  f.ops->write(w, value);
  return w.take();
}

// The fields from `from` up to `to` were not given: each is written as a
// default-made record writes it. A required one would fail the read.
bool write_absent(Transcoding& t, MemberKeys& keys, const RecordPlan& plan, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (plan.schema->fields[i].presence == Presence::required) return false;
    // An empty entry means a default-made record leaves the field out, so neither a comma nor a
    // key is written.
    if (const auto& text = plan.absent[i]) {
      keys.write(t.output, plan.members[i].written_key);
      t.output.append(*text);
    }
  }
  return true;
}

// As read_members reads, with every key of the record's own written as it
// comes, in declared order, the fields skipped over written as absent.
bool transcode_members(Transcoding& t, const RecordPlan& plan) {
  const RecordSchema& schema = *plan.schema;
  TextReader& r = t.reader;
  MemberKeys keys;
  RecordKeys read_keys(schema);
  std::size_t next_written = 0;  // the fields before it are written
  for (int step, index = -1; (step = read_keys.next(r, index)) != 0;) {
    if (step < 0) return false;
    if (index < 0) {
      if (schema.deny_unknown_keys || !r.parse_colon() || !r.ignore_value()) return false;
      continue;
    }
    // With next_written 2, index 1 gives up, while index 4 first writes fields 2 and 3 as absent
    // and then moves next_written to 5.
    const auto i = static_cast<std::size_t>(index);
    // Before the last one written: out of order, or given twice.
    if (i < next_written || (i > next_written && !write_absent(t, keys, plan, next_written, i))) return false;
    if (!r.parse_colon() || !schema.fields[i].ops->transcode(t, keys, plan.members[i])) return false;
    next_written = i + 1;
  }
  return write_absent(t, keys, plan, next_written, schema.fields.size());
}

bool check_array(TextReader& r) {
  if (!r.enter()) return false;
  r.eat();
  bool first = true;
  bool ok = true;
  // `ok` is tested first, so the reader is not asked for another element after a failure.
  for (int step; ok && (step = r.next_element(first)) != 0;) ok = step > 0 && check_value(r);
  r.leave();
  return ok && r.end_array();
}

bool check_object(TextReader& r) {
  if (!r.enter()) return false;
  r.eat();
  bool first = true;
  bool ok = true;
  std::string_view key;
  for (int step; ok && (step = r.next_key(first, key)) != 0;) ok = step > 0 && r.parse_colon() && check_value(r);
  r.leave();
  return ok && r.end_object();
}

}  // namespace

void TranscodeOutput::start_copying() {
  copying_ = true;
  // Reserved before the matched prefix is copied in, so later appends within the expected size do
  // not reallocate. For {"a": 1} the first five bytes match, the space differs from the 1 being
  // written, and copying starts with those five.
  text_.reserve(expected_size_);
  advise_huge_pages(text_.data(), text_.capacity());
  text_.assign(input_.data(), matched_);
}

void TranscodeOutput::floating(double d) {
  // JSON has no literal for NaN or the infinities.
  if (!std::isfinite(d)) return append("null");
  scratch_.clear();
  append_json_double(scratch_, d);
  append(scratch_);
}

void TranscodeOutput::single_float(float f) {
  if (!std::isfinite(f)) return append("null");
  scratch_.clear();
  append_json_float(scratch_, f);
  append(scratch_);
}

void TranscodeOutput::quoted(std::string_view text) {
  scratch_.clear();
  append_quoted(scratch_, text);
  append(scratch_);
}

// Recurses through check_array and check_object, whose enter() calls can refuse to go deeper. For
// a literal or a minus sign the first byte is eaten here and the rest parsed after it; a leading
// digit is left for parse_number, which is told so by `true`.
bool check_value(TextReader& r) {
  const int c = r.peek_whitespace();
  ParsedNumber number{};
  std::string_view text;
  switch (c) {
    case -1: return false;
    case 'n': r.eat(); return r.parse_ident("ull");
    case 't': r.eat(); return r.parse_ident("rue");
    case 'f': r.eat(); return r.parse_ident("alse");
    case '-': r.eat(); return r.parse_number(false, number);
    case '"': r.eat(); return r.parse_string(text);
    case '[': return check_array(r);
    case '{': return check_object(r);
    default: return is_digit(c) && r.parse_number(true, number);
  }
}

// The plan keeps pointers to the schema and into `default_made`, so both must outlive it.
// `members` and `absent` share the index of schema.fields.
RecordPlan make_record_plan(const RecordSchema& schema, const void* default_made) {
  RecordPlan plan;
  plan.schema = &schema;
  plan.exact_only = !schema.flattened.empty();
  for (const Field& f : schema.fields) {
    const void* initial = member_of(default_made, f);
    plan.members.push_back({f.written_key, f.omitted, !schema.none_as_null && !f.null_when_none, initial});
    plan.absent.push_back(f.presence == Presence::required ? std::nullopt : default_text(schema, f, initial));
  }
  return plan;
}

bool transcode_record(Transcoding& t, const RecordPlan& plan) {
  TextReader& r = t.reader;
  // Nothing is written until the brace is seen and enter() has succeeded.
  if (r.peek_whitespace() != '{' || !r.enter()) return false;
  r.eat();
  t.output.push('{');
  const bool ok = transcode_members(t, plan);
  r.leave();
  t.output.push('}');
  return ok && r.end_object();
}

}  // namespace tarvik::json
