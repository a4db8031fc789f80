/*
 * Describes the notes file as JSON and tells whether notes hold any text that is not blank. Both
 * jobs walk the content through visit_meeting_notes_fields, so a field added to that list joins
 * the schema and the check together, provided its type has an any_visible overload.
 */
#include "desktop/meetings/records/notes.h"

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
  return json::record<S>("MeetingCaptureNotesSection")
      .field("title", &S::title)
      .field("section_kind", &S::section_kind, json::omit_default)
      .field("items", &S::items);
}

// MeetingActionItem is an alias of this record, so a key changed here changes both the notes file
// and the follow-ups of a meeting row.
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
  auto record = json::record<N>("MeetingCaptureNotes")
                    .field("capture_id", &N::capture_id)
                    .field("meeting_id", &N::meeting_id)
                    .field("notes_path", &N::notes_path)
                    .field("model", &N::model)
                    .field("generated_at", &N::generated_at);
  // The content fields differ in type, hence the generic member parameter; their pointers arrive
  // already converted from the base to members of N. The record is captured by reference so that
  // each call extends the one returned below.
  visit_meeting_notes_fields<N>([&record](std::string_view key, NotesFileRule rule, auto member) {
    if (rule == NotesFileRule::omit_when_empty)
      record.field(key, member, json::omit_default);
    else
      record.field(key, member);
  });
  return record;
}

namespace {

// Has a name of its own, outside the any_visible overloads, so that any_of can take it as a
// predicate without ambiguity.
bool is_visible(std::string_view text) { return !trim_whitespace(text).empty(); }

bool any_visible(const std::string&) { return false; }  // the summary does not count

bool any_visible(const std::vector<std::string>& texts) { return std::ranges::any_of(texts, is_visible); }

// Section titles are not looked at: a titled section whose bullets and children are all blank
// gives false.
bool any_visible(const std::vector<MeetingCaptureNotesSection>& sections) {
  return std::ranges::any_of(sections, [](const MeetingCaptureNotesSection& section) {
    return std::ranges::any_of(section.items, [](const MeetingCaptureNotesItem& item) {
      return is_visible(item.text) || any_visible(item.children);
    });
  });
}

bool any_visible(const std::vector<MeetingCaptureNotesActionItem>& follow_ups) {
  // A follow-up with an owner or a blocker but a blank task does not count.
  return std::ranges::any_of(follow_ups, [](const MeetingCaptureNotesActionItem& a) { return is_visible(a.task); });
}

}  // namespace

bool notes_have_visible_detail(const MeetingCaptureNotes& n) {
  bool visible = false;
  visit_meeting_notes_fields<MeetingCaptureNotes>(
      [&](std::string_view, NotesFileRule, auto member) { visible = visible || any_visible(n.*member); });
  return visible;
}

}  // namespace tarvik::desktop::meetings
