#include "desktop/connectors/work/core/relay_config.h"

#include <fmt/format.h>

#include "desktop/connectors/shared/settings.h"
#include "platform/checked_url.h"

namespace tarvik::desktop::connectors::work {

Result<std::string> validate_https_absolute_url(std::string_view text, std::string_view key) {
  const platform::whatwg::Url url = TRY(platform::check_https_url(text, key, {.refuse_fragment = true}));
  return platform::without_trailing_slashes(url);
}

Result<std::optional<RelayConfig>> load_relay_config(const WorkProvider& provider) {
  auto base_url = connectors::connector_setting(provider.relay_base_url_key);
  auto admin_token = connectors::connector_setting(provider.relay_admin_token_key);
  if (!base_url && !admin_token) return std::optional<RelayConfig>();
  if (!admin_token)
    return make_error(
        fmt::format("{} is missing while {} is set", provider.relay_admin_token_key, provider.relay_base_url_key));
  if (!base_url)
    return make_error(
        fmt::format("{} is missing while {} is set", provider.relay_base_url_key, provider.relay_admin_token_key));
  std::string url = TRY(validate_https_absolute_url(*base_url, provider.relay_base_url_key));
  return std::optional<RelayConfig>(RelayConfig{std::move(url), std::move(*admin_token)});
}

}  // namespace tarvik::desktop::connectors::work
