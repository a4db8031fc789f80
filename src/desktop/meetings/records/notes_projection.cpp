/*
 * Projects the notes of a capture, a notes failure or a rolling summary onto a meeting row. The
 * three apply functions change the row in place and move texts out of the record they are given;
 * final notes set the row's states outright, while the other two advance them only from certain
 * values. Final notes feed the row twice, as plain sections and insights and as grouped
 * operational details, so the groups are built before the lists are moved away. The group helpers
 * drop empty input, which keeps a heading from appearing without lines.
 */
#include "desktop/meetings/records/notes_projection.h"

#include <fmt/format.h>

#include "base/text.h"
#include "desktop/meetings/records/recording.h"

namespace tarvik::desktop::meetings {

namespace {

// Flattens a bullet, since a group item has room for one level of children. The parent's text is
// repeated before each child to keep its context: "Budget" with children "Q3" and "Q4" gives
// "Budget", "Budget: Q3" and "Budget: Q4".
void append_detail_lines(std::vector<std::string>& lines, const std::string& text,
                         const std::vector<std::string>& children) {
  lines.push_back(text);
  for (const std::string& child : children) lines.push_back(fmt::format("{}: {}", text, child));
}

std::vector<std::string> detail_lines(const MeetingCaptureNotesSection& section) {
  std::vector<std::string> lines;
  for (const MeetingCaptureNotesItem& item : section.items) append_detail_lines(lines, item.text, item.children);
  return lines;
}

std::vector<std::string> detail_lines(const MeetingSummarySection& section) {
  std::vector<std::string> lines;
  // Absent children read as an empty list, so such a bullet gives its text line alone.
  for (const MeetingSummaryItem& item : section.items)
    append_detail_lines(lines, item.text, item.children.value_or(std::vector<std::string>{}));
  return lines;
}

MeetingSummaryItem summary_item(MeetingCaptureNotesItem item) {
  MeetingSummaryItem out{std::move(item.text), std::nullopt};
  // Children are set only when there are some, which keeps the row's rule that they are absent
  // rather than empty.
  if (!item.children.empty()) out.children = std::move(item.children);
  return out;
}

std::vector<MeetingSummaryItem> summary_items(std::vector<MeetingCaptureNotesItem> items) {
  std::vector<MeetingSummaryItem> out;
  out.reserve(items.size());
  for (MeetingCaptureNotesItem& item : items) out.push_back(summary_item(std::move(item)));
  return out;
}

// The visible sections: task lists and sections without items are dropped.
std::vector<MeetingSummarySection> summary_sections(std::vector<MeetingCaptureNotesSection> sections) {
  std::vector<MeetingSummarySection> out;
  for (MeetingCaptureNotesSection& section : sections) {
    if (section.section_kind == MeetingNotesSectionKind::task_list || section.items.empty()) continue;
    out.push_back({std::move(section.title), section.section_kind, summary_items(std::move(section.items))});
  }
  return out;
}

// Takes the filtered sections separately because the caller has already moved them out of the
// notes. The order of the pushes is the order of the items within each group.
MeetingOperationalDetails operational_details(const MeetingCaptureNotes& notes,
                                              const std::vector<MeetingSummarySection>& sections) {
  MeetingOperationalDetails d;
  auto& state = d.state_changes_decisions;
  push_notes_sections_as_group_items(state, notes.major_state_changes);
  push_notes_sections_as_group_items(state, notes.key_decisions);
  push_text_group_item(state, "Decisions", notes.decisions);

  auto& risks = d.risks_blockers_ambiguities;
  push_notes_sections_as_group_items(risks, notes.risks_failures);
  push_text_group_item(risks, "Risks", notes.risks);
  push_text_group_item(risks, "Dependencies", notes.dependencies);
  push_notes_sections_as_group_items(risks, notes.operational_ambiguities);
  push_text_group_item(risks, "Open Questions", notes.open_questions);

  auto& strategy = d.engineering_product_strategy;
  // Task lists were dropped when these sections were built, so only the key points are left to
  // skip here. The section lists pushed below are not filtered by kind.
  for (const MeetingSummarySection& section : sections)
    if (section.section_kind != MeetingNotesSectionKind::key_points)
      push_text_group_item(strategy, section.title, detail_lines(section));
  push_notes_sections_as_group_items(strategy, notes.engineering_infrastructure_changes);
  push_notes_sections_as_group_items(strategy, notes.product_ux_findings);
  push_notes_sections_as_group_items(strategy, notes.data_telemetry_confidence);
  push_notes_sections_as_group_items(strategy, notes.strategic_insights);
  push_text_group_item(strategy, "Strategic Signals", notes.strategic_signals);
  push_text_group_item(strategy, "Recommended Next Steps", notes.recommended_next_steps);
  return d;
}

// A row not yet recorded (upcoming, missed) is processing now; the others keep
// their status.
void advance_to_processing(MeetingStatus& status) {
  if (status == MeetingStatus::upcoming || status == MeetingStatus::missed) status = MeetingStatus::processing;
}

}  // namespace

void push_text_group_item(std::vector<MeetingSummaryItem>& items, std::string_view heading,
                          const std::vector<std::string>& texts) {
  // Without this check an empty list would become a present but empty children value.
  if (texts.empty()) return;
  items.push_back({std::string(heading), texts});
}

void push_notes_sections_as_group_items(std::vector<MeetingSummaryItem>& items,
                                        const std::vector<MeetingCaptureNotesSection>& sections) {
  // A section without items yields no lines and is therefore skipped by push_text_group_item,
  // title included.
  for (const MeetingCaptureNotesSection& section : sections)
    push_text_group_item(items, section.title, detail_lines(section));
}

void apply_meeting_capture_notes(Meeting& meeting, MeetingCaptureNotes notes) {
  std::vector<MeetingSummarySection> sections = summary_sections(std::move(notes.sections));
  // Must come before the moves below: it copies from the decisions, risks and other text lists,
  // which note_insights then takes over. Run later, it would find them moved from and lose those
  // groups.
  meeting.operational_details = operational_details(notes, sections);
  meeting.summary = std::move(notes.summary);
  meeting.summary_sections = std::move(sections);
  // The values are matched to MeetingNoteInsights by position. All six are lists of strings, so a
  // changed order here or in the struct would still compile and put texts under the wrong heading.
  meeting.note_insights = {std::move(notes.decisions),
                           std::move(notes.risks),
                           std::move(notes.dependencies),
                           std::move(notes.open_questions),
                           std::move(notes.recommended_next_steps),
                           std::move(notes.strategic_signals)};
  meeting.follow_ups = std::move(notes.follow_ups);
  meeting.recording_state = MeetingRecordingState::ended;
  meeting.status = MeetingStatus::completed;
  meeting.source_state = MeetingSourceState::ready;
}

// Leaves sections, insights and follow-ups as they are. A completed row stays completed, while an
// upcoming one becomes processing; in both cases the source ends up blocked.
void apply_meeting_capture_notes_failure(Meeting& meeting) {
  advance_to_processing(meeting.status);
  meeting.recording_state = MeetingRecordingState::ended;
  meeting.source_state = MeetingSourceState::blocked;
  // The failure text replaces a blank summary or the processing placeholder, so a real summary,
  // such as one from a rolling summary applied earlier, survives. The comparison is exact and
  // relies on the placeholder coming from the same function.
  if (trim_whitespace(meeting.summary).empty() ||
      meeting.summary == summary_for_source_state(MeetingStatus::processing))
    meeting.summary = notes_failure_summary;
}

// Replaces the summary and sections, but of the insights just the risks and open questions; the
// other lists, the operational details and the follow-ups keep their values. The recording state
// is untouched as well.
void apply_meeting_capture_rolling_summary(Meeting& meeting, MeetingCaptureRollingSummary summary) {
  meeting.summary = std::move(summary.summary);
  // Cleared even when there are no key points, so sections from an earlier projection do not stay
  // beside the new summary.
  meeting.summary_sections.clear();
  if (!summary.key_points.empty())
    meeting.summary_sections.push_back({std::string(key_points_section_title), MeetingNotesSectionKind::key_points,
                                        summary_items(std::move(summary.key_points))});
  meeting.note_insights.risks = std::move(summary.risks);
  meeting.note_insights.open_questions = std::move(summary.open_questions);
  advance_to_processing(meeting.status);
  // A source that is ready, partial or blocked keeps that state; a rolling summary lifts only
  // missing and pending to processing.
  if (meeting.source_state == MeetingSourceState::missing || meeting.source_state == MeetingSourceState::pending)
    meeting.source_state = MeetingSourceState::processing;
}

}  // namespace tarvik::desktop::meetings
