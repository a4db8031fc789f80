/*
 * Ties the JSON keys of the CRM records to the members they fill, one schema serving both the
 * reading of a reply and its writing to the front end. Schemas nest: a Today view reads its
 * actions, and an action its company, person, source and draft, through those types' own schemas.
 * The order of the field calls is also the order of values when a record comes as an array, so a
 * field inserted in the middle shifts those after it.
 */
#include "desktop/console/crm/records.h"

#include "json/json.h"

namespace tarvik::desktop::console::crm {

json::RecordSchema CrmCompanyView::json_schema() {
  using R = CrmCompanyView;
  // A company with neither domain nor status is written
  // {"id":"c1","name":"Oak","domain_name":null,"status":null}; as an array it must come as
  // ["c1","Oak",null,null], not cut to two values.
  return json::record<R>("CrmCompanyView")
      .none_as_null()
      .every_element_required()
      .field("id", &R::id)
      .field("name", &R::name)
      .field("domain_name", &R::domain_name)
      .field("status", &R::status);
}

json::RecordSchema CrmPersonView::json_schema() {
  using R = CrmPersonView;
  // The address list is not optional: a person without addresses has [], whereas an absent company
  // or job title is null.
  return json::record<R>("CrmPersonView")
      .none_as_null()
      .every_element_required()
      .field("id", &R::id)
      .field("display_name", &R::display_name)
      .field("email_addresses", &R::email_addresses)
      .field("company_id", &R::company_id)
      .field("job_title", &R::job_title);
}

json::RecordSchema CrmOpportunityValueView::json_schema() {
  using R = CrmOpportunityValueView;
  // Both keys are required, so an amount cannot come without its currency; an opportunity without
  // a value has null in place of this whole object.
  return json::record<R>("CrmOpportunityValueView")
      .field("minor_units", &R::minor_units)
      .field("currency_code", &R::currency_code);
}

json::RecordSchema CrmOpportunityView::json_schema() {
  using R = CrmOpportunityView;
  return json::record<R>("CrmOpportunityView")
      .none_as_null()
      .every_element_required()
      .field("id", &R::id)
      .field("company_id", &R::company_id)
      .field("name", &R::name)
      .field("stage", &R::stage)
      .field("value", &R::value);
}

json::RecordSchema CrmActivityView::json_schema() {
  using R = CrmActivityView;
  return json::record<R>("CrmActivityView")
      .field("id", &R::id)
      .field("company_id", &R::company_id)
      .field("person_ids", &R::person_ids)
      .field("kind", &R::kind)
      .field("occurred_at", &R::occurred_at)
      .field("safe_summary", &R::safe_summary);
}

json::RecordSchema CrmTodaySourceView::json_schema() {
  using R = CrmTodaySourceView;
  return json::record<R>("CrmTodaySourceView").field("kind", &R::kind).field("observed_at", &R::observed_at);
}

json::RecordSchema CrmEmailDraftView::json_schema() {
  using R = CrmEmailDraftView;
  // Serves twice, as the draft nested in an action and as the reply to crm_update_today_draft, so
  // a change here reaches both.
  return json::record<R>("CrmEmailDraftView")
      .field("to", &R::to)
      .field("cc", &R::cc)
      .field("subject", &R::subject)
      .field("body_text", &R::body_text);
}

json::RecordSchema CrmTodayActionView::json_schema() {
  using R = CrmTodayActionView;
  // The array form has fourteen values, of which four may be null: due_at, deferred_until, person
  // and draft. Basis points are hundredths of a percent, so 8750 is 87.5 %. The revision has the
  // same signed 64-bit type as expected_revision in the transition request.
  return json::record<R>("CrmTodayActionView")
      .none_as_null()
      .every_element_required()
      .field("id", &R::id)
      .field("kind", &R::kind)
      .field("state", &R::state)
      .field("reason", &R::reason)
      .field("due_at", &R::due_at)
      .field("deferred_until", &R::deferred_until)
      .field("confidence_basis_points", &R::confidence_basis_points)
      .field("company", &R::company)
      .field("person", &R::person)
      .field("source", &R::source)
      .field("draft_status", &R::draft_status)
      .field("draft", &R::draft)
      .field("revision", &R::revision)
      .field("updated_at", &R::updated_at);
}

json::RecordSchema CrmTodayView::json_schema() {
  using R = CrmTodayView;
  return json::record<R>("CrmTodayView").field("as_of", &R::as_of).field("actions", &R::actions);
}

json::RecordSchema CrmTodayActionTransitionOutcomeView::json_schema() {
  using R = CrmTodayActionTransitionOutcomeView;
  // Answers both dismissal and deferral, and carries the whole action rather than its id.
  return json::record<R>("CrmTodayActionTransitionOutcomeView")
      .field("action", &R::action)
      .field("replayed", &R::replayed);
}

json::RecordSchema CrmCompanyChatView::json_schema() {
  using R = CrmCompanyChatView;
  return json::record<R>("CrmCompanyChatView").field("session_id", &R::session_id).field("created", &R::created);
}

json::RecordSchema CrmRecordPageView::json_schema() {
  using R = CrmRecordPageView;
  // Shared by the relationship, search and list commands. The record_kind tag picks the type of
  // each element, so one page can mix kinds. With no records and no cursor the keys are still
  // written: {"records":[],"next_cursor":null,"supported":true}.
  return json::record<R>("CrmRecordPageView")
      .none_as_null()
      .every_element_required()
      .field("records", &R::records)
      .field("next_cursor", &R::next_cursor)
      .field("supported", &R::supported);
}

json::RecordSchema CrmCompanyDetailView::json_schema() {
  using R = CrmCompanyDetailView;
  // The lists here hold one kind each, so their elements carry no record_kind, unlike those of a
  // page. Each list has its own cursor, which may be null while the others are set. The
  // unsupported relationships are plain kind names, as in ["activity"].
  return json::record<R>("CrmCompanyDetailView")
      .none_as_null()
      .every_element_required()
      .field("company", &R::company)
      .field("people", &R::people)
      .field("people_next_cursor", &R::people_next_cursor)
      .field("opportunities", &R::opportunities)
      .field("opportunities_next_cursor", &R::opportunities_next_cursor)
      .field("activities", &R::activities)
      .field("activities_next_cursor", &R::activities_next_cursor)
      .field("unsupported_relationships", &R::unsupported_relationships);
}

json::RecordSchema CrmCompanyCreateOutcomeView::json_schema() {
  using R = CrmCompanyCreateOutcomeView;
  return json::record<R>("CrmCompanyCreateOutcomeView")
      .field("company", &R::company)
      .field("created", &R::created)
      .field("replayed", &R::replayed);
}

json::RecordSchema CrmIngestionCounters::json_schema() {
  using R = CrmIngestionCounters;
  // json::defaulted is what lets a key be missing: {"pages_completed":3} reads as 3 and twelve
  // zeros. A counter added without it would make a reply lacking that key fail.
  return json::record<R>("CrmIngestionCounters")
      .field("pages_completed", &R::pages_completed, json::defaulted)
      .field("messages_discovered", &R::messages_discovered, json::defaulted)
      .field("messages_eligible", &R::messages_eligible, json::defaulted)
      .field("messages_excluded", &R::messages_excluded, json::defaulted)
      .field("result_size_estimate", &R::result_size_estimate, json::defaulted)
      .field("threads_discovered", &R::threads_discovered, json::defaulted)
      .field("threads_relevant", &R::threads_relevant, json::defaulted)
      .field("threads_excluded", &R::threads_excluded, json::defaulted)
      .field("threads_withheld", &R::threads_withheld, json::defaulted)
      .field("crm_records_written", &R::crm_records_written, json::defaulted)
      .field("crm_records_pending", &R::crm_records_pending, json::defaulted)
      .field("contacts_affected", &R::contacts_affected, json::defaulted)
      .field("history_changes_discovered", &R::history_changes_discovered, json::defaulted);
}

json::RecordSchema CrmInventoryJobView::json_schema() {
  using R = CrmInventoryJobView;
  // The counters key itself is not defaulted, so it must come, if only as {}. Without none_as_null
  // an absent limit is left out when written, which keeps it distinct from a limit of 0. Amounts
  // are millionths of a US dollar: 2500000 is 2.50 dollars.
  return json::record<R>("CrmInventoryJobView")
      .field("job_id", &R::job_id)
      .field("status", &R::status)
      .field("phase", &R::phase)
      .field("counters", &R::counters)
      .field("spend_microusd", &R::spend_microusd)
      .field("spend_limit_microusd", &R::spend_limit_microusd)
      .field("contact_limit", &R::contact_limit)
      .field("attempt_count", &R::attempt_count)
      .field("pause_reason", &R::pause_reason)
      .field("stop_reason", &R::stop_reason);
}

json::RecordSchema CrmInventoryOverview::json_schema() {
  using R = CrmInventoryOverview;
  // With no account and no jobs only the two flags are written:
  // {"gmail_connected":false,"gmail_intelligence_present":false}. Adding none_as_null would turn
  // the missing keys into nulls for the front end.
  return json::record<R>("CrmInventoryOverview")
      .field("gmail_connected", &R::gmail_connected)
      .field("gmail_intelligence_present", &R::gmail_intelligence_present)
      .field("gmail_account_email", &R::gmail_account_email)
      .field("job", &R::job)
      .field("backfill_job", &R::backfill_job)
      .field("live_job", &R::live_job)
      .field("removal_job", &R::removal_job);
}

json::RecordSchema CrmInventoryStartOutcome::json_schema() {
  using R = CrmInventoryStartOutcome;
  // The job is required here, unlike the overview's optional slots, even when `created` is false.
  return json::record<R>("CrmInventoryStartOutcome").field("created", &R::created).field("job", &R::job);
}

}  // namespace tarvik::desktop::console::crm
