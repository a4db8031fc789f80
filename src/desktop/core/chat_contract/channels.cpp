/*
 * Binds a chat channel to its JSON keys; no field is marked as defaulted, so the initial values in
 * the struct do not stand in for missing keys.
 */
#include "desktop/core/chat_contract/channels.h"

namespace tarvik::desktop::chat_contract {

json::RecordSchema ChatChannel::json_schema() {
  using R = ChatChannel;
  return json::record<R>("ChatChannel")
      .field("id", &R::id)
      .field("kind", &R::kind)
      .field("label", &R::label)
      .field("is_builtin", &R::is_builtin)
      .field("created_at", &R::created_at)
      .field("updated_at", &R::updated_at);
}

}  // namespace tarvik::desktop::chat_contract
