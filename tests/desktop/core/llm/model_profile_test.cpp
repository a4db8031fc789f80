/*
 * Checks how a model id is normalized, which reasoning settings a model gets with the task flag on
 * or off, and how TARVIK_LLM_REASONING switches those settings off. Settings are compared as JSON
 * text, with "none" for no settings.
 */
#include "desktop/core/llm/model_profile.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace tarvik::desktop::llm {
namespace {

using test_support::ScopedEnv;

std::string settings_text(const std::optional<LlmReasoningRequest>& settings) {
  return settings ? json::to_string(*settings) : "none";
}

TEST(ModelProfile, NormalizedIdsTrimTildesAndAsciiCase) {
  EXPECT_EQ(normalized_model_id("  ~~Z-AI/GLM-5.3-Flash \t"), "z-ai/glm-5.3-flash");
  // Unicode spaces are trimmed too, but only ASCII letters are lowered, so "Ü" stays. In the next
  // case the space behind the tilde survives, since trimming is not repeated once tildes are gone.
  EXPECT_EQ(normalized_model_id("\u00a0~Ünïcode/MODEL\u3000"), "Ünïcode/model");
  EXPECT_EQ(normalized_model_id("~ z-ai/glm-5.2"), " z-ai/glm-5.2");
  EXPECT_EQ(normalized_model_id(""), "");
}

TEST(ModelProfile, ReasoningSettingsPerModelAndTask) {
  ScopedEnv env;
  env.set("TARVIK_LLM_REASONING", std::nullopt);
  // Ids must match in full after normalizing: a "-preview" or ":free" suffix gives no settings. Of
  // the models here, only glm-5.3-flash depends on the task flag.
  const struct {
    const char* model;
    bool task;
    const char* settings;
  } cases[] = {
      {" ~~Z-AI/GLM-5.3-FLASH ", true, R"({"effort":"low"})"},
      {" ~~Z-AI/GLM-5.3-FLASH ", false, R"({"effort":"high"})"},
      {"z-ai/glm-5.2", true, R"({"effort":"high"})"},
      {"z-ai/glm-5.2", false, R"({"effort":"high"})"},
      {"moonshotai/kimi-k2.6", true, R"({"enabled":true})"},
      {"moonshotai/kimi-latest", false, R"({"enabled":true})"},
      {"google/gemini-3.1-flash-lite", true, R"({"effort":"medium"})"},
      {"google/gemini-3.1-flash-lite-preview", true, "none"},
      {"z-ai/glm-5.2:free", false, "none"},
      {"~ z-ai/glm-5.2", false, "none"},
      {"openai/gpt-5", true, "none"},
      {"", true, "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settings_text(reasoning_request_for_task(c.model, c.task)), c.settings) << c.model << " " << c.task;
    EXPECT_EQ(model_profile(c.model).takes_reasoning_settings(), std::string_view(c.settings) != "none") << c.model;
  }
}

TEST(ModelProfile, TheSwitchTurnsEverySettingOff) {
  // Values are trimmed and compared without case. Empty, blank and unknown text, even a byte that
  // is not valid UTF-8, leaves the settings on.
  const std::pair<const char*, bool> values[] = {
      {" OFF ", true}, {"Disabled", true}, {"0", true}, {"false", true},
      {"no", false},   {"1", false},       {"", false}, {"  ", false}, {"\xff", false},
  };
  for (const auto& [value, disabled] : values) {
    ScopedEnv env;
    env.set("TARVIK_LLM_REASONING", value);
    EXPECT_EQ(reasoning_disabled_by_env(), disabled) << value;
    EXPECT_EQ(reasoning_request_for_task("moonshotai/kimi-k2.6", true).has_value(), !disabled) << value;
    EXPECT_EQ(reasoning_request_for_task("z-ai/glm-5.3-flash", true).has_value(), !disabled) << value;
  }
}

}  // namespace
}  // namespace tarvik::desktop::llm
