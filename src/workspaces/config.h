#pragma once
// The Workspaces settings: the kernel URL, the issuer and the audience, each
// taken from its environment variable, else from "workspaces.json" in the
// user data directory, else a built-in value, remembering where it came
// from. Also the rule every transport URL meets (HTTPS, or HTTP to a
// loopback host, without user info or a fragment) and the kernel's HTTP and
// WebSocket endpoints. Every failure is not_configured.

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "platform/whatwg_url.h"
#include "workspaces/error.h"

namespace tarvik::workspaces {

inline constexpr std::string_view kernel_url_variable = "TARVIK_WORKSPACES_KERNEL_URL";
inline constexpr std::string_view issuer_variable = "TARVIK_WORKSPACES_ISSUER";
inline constexpr std::string_view audience_variable = "TARVIK_WORKSPACES_AUDIENCE";

inline constexpr std::string_view built_in_kernel_url = "https://kernel.dev.tarvik.app";
inline constexpr std::string_view built_in_issuer = "https://auth.tarvik.app/api/auth";
inline constexpr std::string_view built_in_audience = "https://tarvik.app";

enum class SettingSource { built_in, config_file, environment };

}  // namespace tarvik::workspaces

template <>
struct tarvik::json::EnumNames<tarvik::workspaces::SettingSource> {
  static constexpr std::array<std::string_view, 3> names{"built_in", "config_file", "environment"};
};

namespace tarvik::workspaces {

struct EnvironmentSources {
  SettingSource kernel_url = SettingSource::built_in;
  SettingSource issuer = SettingSource::built_in;
  SettingSource audience = SettingSource::built_in;

  bool operator==(const EnvironmentSources&) const = default;
  static json::RecordSchema json_schema();
};

// The contents of "workspaces.json": only these keys, each a string or null.
struct EnvironmentFile {
  std::optional<std::string> kernel_url;
  std::optional<std::string> issuer;
  std::optional<std::string> audience;

  static json::RecordSchema json_schema();
  // None when the file does not exist or holds only white space.
  static WorkspacesResult<std::optional<EnvironmentFile>> read(const std::filesystem::path& path);
};

using VariableLookup = std::function<std::optional<std::string>(std::string_view name)>;

class Environment {
 public:
  // From the process environment and the file at `config_path`, if given.
  static WorkspacesResult<Environment> resolve(const std::optional<std::filesystem::path>& config_path);
  static Environment from_layers(const VariableLookup& variables, const std::optional<EnvironmentFile>& file,
                                 const std::optional<std::filesystem::path>& file_path);

  // Without any trailing '/'.
  std::string kernel_url() const;
  std::string issuer() const;
  const std::string& audience() const { return audience_; }
  const std::optional<std::filesystem::path>& config_path() const { return config_path_; }
  const EnvironmentSources& sources() const { return sources_; }

  // kernel_url(), "/", the path without its leading '/'.
  std::string endpoint(std::string_view path) const;
  // The same over ws or wss.
  WorkspacesResult<std::string> websocket_endpoint(std::string_view path) const;
  WorkspacesStatus validate() const;
  // "kernel {} issuer {} audience {}" and where the kernel URL came from.
  std::string summary() const;

  // Settings as they would be resolved; tests build odd ones this way.
  Environment(std::string kernel_url, std::string issuer, std::string audience,
              std::optional<std::filesystem::path> config_path = std::nullopt, EnvironmentSources sources = {});

 private:
  std::string kernel_url_;
  std::string issuer_;
  std::string audience_;
  std::optional<std::filesystem::path> config_path_;
  EnvironmentSources sources_;
};

// "localhost" in any case, a name ending in ".localhost", 127.0.0.0/8 and
// [::1]; an IPv4-mapped address is not loopback here.
bool is_loopback_host(const platform::whatwg::Host& host);
// The value read as an absolute URL that meets the transport rule; `label`
// names the setting in the failure texts ("kernel URL", "issuer").
WorkspacesResult<platform::whatwg::Url> transport_url(std::string_view label, std::string_view value);
// Meets the rule: https, or http to a loopback host; no user name, password
// or fragment.
bool is_transport_url(const platform::whatwg::Url& url);

}  // namespace tarvik::workspaces
