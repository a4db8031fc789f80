/*
 * Cleans the configured model ids into the list the fallback walks through, and picks the single
 * primary model, with the default local model standing in where nothing usable is given.
 */
#include "desktop/meetings/transcription/candidates.h"

#include <algorithm>
#include <string_view>

#include "base/text.h"
#include "transcription/whisper_models.h"

namespace tarvik::desktop::meetings::transcription {

std::vector<std::string> normalized_explicit_candidates(const std::vector<std::string>& models) {
  std::vector<std::string> kept;
  for (const std::string& model : models) {
    // A view into the caller's string, copied only when kept. For example " a ", "a", "" and "A"
    // give "a" and "A".
    const std::string_view id = trim_whitespace(model);
    if (id.empty() || std::find(kept.begin(), kept.end(), id) != kept.end()) continue;
    kept.emplace_back(id);
  }
  return kept;
}

std::vector<std::string> normalized_transcription_candidates(const std::vector<std::string>& models) {
  std::vector<std::string> kept = normalized_explicit_candidates(models);
  if (kept.empty()) kept.emplace_back(tarvik::transcription::default_local_whisper_model);
  return kept;
}

// Can differ from the head of the cleaned list: for "" and "b" this gives the default model, while
// the list starts with "b".
std::string primary_transcription_model(const std::vector<std::string>& models) {
  const std::string_view first = models.empty() ? std::string_view() : trim_whitespace(models.front());
  return std::string(first.empty() ? tarvik::transcription::default_local_whisper_model : first);
}

}  // namespace tarvik::desktop::meetings::transcription
