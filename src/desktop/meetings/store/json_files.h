#pragma once
// Reading the JSON files of a capture directory: a path that is no regular
// file is absent, an open or read failure and a parse failure each become
// the caller's text with the path and the reason.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/result.h"
#include "json/json.h"

namespace tarvik::desktop::meetings::store {

// Follows links: a dangling link or a directory is no regular file.
bool names_regular_file(const std::filesystem::path& path);

// The whole file; the error is the system's reason alone.
Result<std::string> read_file_text(const std::filesystem::path& path);

// `open_failure` and `parse_failure` take the path, then the reason.
template <class T>
Result<std::optional<T>> read_optional_json_file(const std::filesystem::path& path, std::string_view open_failure,
                                                 std::string_view parse_failure) {
  if (!names_regular_file(path)) return std::optional<T>();
  Result<std::string> text = read_file_text(path);
  if (!text) return make_error(fmt::vformat(open_failure, fmt::make_format_args(path.string(), text.error().message)));
  Result<T> record = json::from_text<T>(*text);
  if (!record)
    return make_error(fmt::vformat(parse_failure, fmt::make_format_args(path.string(), record.error().message)));
  return std::optional<T>(std::move(record).value());
}

}  // namespace tarvik::desktop::meetings
