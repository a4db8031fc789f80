#pragma once
// The bodies the CRM commands send, written and never read: compact JSON,
// keys in the order declared, every value the command's argument unchanged
// (nothing trimmed, checked, defaulted or made up here).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/codec.h"
#include "json/record.h"
#include "json/tagged_union.h"

namespace tarvik::desktop::console::crm {

// A draft replaced whole: `to` and `cc` always written, empty or not.
struct CrmTodayDraftUpdateRequest {
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::string subject;
  std::string body_text;

  static json::RecordSchema json_schema();
};

struct CrmDismissTransition {
  static json::RecordSchema json_schema();
};
struct CrmDeferTransition {
  std::string until;
  static json::RecordSchema json_schema();
};
// Tagged by `kind`, written first: {"kind":"dismiss"} or
// {"kind":"defer","until":...}.
using CrmTodayActionTransitionKind = std::variant<CrmDismissTransition, CrmDeferTransition>;

}  // namespace tarvik::desktop::console::crm

namespace tarvik::json {

template <>
struct TaggedUnion<desktop::console::crm::CrmTodayActionTransitionKind> {
  static constexpr std::string_view name = "CrmTodayActionTransitionKind";
  static constexpr std::string_view tag_key = "kind";
  static constexpr std::array<std::string_view, 2> tags{"dismiss", "defer"};
};

}  // namespace tarvik::json

namespace tarvik::desktop::console::crm {

struct CrmTodayActionTransitionRequest {
  std::string request_id;
  std::int64_t expected_revision = 0;
  CrmTodayActionTransitionKind transition;

  // A dismissal, from the arguments in the command's order.
  static CrmTodayActionTransitionRequest from(std::int64_t expected_revision, std::string request_id);
  // A deferral until `until`, from the arguments in the command's order.
  static CrmTodayActionTransitionRequest from(std::int64_t expected_revision, std::string until,
                                              std::string request_id);

  static json::RecordSchema json_schema();
};

// `domain_name` is written as null when the command got none.
struct CrmCompanyCreateRequest {
  std::string request_id;
  std::string name;
  std::optional<std::string> domain_name;

  // From the arguments in the command's order: name, domain name, request id.
  static CrmCompanyCreateRequest from(std::string name, std::optional<std::string> domain_name,
                                      std::string request_id);

  static json::RecordSchema json_schema();
};

struct CrmInventoryStartRequest {
  std::string request_id;

  static json::RecordSchema json_schema();
};

}  // namespace tarvik::desktop::console::crm
