#pragma once
// The produced artifacts as the control plane lists them, and the thumbnail
// a front end rendered for an artifact's source with the control plane's
// answer. Replies are read and written anew: an `Artifact` always has its
// fifteen keys, an absent optional written as null; undeclared keys, an open
// target's among them, are dropped.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "desktop/core/chat_contract/thumbnails.h"
#include "json/codec.h"
#include "json/enumeration.h"
#include "json/record.h"
#include "json/tagged_union.h"

namespace tarvik::desktop::local::outputs {

enum class ArtifactDisplayGroup { images, videos, docs, spreadsheets, presentations, applications };
enum class ArtifactRole { editable_source, export_, asset };

struct ArtifactUriTarget {
  std::string uri;

  static json::RecordSchema json_schema();
  bool operator==(const ArtifactUriTarget&) const = default;
};

struct ArtifactChatEditorDocumentTarget {
  std::string session_id;
  std::string document_id;
  std::string timeline_item_id;

  static json::RecordSchema json_schema();
  bool operator==(const ArtifactChatEditorDocumentTarget&) const = default;
};

// What opening an artifact leads to, tagged by "kind" beside its fields.
using ArtifactOpenTarget = std::variant<ArtifactUriTarget, ArtifactChatEditorDocumentTarget>;

}  // namespace tarvik::desktop::local::outputs

namespace tarvik::json {

template <>
struct EnumNames<desktop::local::outputs::ArtifactDisplayGroup> {
  static constexpr std::array<std::string_view, 6> names{"images",       "videos",        "docs",
                                                         "spreadsheets", "presentations", "applications"};
};
template <>
struct EnumNames<desktop::local::outputs::ArtifactRole> {
  static constexpr std::array<std::string_view, 3> names{"editable_source", "export", "asset"};
};
template <>
struct TaggedUnion<desktop::local::outputs::ArtifactOpenTarget> {
  static constexpr std::string_view name = "ArtifactOpenTarget";
  static constexpr std::string_view tag_key = "kind";
  static constexpr std::array<std::string_view, 2> tags{"uri", "chat_editor_document"};
};

}  // namespace tarvik::json

namespace tarvik::desktop::local::outputs {

using OptionalText = std::optional<std::string>;

// Free texts (the type, label, payload, producer, status and times) are
// carried as received; `payload` must arrive as a JSON string.
struct Artifact {
  std::string id;
  OptionalText run_id;
  OptionalText session_id;
  OptionalText source_id;
  std::string output_type;
  ArtifactDisplayGroup display_group = ArtifactDisplayGroup::images;
  ArtifactRole role = ArtifactRole::editable_source;
  std::string label;
  std::string payload;
  OptionalText primary_uri;
  std::optional<ArtifactOpenTarget> open_target;
  std::string producer;
  std::string status;
  std::string created_at;
  std::string updated_at;

  static json::RecordSchema json_schema();
  bool operator==(const Artifact&) const = default;
};

// A thumbnail for the control plane to keep, sent as it came; nothing in it
// is checked here.
struct PersistArtifactThumbnailRequest {
  std::string source_id;
  std::int64_t source_revision = 0;
  std::string title;
  std::string renderer;
  std::string data_url;

  static json::RecordSchema json_schema();
};

struct PersistArtifactThumbnailResponse {
  chat_contract::ChatArtifactThumbnailPayload thumbnail;

  static json::RecordSchema json_schema();
  bool operator==(const PersistArtifactThumbnailResponse&) const = default;
};

}  // namespace tarvik::desktop::local::outputs
