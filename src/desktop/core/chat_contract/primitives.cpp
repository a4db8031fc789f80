/*
 * Describes in JSON the action buttons and the provenance record that other chat records embed.
 */
#include "desktop/core/chat_contract/primitives.h"

namespace tarvik::desktop::chat_contract {

// Only action_id and label are required: {"action_id":"a1","label":"Go"} reads as kind unknown,
// style secondary, not disabled and not pending. A kind outside the listed names still fails to
// read.
json::RecordSchema ChatItemActionView::json_schema() {
  using R = ChatItemActionView;
  return json::record<R>("ChatItemActionView")
      .field("action_id", &R::action_id)
      .field("kind", &R::kind, json::defaulted)
      .field("label", &R::label)
      .field("style", &R::style, json::defaulted)
      .field("disabled", &R::disabled, json::defaulted)
      .field("pending", &R::pending, json::defaulted);
}

json::RecordSchema ChatItemProvenance::json_schema() {
  using R = ChatItemProvenance;
  return json::record<R>("ChatItemProvenance")
      .optionals_may_end_the_array()
      .field("source", &R::source)
      .field("source_ref", &R::source_ref)
      .field("actor", &R::actor);
}

}  // namespace tarvik::desktop::chat_contract
