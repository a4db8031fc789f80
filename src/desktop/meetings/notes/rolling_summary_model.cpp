/*
 * Turns partial transcripts into a rolling briefing and, when needed, a briefing into final notes.
 * One update sends the system prompt, the user prompt and the response format; the answer is
 * parsed into a loose record, then cleaned and capped into the stored summary. That summary goes
 * back into the next prompt as the previous briefing. The recovery path makes notes from it after
 * checking both the briefing and the resulting notes. No state is kept between calls, and the
 * clock is the one outside input.
 */
#include "desktop/meetings/notes/rolling_summary_model.h"

#include <fmt/format.h>

#include <iterator>
#include <utility>

#include "base/text.h"
#include "base/time.h"
#include "desktop/meetings/notes/notes_model_output.h"
#include "desktop/meetings/notes/notes_normalization.h"
#include "desktop/meetings/notes/notes_prompt.h"
#include "desktop/meetings/notes/notes_response_format.h"
#include "desktop/meetings/notes/notes_validation.h"
#include "json/json.h"

namespace tarvik::desktop::meetings::notes {

// The model's briefing as read, before anything is cleaned. Every key may be
// missing; only `summary` may be null.
struct MeetingRollingSummaryModelOutput {
  std::optional<std::string> summary;
  std::vector<MeetingNotesModelItem> key_points;
  std::vector<std::string> risks;
  std::vector<std::string> open_questions;

  static json::RecordSchema json_schema() {
    using R = MeetingRollingSummaryModelOutput;
    // The answer may also come as a plain array, whose values are matched by position, so the
    // order of these fields is part of the accepted format: summary, key_points, risks,
    // open_questions.
    return json::record<R>("MeetingRollingSummaryModelOutput")
        .field("summary", &R::summary)
        .field("key_points", &R::key_points, json::defaulted)
        .field("risks", &R::risks, json::defaulted)
        .field("open_questions", &R::open_questions, json::defaulted);
  }
};

}  // namespace tarvik::desktop::meetings

namespace tarvik::json {
// This specialisation has to be declared before json::from_value is first used with the type
// further down, which is why the notes namespace is closed and opened again around it.
template <>
struct Codec<desktop::meetings::notes::MeetingRollingSummaryModelOutput>
    : ModelRecordCodec<desktop::meetings::notes::MeetingRollingSummaryModelOutput> {};
}  // namespace tarvik::json

