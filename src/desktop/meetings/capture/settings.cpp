/*
 * Turns environment variables into the model lists, language, loudness floors and token budget of
 * the meeting pipeline. Bad input never surfaces as an error: each numeric getter parses strictly
 * and falls back to its default, and the model lists go through push_unique_model, which keeps the
 * first of equal names and so the order of preference.
 */
#include "desktop/meetings/capture/settings.h"

#include <charconv>
#include <cmath>

#include "base/env.h"
#include "base/text.h"
#include "transcription/whisper_models.h"

namespace tarvik::desktop::meetings::capture {

namespace {

// The whole text as a number of T, or none.
template <class T>
std::optional<T> parse_whole(std::string_view text) {
  T value{};
  // from_chars stops at the first character that does not fit, so "12x" parses as 12 with `end`
  // short of the text's end and is refused below.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// from_chars takes no '+': one leading '+' is dropped, unless a sign follows.
std::string_view without_plus(std::string_view text) {
  // "+5" becomes "5", while "+-5" stays whole and then fails to parse.
  if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') return text.substr(1);
  return text;
}

}  // namespace

void push_unique_model(std::vector<std::string>& models, std::string_view model) {
  const std::string_view trimmed = trim_whitespace(model);
  if (trimmed.empty()) return;
  for (const std::string& listed : models)
    if (listed == trimmed) return;
  models.emplace_back(trimmed);
}

std::vector<std::string> meeting_transcription_candidate_models() {
  std::vector<std::string> models;
  if (const auto listed = env_setting("TARVIK_MEETING_TRANSCRIPTION_MODELS")) {
    std::string_view rest = *listed;
    for (;;) {
      const std::size_t comma = rest.find(',');
      // Without a comma the count is npos, which takes the rest; "a,,b" yields a and b.
      push_unique_model(models, rest.substr(0, comma));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    // A list of nothing but commas and blanks falls through to the single-model variable.
    if (!models.empty()) return models;
  }
  const auto single = env_setting("TARVIK_MEETING_TRANSCRIPTION_MODEL");
  models.push_back(single ? *single : std::string(tarvik::transcription::default_local_whisper_model));
  return models;
}

std::optional<std::string> meeting_transcription_language() {
  return env_setting("TARVIK_MEETING_TRANSCRIPTION_LANGUAGE");
}

double min_rms_dbfs_for_source(std::string_view source) {
  if (source == "system_audio") return system_audio_min_rms_dbfs;
  const auto value = env_setting("TARVIK_MEETING_TRANSCRIPTION_MIN_RMS_DBFS");
  if (!value) return default_min_rms_dbfs;
  const auto parsed = parse_whole<double>(without_plus(*value));
  // from_chars also accepts "inf" and "nan", which would make a useless threshold.
  return parsed && std::isfinite(*parsed) ? *parsed : default_min_rms_dbfs;
}

std::string meeting_notes_model() {
  return env_setting("TARVIK_MEETING_NOTES_MODEL").value_or(std::string(default_notes_model));
}

std::vector<std::string> meeting_notes_candidate_models() {
  std::vector<std::string> models;
  push_unique_model(models, meeting_notes_model());
  push_unique_model(models, fallback_notes_model);
  return models;
}

std::string meeting_rolling_summary_model() {
  return env_setting("TARVIK_MEETING_ROLLING_SUMMARY_MODEL").value_or(std::string(default_notes_model));
}

std::uint64_t meeting_notes_input_budget_tokens() {
  const auto value = env_setting("TARVIK_MEETING_NOTES_INPUT_BUDGET_TOKENS");
  if (!value) return default_notes_input_budget_tokens;
  const auto parsed = parse_whole<std::uint64_t>(without_plus(*value));
  // Small values are replaced, not raised to the minimum: 1999 gives 24000, 2000 stays 2000.
  if (!parsed || *parsed < min_notes_input_budget_tokens) return default_notes_input_budget_tokens;
  return *parsed;
}

}  // namespace tarvik::desktop::meetings::capture
