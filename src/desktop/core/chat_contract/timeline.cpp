/*
 * Maps a timeline item to its JSON keys, the same record that an item upsert in the session stream
 * carries.
 */
#include "desktop/core/chat_contract/timeline.h"

namespace tarvik::desktop::chat_contract {

json::RecordSchema ChatSessionItem::json_schema() {
  using R = ChatSessionItem;
  // A missing "actions" key leaves the vector empty. The zeros that schema_version and revision
  // start with are plain initial values, not defaults for missing keys, since neither field is
  // marked.
  return json::record<R>("ChatSessionItem")
      .field("id", &R::id)
      .field("session_id", &R::session_id)
      .field("turn_id", &R::turn_id)
      .field("category", &R::category)
      .field("subtype", &R::subtype)
      .field("schema_version", &R::schema_version)
      .field("revision", &R::revision)
      .field("status", &R::status)
      .field("provenance", &R::provenance)
      .field("title", &R::title)
      .field("summary", &R::summary)
      .field("fallback_text", &R::fallback_text)
      .field("payload", &R::payload)
      .field("actions", &R::actions, json::defaulted)
      .field("created_at", &R::created_at)
      .field("updated_at", &R::updated_at)
      .field("archived_at", &R::archived_at);
}

}  // namespace tarvik::desktop::chat_contract
