#pragma once
// The control plane's answers to the skill catalogue reads: an envelope of
// one projection, the server versions it was computed from and its time.
// Each entry pairs a skill record with what the signed-in user may do with
// it. Read whole from a reply body and written again, so the front end gets
// exactly these keys.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/chat/resources/skill_records.h"
#include "json/record.h"

namespace tarvik::desktop::chat::resources {

// Opaque versions; only `role_bindings_version` (the fifth) is required.
struct ControlPlaneProjectionBasis {
  std::optional<std::string> registry_version;
  std::optional<std::string> policy_version;
  std::optional<std::string> session_scope_version;
  std::optional<std::string> workflow_installation_version;
  std::string role_bindings_version;
  std::optional<std::string> connector_state_version;

  static json::RecordSchema json_schema();
  bool operator==(const ControlPlaneProjectionBasis&) const = default;
};

struct ControlPlaneSkillAffordances {
  bool may_inspect = false;
  bool may_attach = false;
  bool may_activate_direct = false;
  bool may_activate_delegate = false;

  static json::RecordSchema json_schema();
  bool operator==(const ControlPlaneSkillAffordances&) const = default;
};

struct ControlPlaneSkillBrowseEntry {
  SkillSummary skill;
  ControlPlaneSkillAffordances affordances;

  static json::RecordSchema json_schema();
  bool operator==(const ControlPlaneSkillBrowseEntry&) const = default;
};

struct ControlPlaneSkillSearchEntry {
  SkillSearchResult result;
  ControlPlaneSkillAffordances affordances;

  static json::RecordSchema json_schema();
  bool operator==(const ControlPlaneSkillSearchEntry&) const = default;
};

// Unlike the search result's, `why_this_skill` is optional here.
struct ControlPlaneSkillAttachmentEntry {
  SkillSummary skill;
  ControlPlaneSkillAffordances affordances;
  std::vector<std::string> matched_fields;
  std::optional<std::string> why_this_skill;

  static json::RecordSchema json_schema();
  bool operator==(const ControlPlaneSkillAttachmentEntry&) const = default;
};

// Reply of "/v2/skills".
struct ControlPlaneSkillBrowseProjection {
  std::vector<ControlPlaneSkillBrowseEntry> skills;

  static json::RecordSchema json_schema();
  bool operator==(const ControlPlaneSkillBrowseProjection&) const = default;
};

// Reply of "/v2/skills/search": the hits sit at `results` inside the
// envelope's own `results`.
struct ControlPlaneSkillSearchProjection {
  std::vector<ControlPlaneSkillSearchEntry> results;

  static json::RecordSchema json_schema();
  bool operator==(const ControlPlaneSkillSearchProjection&) const = default;
};

// Reply of "/v2/skills/attachable".
struct ControlPlaneSkillAttachmentProjection {
  std::vector<ControlPlaneSkillAttachmentEntry> skills;

  static json::RecordSchema json_schema();
  bool operator==(const ControlPlaneSkillAttachmentProjection&) const = default;
};

// Reply of "/v2/skills/{slug}".
struct ControlPlaneSkillDetailProjection {
  SkillDetail skill;
  ControlPlaneSkillAffordances affordances;

  static json::RecordSchema json_schema();
  bool operator==(const ControlPlaneSkillDetailProjection&) const = default;
};

template <class Projection>
struct ControlPlaneProjectionEnvelope {
  ControlPlaneProjectionBasis basis;
  Projection results;
  std::string computed_at;  // the control plane's text, never parsed

  static json::RecordSchema json_schema() {
    using R = ControlPlaneProjectionEnvelope;
    return json::record<R>("ControlPlaneProjectionEnvelope")
        .field("basis", &R::basis)
        .field("results", &R::results)
        .field("computed_at", &R::computed_at);
  }
  bool operator==(const ControlPlaneProjectionEnvelope&) const = default;
};

using SkillBrowseEnvelope = ControlPlaneProjectionEnvelope<ControlPlaneSkillBrowseProjection>;
using SkillSearchEnvelope = ControlPlaneProjectionEnvelope<ControlPlaneSkillSearchProjection>;
using SkillAttachmentEnvelope = ControlPlaneProjectionEnvelope<ControlPlaneSkillAttachmentProjection>;
using SkillDetailEnvelope = ControlPlaneProjectionEnvelope<ControlPlaneSkillDetailProjection>;

}  // namespace tarvik::desktop::chat::resources
