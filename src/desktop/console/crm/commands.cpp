/*
 * Builds the table of CRM commands and hands it over as a command family. An entry ties a row
 * (name, method, path template, timeout, label) to a reply type, to a body type where one is sent,
 * and to bindings that place the front end's arguments in the path, the query or the body. Reply
 * types come from records.h and body types from requests.h, so a changed body binding needs a
 * matching change there. Nothing is stored: table and family are built anew at each call.
 */
#include "desktop/console/crm/commands.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/console/crm/records.h"
#include "desktop/console/crm/requests.h"

namespace tarvik::desktop::console::crm {

namespace {

using platform::HttpMethod;

using Cursor = std::optional<std::string>;
using Limit = std::optional<std::uint64_t>;
using Texts = std::vector<std::string>;

// A row of the table: 20 s, and a URL with an id parsed before the call.
ControlPlaneRow crm_row(std::string_view name, HttpMethod method, std::string_view path, std::string_view label) {
  // check_url follows from the path itself, so a new command with an id needs no extra setting:
  // "/v1/crm/companies/{companyId}" has a placeholder and gives true, "/v1/crm/search" has none
  // and gives false, though it carries query values. The initializers must stay in the member
  // order of ControlPlaneRow, or this does not compile.
  return {.name = name,
          .method = method,
          .path = path,
          .timeout = crm_timeout,
          .label = label,
          .check_url = !path_placeholders(path).empty()};
}

// Shared by the four Gmail ingestion jobs, which differ only in name, path and label. The front
// end's argument is requestId, the body's key request_id: the key comes from the request's schema,
// not from this binding.
ControlPlaneCommand start_job(std::string_view name, std::string_view path, std::string_view label) {
  return control_plane_command<CrmInventoryStartOutcome, CrmInventoryStartRequest>(
      crm_row(name, HttpMethod::post, path, label), body_arg<std::string>("requestId"));
}

}  // namespace

// Body bindings go by position: their order and types must match the request's `from`, or its
// members where it has none, as in the draft update. Dismissal and deferral share path and request
// type; two body arguments select the dismissing `from`, three the deferring one. In a query
// binding the first name is the front end's argument and the second the URL's key, so recordKind
// is sent as kind. The inventory path serves both crm_inventory_overview (GET) and
// crm_start_inventory (POST).
ControlPlaneTable crm_table() {
  return {
      control_plane_command<CrmTodayView>(crm_row("crm_today", HttpMethod::get, "/v1/crm/today", "load CRM Today")),
      control_plane_command<CrmEmailDraftView, CrmTodayDraftUpdateRequest>(
          crm_row("crm_update_today_draft", HttpMethod::patch, "/v1/crm/actions/{actionId}/draft",
                  "revise CRM Today draft"),
          path_arg("actionId"), body_arg<Texts>("to"), body_arg<Texts>("cc"), body_arg<std::string>("subject"),
          body_arg<std::string>("bodyText")),
      control_plane_command<CrmTodayActionTransitionOutcomeView, CrmTodayActionTransitionRequest>(
          crm_row("crm_dismiss_today_action", HttpMethod::post, "/v1/crm/actions/{actionId}/transition",
                  "update CRM Today action"),
          path_arg("actionId"), body_arg<std::int64_t>("expectedRevision"), body_arg<std::string>("requestId")),
      control_plane_command<CrmTodayActionTransitionOutcomeView, CrmTodayActionTransitionRequest>(
          crm_row("crm_defer_today_action", HttpMethod::post, "/v1/crm/actions/{actionId}/transition",
                  "update CRM Today action"),
          path_arg("actionId"), body_arg<std::int64_t>("expectedRevision"), body_arg<std::string>("until"),
          body_arg<std::string>("requestId")),
      control_plane_command<CrmCompanyChatView>(crm_row("crm_open_today_action_chat", HttpMethod::post,
                                                        "/v1/crm/actions/{actionId}/chat",
                                                        "open exact CRM Today draft"),
                                                path_arg("actionId")),
      control_plane_command<CrmCompanyChatView>(crm_row("crm_open_company_chat", HttpMethod::post,
                                                        "/v1/crm/companies/{companyId}/chat",
                                                        "open private CRM Company Chat"),
                                                path_arg("companyId")),
      control_plane_command<CrmCompanyDetailView>(
          crm_row("crm_company_detail", HttpMethod::get, "/v1/crm/companies/{companyId}", "load CRM company"),
          path_arg("companyId")),
      control_plane_command<CrmRecordPageView>(
          crm_row("crm_company_relationships", HttpMethod::get, "/v1/crm/companies/{companyId}/relationships",
                  "list CRM company relationships"),
          path_arg("companyId"), query_arg<std::string>("recordKind", "kind"), query_arg<Cursor>("cursor", "cursor"),
          query_arg<Limit>("limit", "limit")),
      control_plane_command<CrmRecordPageView>(
          crm_row("crm_search_companies", HttpMethod::get, "/v1/crm/search", "search CRM companies"),
          query_arg<std::string>("field", "field"), query_arg<std::string>("value", "value"),
          query_arg<Cursor>("cursor", "cursor"), query_arg<Limit>("limit", "limit")),
      control_plane_command<CrmRecordPageView>(
          crm_row("crm_list_records", HttpMethod::get, "/v1/crm/records", "list CRM records"),
          query_arg<std::string>("recordKind", "kind"), query_arg<Cursor>("cursor", "cursor"),
          query_arg<Limit>("limit", "limit")),
      control_plane_command<CrmCompanyCreateOutcomeView, CrmCompanyCreateRequest>(
          crm_row("crm_create_company", HttpMethod::post, "/v1/crm/companies", "create CRM company"),
          body_arg<std::string>("name"), body_arg<std::optional<std::string>>("domainName"),
          body_arg<std::string>("requestId")),
      control_plane_command<CrmInventoryOverview>(
          crm_row("crm_inventory_overview", HttpMethod::get, "/v1/crm/ingestion/gmail/inventory", "load CRM setup")),
      start_job("crm_start_inventory", "/v1/crm/ingestion/gmail/inventory", "start CRM inventory"),
      start_job("crm_start_backfill", "/v1/crm/ingestion/gmail/backfill", "start CRM backfill"),
      start_job("crm_start_sync", "/v1/crm/ingestion/gmail/sync", "sync CRM from Gmail"),
      start_job("crm_remove_gmail_intelligence", "/v1/crm/ingestion/gmail/removal",
                "remove Gmail intelligence from CRM"),
  };
}

// The move matters because a named vector inside the braces would otherwise be copied.
CommandFamily crm_family() {
  std::vector<CommandEntry> entries;
  add_entries(entries, crm_table());
  return {std::move(entries)};
}

}  // namespace tarvik::desktop::console::crm
