#include "desktop/core/context/application_context.h"

#include "desktop/core/context/global_scripts.h"

namespace tarvik::desktop {

namespace {

constexpr uint32_t icon_side = 32;
constexpr uint32_t hole_first = 6;
constexpr uint32_t hole_last = 26;

constexpr std::array<uint8_t, icon_side * icon_side * 4> make_icon() {
  std::array<uint8_t, icon_side * icon_side * 4> pixels{};
  for (uint32_t row = 0; row < icon_side; ++row) {
    for (uint32_t column = 0; column < icon_side; ++column) {
      bool hole = row >= hole_first && row <= hole_last && column >= hole_first && column <= hole_last;
      size_t at = (row * icon_side + column) * 4;
      pixels[at] = hole ? 0 : 0x1A;
      pixels[at + 1] = hole ? 0 : 0x1A;
      pixels[at + 2] = hole ? 0 : 0x2E;
      pixels[at + 3] = hole ? 0 : 0xFF;
    }
  }
  return pixels;
}

constexpr std::array<uint8_t, icon_side * icon_side * 4> icon_pixels = make_icon();

}  // namespace

std::span<const uint8_t> default_window_icon_pixels() { return icon_pixels; }

Result<ApplicationContext> create_generated_context(EmbeddedAssetTable assets) {
  ApplicationConfig configuration = TRY(application_config());
  auto provider = std::make_unique<EmbeddedAssetTable>(std::move(assets));
  PackageDetails package_info = TRY(package_details());
  std::vector<PermissionManifest> manifests = framework_permission_manifests();
  OperationPermissions permissions = main_window_permissions(manifests);
  return ApplicationContext{
      .configuration = std::move(configuration),
      .package_info = std::move(package_info),
      .application_icon = std::nullopt,
      .default_window_icon = IconImage{default_window_icon_pixels(), icon_side, icon_side},
      .permission_check = PermissionCheck{std::move(manifests), std::move(permissions)},
      .assets = std::move(provider),
      .global_scripts = std::span<const std::string_view>(global_scripts()),
      .front_end_pattern = FrontEndPattern::plain,
  };
}

}  // namespace tarvik::desktop
