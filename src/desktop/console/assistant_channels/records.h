#pragma once
// The records of the assistant's side channels, read from the control plane
// and written anew for the front end, so its undeclared keys are dropped and
// each record keeps its own key order. Reading fails on a key given twice, a
// missing required key, a wrong type or an unknown enumeration value.
//
// - The WhatsApp link's status: all nine keys always, absent ones null.
// - The getting-started checklist: a task's `session_id` and `completed_at`
//   and its state's `current_question_id` null when absent; the state's
//   lists, count and flag take their defaults (a null for them fails).
// - The employee profile wiki: a page's thirteen keys always, absent ones
//   null. The page update request is read from the front end (an object, or
//   an array whose first four values are required) and sent without an
//   absent `source_quote`, with `tags` [], "profile" and "normal" in place of
//   missing ones.
// - Enumerations are read from their exact name or from an object whose
//   only key is the name and whose value is null, and written as the name.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/core/chat_contract/channels.h"
#include "desktop/core/chat_contract/session.h"
#include "json/enumeration.h"
#include "json/record.h"

namespace tarvik::desktop::console::assistant_channels {

enum class EmployeeWikiVisibility { profile, hidden };
enum class EmployeeWikiSensitivity { normal, restricted, private_ };

}  // namespace tarvik::desktop::console::assistant_channels

namespace tarvik::json {

template <>
struct EnumNames<desktop::console::assistant_channels::EmployeeWikiVisibility> {
  static constexpr std::array<std::string_view, 2> names{"profile", "hidden"};
};
template <>
struct EnumNames<desktop::console::assistant_channels::EmployeeWikiSensitivity> {
  static constexpr std::array<std::string_view, 3> names{"normal", "restricted", "private"};
};

}  // namespace tarvik::json

namespace tarvik::desktop::console::assistant_channels {

using OptionalText = std::optional<std::string>;
using Texts = std::vector<std::string>;

// ---- the WhatsApp link ----------------------------------------------------------------

struct WhatsAppChannelStatusResponse {
  std::string channel_id;
  std::string account_id;
  chat_contract::ChatChannelAccountStatus status = chat_contract::ChatChannelAccountStatus::disconnected;
  OptionalText qr_data_url;
  OptionalText pairing_token;
  OptionalText self_address;
  OptionalText last_error;
  OptionalText linked_session_id;
  std::string updated_at;

  static json::RecordSchema json_schema();
  bool operator==(const WhatsAppChannelStatusResponse&) const = default;
};

// ---- the getting-started checklist ----------------------------------------------------

// A task's progress, which the desktop never reads.
struct GettingStartedTaskState {
  OptionalText current_question_id;
  Texts asked_question_ids;
  Texts covered_profile_pages;
  Texts completed_topic_ids;
  Texts skipped_topic_ids;
  std::uint8_t followup_count = 0;
  bool paused = false;

  static json::RecordSchema json_schema();
  bool operator==(const GettingStartedTaskState&) const = default;
};

struct GettingStartedTaskView {
  std::string task_id;
  std::string label;
  std::string status;  // the control plane's word, given no meaning here
  OptionalText session_id;
  OptionalText completed_at;
  GettingStartedTaskState state;

  static json::RecordSchema json_schema();
  bool operator==(const GettingStartedTaskView&) const = default;
};

struct GettingStartedProjection {
  std::vector<GettingStartedTaskView> tasks;

  static json::RecordSchema json_schema();
  bool operator==(const GettingStartedProjection&) const = default;
};

// The answer of opening a guided task: the checklist and the task's chat.
struct GettingStartedOpenTaskResponse {
  GettingStartedProjection projection;
  chat_contract::ChatSessionSummary session;

  static json::RecordSchema json_schema();
  bool operator==(const GettingStartedOpenTaskResponse&) const = default;
};

// ---- the employee profile wiki --------------------------------------------------------

struct EmployeeWikiPageView {
  std::string slug;
  std::string path;
  std::string title;
  std::string body_md;
  Texts tags;
  EmployeeWikiVisibility visibility = EmployeeWikiVisibility::profile;
  EmployeeWikiSensitivity sensitivity = EmployeeWikiSensitivity::normal;
  OptionalText updated_at;
  OptionalText revision_id;
  std::string source;
  OptionalText source_session_id;
  OptionalText source_turn_id;
  bool is_empty = false;

  static json::RecordSchema json_schema();
  bool operator==(const EmployeeWikiPageView&) const = default;
};

struct EmployeeWikiProjection {
  std::string employee_id;
  std::string wiki_id;
  std::int64_t revision = 0;
  std::vector<EmployeeWikiPageView> pages;
  Texts warnings;

  static json::RecordSchema json_schema();
  bool operator==(const EmployeeWikiProjection&) const = default;
};

struct EmployeeWikiUpdatePageResponse {
  std::string employee_id;
  std::string wiki_id;
  std::int64_t revision = 0;
  EmployeeWikiPageView page;
  Texts warnings;

  static json::RecordSchema json_schema();
  bool operator==(const EmployeeWikiUpdatePageResponse&) const = default;
};

struct EmployeeWikiUpdatePageRequest {
  std::string path;
  std::string title;
  std::string body_md;
  std::string reason;
  OptionalText source_quote;
  Texts tags;
  EmployeeWikiVisibility visibility = EmployeeWikiVisibility::profile;
  EmployeeWikiSensitivity sensitivity = EmployeeWikiSensitivity::normal;

  static json::RecordSchema json_schema();
  bool operator==(const EmployeeWikiUpdatePageRequest&) const = default;
};

}  // namespace tarvik::desktop::console::assistant_channels
