#pragma once
// The width and height a PNG file's header gives.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

#include "platform/files.h"

namespace tarvik::test_support {

inline std::optional<std::pair<uint32_t, uint32_t>> png_size(const std::filesystem::path& file) {
  auto bytes = platform::read_file(file);
  // The signature, then the IHDR chunk: length, type, width, height.
  if (!bytes || bytes->size() < 24 || bytes->compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
      bytes->compare(12, 4, "IHDR") != 0)
    return std::nullopt;
  auto big_endian = [&](std::size_t at) {
    uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>((*bytes)[at + i]);
    return value;
  };
  return std::pair{big_endian(16), big_endian(20)};
}

}  // namespace tarvik::test_support
