#pragma once
// The ordered speech-to-text model ids a meeting is transcribed with: ids are
// trimmed, blank ones and repeats (byte for byte, letter case kept) dropped.
// A local id (transcription/whisper_models.h) runs on this machine; every
// other id is sent to the language-model service.

#include <string>
#include <vector>

namespace tarvik::desktop::meetings::transcription {

// The cleaned list, in first-seen order; may be empty.
std::vector<std::string> normalized_explicit_candidates(const std::vector<std::string>& models);

// The cleaned list, or the default local model alone when it is empty.
std::vector<std::string> normalized_transcription_candidates(const std::vector<std::string>& models);

// The first id trimmed; the default local model when there is none or it is
// blank (only the first id counts).
std::string primary_transcription_model(const std::vector<std::string>& models);

}  // namespace tarvik::desktop::meetings::transcription
