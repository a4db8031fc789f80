/*
 * Binds the action records to their JSON keys, one schema per struct, each pairing a key with a
 * member pointer. The error schema is reused wherever a response or an execution view holds an
 * error, so a change to it shows in both.
 */
#include "desktop/core/chat_contract/actions.h"

namespace tarvik::desktop::chat_contract {

// `input` is an optional raw JSON value, so its content is carried without a schema of its own.
json::RecordSchema ChatActionRequest::json_schema() {
  using R = ChatActionRequest;
  return json::record<R>("ChatActionRequest")
      .field("session_id", &R::session_id)
      .field("item_id", &R::item_id)
      .field("revision", &R::revision)
      .field("action_id", &R::action_id)
      .field("input", &R::input);
}

json::RecordSchema ChatActionError::json_schema() {
  using R = ChatActionError;
  // Only `retryable` is marked as defaulted: an error that leaves it out counts as not retryable,
  // the member's initial value.
  return json::record<R>("ChatActionError")
      .field("kind", &R::kind)
      .field("message", &R::message)
      .field("retryable", &R::retryable, json::defaulted);
}

json::RecordSchema ChatActionResponse::json_schema() {
  using R = ChatActionResponse;
  return json::record<R>("ChatActionResponse")
      .field("execution_id", &R::execution_id)
      .field("status", &R::status)
      .field("status_message", &R::status_message)
      .field("error", &R::error)
      .field("transient_payload", &R::transient_payload);
}

// The key here is "requested_revision", while the request calls it "revision"; the two names are
// not interchangeable.
json::RecordSchema ChatActionExecutionView::json_schema() {
  using R = ChatActionExecutionView;
  return json::record<R>("ChatActionExecutionView")
      .field("id", &R::id)
      .field("session_id", &R::session_id)
      .field("item_id", &R::item_id)
      .field("turn_id", &R::turn_id)
      .field("action_id", &R::action_id)
      .field("requested_revision", &R::requested_revision)
      .field("requested_by", &R::requested_by)
      .field("status", &R::status)
      .field("status_message", &R::status_message)
      .field("error", &R::error)
      .field("created_at", &R::created_at)
      .field("updated_at", &R::updated_at)
      .field("completed_at", &R::completed_at);
}

}  // namespace tarvik::desktop::chat_contract
