/*
 * Maps the turn records to their JSON keys: the reported turn, the request that creates one, and
 * the requests and answers that steer or interrupt it. The records nest: both the create request
 * and the queued input hold attachments, editor context and temporal context, and an interrupt
 * request can hold a whole queued input. A change to a shared schema therefore shows in each
 * request that contains it.
 */
#include "desktop/core/chat_contract/turn.h"

namespace tarvik::desktop::chat_contract {

json::RecordSchema ChatTurnView::json_schema() {
  using R = ChatTurnView;
  return json::record<R>("ChatTurnView")
      .field("id", &R::id)
      .field("session_id", &R::session_id)
      .field("actor_role", &R::actor_role)
      .field("initiating_item_id", &R::initiating_item_id)
      .field("status", &R::status)
      .field("blocked_on_item_id", &R::blocked_on_item_id)
      .field("started_at", &R::started_at)
      .field("completed_at", &R::completed_at);
}

// Variants of a union are named after the union, so that a failure inside
// one says which.
json::RecordSchema LocalFileAttachment::json_schema() {
  using R = LocalFileAttachment;
  // The keys are the same as a screenshot's, so the "kind" tag alone tells the two apart; an
  // object with id, name and path but no tag would fit both.
  return json::record<R>("variant ChatTurnCreateAttachment::LocalFile")
      .field("id", &R::id)
      .field("name", &R::name)
      .field("path", &R::path);
}

json::RecordSchema ScreenshotAttachment::json_schema() {
  using R = ScreenshotAttachment;
  return json::record<R>("variant ChatTurnCreateAttachment::Screenshot")
      .field("id", &R::id)
      .field("name", &R::name)
      .field("path", &R::path);
}

json::RecordSchema GoogleDriveAttachment::json_schema() {
  using R = GoogleDriveAttachment;
  // Has no path: the file is named by its Drive id and web address instead of a place on this
  // machine.
  return json::record<R>("variant ChatTurnCreateAttachment::GoogleDrive")
      .field("id", &R::id)
      .field("name", &R::name)
      .field("drive_file_id", &R::drive_file_id)
      .field("mime_type", &R::mime_type)
      .field("web_url", &R::web_url);
}

json::RecordSchema ChatTurnTemporalContext::json_schema() {
  using R = ChatTurnTemporalContext;
  // The zone name and the offset are independent optionals, so one can be present without the
  // other. The offset is a signed number and may be negative.
  return json::record<R>("ChatTurnTemporalContext")
      .field("client_now_utc", &R::client_now_utc)
      .field("client_timezone", &R::client_timezone)
      .field("client_utc_offset_minutes", &R::client_utc_offset_minutes);
}

json::RecordSchema ChatTurnCreateRequest::json_schema() {
  using R = ChatTurnCreateRequest;
  // Missing attachments or skill slugs become empty lists, so a request with just "input_text" is
  // complete. The contexts and metadata are optionals and stay unset when absent.
  return json::record<R>("ChatTurnCreateRequest")
      .field("input_text", &R::input_text)
      .field("attachments", &R::attachments, json::defaulted)
      .field("requested_skill_slugs", &R::requested_skill_slugs, json::defaulted)
      .field("editor_context", &R::editor_context)
      .field("temporal_context", &R::temporal_context)
      .field("metadata", &R::metadata);
}

json::RecordSchema ChatTurnCreateResponse::json_schema() {
  using R = ChatTurnCreateResponse;
  return json::record<R>("ChatTurnCreateResponse").field("turn_id", &R::turn_id);
}

json::RecordSchema ChatQueuedTurnInput::json_schema() {
  using R = ChatQueuedTurnInput;
  // Shares its first five keys with the create request, but has no metadata and adds delivery. A
  // field added to one of them does not reach the other by itself.
  return json::record<R>("ChatQueuedTurnInput")
      .field("input_text", &R::input_text)
      .field("attachments", &R::attachments, json::defaulted)
      .field("requested_skill_slugs", &R::requested_skill_slugs, json::defaulted)
      .field("editor_context", &R::editor_context)
      .field("temporal_context", &R::temporal_context)
      .field("delivery", &R::delivery);
}

json::RecordSchema ChatTurnInterruptRequest::json_schema() {
  using R = ChatTurnInterruptRequest;
  // The replacement input is a complete queued input with a delivery value of its own, separate
  // from the mode of the interrupt.
  return json::record<R>("ChatTurnInterruptRequest")
      .field("mode", &R::mode)
      .field("reason", &R::reason)
      .field("replacement_input", &R::replacement_input)
      .field("client_request_id", &R::client_request_id);
}

json::RecordSchema ChatTurnInputResponse::json_schema() {
  using R = ChatTurnInputResponse;
  // The turn id is optional here, unlike in the interrupt answer, so callers must check it even
  // when accepted is true.
  return json::record<R>("ChatTurnInputResponse")
      .field("delivery", &R::delivery)
      .field("accepted", &R::accepted)
      .field("queued_input_id", &R::queued_input_id)
      .field("turn_id", &R::turn_id)
      .field("detail", &R::detail);
}

json::RecordSchema ChatTurnInterruptResponse::json_schema() {
  using R = ChatTurnInterruptResponse;
  return json::record<R>("ChatTurnInterruptResponse")
      .field("session_id", &R::session_id)
      .field("turn_id", &R::turn_id)
      .field("accepted", &R::accepted)
      .field("status", &R::status)
      .field("queued_turn_id", &R::queued_turn_id);
}

}  // namespace tarvik::desktop::chat_contract
