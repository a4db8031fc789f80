/*
 * Maps the variants of a session patch to their JSON keys and reads the stream position out of
 * whichever variant a patch holds. The tag appears in none of the schemas; it comes from the
 * TaggedUnion table in the header, whose entries stand in the same order as the alternatives of
 * ChatSessionPatch. A new variant therefore needs a schema here, a place in the union, a tag at
 * the matching position and a member called seq.
 */
#include "desktop/core/chat_contract/stream_patch.h"

namespace tarvik::desktop::chat_contract {

// Variants are named after the union, so that a failure inside one says
// which.

json::RecordSchema SessionUpdated::json_schema() {
  using R = SessionUpdated;
  // The order of the field calls is the order of the written keys, so moving a call changes the
  // output text.
  return json::record<R>("variant ChatSessionPatch::SessionUpdated")
      .field("seq", &R::seq)
      .field("session", &R::session);
}

json::RecordSchema TurnUpserted::json_schema() {
  using R = TurnUpserted;
  return json::record<R>("variant ChatSessionPatch::TurnUpserted").field("seq", &R::seq).field("turn", &R::turn);
}

json::RecordSchema RecoveryUpdated::json_schema() {
  using R = RecoveryUpdated;
  return json::record<R>("variant ChatSessionPatch::RecoveryUpdated")
      .field("seq", &R::seq)
      .field("session_id", &R::session_id)
      .field("recovery", &R::recovery);
}

json::RecordSchema ItemUpserted::json_schema() {
  using R = ItemUpserted;
  return json::record<R>("variant ChatSessionPatch::ItemUpserted").field("seq", &R::seq).field("item", &R::item);
}

json::RecordSchema ItemRemoved::json_schema() {
  using R = ItemRemoved;
  // Carries just the id, while an upsert carries the whole item.
  return json::record<R>("variant ChatSessionPatch::ItemRemoved")
      .field("seq", &R::seq)
      .field("item_id", &R::item_id);
}

json::RecordSchema ActionExecutionUpserted::json_schema() {
  using R = ActionExecutionUpserted;
  return json::record<R>("variant ChatSessionPatch::ActionExecutionUpserted")
      .field("seq", &R::seq)
      .field("execution", &R::execution);
}

json::RecordSchema EditorWorkspaceUpdated::json_schema() {
  using R = EditorWorkspaceUpdated;
  return json::record<R>("variant ChatSessionPatch::EditorWorkspaceUpdated")
      .field("seq", &R::seq)
      .field("session_id", &R::session_id)
      .field("editor", &R::editor);
}

json::RecordSchema EditorDocumentUpserted::json_schema() {
  using R = EditorDocumentUpserted;
  return json::record<R>("variant ChatSessionPatch::EditorDocumentUpserted")
      .field("seq", &R::seq)
      .field("document", &R::document);
}

json::RecordSchema EditorDocumentRemoved::json_schema() {
  using R = EditorDocumentRemoved;
  return json::record<R>("variant ChatSessionPatch::EditorDocumentRemoved")
      .field("seq", &R::seq)
      .field("session_id", &R::session_id)
      .field("document_id", &R::document_id);
}

std::int64_t patch_seq(const ChatSessionPatch& patch) {
  // The generic lambda is compiled once per alternative, and std::visit needs the same return type
  // from each, so every variant must keep seq as std::int64_t. An ItemRemoved with seq 42 gives
  // 42; a default-constructed patch holds SessionUpdated and gives 0.
  return std::visit([](const auto& variant) { return variant.seq; }, patch);
}

}  // namespace tarvik::desktop::chat_contract
