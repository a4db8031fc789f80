/*
 * Maps the notes records to JSON and decides whether a set of notes says anything. The schemas
 * bind members to keys, and the records nest: notes hold sections and follow-ups, sections hold
 * items, items hold plain child texts. The visibility check walks the same nesting down to single
 * strings, so a new list in the notes needs an entry both in the schema and in the check.
 */
#include "desktop/meeting_records/notes.h"

#include <algorithm>

#include "base/text.h"

namespace tarvik::desktop::meetings {

json::RecordSchema MeetingCaptureNotesItem::json_schema() {
  using I = MeetingCaptureNotesItem;
  return json::record<I>("MeetingCaptureNotesItem")
      .field("text", &I::text)
      .field("children", &I::children, json::omit_default);
}

json::RecordSchema MeetingCaptureNotesSection::json_schema() {
  using S = MeetingCaptureNotesSection;
  // Only section_kind may be left out: title and items carry no omit_default, so a section without
  // items still writes its empty list.
  return json::record<S>("MeetingCaptureNotesSection")
      .field("title", &S::title)
      .field("section_kind", &S::section_kind, json::omit_default)
      .field("items", &S::items);
}

json::RecordSchema MeetingCaptureNotesActionItem::json_schema() {
  using A = MeetingCaptureNotesActionItem;
  return json::record<A>("MeetingCaptureNotesActionItem")
      .optionals_may_end_the_array()
      .field("task", &A::task)
      .field("owner", &A::owner)
      .field("source", &A::source)
      .field("confidence", &A::confidence)
      .field("urgency", &A::urgency)
      .field("dependency", &A::dependency)
      .field("status", &A::status)
      .field("blocker", &A::blocker);
}

json::RecordSchema MeetingCaptureNotes::json_schema() {
  using N = MeetingCaptureNotes;
  // Fields without omit_default, such as decisions and follow_ups, are written even when empty. A
  // list added later needs omit_default if files without its key are to stay readable.
  return json::record<N>("MeetingCaptureNotes")
      .field("capture_id", &N::capture_id)
      .field("meeting_id", &N::meeting_id)
      .field("notes_path", &N::notes_path)
      .field("model", &N::model)
      .field("generated_at", &N::generated_at)
      .field("summary", &N::summary)
      .field("sections", &N::sections)
      .field("decisions", &N::decisions)
      .field("open_questions", &N::open_questions)
      .field("risks", &N::risks, json::omit_default)
      .field("dependencies", &N::dependencies, json::omit_default)
      .field("recommended_next_steps", &N::recommended_next_steps, json::omit_default)
      .field("strategic_signals", &N::strategic_signals, json::omit_default)
      .field("major_state_changes", &N::major_state_changes, json::omit_default)
      .field("key_decisions", &N::key_decisions, json::omit_default)
      .field("risks_failures", &N::risks_failures, json::omit_default)
      .field("engineering_infrastructure_changes", &N::engineering_infrastructure_changes, json::omit_default)
      .field("product_ux_findings", &N::product_ux_findings, json::omit_default)
      .field("data_telemetry_confidence", &N::data_telemetry_confidence, json::omit_default)
      .field("operational_ambiguities", &N::operational_ambiguities, json::omit_default)
      .field("strategic_insights", &N::strategic_insights, json::omit_default)
      .field("follow_ups", &N::follow_ups);
}

namespace {

// Text of nothing but whitespace counts as absent, just like an empty string.
bool is_visible(std::string_view text) { return !trim_whitespace(text).empty(); }

bool any_visible(const std::vector<std::string>& texts) { return std::ranges::any_of(texts, is_visible); }

// Looks at items and their children, not at titles: a section titled "Risks" without items is
// invisible, while an item with blank text and one child "Check backups" makes its section
// visible.
bool any_visible(const std::vector<MeetingCaptureNotesSection>& sections) {
  return std::ranges::any_of(sections, [](const MeetingCaptureNotesSection& section) {
    return std::ranges::any_of(section.items, [](const MeetingCaptureNotesItem& item) {
      return is_visible(item.text) || any_visible(item.children);
    });
  });
}

}  // namespace

bool notes_have_visible_detail(const MeetingCaptureNotes& n) {
  // Pointers let lists of one type be tested in one loop without copying them. The members are
  // named by hand, so a text list missing here would not count.
  const std::vector<std::string>* text_lists[] = {&n.decisions,    &n.open_questions,         &n.risks,
                                                  &n.dependencies, &n.recommended_next_steps, &n.strategic_signals};
  const std::vector<MeetingCaptureNotesSection>* section_lists[] = {&n.sections,
                                                                    &n.major_state_changes,
                                                                    &n.key_decisions,
                                                                    &n.risks_failures,
                                                                    &n.engineering_infrastructure_changes,
                                                                    &n.product_ux_findings,
                                                                    &n.data_telemetry_confidence,
                                                                    &n.operational_ambiguities,
                                                                    &n.strategic_insights};
  // The element type of each array picks the matching any_visible overload. A follow-up counts by
  // its task alone, so one with an owner but a blank task adds nothing. Empty lists yield false,
  // and so notes with just a summary come out false.
  return std::ranges::any_of(text_lists, [](const auto* list) { return any_visible(*list); }) ||
         std::ranges::any_of(section_lists, [](const auto* list) { return any_visible(*list); }) ||
         std::ranges::any_of(n.follow_ups, [](const MeetingCaptureNotesActionItem& a) { return is_visible(a.task); });
}

}  // namespace tarvik::desktop::meetings
