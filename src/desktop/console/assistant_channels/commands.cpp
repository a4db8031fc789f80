#include "desktop/console/assistant_channels/commands.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "desktop/console/assistant_channels/records.h"

namespace tarvik::desktop::console::assistant_channels {

namespace {

using namespace std::chrono_literals;
using platform::HttpMethod;

constexpr std::chrono::seconds channel_timeout = 60s;

template <class Reply>
ControlPlaneCommand channel_post(std::string_view name, std::string_view path, std::string_view label) {
  return control_plane_command<Reply>(
      {.name = name, .method = HttpMethod::post, .path = path, .timeout = channel_timeout, .label = label});
}

}  // namespace

ControlPlaneTable whatsapp_table() {
  return {
      control_plane_command<WhatsAppChannelStatusResponse>({.name = "chat_whatsapp_status",
                                                            .path = "/v2/chat/channels/whatsapp/status",
                                                            .timeout = channel_timeout,
                                                            .label = "load whatsapp channel status"},
                                                           query_arg<OptionalText>("pairingToken", "pairing_token")),
      channel_post<WhatsAppChannelStatusResponse>("chat_connect_whatsapp", "/v2/chat/channels/whatsapp/connect",
                                                  "connect whatsapp channel"),
      channel_post<WhatsAppChannelStatusResponse>(
          "chat_disconnect_whatsapp", "/v2/chat/channels/whatsapp/disconnect", "disconnect whatsapp channel"),
      channel_post<chat_contract::ChatSessionSummary>("chat_open_whatsapp_self_session",
                                                      "/v2/chat/channels/whatsapp/open-self-session",
                                                      "open whatsapp self session"),
  };
}

ControlPlaneTable getting_started_table() {
  return {
      control_plane_command<GettingStartedProjection>({.name = "getting_started_projection",
                                                       .path = "/v1/getting-started",
                                                       .timeout = channel_timeout,
                                                       .label = "get getting started projection"}),
      channel_post<GettingStartedOpenTaskResponse>("getting_started_open_learn_tarvik",
                                                   "/v1/getting-started/learn-tarvik/open", "open learn Tarvik"),
      channel_post<GettingStartedOpenTaskResponse>("getting_started_open_profile_intake",
                                                   "/v1/getting-started/profile-intake/open", "open profile intake"),
  };
}

ControlPlaneTable employee_wiki_table() {
  return {
      control_plane_command<EmployeeWikiProjection>({.name = "employee_wiki_get_profile",
                                                     .path = "/v2/employee-profile/wiki",
                                                     .timeout = channel_timeout,
                                                     .label = "get employee profile wiki"}),
      control_plane_command<EmployeeWikiUpdatePageResponse, EmployeeWikiUpdatePageRequest>(
          {.name = "employee_wiki_update_page",
           .method = HttpMethod::post,
           .path = "/v2/employee-profile/wiki/pages",
           .timeout = channel_timeout,
           .label = "update employee profile wiki page"},
          body_arg<EmployeeWikiUpdatePageRequest>("request")),
  };
}

CommandFamily assistant_channel_family() {
  std::vector<CommandEntry> entries;
  add_entries(entries, whatsapp_table());
  add_entries(entries, getting_started_table());
  add_entries(entries, employee_wiki_table());
  return {std::move(entries)};
}

}  // namespace tarvik::desktop::console::assistant_channels
