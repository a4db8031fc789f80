/*
 * Looks up a model's reasoning settings in a fixed table and decides what a request should carry.
 * The id is normalized first, then compared whole with the entries; the environment switch
 * overrides the table, and a task on the flash model overrides its default effort.
 */
#include "desktop/core/llm/model_profile.h"

#include <array>

#include "base/env.h"
#include "base/text.h"

namespace tarvik::desktop::llm {

namespace {

constexpr std::string_view flash_model = "z-ai/glm-5.3-flash";

struct ProfileEntry {
  std::string_view model;
  std::string_view effort;  // empty: reasoning switched on without an effort
};

// Ids must be written here in normalized form, lower-case and without a leading "~", or the exact
// comparison in model_profile never matches them.
constexpr std::array<ProfileEntry, 5> profiles{{
    {"z-ai/glm-5.2", "high"},
    {flash_model, "high"},
    {"moonshotai/kimi-k2.6", ""},
    {"moonshotai/kimi-latest", ""},
    {"google/gemini-3.1-flash-lite", "medium"},
}};

LlmReasoningRequest with_effort(std::string_view effort) {
  LlmReasoningRequest settings;
  settings.effort = std::string(effort);
  return settings;
}

LlmReasoningRequest switched_on() {
  LlmReasoningRequest settings;
  settings.enabled = true;
  return settings;
}

}  // namespace

std::string normalized_model_id(std::string_view model) {
  // Trimming comes first so that a "~" behind blanks is found: " ~~Z-AI/GLM-5.2 " becomes
  // "z-ai/glm-5.2".
  std::string_view id = trim_whitespace(model);
  while (id.starts_with('~')) id.remove_prefix(1);
  return ascii_lowercase(id);
}

ModelProfile model_profile(std::string_view model) {
  const std::string id = normalized_model_id(model);
  for (const ProfileEntry& entry : profiles)
    if (entry.model == id) return {entry.effort.empty() ? switched_on() : with_effort(entry.effort)};
  return {};
}

bool reasoning_disabled_by_env() {
  const std::optional<std::string> value = env_setting("TARVIK_LLM_REASONING");
  // An unset switch leaves reasoning settings on.
  if (!value) return false;
  const std::string lowered = ascii_lowercase(*value);
  return lowered == "0" || lowered == "off" || lowered == "false" || lowered == "disabled";
}

std::optional<LlmReasoningRequest> reasoning_request_for_task(std::string_view model, bool task) {
  if (reasoning_disabled_by_env()) return std::nullopt;
  ModelProfile profile = model_profile(model);
  if (!profile.takes_reasoning_settings()) return std::nullopt;
  // The flash model's table entry says "high"; a task gets "low" instead, under any spelling that
  // normalizes to the same id.
  if (task && normalized_model_id(model) == flash_model) return with_effort("low");
  return profile.default_reasoning;
}

}  // namespace tarvik::desktop::llm
