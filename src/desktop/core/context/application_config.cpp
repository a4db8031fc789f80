#include "desktop/core/context/application_config.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace tarvik::desktop {

namespace {

bool is_numeric(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A numeric part: digits without a leading zero, within 64 bits.
std::optional<uint64_t> read_number(std::string_view s) {
  if (!is_numeric(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Dot-separated non-empty identifiers of [0-9A-Za-z-]; numeric pre-release
// identifiers carry no leading zero, build identifiers may.
bool valid_identifiers(std::string_view s, bool numeric_without_leading_zero) {
  while (true) {
    size_t dot = s.find('.');
    std::string_view id = s.substr(0, dot);
    if (id.empty()) return false;
    for (char c : id) {
      bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    if (numeric_without_leading_zero && is_numeric(id) && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    s.remove_prefix(dot + 1);
  }
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  auto invalid = [&] { return make_error(fmt::format("invalid semantic version '{}'", text)); };
  SemanticVersion version;
  std::string_view rest = text;
  if (size_t plus = rest.find('+'); plus != std::string_view::npos) {
    version.build_metadata = rest.substr(plus + 1);
    if (!valid_identifiers(version.build_metadata, false)) return invalid();
    rest = rest.substr(0, plus);
  }
  if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
    version.pre_release = rest.substr(dash + 1);
    if (!valid_identifiers(version.pre_release, true)) return invalid();
    rest = rest.substr(0, dash);
  }
  uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (size_t i = 0; i < 3; ++i) {
    size_t dot = i < 2 ? rest.find('.') : rest.size();
    if (dot == std::string_view::npos) return invalid();
    std::optional<uint64_t> number = read_number(rest.substr(0, dot));
    if (!number) return invalid();
    *parts[i] = *number;
    rest.remove_prefix(i < 2 ? dot + 1 : dot);
  }
  return version;
}

std::string to_string(const SemanticVersion& v) {
  std::string text = fmt::format("{}.{}.{}", v.major, v.minor, v.patch);
  if (!v.pre_release.empty()) text += "-" + v.pre_release;
  if (!v.build_metadata.empty()) text += "+" + v.build_metadata;
  return text;
}

WindowConfig main_window_config() {
  WindowConfig window;
  window.label = std::string(main_window_label);
  window.title = std::string(product_name);
  window.width = 1280;
  window.height = 800;
  window.transparent = true;
  window.decorations = false;  // the page draws its own title bar and controls
  window.accept_first_mouse = true;
  return window;
}

Result<ApplicationConfig> application_config() {
  ApplicationConfig config;
  config.product_name = std::string(product_name);
  config.version = std::string(product_version);
  config.identifier = std::string(product_identifier);
  config.windows.push_back(main_window_config());
  config.with_global_script_interface = true;
  config.macos_private_api = true;
  config.build.dev_url = TRY(platform::Url::parse("http://127.0.0.1:5173/"));
  config.build.frontend_dist = "../../ui/dist";
  config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
  config.bundle.external_bin = {"binaries/whisper-cli"};
  return config;
}

Result<PackageDetails> package_details() {
  SemanticVersion version = TRY(parse_semantic_version(std::string(product_version)));
  return PackageDetails{
      .name = std::string(product_name),
      .version = std::move(version),
      .authors = "",
      .description = "",
      .source_package_name = "tarvik-brenvic",
  };
}

}  // namespace tarvik::desktop
