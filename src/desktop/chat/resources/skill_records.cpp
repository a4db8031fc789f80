/*
 * Describes how the skill records are read from and written to JSON, from the policy state and
 * connector needs up to the summary, the detail and the search hit. The summary is the shared
 * core: the detail merges its keys into its own object, while a search hit keeps it nested under a
 * key. Lists marked as defaulted may be missing and then read as empty, so a reply without them is
 * still accepted.
 */
#include "desktop/chat/resources/skill_records.h"

namespace tarvik::desktop::chat::resources {

json::RecordSchema SkillPolicyStateView::json_schema() {
  using R = SkillPolicyStateView;
  return json::record<R>("SkillPolicyStateView")
      .field("enabled", &R::enabled)
      .field("implicit_activation_allowed", &R::implicit_activation_allowed)
      .field("reason_codes", &R::reason_codes, json::defaulted)
      .field("missing_policy_packs", &R::missing_policy_packs, json::defaulted);
}

json::RecordSchema SkillConnectorRequirement::json_schema() {
  using R = SkillConnectorRequirement;
  // Only provider is required, and both optionals stand last, so an array holding just the
  // provider is complete. A new required field placed after them would end that.
  return json::record<R>("SkillConnectorRequirement")
      .optionals_may_end_the_array()
      .field("provider", &R::provider)
      .field("google_product", &R::google_product)
      .field("identity", &R::identity);
}

json::RecordSchema SkillSummary::json_schema() {
  using R = SkillSummary;
  // The flags, the three counts and the policy are not defaulted: a summary without tool_count is
  // refused, while one without tags is read.
  return json::record<R>("SkillSummary")
      .field("slug", &R::slug)
      .field("display_name", &R::display_name)
      .field("description", &R::description)
      .field("owner", &R::owner)
      .field("status", &R::status)
      .field("trust_tier", &R::trust_tier)
      .field("discoverable", &R::discoverable)
      .field("tags", &R::tags, json::defaulted)
      .field("scopes", &R::scopes, json::defaulted)
      .field("capabilities", &R::capabilities, json::defaulted)
      .field("external_systems", &R::external_systems, json::defaulted)
      .field("artifact_destinations", &R::artifact_destinations, json::defaulted)
      .field("artifact_kinds", &R::artifact_kinds, json::defaulted)
      .field("artifact_operations", &R::artifact_operations, json::defaulted)
      .field("tool_count", &R::tool_count)
      .field("delegate_agent_count", &R::delegate_agent_count)
      .field("workflow_count", &R::workflow_count)
      .field("policy", &R::policy);
}

json::RecordSchema SkillDetail::json_schema() {
  using R = SkillDetail;
  // Flattening puts slug beside activation_modes, not under a "summary" key. A field added here
  // must therefore not reuse a key of SkillSummary, or the two would collide in one object.
  return json::record<R>("SkillDetail")
      .flatten(&R::summary)
      .field("activation_modes", &R::activation_modes, json::defaulted)
      .field("delegate_agent_refs", &R::delegate_agent_refs, json::defaulted)
      .field("workflow_refs", &R::workflow_refs, json::defaulted)
      .field("tool_refs", &R::tool_refs, json::defaulted)
      .field("required_connectors", &R::required_connectors, json::defaulted)
      .field("required_policy_packs", &R::required_policy_packs, json::defaulted)
      .field("template_dirs", &R::template_dirs, json::defaulted)
      .field("reference_dirs", &R::reference_dirs, json::defaulted)
      .field("instruction_entrypoint", &R::instruction_entrypoint)
      .field("eval_dirs", &R::eval_dirs, json::defaulted);
}

json::RecordSchema SkillSearchResult::json_schema() {
  using R = SkillSearchResult;
  return json::record<R>("SkillSearchResult")
      .field("skill", &R::skill)
      .field("score", &R::score)
      .field("matched_fields", &R::matched_fields, json::defaulted)
      .field("why_this_skill", &R::why_this_skill);
}

}  // namespace tarvik::desktop::chat::resources
