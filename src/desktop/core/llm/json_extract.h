#pragma once
// Finds the JSON object in a model's answer that may wrap it in a code
// fence, a sentence before or a remark after.

#include <optional>
#include <string_view>

#include "json/json.h"

namespace tarvik::desktop::llm {

// The first "{", by position, that starts a complete JSON object (whatever
// follows it); none for a blank text or when no "{" does. A failed candidate
// is dropped and the search goes on after its "{", also inside it.
std::optional<json::Value> extract_first_json_object(std::string_view text);

}  // namespace tarvik::desktop::llm
