#include "desktop/core/llm/json_extract.h"

#include "base/text.h"

namespace tarvik::desktop::llm {

std::optional<json::Value> extract_first_json_object(std::string_view text) {
  if (trim_whitespace(text).empty()) return std::nullopt;
  // No byte of a multi-byte UTF-8 sequence is '{', so bytes can be searched.
  for (std::size_t start = text.find('{'); start != std::string_view::npos; start = text.find('{', start + 1)) {
    json::TextReader reader(text.substr(start));
    json::Value value;
    if (reader.parse_value(value)) return value;
  }
  return std::nullopt;
}

}  // namespace tarvik::desktop::llm
