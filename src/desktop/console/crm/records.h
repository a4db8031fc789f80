#pragma once
// The CRM as the control plane sends it and the front end receives it: the
// Today list (actions, their sources and e-mail drafts, transition outcomes),
// the opened chat, the four kinds of record (company, person, opportunity,
// activity) alone and as the union tagged by "record_kind", record pages, a
// company's detail and creation outcome, and the Gmail ingestion overview and
// jobs. The desktop interprets none of it: a reply is read whole (one bad
// record fails it all), then written anew with undeclared keys dropped,
// times in UTC with "Z" and an enumeration as its plain name. Absent
// optionals are written as null, except in the ingestion records, which
// leave them out. A record may come as an array of its values in order; in
// the Today, record and company records that array holds every value, an
// absent optional as null.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/time.h"
#include "json/codec.h"
#include "json/enumeration.h"
#include "json/record.h"
#include "json/tagged_union.h"
#include "json/timestamp.h"

namespace tarvik::desktop::console::crm {

enum class CrmTodayActionKindView { email_response, other_next_action, relationship_review, approval };
enum class CrmTodayActionStateView { open, deferred, dismissed, completed, failed };
enum class CrmTodaySourceKindView { gmail_thread };
enum class CrmEmailDraftStatusView { not_applicable, ready, missing, unavailable };
enum class CrmViewRecordKind { company, person, opportunity, activity };

}  // namespace tarvik::desktop::console::crm

namespace tarvik::json {

template <>
struct EnumNames<desktop::console::crm::CrmTodayActionKindView> {
  static constexpr std::array<std::string_view, 4> names{"email_response", "other_next_action",
                                                         "relationship_review", "approval"};
};
template <>
struct EnumNames<desktop::console::crm::CrmTodayActionStateView> {
  static constexpr std::array<std::string_view, 5> names{"open", "deferred", "dismissed", "completed", "failed"};
};
template <>
struct EnumNames<desktop::console::crm::CrmTodaySourceKindView> {
  static constexpr std::array<std::string_view, 1> names{"gmail_thread"};
};
template <>
struct EnumNames<desktop::console::crm::CrmEmailDraftStatusView> {
  static constexpr std::array<std::string_view, 4> names{"not_applicable", "ready", "missing", "unavailable"};
};
template <>
struct EnumNames<desktop::console::crm::CrmViewRecordKind> {
  static constexpr std::array<std::string_view, 4> names{"company", "person", "opportunity", "activity"};
};

}  // namespace tarvik::json

namespace tarvik::desktop::console::crm {

using OptionalText = std::optional<std::string>;

// ---- the four kinds of record ---------------------------------------------------------------

struct CrmCompanyView {
  std::string id;
  std::string name;
  OptionalText domain_name;
  OptionalText status;

  static json::RecordSchema json_schema();
};

struct CrmPersonView {
  std::string id;
  std::string display_name;
  std::vector<std::string> email_addresses;
  OptionalText company_id;
  OptionalText job_title;

  static json::RecordSchema json_schema();
};

struct CrmOpportunityValueView {
  std::int64_t minor_units = 0;
  std::string currency_code;

  static json::RecordSchema json_schema();
};

struct CrmOpportunityView {
  std::string id;
  std::string company_id;
  std::string name;
  std::string stage;
  std::optional<CrmOpportunityValueView> value;

  static json::RecordSchema json_schema();
};

struct CrmActivityView {
  std::string id;
  std::string company_id;
  std::vector<std::string> person_ids;
  std::string kind;
  Timestamp occurred_at;
  std::string safe_summary;

  static json::RecordSchema json_schema();
};

// One record of any kind: the tag "record_kind" (a plain string, anywhere
// in the object, once; written first) beside the variant's own keys.
using CrmRecordView = std::variant<CrmCompanyView, CrmPersonView, CrmOpportunityView, CrmActivityView>;

}  // namespace tarvik::desktop::console::crm

namespace tarvik::json {

template <>
struct TaggedUnion<desktop::console::crm::CrmRecordView> {
  static constexpr std::string_view name = "CrmRecordView";
  static constexpr std::string_view tag_key = "record_kind";
  static constexpr std::array<std::string_view, 4> tags = EnumNames<desktop::console::crm::CrmViewRecordKind>::names;
};

}  // namespace tarvik::json

