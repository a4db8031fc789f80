#pragma once
// Which models take reasoning settings, what they get by default, and the
// settings of one request. TARVIK_LLM_REASONING ("0", "off", "false" or
// "disabled", trimmed and in any case) turns all of them off.

#include <optional>
#include <string>
#include <string_view>

#include "desktop/core/llm/protocol.h"

namespace tarvik::desktop::llm {

struct ModelProfile {
  // None for a model that takes no reasoning settings; otherwise either
  // reasoning switched on or an effort level.
  std::optional<LlmReasoningRequest> default_reasoning;

  bool takes_reasoning_settings() const { return default_reasoning.has_value(); }
};

// Blanks (Unicode white space) trimmed, then every leading "~" removed, then
// A-Z lower-cased.
std::string normalized_model_id(std::string_view model);

ModelProfile model_profile(std::string_view model);

// Reads the switch at every call.
bool reasoning_disabled_by_env();

// The reasoning settings to send with a request for `model`; none when the
// switch is off or the model takes none. Tasks on "z-ai/glm-5.3-flash" use
// effort "low".
std::optional<LlmReasoningRequest> reasoning_request_for_task(std::string_view model, bool task);

}  // namespace tarvik::desktop::llm
