/*
 * Builds the CRM sample replies out of one another: the action embeds the company, the person and
 * the draft, the list embeds the action, and the start outcome embeds the job. The smaller texts
 * must stay defined above those that use them, because they are joined when the variables are
 * initialized, in this order. Tests make their variants by replacing exact fragments, so a changed
 * value or key here has to be changed in their search texts too.
 */
#pragma once
// CRM replies as the front end receives them: every key in table order,
// absent optionals as null (ingestion records leave them out), times in UTC
// with "Z". A reply sent exactly so is written back byte for byte.

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/record_text.h"

namespace tarvik::desktop::console::crm::test {

inline const std::string company_json = R"({"id":"c1","name":"Acme","domain_name":"acme.test","status":"active"})";
inline const std::string person_json =
    R"({"id":"p1","display_name":"Ada","email_addresses":["ada@acme.test"],"company_id":"c1","job_title":null})";
// The negative amount is deliberate sample data: minor units are signed.
inline const std::string opportunity_json =
    R"({"id":"o1","company_id":"c1","name":"Renewal","stage":"proposal",)"
    R"("value":{"minor_units":-250,"currency_code":"EUR"}})";
inline const std::string activity_json =
    R"({"id":"v1","company_id":"c1","person_ids":["p1","p2"],"kind":"email","occurred_at":"2026-12-18T16:00:00Z",)"
    R"("safe_summary":"Asked for a quote"})";
inline const std::string draft_json =
    R"({"to":["ada@acme.test"],"cc":[],"subject":"Re: plan","body_text":"Hello Ada"})";
// Every optional is present except deferred_until, which shows the null form.
inline const std::string action_json =
    R"({"id":"a1","kind":"email_response","state":"open","reason":"Ada asked for a quote",)"
    R"("due_at":"2026-12-20T09:00:00Z","deferred_until":null,"confidence_basis_points":8200,"company":)" +
    company_json + R"(,"person":)" + person_json +
    R"(,"source":{"kind":"gmail_thread","observed_at":"2026-12-19T08:30:00.500Z"},"draft_status":"ready",)"
    R"("draft":)" + draft_json + R"(,"revision":7,"updated_at":"2026-12-19T08:31:00Z"})";
inline const std::string today_json = R"({"as_of":"2026-12-19T09:00:00Z","actions":[)" + action_json + "]}";

// The job's unset optionals, such as contact_limit and stop_reason, are missing instead of null,
// because that is how ingestion records are written.
inline const std::string job_json =
    R"({"job_id":"j1","status":"running","phase":"listing","counters":{"pages_completed":3,)"
    R"("messages_discovered":1200,"messages_eligible":900,"messages_excluded":300,"result_size_estimate":5000,)"
    R"("threads_discovered":400,"threads_relevant":120,"threads_excluded":280,"threads_withheld":0,)"
    R"("crm_records_written":88,"crm_records_pending":12,"contacts_affected":40,"history_changes_discovered":0},)"
    R"("spend_microusd":125000,"spend_limit_microusd":5000000,"attempt_count":1})";
inline const std::string start_outcome_json = R"({"created":true,"job":)" + job_json + "}";

using test_support::replaced;

}  // namespace tarvik::desktop::console::crm::test
