/*
 * Holds JSON replies as ready-made strings for the admin tests to serve from the test peer, to
 * read into records, and to compare with what is written back. The comparisons are of text, not of
 * parsed values, so key order and the absence of spaces are part of what is tested. The record
 * tests also cut members out of these strings by their exact spelling, so rewording a member here
 * means changing the matching search text there. The principal sample is built from two others,
 * which ties the order of the definitions.
 */
#pragma once
// Admin replies as the control plane sends them, each with every key in
// written order, so that a full sample reads and writes back unchanged.

#include <string>

namespace tarvik::desktop::console::admin::test {

// The time in updated_at is the word "yesterday", and the round trip expects it back unchanged:
// times are carried as text, and a record that parsed them would fail on this sample.
inline const std::string onboarding_json =
    R"({"id":"run-1","principal_id":"p-1","status":"blocked","current_step":null,"started_at":"2026-01-01T00:00:00Z",)"
    R"("completed_at":null,"updated_at":"yesterday"})";

inline const std::string identity_json =
    R"({"id":"i-1","principal_id":"p-1","provider":"oidc","provider_subject":"sub-1","email":"a@example.test",)"
    R"("email_verified":true,"hosted_domain":null,"created_at":"c","updated_at":"u"})";

// Joined from identity_json and onboarding_json when the program starts, so both must stay defined
// above it. The concatenation copies their text, which puts one identity in the list and a whole
// onboarding run, rather than its status, under latest_onboarding.
inline const std::string principal_json =
    R"({"id":"p-1","principal_class":"human","display_name":"Ada","primary_email":"a@example.test",)"
    R"("status":"active","active_roles":["super_admin"],"identities":[)" +
    identity_json + R"(],"latest_onboarding":)" + onboarding_json +
    R"(,"active_device_session_count":2,"created_at":"c","updated_at":"u"})";

inline const std::string principal_row_json =
    R"({"id":"p-1","principal_class":"agent","display_name":null,"primary_email":null,"status":"active",)"
    R"("active_roles":[],"latest_onboarding_status":"done","active_device_session_count":0,)"
    R"("agent":{"owner_principal_id":"p-0","purpose":"triage","runtime_ref":null,"revoked_at":null,)"
    R"("revoke_reason":null},"created_at":"c","updated_at":"u"})";

inline const std::string role_binding_json =
    R"({"id":"rb-1","principal_id":"p-1","role":"viewer","scope_kind":"tenant","scope_id":"t-1","source":"admin",)"
    R"("source_ref":null,"granted_by":"p-0","granted_at":"g","expires_at":null,"revoked_at":null,"created_at":"c",)"
    R"("updated_at":"u"})";

inline const std::string device_session_json =
    R"({"id":"ds-1","principal_id":"p-1","auth_session_id":"as-1","device_label":"laptop","device_public_key":null,)"
    R"("platform":"linux","status":"revoked","last_unlock_at":null,"lock_required_after":null,"created_at":"c",)"
    R"("updated_at":"u","revoked_at":"r"})";

// The two snapshots are strings, not nested objects. before_json holds escaped JSON and after_json
// holds text that does not parse, so a reader that tried to interpret either one would lose the
// round trip.
inline const std::string audit_event_json =
    R"({"id":"ae-1","actor_principal_id":"p-0","target_kind":"principal","target_id":"p-1",)"
    R"("target_principal_id":"p-1","action":"update","reason":"why","before_json":"{\"a\":1}","after_json":"not json",)"
    R"("role_bindings_version":null,"request_id":"rq-1","created_at":"c"})";

// The version is the string "7" here, while allowed is a bare boolean; the quotes must survive
// reading and writing.
inline const std::string decision_json =
    R"({"id":"d-1","principal_id":"p-1","auth_session_id":null,"session_id":null,"device_session_id":"ds-1",)"
    R"("scope_kind":"tenant","scope_id":"t-1","privilege":"admin.read","resource_kind":"principal",)"
    R"("resource_id":"p-2","action":"read","allowed":false,"reason_code":"no_role","role_bindings_version":"7",)"
    R"("privilege_fingerprint":"f","decision_context_json":"{}","created_at":"c"})";

inline const std::string invitation_json =
    R"({"id":"inv-1","tenant_id":"t-1","email":"b@example.test","display_name":null,"status":"pending",)"
    R"("invited_by_principal_id":"p-0","accepted_principal_id":null,"accepted_at":null,"revoked_at":null,)"
    R"("revoked_by_principal_id":null,"last_delivery_status":"sent","last_delivery_message_id":"m-1",)"
    R"("last_sent_at":"s","created_at":"c","updated_at":"u"})";

inline const std::string employee_invitation_json =
    R"({"id":"ei-1","tenant_id":"t-1","personal_email":"c@example.test","display_name":null,"first_name":"Cy",)"
    R"("last_name":"Dee","selected_company_email":null,"status":"sent","pin_expires_at":"e",)"
    R"("failed_attempt_count":0,"max_failed_attempts":5,"invited_by_principal_id":"p-0",)"
    R"("claimed_by_principal_id":null,"claimed_at":null,"revoked_at":null,"sent_at":"s",)"
    R"("email_delivery_status":"delivered","email_message_id":null,"created_at":"c","updated_at":"u"})";

// context_json is a string with JSON inside it, and request_count is a bare integer. The refusal
// tests swap each for the other kind of value.
inline const std::string chat_report_json =
    R"({"id":"cr-1","tenant_id":"t-1","reporter_principal_id":"p-1","reporter_display_name":null,"kind":"bug",)"
    R"("status":"open","session_id":"s-1","turn_id":"turn-1","item_id":null,"title":"Wrong answer",)"
    R"("description":"It said 3","context_json":"{\"k\":[1]}","admin_note":null,"created_at":"c",)"
    R"("updated_at":"u","resolved_at":null,"feature_group_id":null,"request_count":1,"first_reported_at":"f",)"
    R"("last_reported_at":"l"})";

}  // namespace tarvik::desktop::console::admin::test
