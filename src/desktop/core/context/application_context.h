#pragma once
// Everything about the application fixed when the program is built, joined
// in one record that the start-up builds once, on its context thread, and
// hands whole to the web-view layer.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/core/context/application_config.h"
#include "desktop/core/context/embedded_assets.h"
#include "desktop/core/context/operation_permissions.h"

namespace tarvik::desktop {

// Pixels row by row from the top, each row left to right, 4 bytes a pixel:
// red, green, blue, alpha.
struct IconImage {
  std::span<const uint8_t> rgba;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct ApplicationContext {
  ApplicationConfig configuration;
  PackageDetails package_info;
  std::optional<std::string> application_icon;
  std::optional<IconImage> default_window_icon;
  PermissionCheck permission_check;
  std::unique_ptr<AssetProvider> assets;
  // In the order they run; constant texts of the program.
  std::optional<std::span<const std::string_view>> global_scripts;
  FrontEndPattern front_end_pattern = FrontEndPattern::plain;
};

// The default window icon: a 32 x 32 frame of #1A1A2E around a transparent
// 21 x 21 square at columns and rows 6 to 26.
std::span<const uint8_t> default_window_icon_pixels();

// Builds the whole record from constants and `assets`; reads no file, no
// environment and nothing from the network. Fails only if one of its
// constant texts does not parse, and then returns nothing partial.
Result<ApplicationContext> create_generated_context(EmbeddedAssetTable assets);

}  // namespace tarvik::desktop
