/*
 * Turns the arguments of the CRM commands into request bodies. Where the arguments come in another
 * order than the members, a `from` function rearranges them; the schemas then give each member its
 * key and its place in the JSON.
 */
#include "desktop/console/crm/requests.h"

#include <utility>

#include "json/json.h"

namespace tarvik::desktop::console::crm {

json::RecordSchema CrmTodayDraftUpdateRequest::json_schema() {
  using R = CrmTodayDraftUpdateRequest;
  return json::record<R>("CrmTodayDraftUpdateRequest")
      .field("to", &R::to)
      .field("cc", &R::cc)
      .field("subject", &R::subject)
      .field("body_text", &R::body_text);
}

json::RecordSchema CrmDismissTransition::json_schema() {
  return json::record<CrmDismissTransition>("Dismiss").struct_variant_of("CrmTodayActionTransitionKind");
}

json::RecordSchema CrmDeferTransition::json_schema() {
  return json::record<CrmDeferTransition>("Defer")
      .struct_variant_of("CrmTodayActionTransitionKind")
      .field("until", &CrmDeferTransition::until);
}

CrmTodayActionTransitionRequest CrmTodayActionTransitionRequest::from(std::int64_t expected_revision,
                                                                      std::string request_id) {
  return {std::move(request_id), expected_revision, CrmDismissTransition{}};
}

// `until` and `request_id` are both strings, so swapping them would still compile. Only the number
// of arguments tells this overload from the dismissal.
CrmTodayActionTransitionRequest CrmTodayActionTransitionRequest::from(std::int64_t expected_revision,
                                                                      std::string until, std::string request_id) {
  return {std::move(request_id), expected_revision, CrmDeferTransition{std::move(until)}};
}

json::RecordSchema CrmTodayActionTransitionRequest::json_schema() {
  using R = CrmTodayActionTransitionRequest;
  // Dismissing at revision 7 gives
  // {"request_id":"r1","expected_revision":7,"transition":{"kind":"dismiss"}}.
  return json::record<R>("CrmTodayActionTransitionRequest")
      .field("request_id", &R::request_id)
      .field("expected_revision", &R::expected_revision)
      .field("transition", &R::transition);
}

CrmCompanyCreateRequest CrmCompanyCreateRequest::from(std::string name, std::optional<std::string> domain_name,
                                                      std::string request_id) {
  // The request id moves from last argument to first member; it and the name are both strings, so
  // the compiler would not notice a swap.
  return {std::move(request_id), std::move(name), std::move(domain_name)};
}

json::RecordSchema CrmCompanyCreateRequest::json_schema() {
  using R = CrmCompanyCreateRequest;
  // null_when_none applies to this one key, so the body has three keys even without a domain.
  return json::record<R>("CrmCompanyCreateRequest")
      .field("request_id", &R::request_id)
      .field("name", &R::name)
      .field("domain_name", &R::domain_name, json::null_when_none);
}

json::RecordSchema CrmInventoryStartRequest::json_schema() {
  using R = CrmInventoryStartRequest;
  return json::record<R>("CrmInventoryStartRequest").field("request_id", &R::request_id);
}

}  // namespace tarvik::desktop::console::crm
