/*
 * Maps the parts of a skill catalogue reply to their JSON keys, one schema function per type, used
 * both to read the control plane's body and to write it again for the front end. Entry schemas
 * nest the skill records and the affordances, projection schemas hold lists of entries, and the
 * envelope template in the header joins a projection to its basis. Field order counts as well as
 * the key names, because a record may also come as an array.
 */
#include "desktop/chat/resources/skill_projections.h"

namespace tarvik::desktop::chat::resources {

json::RecordSchema ControlPlaneProjectionBasis::json_schema() {
  using R = ControlPlaneProjectionBasis;
  // In array form only connector_state_version can be left off the end, since
  // role_bindings_version before it is required: five elements are enough, four are not.
  return json::record<R>("ControlPlaneProjectionBasis")
      .optionals_may_end_the_array()
      .field("registry_version", &R::registry_version)
      .field("policy_version", &R::policy_version)
      .field("session_scope_version", &R::session_scope_version)
      .field("workflow_installation_version", &R::workflow_installation_version)
      .field("role_bindings_version", &R::role_bindings_version)
      .field("connector_state_version", &R::connector_state_version);
}

json::RecordSchema ControlPlaneSkillAffordances::json_schema() {
  using R = ControlPlaneSkillAffordances;
  return json::record<R>("ControlPlaneSkillAffordances")
      .field("may_inspect", &R::may_inspect)
      .field("may_attach", &R::may_attach)
      .field("may_activate_direct", &R::may_activate_direct)
      .field("may_activate_delegate", &R::may_activate_delegate);
}

json::RecordSchema ControlPlaneSkillBrowseEntry::json_schema() {
  using R = ControlPlaneSkillBrowseEntry;
  return json::record<R>("ControlPlaneSkillBrowseEntry").field("skill", &R::skill).field("affordances", &R::affordances);
}

json::RecordSchema ControlPlaneSkillSearchEntry::json_schema() {
  using R = ControlPlaneSkillSearchEntry;
  return json::record<R>("ControlPlaneSkillSearchEntry")
      .field("result", &R::result)
      .field("affordances", &R::affordances);
}

json::RecordSchema ControlPlaneSkillAttachmentEntry::json_schema() {
  using R = ControlPlaneSkillAttachmentEntry;
  // The entry may end after its affordances or matched_fields; a missing matched_fields reads as
  // an empty list, a missing why_this_skill as none.
  return json::record<R>("ControlPlaneSkillAttachmentEntry")
      .optionals_may_end_the_array()
      .field("skill", &R::skill)
      .field("affordances", &R::affordances)
      .field("matched_fields", &R::matched_fields, json::defaulted)
      .field("why_this_skill", &R::why_this_skill);
}

json::RecordSchema ControlPlaneSkillBrowseProjection::json_schema() {
  using R = ControlPlaneSkillBrowseProjection;
  return json::record<R>("ControlPlaneSkillBrowseProjection").field("skills", &R::skills, json::defaulted);
}

json::RecordSchema ControlPlaneSkillSearchProjection::json_schema() {
  using R = ControlPlaneSkillSearchProjection;
  // With the envelope and the entry around it, the first hit's slug stands at
  // results.results[0].result.skill.slug.
  return json::record<R>("ControlPlaneSkillSearchProjection").field("results", &R::results, json::defaulted);
}

json::RecordSchema ControlPlaneSkillAttachmentProjection::json_schema() {
  using R = ControlPlaneSkillAttachmentProjection;
  return json::record<R>("ControlPlaneSkillAttachmentProjection").field("skills", &R::skills, json::defaulted);
}

json::RecordSchema ControlPlaneSkillDetailProjection::json_schema() {
  using R = ControlPlaneSkillDetailProjection;
  return json::record<R>("ControlPlaneSkillDetailProjection")
      .field("skill", &R::skill)
      .field("affordances", &R::affordances);
}

}  // namespace tarvik::desktop::chat::resources
