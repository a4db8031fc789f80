/*
 * Maps the audit page and the records nested in it to JSON, one schema for each type: a page holds
 * events, an event holds a draft, and a draft holds content references. Each schema pairs a key
 * with the member that stores it, so changing a key string changes the wire format while renaming
 * a member does not.
 */
#include "desktop/chat/resources/audit_records.h"

namespace tarvik::desktop::chat::resources {

json::RecordSchema ChatTraceContentRef::json_schema() {
  using R = ChatTraceContentRef;
  return json::record<R>("ChatTraceContentRef")
      .field("blob_id", &R::blob_id)
      .field("blob_kind", &R::blob_kind)
      .field("sha256", &R::sha256)
      .field("sensitivity_class", &R::sensitivity_class)
      .field("redaction_policy", &R::redaction_policy);
}

json::RecordSchema ChatAuditEventDraft::json_schema() {
  using R = ChatAuditEventDraft;
  // Only the payload and the content references are marked as defaulted: an event without these
  // keys still decodes, with a null payload and an empty list.
  return json::record<R>("ChatAuditEventDraft")
      .field("session_id", &R::session_id)
      .field("turn_id", &R::turn_id)
      .field("parent_event_id", &R::parent_event_id)
      .field("trace_id", &R::trace_id)
      .field("span_id", &R::span_id)
      .field("parent_span_id", &R::parent_span_id)
      .field("event_kind", &R::event_kind)
      .field("actor_kind", &R::actor_kind)
      .field("actor_id", &R::actor_id)
      .field("account_id", &R::account_id)
      .field("channel_id", &R::channel_id)
      .field("model", &R::model)
      .field("provider", &R::provider)
      .field("tool_name", &R::tool_name)
      .field("delegate_target", &R::delegate_target)
      .field("status", &R::status)
      .field("started_at", &R::started_at)
      .field("completed_at", &R::completed_at)
      .field("duration_ms", &R::duration_ms)
      .field("payload", &R::payload, json::defaulted)
      .field("content_refs", &R::content_refs, json::defaulted)
      .field("sensitivity_class", &R::sensitivity_class)
      .field("retention_class", &R::retention_class)
      .field("created_at", &R::created_at);
}

json::RecordSchema ChatAuditEvent::json_schema() {
  using R = ChatAuditEvent;
  // Flattening puts the draft's keys beside the event's own, so one object with "sequence" and
  // "session_id" fills both structs. A key added to the draft must therefore not repeat one of the
  // event's own, such as "id" or "event_hash".
  return json::record<R>("ChatAuditEvent")
      .field("id", &R::id)
      .field("sequence", &R::sequence)
      .flatten(&R::draft)
      .field("prev_event_hash", &R::prev_event_hash)
      .field("event_hash", &R::event_hash);
}

json::RecordSchema ChatAuditEventPage::json_schema() {
  using R = ChatAuditEventPage;
  return json::record<R>("ChatAuditEventPage")
      .field("events", &R::events)
      .field("next_after_sequence", &R::next_after_sequence);
}

}  // namespace tarvik::desktop::chat::resources
