/*
 * Pairs the JSON keys of each admin record with the struct members that hold them, so one schema
 * serves both for reading a reply and for writing the result. A nested record or a vector of
 * records is one field in its parent, and its keys are listed only in its own json_schema(). The
 * functions share no state and build the schema anew from literals and member pointers on each
 * call. Absent optionals become null through none_as_null() on the whole record; the principal
 * list row alone sets this field by field.
 */
#include "desktop/console/admin/records.h"

namespace tarvik::desktop::console::admin {

// The counts are plain integers, so none_as_null() has no optional to act on yet. It takes effect
// once an optional count is added, which is then written as null instead of being left out.
json::RecordSchema TarvikAdminOverview::json_schema() {
  using R = TarvikAdminOverview;
  // `R` only shortens the member pointers. The compiler ties neither the name text nor a key text
  // to the struct: "principal_id" paired with a different string member would still compile and
  // silently carry the wrong value, so key and member must be checked together on each edit.
  return json::record<R>("TarvikAdminOverview")
      .none_as_null()
      .field("total_principal_count", &R::total_principal_count)
      .field("active_principal_count", &R::active_principal_count)
      .field("active_super_admin_count", &R::active_super_admin_count)
      .field("active_device_session_count", &R::active_device_session_count)
      .field("blocked_onboarding_run_count", &R::blocked_onboarding_run_count)
      .field("denied_authorization_decision_count", &R::denied_authorization_decision_count)
      .field("admin_audit_event_count", &R::admin_audit_event_count);
}

// A run still in progress keeps its full set of keys: without a current step or a completion time
// it is written with "current_step": null and "completed_at": null.
json::RecordSchema TarvikOnboardingRun::json_schema() {
  using R = TarvikOnboardingRun;
  return json::record<R>("TarvikOnboardingRun")
      .none_as_null()
      .field("id", &R::id)
      .field("principal_id", &R::principal_id)
      .field("status", &R::status)
      .field("current_step", &R::current_step)
      .field("started_at", &R::started_at)
      .field("completed_at", &R::completed_at)
      .field("updated_at", &R::updated_at);
}

// hosted_domain is the one optional here. An identity without a domain is written with
// "hosted_domain": null, while email_verified is always a plain true or false.
json::RecordSchema TarvikAdminPrincipalIdentity::json_schema() {
  using R = TarvikAdminPrincipalIdentity;
  return json::record<R>("TarvikAdminPrincipalIdentity")
      .none_as_null()
      .field("id", &R::id)
      .field("principal_id", &R::principal_id)
      .field("provider", &R::provider)
      .field("provider_subject", &R::provider_subject)
      .field("email", &R::email)
      .field("email_verified", &R::email_verified)
      .field("hosted_domain", &R::hosted_domain)
      .field("created_at", &R::created_at)
      .field("updated_at", &R::updated_at);
}

// The full principal nests two other records: `identities` as a vector and `latest_onboarding` as
// an optional. A principal with no run gets "latest_onboarding": null. The vectors are not
// optionals, so none_as_null() does not concern them, even when they are empty.
json::RecordSchema TarvikAdminPrincipal::json_schema() {
  using R = TarvikAdminPrincipal;
  return json::record<R>("TarvikAdminPrincipal")
      .none_as_null()
      .field("id", &R::id)
      .field("principal_class", &R::principal_class)
      .field("display_name", &R::display_name)
      .field("primary_email", &R::primary_email)
      .field("status", &R::status)
      .field("active_roles", &R::active_roles)
      .field("identities", &R::identities)
      .field("latest_onboarding", &R::latest_onboarding)
      .field("active_device_session_count", &R::active_device_session_count)
      .field("created_at", &R::created_at)
      .field("updated_at", &R::updated_at);
}

// Only owner_principal_id is required. The null rule set here covers the keys inside a bond;
// whether the bond itself appears is decided by the `agent` field of the row that holds it.
json::RecordSchema TarvikAdminAgentPrincipalBond::json_schema() {
  using R = TarvikAdminAgentPrincipalBond;
  return json::record<R>("TarvikAdminAgentPrincipalBond")
      .none_as_null()
      .field("owner_principal_id", &R::owner_principal_id)
      .field("purpose", &R::purpose)
      .field("runtime_ref", &R::runtime_ref)
      .field("revoked_at", &R::revoked_at)
      .field("revoke_reason", &R::revoke_reason);
}

// Every absent optional is written as null, but a row without a bond
// carries no `agent` key.
json::RecordSchema TarvikAdminPrincipalListItem::json_schema() {
  using R = TarvikAdminPrincipalListItem;
  // none_as_null() is left out on purpose, since it would also cover `agent` and give "agent":
  // null. The other optionals ask for null one by one, so a new optional field needs
  // json::null_when_none as well, or its key disappears when there is no value.
  return json::record<R>("TarvikAdminPrincipalListItem")
      .field("id", &R::id)
      .field("principal_class", &R::principal_class)
      .field("display_name", &R::display_name, json::null_when_none)
      .field("primary_email", &R::primary_email, json::null_when_none)
      .field("status", &R::status)
      .field("active_roles", &R::active_roles)
      .field("latest_onboarding_status", &R::latest_onboarding_status, json::null_when_none)
      .field("active_device_session_count", &R::active_device_session_count)
      .field("agent", &R::agent)
      .field("created_at", &R::created_at)
      .field("updated_at", &R::updated_at);
}

// The null rule of the page reaches next_cursor but not the rows: they follow their own schema, so
// a row without a bond still has no `agent` key inside a page that writes nulls.
json::RecordSchema TarvikAdminPrincipalListPage::json_schema() {
  using R = TarvikAdminPrincipalListPage;
  return json::record<R>("TarvikAdminPrincipalListPage")
      .none_as_null()
      .field("principals", &R::principals)
      .field("next_cursor", &R::next_cursor);
}

// source_ref, granted_by, expires_at and revoked_at are optional. A binding with no end date is
// written with "expires_at": null, so the front end tests for null and not for a missing key.
json::RecordSchema TarvikAdminRoleBinding::json_schema() {
  using R = TarvikAdminRoleBinding;
  return json::record<R>("TarvikAdminRoleBinding")
      .none_as_null()
      .field("id", &R::id)
      .field("principal_id", &R::principal_id)
      .field("role", &R::role)
      .field("scope_kind", &R::scope_kind)
      .field("scope_id", &R::scope_id)
      .field("source", &R::source)
      .field("source_ref", &R::source_ref)
      .field("granted_by", &R::granted_by)
      .field("granted_at", &R::granted_at)
      .field("expires_at", &R::expires_at)
      .field("revoked_at", &R::revoked_at)
      .field("created_at", &R::created_at)
      .field("updated_at", &R::updated_at);
}

// The three ids are strings of the same type, so swapping `principal_id` and `auth_session_id`
// here would compile. The optional label, public key and platform are passed on as null when the
// session has none.
json::RecordSchema TarvikAdminDeviceSession::json_schema() {
  using R = TarvikAdminDeviceSession;
  return json::record<R>("TarvikAdminDeviceSession")
      .none_as_null()
      .field("id", &R::id)
      .field("principal_id", &R::principal_id)
      .field("auth_session_id", &R::auth_session_id)
      .field("device_label", &R::device_label)
      .field("device_public_key", &R::device_public_key)
      .field("platform", &R::platform)
      .field("status", &R::status)
      .field("last_unlock_at", &R::last_unlock_at)
      .field("lock_required_after", &R::lock_required_after)
      .field("created_at", &R::created_at)
      .field("updated_at", &R::updated_at)
      .field("revoked_at", &R::revoked_at);
}

// before_json and after_json are bound to string members, so their content is escaped like other
// text: the document {"a":1} is written as "{\"a\":1}". The front end has to parse it a second
// time to reach the values.
json::RecordSchema TarvikAdminAuditEvent::json_schema() {
  using R = TarvikAdminAuditEvent;
  return json::record<R>("TarvikAdminAuditEvent")
      .none_as_null()
      .field("id", &R::id)
      .field("actor_principal_id", &R::actor_principal_id)
      .field("target_kind", &R::target_kind)
      .field("target_id", &R::target_id)
      .field("target_principal_id", &R::target_principal_id)
      .field("action", &R::action)
      .field("reason", &R::reason)
      .field("before_json", &R::before_json)
      .field("after_json", &R::after_json)
      .field("role_bindings_version", &R::role_bindings_version)
      .field("request_id", &R::request_id)
      .field("created_at", &R::created_at);
}

// The rows travel under `events`. The key differs from page to page, so a reply for another kind
// of page does not fill this vector.
json::RecordSchema TarvikAdminAuditEventPage::json_schema() {
  using R = TarvikAdminAuditEventPage;
  return json::record<R>("TarvikAdminAuditEventPage")
      .none_as_null()
      .field("events", &R::events)
      .field("next_cursor", &R::next_cursor);
}

// role_bindings_version is required here but optional in an audit event, so the same key may be
// null in one record and not in the other. auth_session_id, session_id and device_session_id are
// three separate optionals, and one may be present without the others.
json::RecordSchema TarvikAdminAuthorizationDecision::json_schema() {
  using R = TarvikAdminAuthorizationDecision;
  return json::record<R>("TarvikAdminAuthorizationDecision")
      .none_as_null()
      .field("id", &R::id)
      .field("principal_id", &R::principal_id)
      .field("auth_session_id", &R::auth_session_id)
      .field("session_id", &R::session_id)
      .field("device_session_id", &R::device_session_id)
      .field("scope_kind", &R::scope_kind)
      .field("scope_id", &R::scope_id)
      .field("privilege", &R::privilege)
      .field("resource_kind", &R::resource_kind)
      .field("resource_id", &R::resource_id)
      .field("action", &R::action)
      .field("allowed", &R::allowed)
      .field("reason_code", &R::reason_code)
      .field("role_bindings_version", &R::role_bindings_version)
      .field("privilege_fingerprint", &R::privilege_fingerprint)
      .field("decision_context_json", &R::decision_context_json)
      .field("created_at", &R::created_at);
}

// The row key is `decisions`, shorter than the record's name; the front end reads that key, not
// the type name.
json::RecordSchema TarvikAdminAuthorizationDecisionPage::json_schema() {
  using R = TarvikAdminAuthorizationDecisionPage;
  return json::record<R>("TarvikAdminAuthorizationDecisionPage")
      .none_as_null()
      .field("decisions", &R::decisions)
      .field("next_cursor", &R::next_cursor);
}

// last_delivery_status is required while the message id and last_sent_at are optional, so an
// invitation without either still reads, with both written as null.
json::RecordSchema TarvikInvitation::json_schema() {
  using R = TarvikInvitation;
  return json::record<R>("TarvikInvitation")
      .none_as_null()
      .field("id", &R::id)
      .field("tenant_id", &R::tenant_id)
      .field("email", &R::email)
      .field("display_name", &R::display_name)
      .field("status", &R::status)
      .field("invited_by_principal_id", &R::invited_by_principal_id)
      .field("accepted_principal_id", &R::accepted_principal_id)
      .field("accepted_at", &R::accepted_at)
      .field("revoked_at", &R::revoked_at)
      .field("revoked_by_principal_id", &R::revoked_by_principal_id)
      .field("last_delivery_status", &R::last_delivery_status)
      .field("last_delivery_message_id", &R::last_delivery_message_id)
      .field("last_sent_at", &R::last_sent_at)
      .field("created_at", &R::created_at)
      .field("updated_at", &R::updated_at);
}

// Shares the key `invitations` with the employee page, though the rows differ; the schema chosen
// by the caller decides which row type is read.
json::RecordSchema TarvikInvitationPage::json_schema() {
  using R = TarvikInvitationPage;
  return json::record<R>("TarvikInvitationPage")
      .none_as_null()
      .field("invitations", &R::invitations)
      .field("next_cursor", &R::next_cursor);
}

// `code` is optional, so an answer without one still reads and reaches the front end as "code":
// null.
json::RecordSchema InvitationCommandResult::json_schema() {
  using R = InvitationCommandResult;
  return json::record<R>("InvitationCommandResult")
      .none_as_null()
      .field("invitation", &R::invitation)
      .field("code", &R::code);
}

// Leaving `code` out of the schema is what drops it: a reply {"invitation": {...}, "code": "x"}
// reads as the invitation alone, since unknown keys are not kept. Adding the field here would let
// the code through to the front end.
json::RecordSchema RevokeInvitationResult::json_schema() {
  using R = RevokeInvitationResult;
  return json::record<R>("RevokeInvitationResult").none_as_null().field("invitation", &R::invitation);
}

// Only the PIN's expiry has a field, not the PIN, so a page of these rows cannot carry one. Keys
// differ from those of TarvikInvitation for similar data: sent_at against last_sent_at, and
// email_delivery_status against last_delivery_status.
json::RecordSchema TarvikEmployeeInvitation::json_schema() {
  using R = TarvikEmployeeInvitation;
  return json::record<R>("TarvikEmployeeInvitation")
      .none_as_null()
      .field("id", &R::id)
      .field("tenant_id", &R::tenant_id)
      .field("personal_email", &R::personal_email)
      .field("display_name", &R::display_name)
      .field("first_name", &R::first_name)
      .field("last_name", &R::last_name)
      .field("selected_company_email", &R::selected_company_email)
      .field("status", &R::status)
      .field("pin_expires_at", &R::pin_expires_at)
      .field("failed_attempt_count", &R::failed_attempt_count)
      .field("max_failed_attempts", &R::max_failed_attempts)
      .field("invited_by_principal_id", &R::invited_by_principal_id)
      .field("claimed_by_principal_id", &R::claimed_by_principal_id)
      .field("claimed_at", &R::claimed_at)
      .field("revoked_at", &R::revoked_at)
      .field("sent_at", &R::sent_at)
      .field("email_delivery_status", &R::email_delivery_status)
      .field("email_message_id", &R::email_message_id)
      .field("created_at", &R::created_at)
      .field("updated_at", &R::updated_at);
}

// Each row is a full employee invitation, the same record that the create, reset and delete
// results hold under `invitation`.
json::RecordSchema TarvikEmployeeInvitationPage::json_schema() {
  using R = TarvikEmployeeInvitationPage;
  return json::record<R>("TarvikEmployeeInvitationPage")
      .none_as_null()
      .field("invitations", &R::invitations)
      .field("next_cursor", &R::next_cursor);
}

// `pin` is required, unlike `code` in InvitationCommandResult, so a null PIN makes the whole
// answer a read error rather than a result without a PIN.
json::RecordSchema TarvikEmployeeInvitationCreateResult::json_schema() {
  using R = TarvikEmployeeInvitationCreateResult;
  return json::record<R>("TarvikEmployeeInvitationCreateResult")
      .none_as_null()
      .field("invitation", &R::invitation)
      .field("pin", &R::pin);
}

// The password is required too: an answer with a null password fails to read, so the front end
// does not get a reset result with nothing to show.
json::RecordSchema TarvikWorkspacePasswordResetResult::json_schema() {
  using R = TarvikWorkspacePasswordResetResult;
  return json::record<R>("TarvikWorkspacePasswordResetResult")
      .none_as_null()
      .field("invitation", &R::invitation)
      .field("temporary_workspace_password", &R::temporary_workspace_password);
}

// Both deleted_principal_id and disabled_principal_id are written each time, null where absent, so
// the front end can tell which applies by testing for null. The schema does not demand that
// exactly one of them is set.
json::RecordSchema TarvikWorkspaceUserDeleteResult::json_schema() {
  using R = TarvikWorkspaceUserDeleteResult;
  return json::record<R>("TarvikWorkspaceUserDeleteResult")
      .none_as_null()
      .field("invitation", &R::invitation)
      .field("deleted_workspace_email", &R::deleted_workspace_email)
      .field("deleted_google_identity_count", &R::deleted_google_identity_count)
      .field("removed_role_binding_count", &R::removed_role_binding_count)
      .field("removed_device_session_count", &R::removed_device_session_count)
      .field("deleted_principal_id", &R::deleted_principal_id)
      .field("disabled_principal_id", &R::disabled_principal_id);
}

// context_json stays a string and needs its own parse in the front end. The report's optional ids,
// turn_id, item_id and feature_group_id, are null when absent, while session_id is required.
json::RecordSchema TarvikChatReport::json_schema() {
  using R = TarvikChatReport;
  return json::record<R>("TarvikChatReport")
      .none_as_null()
      .field("id", &R::id)
      .field("tenant_id", &R::tenant_id)
      .field("reporter_principal_id", &R::reporter_principal_id)
      .field("reporter_display_name", &R::reporter_display_name)
      .field("kind", &R::kind)
      .field("status", &R::status)
      .field("session_id", &R::session_id)
      .field("turn_id", &R::turn_id)
      .field("item_id", &R::item_id)
      .field("title", &R::title)
      .field("description", &R::description)
      .field("context_json", &R::context_json)
      .field("admin_note", &R::admin_note)
      .field("created_at", &R::created_at)
      .field("updated_at", &R::updated_at)
      .field("resolved_at", &R::resolved_at)
      .field("feature_group_id", &R::feature_group_id)
      .field("request_count", &R::request_count)
      .field("first_reported_at", &R::first_reported_at)
      .field("last_reported_at", &R::last_reported_at);
}

// The rows are under `reports` and each carries its full context_json text, so the size of a page
// grows with the contexts of its reports.
json::RecordSchema TarvikChatReportPage::json_schema() {
  using R = TarvikChatReportPage;
  return json::record<R>("TarvikChatReportPage")
      .none_as_null()
      .field("reports", &R::reports)
      .field("next_cursor", &R::next_cursor);
}

}  // namespace tarvik::desktop::console::admin