namespace tarvik::desktop::meetings::notes {
namespace {

std::string now_rfc3339() { return format_rfc3339_utc(now_utc(), UtcSuffix::zero_offset); }

// Keeps the leading entries in the order given, with no ranking. Callers cut after normalising, so
// the limit applies to the cleaned list: five cleaned risks with a limit of 3 leave the first
// three.
std::vector<std::string> first_entries(std::vector<std::string> texts, std::size_t limit) {
  if (texts.size() > limit) texts.resize(limit);
  return texts;
}

bool is_blank(std::string_view text) { return trim_whitespace(text).empty(); }

bool any_non_blank(const std::vector<std::string>& texts) {
  for (const std::string& text : texts)
    if (!is_blank(text)) return true;
  return false;
}

// A key point with blank text still counts when one of its children has text, the same reading
// that notes_sections_have_visible_items uses for final notes.
bool has_non_blank_detail(const MeetingCaptureRollingSummary& summary) {
  for (const MeetingCaptureNotesItem& point : summary.key_points)
    if (!is_blank(point.text) || any_non_blank(point.children)) return true;
  return any_non_blank(summary.risks) || any_non_blank(summary.open_questions);
}

}  // namespace

// The shape shown here, the response format and MeetingRollingSummaryModelOutput describe the same
// four fields and must change together. The limit of 5 key points is a request to the model; the
// reader enforces it with rolling_summary_max_key_points.
const std::string_view meeting_rolling_summary_system_prompt =
    "You maintain a provisional rolling meeting briefing from partial transcripts.\n"
    "Return only valid JSON with this exact shape:\n"
    "{\n"
    "  \"summary\": \"One or two concise sentences describing the current meeting state.\",\n"
    "  \"key_points\": [\n"
    "    { \"text\": \"A high-signal point that merges related details.\", \"children\": [] }\n"
    "  ],\n"
    "  \"risks\": [\"Optional risk or blocker strongly supported by the transcript.\"],\n"
    "  \"open_questions\": [\"Optional unresolved question strongly supported by the transcript.\"]\n"
    "}\n"
    "\n"
    "Rules:\n"
    "- Revise and merge the previous briefing instead of appending a chronological recap.\n"
    "- Treat the output as provisional and incomplete.\n"
    "- Do not create tasks, owners, due dates, or real speaker names.\n"
    "- Keep 3-5 key_points maximum.\n"
    "- Drop filler, greetings, and low-signal chatter.";

// Nothing is shortened here and no token budget applies, so the prompt grows with the new segments
// passed in. The pointers must not be null, as they are read without a check.
std::string meeting_rolling_summary_prompt(const MeetingCaptureTranscriptionTarget& target,
                                           const std::optional<MeetingCaptureRollingSummary>& previous,
                                           const std::vector<const MeetingCaptureTranscriptSegment*>& new_segments,
                                           std::uint64_t useful_segment_total) {
  std::string prompt = fmt::format("Meeting ID: {}\nCapture ID: {}\nTotal useful transcript segments so far: {}\n\n",
                                   target.meeting_id, target.capture_id, useful_segment_total);
  prompt += "Previous rolling briefing JSON:\n";
  // The model is told to revise the previous briefing, so the first update passes an empty object
  // to keep the prompt's layout the same.
  prompt += previous ? json::to_string(*previous) : "{}";
  prompt += "\n\nNew transcript segments to incorporate:\n";
  for (const MeetingCaptureTranscriptSegment* segment : new_segments) {
    // A label that is present but empty is kept as it is; the fallback is for a missing one. The
    // view refers to the segment's own string or to the constant, both of which outlive the loop
    // step.
    const std::string_view speaker = segment->speaker_label ? *segment->speaker_label : unknown_speaker_label;
    fmt::format_to(std::back_inserter(prompt), "- [{} - {}] {}: {}\n", segment->started_at, segment->ended_at, speaker,
                   segment->text);
  }
  return prompt;
}

json::Value meeting_rolling_summary_response_format() {
  const json::Value text_list = notes_text_array_schema();
  // The schema sets no array lengths. Surplus key points, risks and questions are accepted from
  // the model and cut when the answer is read.
  json::Value schema = json::Value::object(
      {{"type", "object"},
       {"additionalProperties", false},
       {"required", json::Value::array({"summary", "key_points", "risks", "open_questions"})},
       {"properties",
        json::Value::object(
            {{"summary", json::Value::object({{"type", "string"}})},
             {"key_points", json::Value::object({{"type", "array"}, {"items", meeting_notes_item_response_schema()}})},
             {"risks", text_list},
             {"open_questions", text_list}})}});
  return json::Value::object({{"type", "json_schema"},
                              {"json_schema", json::Value::object({{"name", "meeting_capture_rolling_summary"},
                                                                   {"strict", true},
                                                                   {"schema", std::move(schema)}})}});
}

// Fails just when the answer has the wrong shape; missing or surplus content is repaired instead.
// The version and segment count are stored as given, without comparing them with an earlier
// briefing.
Result<MeetingCaptureRollingSummary> rolling_summary_from_model_value(const MeetingCaptureTranscriptionTarget& target,
                                                                      std::string model, std::uint64_t version,
                                                                      std::uint64_t processed_segment_count,
                                                                      json::Value value) {
  Result<MeetingRollingSummaryModelOutput> output = json::from_value<MeetingRollingSummaryModelOutput>(value);
  if (!output)
    return make_error(fmt::format("failed to parse meeting rolling summary response: {}", output.error().message));

  MeetingCaptureRollingSummary summary;
  // An answer with a null summary and one good key point still gives a briefing, but the
  // placeholder is a generic phrase, so summary_has_recoverable_detail returns false for it and no
  // notes are recovered from it.
  summary.summary = normalize_text(output->summary).value_or(std::string(rolling_summary_placeholder_summary));
  summary.key_points = normalize_notes_items(std::move(output->key_points), rolling_summary_max_key_points);
  summary.capture_id = target.capture_id;
  summary.meeting_id = target.meeting_id;
  summary.summary_path = target.output.rolling_summary_path;
  summary.model = std::move(model);
  summary.generated_at = now_rfc3339();
  summary.risks = first_entries(normalize_text_vec(std::move(output->risks)), rolling_summary_max_risks);
  summary.open_questions =
      first_entries(normalize_text_vec(std::move(output->open_questions)), rolling_summary_max_open_questions);
  summary.version = version;
  summary.processed_segment_count = processed_segment_count;
  return summary;
}

std::optional<MeetingCaptureNotes> notes_from_rolling_summary(const MeetingCaptureTranscriptionTarget& target,
                                                              const MeetingCaptureRollingSummary& summary) {
  // The texts are normalised again because a summary passed in need not come from the reader
  // above. Generic wording is not tested here: a placeholder summary would become the notes'
  // summary, so that test is left to notes_from_rolling_summary_recovery.
  std::optional<std::string> text = normalize_text(summary.summary);
  if (!text) return std::nullopt;
  MeetingCaptureNotes notes;
  notes.capture_id = target.capture_id;
  notes.meeting_id = target.meeting_id;
  notes.notes_path = target.output.notes_path;
  notes.model = summary.model;
  // The time of this conversion, not the briefing's own generated_at, while the model stays the
  // one that wrote the briefing.
  notes.generated_at = now_rfc3339();
  notes.summary = std::move(*text);
  std::vector<MeetingCaptureNotesItem> items = normalize_notes_items(summary.key_points);
  // Without key points no section is added, so the notes never carry an empty heading from here.
  if (!items.empty())
    notes.sections.push_back(
        {std::string(key_points_section_title), MeetingNotesSectionKind::key_points, std::move(items)});
  notes.open_questions = normalize_text_vec(summary.open_questions);
  notes.risks = normalize_text_vec(summary.risks);
  return notes;
}

bool summary_has_recoverable_detail(const MeetingCaptureRollingSummary& summary) {
  const std::string_view text = trim_whitespace(summary.summary);
  // Both halves are needed. A good summary with empty lists has nothing concrete to recover, and
  // detail under a placeholder summary would give notes that fail validation.
  return !text.empty() && !is_generic_meeting_notes_summary(text) && has_non_blank_detail(summary);
}

std::optional<MeetingCaptureNotes> notes_from_rolling_summary_recovery(
    const MeetingCaptureTranscriptionTarget& target, const std::optional<MeetingCaptureRollingSummary>& summary,
    MeetingTranscriptSignal signal) {
  if (signal != MeetingTranscriptSignal::useful || !summary || !summary_has_recoverable_detail(*summary))
    return std::nullopt;
  std::optional<MeetingCaptureNotes> notes = notes_from_rolling_summary(target, *summary);
  // The first test looked at the briefing as stored; this one looks at the notes after
  // normalisation, so recovered notes meet the same bar as any others passed to
  // validate_meeting_capture_notes.
  if (!notes || !validate_meeting_capture_notes(*notes, signal)) return std::nullopt;
  return notes;
}

}  // namespace tarvik::desktop::meetings
