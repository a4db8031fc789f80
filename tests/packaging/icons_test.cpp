// The icon files the application configuration lists, in the directory that
// holds the desktop application's build configuration.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "desktop/core/context/application_config.h"
#include "platform/files.h"
#include "png_size.h"

namespace tarvik::desktop {
namespace {

namespace fs = std::filesystem;

// Listed icon names are relative to this directory, so "icons/32x32.png" is read from
// src/desktop/icons/32x32.png of the source tree.
const fs::path config_dir = fs::path(TARVIK_SOURCE_DIR) / "src" / "desktop";

TEST(ApplicationIcons, EveryListedIconExistsAtItsSize) {
  const auto config = application_config();
  ASSERT_TRUE(config) << config.error().message;
  const std::map<std::string, uint32_t> png_sides = {
      {"icons/32x32.png", 32}, {"icons/128x128.png", 128}, {"icons/128x128@2x.png", 256}};
  // Windows' and macOS' containers, by their first bytes.
  const std::map<std::string, std::string> magic = {{"icons/icon.ico", std::string("\0\0\1\0", 4)},
                                                    {"icons/icon.icns", "icns"}};
  // Three PNG files and two containers make five expected entries. A name found in neither map
  // makes magic.at throw below, which fails the test.
  ASSERT_EQ(config->bundle.icons.size(), png_sides.size() + magic.size());
  for (const std::string& icon : config->bundle.icons) {
    SCOPED_TRACE(icon);
    if (auto side = png_sides.find(icon); side != png_sides.end()) {
      auto size = test_support::png_size(config_dir / icon);
      ASSERT_TRUE(size) << "not a PNG file";
      EXPECT_EQ(*size, std::pair(side->second, side->second));
    } else {
      auto bytes = platform::read_file(config_dir / icon);
      ASSERT_TRUE(bytes) << bytes.error().message;
      // The .ico prefix is built with an explicit length of 4 because it starts with a zero byte;
      // as a plain C string it would be empty and match whatever the file holds.
      EXPECT_EQ(bytes->substr(0, magic.at(icon).size()), magic.at(icon));
    }
  }
}

}  // namespace
}  // namespace tarvik::desktop
