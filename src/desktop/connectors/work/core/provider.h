#pragma once
// What tells the Asana connector from the DocuSign one: its relay row and its
// settings' names. The code over it is written once.

#include <string_view>

#include "desktop/core/auth/connector_relay.h"

namespace tarvik::desktop::connectors::work {

struct WorkProvider {
  std::string_view name;  // "asana", the start request's provider
  const auth::RelayProvider* relay;
  std::string_view relay_base_url_key;
  std::string_view relay_admin_token_key;
};

inline constexpr WorkProvider asana{
    .name = "asana",
    .relay = &auth::asana_relay,
    .relay_base_url_key = "ASANA_AUTH_RELAY_BASE_URL",
    .relay_admin_token_key = "ASANA_AUTH_RELAY_ADMIN_TOKEN",
};

inline constexpr WorkProvider docusign{
    .name = "docusign",
    .relay = &auth::docusign_relay,
    .relay_base_url_key = "DOCUSIGN_AUTH_RELAY_BASE_URL",
    .relay_admin_token_key = "DOCUSIGN_AUTH_RELAY_ADMIN_TOKEN",
};

}  // namespace tarvik::desktop::connectors::work
