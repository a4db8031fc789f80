#pragma once
// The skill catalogue's records as the control plane describes them: read
// from its projection replies and written again for the front end. The
// desktop gives none of their values a meaning; `status`, `trust_tier`, the
// tags and the rest are free text.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/core/common/errors.h"
#include "json/record.h"

namespace tarvik::desktop::chat::resources {

struct SkillPolicyStateView {
  bool enabled = false;
  bool implicit_activation_allowed = false;
  std::vector<std::string> reason_codes;
  std::vector<std::string> missing_policy_packs;

  static json::RecordSchema json_schema();
  bool operator==(const SkillPolicyStateView&) const = default;
};

// A connector account a skill needs; no combination is refused.
struct SkillConnectorRequirement {
  ConnectorAccessProvider provider = ConnectorAccessProvider::google;
  std::optional<ConnectorAccessGoogleProduct> google_product;
  std::optional<std::string> identity;

  static json::RecordSchema json_schema();
  bool operator==(const SkillConnectorRequirement&) const = default;
};

// One skill as a list shows it. The seven lists may be missing.
struct SkillSummary {
  std::string slug;
  std::string display_name;
  std::string description;
  std::string owner;
  std::string status;
  std::string trust_tier;
  bool discoverable = false;
  std::vector<std::string> tags;
  std::vector<std::string> scopes;
  std::vector<std::string> capabilities;
  std::vector<std::string> external_systems;
  std::vector<std::string> artifact_destinations;
  std::vector<std::string> artifact_kinds;
  std::vector<std::string> artifact_operations;
  std::uint64_t tool_count = 0;
  std::uint64_t delegate_agent_count = 0;
  std::uint64_t workflow_count = 0;
  SkillPolicyStateView policy;

  static json::RecordSchema json_schema();
  bool operator==(const SkillSummary&) const = default;
};

// One skill in full: the summary's keys stand in the detail's own object,
// written first. A detail comes only as an object, never positionally.
struct SkillDetail {
  SkillSummary summary;
  std::vector<std::string> activation_modes;
  std::vector<std::string> delegate_agent_refs;
  std::vector<std::string> workflow_refs;
  std::vector<std::string> tool_refs;
  std::vector<SkillConnectorRequirement> required_connectors;
  std::vector<std::string> required_policy_packs;
  std::vector<std::string> template_dirs;
  std::vector<std::string> reference_dirs;
  std::optional<std::string> instruction_entrypoint;
  std::vector<std::string> eval_dirs;

  static json::RecordSchema json_schema();
  bool operator==(const SkillDetail&) const = default;
};

// A summary found by a search. Unlike the attachment entry's,
// `why_this_skill` is required here.
struct SkillSearchResult {
  SkillSummary skill;
  std::int32_t score = 0;
  std::vector<std::string> matched_fields;
  std::string why_this_skill;

  static json::RecordSchema json_schema();
  bool operator==(const SkillSearchResult&) const = default;
};

}  // namespace tarvik::desktop::chat::resources
