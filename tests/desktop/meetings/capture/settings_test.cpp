/*
 * Sets environment variables case by case and checks what the meeting settings functions make of
 * them: trimming, rejection of unusable values, fallback to a second variable and built-in
 * defaults. Each scoped environment must be alive when the function under test is called, so it is
 * created inside the loop or block that uses it. The last test exercises the list helper directly,
 * without the environment.
 */
#include "desktop/meetings/capture/settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.h"

namespace tarvik::desktop::meetings::capture {
namespace {

using test_support::ScopedEnv;
using Models = std::vector<std::string>;

// An empty optional stands for an unset variable; `model` is the single-model variable that counts
// when `models` yields no entry.
struct ModelsCase {
  std::optional<std::string> models;
  std::optional<std::string> model;
  Models expected;
};

TEST(MeetingSettings, TranscriptionModels) {
  // The first row splits into "a", "b", "a" and two blanks; the repeat and the blanks are dropped,
  // leaving a and b in order. Duplicates are compared with case, so "A,a" keeps both.
  const ModelsCase cases[] = {
      {" a , b,a ,, ", std::nullopt, {"a", "b"}},
      {",,", std::nullopt, {"local/whisper-base.en-q5_1"}},
      {",,", " remote/x ", {"remote/x"}},
      {"openai/whisper-1", std::nullopt, {"openai/whisper-1"}},
      {"A,a", std::nullopt, {"A", "a"}},
      {"   ", "  ", {"local/whisper-base.en-q5_1"}},
      {std::nullopt, "m", {"m"}},
      {"\xff", std::nullopt, {"local/whisper-base.en-q5_1"}},  // not text: unset
  };
  for (const ModelsCase& c : cases) {
    ScopedEnv env;
    env.set("TARVIK_MEETING_TRANSCRIPTION_MODELS", c.models).set("TARVIK_MEETING_TRANSCRIPTION_MODEL", c.model);
    EXPECT_EQ(meeting_transcription_candidate_models(), c.expected) << c.models.value_or("<unset>");
  }
}

TEST(MeetingSettings, SilenceFloor) {
  // Infinities and NaN fall back to -60 like plain text does, and trailing text such as " dB"
  // rejects the whole value. A positive floor is accepted as it stands.
  const std::pair<std::optional<std::string>, double> cases[] = {
      {"-50", -50.0}, {" -50.5 ", -50.5}, {"+3", 3.0},        {"1e1", 10.0},     {"inf", -60.0},
      {"-inf", -60.0}, {"NaN", -60.0},    {"letters", -60.0}, {"-50 dB", -60.0}, {std::nullopt, -60.0},
      {"", -60.0},    {"  ", -60.0},
  };
  for (const auto& [value, expected] : cases) {
    const ScopedEnv env("TARVIK_MEETING_TRANSCRIPTION_MIN_RMS_DBFS", value);
    EXPECT_EQ(min_rms_dbfs_for_source("microphone"), expected) << value.value_or("<unset>");
    // The variable leaves system audio alone: its floor is -72 in every row.
    EXPECT_EQ(min_rms_dbfs_for_source("system_audio"), -72.0);
  }
}

TEST(MeetingSettings, NotesBudget) {
  // A budget below 2000 gives the default and is not raised to the minimum: 1999 becomes 24000.
  // The largest 64-bit value is accepted, while one more overflows and falls back.
  const std::pair<std::optional<std::string>, std::uint64_t> cases[] = {
      {"1999", 24000},  {"2000", 2000}, {"+3000", 3000},   {"-3000", 24000},
      {"3000 words", 24000}, {"++3000", 24000}, {"+", 24000}, {"18446744073709551616", 24000},
      {"18446744073709551615", 18446744073709551615ull}, {" 5000 ", 5000}, {std::nullopt, 24000},
  };
  for (const auto& [value, expected] : cases) {
    const ScopedEnv env("TARVIK_MEETING_NOTES_INPUT_BUDGET_TOKENS", value);
    EXPECT_EQ(meeting_notes_input_budget_tokens(), expected) << value.value_or("<unset>");
  }
}

TEST(MeetingSettings, NotesAndSummaryModels) {
  {
    ScopedEnv env;
    env.set("TARVIK_MEETING_NOTES_MODEL", std::nullopt).set("TARVIK_MEETING_ROLLING_SUMMARY_MODEL", std::nullopt);
    EXPECT_EQ(meeting_notes_model(), "z-ai/glm-5.3-flash");
    EXPECT_EQ(meeting_notes_candidate_models(), (Models{"z-ai/glm-5.3-flash", "deepseek/deepseek-v4-flash"}));
    EXPECT_EQ(meeting_rolling_summary_model(), "z-ai/glm-5.3-flash");
  }
  {
    ScopedEnv env;
    env.set("TARVIK_MEETING_NOTES_MODEL", " deepseek/deepseek-v4-flash ")
        .set("TARVIK_MEETING_ROLLING_SUMMARY_MODEL", " \t");
    // The configured model equals the usual second candidate, so the list holds it once.
    EXPECT_EQ(meeting_notes_candidate_models(), Models{"deepseek/deepseek-v4-flash"});
    // The rolling summary does not follow the notes model.
    EXPECT_EQ(meeting_rolling_summary_model(), "z-ai/glm-5.3-flash");
  }
  {
    const ScopedEnv env("TARVIK_MEETING_TRANSCRIPTION_LANGUAGE", "  de ");
    EXPECT_EQ(meeting_transcription_language(), "de");
  }
  {
    const ScopedEnv env("TARVIK_MEETING_TRANSCRIPTION_LANGUAGE", "  ");
    EXPECT_EQ(meeting_transcription_language(), std::nullopt);
  }
}

TEST(MeetingSettings, PushUniqueModel) {
  Models models;
  push_unique_model(models, " a ");
  push_unique_model(models, "");
  push_unique_model(models, "a");
  // A no-break space is trimmed too, so trimming is not limited to ASCII blanks.
  push_unique_model(models, "\u00a0b");
  EXPECT_EQ(models, (Models{"a", "b"}));
}

}  // namespace
}  // namespace tarvik::desktop::meetings::capture
