#pragma once
// The rendered thumbnail of an artifact, as the control plane answers the
// artifact thumbnail command.

#include <cstdint>
#include <optional>
#include <string>

#include "desktop/core/chat_contract/enumerations.h"
#include "json/record.h"

namespace tarvik::desktop::chat_contract {

// One stored asset file of a rich document; `relative_path` is not resolved.
struct ChatRichDocumentAsset {
  std::string asset_id;
  std::string filename;
  std::string mime_type;
  std::string relative_path;
  std::optional<std::string> alt_text;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;

  static json::RecordSchema json_schema();
  bool operator==(const ChatRichDocumentAsset&) const = default;
};

// A payload without `version` counts as version 1.
struct ChatArtifactThumbnailPayload {
  std::uint32_t version = 1;
  ChatArtifactThumbnailStatus status = ChatArtifactThumbnailStatus::ready;
  std::optional<ChatRichDocumentAsset> asset;
  std::optional<std::int64_t> source_revision;
  std::string renderer;
  std::optional<std::string> generated_at;

  static json::RecordSchema json_schema();
  bool operator==(const ChatArtifactThumbnailPayload&) const = default;
};

}  // namespace tarvik::desktop::chat_contract
