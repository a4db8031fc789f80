/*
 * Binds the members of the meeting row, its nested parts and the listing to their JSON keys. Each
 * schema names its record and adds the fields one by one; the listing holds rows, a row holds its
 * attendees, sections, insights, details, follow-up tasks and capture status, and sections and
 * details share one kind of bullet. The keys are plain strings, so renaming a member leaves the
 * JSON as it was, while editing a key changes what the Meetings commands return.
 */
#include "desktop/meetings/records/meeting.h"

namespace tarvik::desktop::meetings {

json::RecordSchema MeetingAttendee::json_schema() {
  using A = MeetingAttendee;
  return json::record<A>("MeetingAttendee")
      .field("name", &A::name)
      .field("role", &A::role)
      .field("initials", &A::initials);
}

// The children are an optional list with no omission rule here, because the projections turn an
// empty list into none beforehand. MeetingCaptureNotesItem keeps a plain list instead and needs
// omit_default.
json::RecordSchema MeetingSummaryItem::json_schema() {
  using I = MeetingSummaryItem;
  return json::record<I>("MeetingSummaryItem").field("text", &I::text).field("children", &I::children);
}

// A section of kind general carries no section_kind key, so a reader has to take its absence as
// general; key_points is written out.
json::RecordSchema MeetingSummarySection::json_schema() {
  using S = MeetingSummarySection;
  return json::record<S>("MeetingSummarySection")
      .field("title", &S::title)
      .field("section_kind", &S::section_kind, json::omit_default)
      .field("items", &S::items);
}

json::RecordSchema MeetingNoteInsights::json_schema() {
  using N = MeetingNoteInsights;
  return json::record<N>("MeetingNoteInsights")
      .field("decisions", &N::decisions)
      .field("risks", &N::risks)
      .field("dependencies", &N::dependencies)
      .field("open_questions", &N::open_questions)
      .field("recommended_next_steps", &N::recommended_next_steps)
      .field("strategic_signals", &N::strategic_signals);
}

json::RecordSchema MeetingOperationalDetails::json_schema() {
  using D = MeetingOperationalDetails;
  return json::record<D>("MeetingOperationalDetails")
      .field("state_changes_decisions", &D::state_changes_decisions)
      .field("risks_blockers_ambiguities", &D::risks_blockers_ambiguities)
      .field("engineering_product_strategy", &D::engineering_product_strategy);
}

// The insights and the operational details are each left out as a whole, when they equal a
// default-built value. A single decision is enough to bring in note_insights, whose own schema
// sets no omission rule for its other lists.
json::RecordSchema Meeting::json_schema() {
  using M = Meeting;
  return json::record<M>("Meeting")
      .field("id", &M::id)
      .field("title", &M::title)
      .field("date_key", &M::date_key)
      .field("date_label", &M::date_label)
      .field("date_number", &M::date_number)
      .field("month", &M::month)
      .field("weekday", &M::weekday)
      .field("time_range", &M::time_range)
      .field("start_time", &M::start_time)
      .field("start_at", &M::start_at)
      .field("end_at", &M::end_at)
      .field("duration", &M::duration)
      .field("status", &M::status)
      .field("recording_state", &M::recording_state)
      .field("source_state", &M::source_state)
      .field("project", &M::project)
      .field("location", &M::location)
      .field("attendee_summary", &M::attendee_summary)
      .field("attendees", &M::attendees)
      .field("summary", &M::summary)
      .field("summary_sections", &M::summary_sections)
      .field("note_insights", &M::note_insights, json::omit_default)
      .field("operational_details", &M::operational_details, json::omit_default)
      .field("follow_ups", &M::follow_ups)
      .field("is_happening_now", &M::is_happening_now)
      .field("recording_available", &M::recording_available)
      .field("capture", &M::capture)
      .field("updated_at", &M::updated_at);
}

json::RecordSchema MeetingCalendarAccess::json_schema() {
  using A = MeetingCalendarAccess;
  return json::record<A>("MeetingCalendarAccess")
      .field("status", &A::status)
      .field("label", &A::label)
      .field("detail", &A::detail)
      .field("action_label", &A::action_label)
      .field("action_kind", &A::action_kind)
      .none_as_null();
}

// The null rule is set on sync_warning alone, whereas MeetingCalendarAccess sets one for its whole
// record.
json::RecordSchema MeetingListResponse::json_schema() {
  using L = MeetingListResponse;
  return json::record<L>("MeetingListResponse")
      .field("meetings", &L::meetings)
      .field("calendar_access", &L::calendar_access)
      .field("sync_warning", &L::sync_warning, json::null_when_none)
      .field("updated_at", &L::updated_at);
}

}  // namespace tarvik::desktop::meetings
