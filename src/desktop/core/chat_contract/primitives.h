#pragma once
// The buttons and the provenance of timeline items, shared by items,
// documents and revisions.

#include <optional>
#include <string>

#include "desktop/core/chat_contract/enumerations.h"
#include "json/record.h"

namespace tarvik::desktop::chat_contract {

// One action offered on an item or a document; an action request names it
// by `action_id`. All six keys are always written.
struct ChatItemActionView {
  std::string action_id;
  ChatActionKind kind = ChatActionKind::unknown;
  std::string label;
  ChatActionStyle style = ChatActionStyle::secondary;
  bool disabled = false;
  bool pending = false;

  static json::RecordSchema json_schema();
  bool operator==(const ChatItemActionView&) const = default;
};

// Where an item or a revision came from; `actor` is free text.
struct ChatItemProvenance {
  ChatItemProvenanceSource source = ChatItemProvenanceSource::model_structured;
  std::optional<std::string> source_ref;
  std::optional<std::string> actor;

  static json::RecordSchema json_schema();
  bool operator==(const ChatItemProvenance&) const = default;
};

}  // namespace tarvik::desktop::chat_contract
