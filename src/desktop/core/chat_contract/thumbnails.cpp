/*
 * Maps an artifact's thumbnail answer, and the stored asset nested in it, to JSON keys; the
 * payload's "asset" value goes through the asset's own schema.
 */
#include "desktop/core/chat_contract/thumbnails.h"

namespace tarvik::desktop::chat_contract {

json::RecordSchema ChatRichDocumentAsset::json_schema() {
  using R = ChatRichDocumentAsset;
  return json::record<R>("ChatRichDocumentAsset")
      .optionals_may_end_the_array()
      .field("asset_id", &R::asset_id)
      .field("filename", &R::filename)
      .field("mime_type", &R::mime_type)
      .field("relative_path", &R::relative_path)
      .field("alt_text", &R::alt_text)
      .field("width", &R::width)
      .field("height", &R::height);
}

json::RecordSchema ChatArtifactThumbnailPayload::json_schema() {
  using R = ChatArtifactThumbnailPayload;
  // Only version is marked as defaulted, so a missing key leaves the 1 from its member
  // initializer. The initial ready of status is no such fallback, because that field lacks the
  // mark.
  return json::record<R>("ChatArtifactThumbnailPayload")
      .optionals_may_end_the_array()
      .field("version", &R::version, json::defaulted)
      .field("status", &R::status)
      .field("asset", &R::asset)
      .field("source_revision", &R::source_revision)
      .field("renderer", &R::renderer)
      .field("generated_at", &R::generated_at);
}

}  // namespace tarvik::desktop::chat_contract
