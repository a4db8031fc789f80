/*
 * Reduces a list of strings to its trimmed, sorted, distinct values.
 */
#include "desktop/connectors/shared/text_lists.h"

#include <algorithm>
#include <string_view>

#include "base/text.h"

namespace tarvik::desktop::connectors {

std::vector<std::string> normalize_string_values(std::vector<std::string> values) {
  std::vector<std::string> kept;
  kept.reserve(values.size());
  for (const std::string& value : values)
    if (const std::string_view trimmed = trim_whitespace(value); !trimmed.empty()) kept.emplace_back(trimmed);
  std::sort(kept.begin(), kept.end());
  // std::unique drops only neighbouring repeats, so the sort must come first; " b", "a", "b" ends
  // as "a", "b".
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  return kept;
}

}  // namespace tarvik::desktop::connectors
