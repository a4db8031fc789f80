#pragma once
// The meeting pipeline's tunable choices, read from the environment at every
// call (never cached), trimmed, checked and otherwise defaulted. A variable
// that is unset, blank or not valid UTF-8 counts as unset. None fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::desktop::meetings::capture {

inline constexpr std::string_view default_notes_model = "z-ai/glm-5.3-flash";
inline constexpr std::string_view fallback_notes_model = "deepseek/deepseek-v4-flash";
inline constexpr double default_min_rms_dbfs = -60.0;
inline constexpr double system_audio_min_rms_dbfs = -72.0;
inline constexpr std::uint64_t default_notes_input_budget_tokens = 24000;
inline constexpr std::uint64_t min_notes_input_budget_tokens = 2000;

// Trims `model` and appends it unless it is empty or already listed (exact
// comparison, letter case included).
void push_unique_model(std::vector<std::string>& models, std::string_view model);

// TARVIK_MEETING_TRANSCRIPTION_MODELS (comma-separated), else
// TARVIK_MEETING_TRANSCRIPTION_MODEL, else the local default; never empty.
std::vector<std::string> meeting_transcription_candidate_models();
// TARVIK_MEETING_TRANSCRIPTION_LANGUAGE, unchecked.
std::optional<std::string> meeting_transcription_language();
// -72 for "system_audio"; else TARVIK_MEETING_TRANSCRIPTION_MIN_RMS_DBFS when
// it is a finite decimal number, else -60.
double min_rms_dbfs_for_source(std::string_view source);
// TARVIK_MEETING_NOTES_MODEL, else "z-ai/glm-5.3-flash".
std::string meeting_notes_model();
// The notes model, then "deepseek/deepseek-v4-flash", each once.
std::vector<std::string> meeting_notes_candidate_models();
// TARVIK_MEETING_ROLLING_SUMMARY_MODEL, else "z-ai/glm-5.3-flash" (not the
// notes model).
std::string meeting_rolling_summary_model();
// TARVIK_MEETING_NOTES_INPUT_BUDGET_TOKENS as an unsigned decimal (one
// leading '+' allowed) of at least 2000, else 24000.
std::uint64_t meeting_notes_input_budget_tokens();

}  // namespace tarvik::desktop::meetings::capture