namespace tarvik::desktop::console::crm {

// ---- the Today list -------------------------------------------------------------------------

struct CrmTodaySourceView {
  CrmTodaySourceKindView kind = CrmTodaySourceKindView::gmail_thread;
  Timestamp observed_at;

  static json::RecordSchema json_schema();
};

struct CrmEmailDraftView {
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::string subject;
  std::string body_text;

  static json::RecordSchema json_schema();
};

// Each field as sent: a draft need not agree with its status, nor a
// deferral with the state.
struct CrmTodayActionView {
  std::string id;
  CrmTodayActionKindView kind = CrmTodayActionKindView::email_response;
  CrmTodayActionStateView state = CrmTodayActionStateView::open;
  std::string reason;
  std::optional<Timestamp> due_at;
  std::optional<Timestamp> deferred_until;
  std::uint16_t confidence_basis_points = 0;
  CrmCompanyView company;
  std::optional<CrmPersonView> person;
  CrmTodaySourceView source;
  CrmEmailDraftStatusView draft_status = CrmEmailDraftStatusView::not_applicable;
  std::optional<CrmEmailDraftView> draft;
  std::int64_t revision = 0;
  Timestamp updated_at;

  static json::RecordSchema json_schema();
};

struct CrmTodayView {
  Timestamp as_of;
  std::vector<CrmTodayActionView> actions;

  static json::RecordSchema json_schema();
};

struct CrmTodayActionTransitionOutcomeView {
  CrmTodayActionView action;
  bool replayed = false;

  static json::RecordSchema json_schema();
};

// The chat about an action's draft or about a company.
struct CrmCompanyChatView {
  std::string session_id;
  bool created = false;

  static json::RecordSchema json_schema();
};

// ---- pages, companies -----------------------------------------------------------------------

struct CrmRecordPageView {
  std::vector<CrmRecordView> records;
  OptionalText next_cursor;
  bool supported = false;

  static json::RecordSchema json_schema();
};

struct CrmCompanyDetailView {
  CrmCompanyView company;
  std::vector<CrmPersonView> people;
  OptionalText people_next_cursor;
  std::vector<CrmOpportunityView> opportunities;
  OptionalText opportunities_next_cursor;
  std::vector<CrmActivityView> activities;
  OptionalText activities_next_cursor;
  std::vector<CrmViewRecordKind> unsupported_relationships;

  static json::RecordSchema json_schema();
};

struct CrmCompanyCreateOutcomeView {
  CrmCompanyView company;
  bool created = false;
  bool replayed = false;

  static json::RecordSchema json_schema();
};

// ---- Gmail ingestion (absent optionals left out) --------------------------------------------

// Every counter may be missing (0), never null.
struct CrmIngestionCounters {
  std::uint64_t pages_completed = 0;
  std::uint64_t messages_discovered = 0;
  std::uint64_t messages_eligible = 0;
  std::uint64_t messages_excluded = 0;
  std::uint64_t result_size_estimate = 0;
  std::uint64_t threads_discovered = 0;
  std::uint64_t threads_relevant = 0;
  std::uint64_t threads_excluded = 0;
  std::uint64_t threads_withheld = 0;
  std::uint64_t crm_records_written = 0;
  std::uint64_t crm_records_pending = 0;
  std::uint64_t contacts_affected = 0;
  std::uint64_t history_changes_discovered = 0;

  static json::RecordSchema json_schema();
};

// Status, phase and reasons are the control plane's free texts.
struct CrmInventoryJobView {
  std::string job_id;
  std::string status;
  std::string phase;
  CrmIngestionCounters counters;
  std::uint64_t spend_microusd = 0;
  std::optional<std::uint64_t> spend_limit_microusd;
  std::optional<std::uint64_t> contact_limit;
  std::int32_t attempt_count = 0;
  OptionalText pause_reason;
  OptionalText stop_reason;

  static json::RecordSchema json_schema();
};

// An empty job slot: no job of that kind.
struct CrmInventoryOverview {
  bool gmail_connected = false;
  bool gmail_intelligence_present = false;
  OptionalText gmail_account_email;
  std::optional<CrmInventoryJobView> job;
  std::optional<CrmInventoryJobView> backfill_job;
  std::optional<CrmInventoryJobView> live_job;
  std::optional<CrmInventoryJobView> removal_job;

  static json::RecordSchema json_schema();
};

struct CrmInventoryStartOutcome {
  bool created = false;
  CrmInventoryJobView job;

  static json::RecordSchema json_schema();
};

}  // namespace tarvik::desktop::console::crm
