/*
 * Maps the artifact records to the JSON keys shared with the control plane and the front end. An
 * artifact's open target is a tagged union: its two structs describe their own fields here, and
 * the TaggedUnion specialisation supplies the tag that tells them apart.
 */
#include "desktop/local/outputs/artifact_records.h"

#include "json/json.h"

namespace tarvik::desktop::local::outputs {

// Written with its tag beside the field, as in {"kind":"uri","uri":"..."}.
json::RecordSchema ArtifactUriTarget::json_schema() {
  return json::record<ArtifactUriTarget>("Uri")
      .struct_variant_of("ArtifactOpenTarget")
      .field("uri", &ArtifactUriTarget::uri);
}

// Its tag is "chat_editor_document", the second in the TaggedUnion list, matching its place in the
// variant; the two orders must stay in step.
json::RecordSchema ArtifactChatEditorDocumentTarget::json_schema() {
  using R = ArtifactChatEditorDocumentTarget;
  return json::record<R>("ChatEditorDocument")
      .struct_variant_of("ArtifactOpenTarget")
      .field("session_id", &R::session_id)
      .field("document_id", &R::document_id)
      .field("timeline_item_id", &R::timeline_item_id);
}

// none_as_null covers the whole record, so run_id, session_id, source_id, primary_uri and
// open_target need no marking of their own.
json::RecordSchema Artifact::json_schema() {
  return json::record<Artifact>("Artifact")
      .none_as_null()
      .field("id", &Artifact::id)
      .field("run_id", &Artifact::run_id)
      .field("session_id", &Artifact::session_id)
      .field("source_id", &Artifact::source_id)
      .field("output_type", &Artifact::output_type)
      .field("display_group", &Artifact::display_group)
      .field("role", &Artifact::role)
      .field("label", &Artifact::label)
      .field("payload", &Artifact::payload)
      .field("primary_uri", &Artifact::primary_uri)
      .field("open_target", &Artifact::open_target)
      .field("producer", &Artifact::producer)
      .field("status", &Artifact::status)
      .field("created_at", &Artifact::created_at)
      .field("updated_at", &Artifact::updated_at);
}

// The snake_case keys apply to the command's `request` argument as well as to the body sent on.
json::RecordSchema PersistArtifactThumbnailRequest::json_schema() {
  using R = PersistArtifactThumbnailRequest;
  return json::record<R>("PersistArtifactThumbnailRequest")
      .field("source_id", &R::source_id)
      .field("source_revision", &R::source_revision)
      .field("title", &R::title)
      .field("renderer", &R::renderer)
      .field("data_url", &R::data_url);
}

json::RecordSchema PersistArtifactThumbnailResponse::json_schema() {
  return json::record<PersistArtifactThumbnailResponse>("PersistArtifactThumbnailResponse")
      .field("thumbnail", &PersistArtifactThumbnailResponse::thumbnail);
}

}  // namespace tarvik::desktop::local::outputs
