#pragma once
// The model ids served by the local speech-to-text program and the model file
// each one reads. Ids are compared exactly (letter case included) after
// trimming white space; every other id names a remote model.

#include <string_view>

namespace tarvik::transcription {

inline constexpr std::string_view default_local_whisper_model = "local/whisper-base.en-q5_1";
inline constexpr std::string_view default_whisper_model_filename = "ggml-base.en-q5_1.bin";

bool is_local_whisper_model(std::string_view model_id);

// The model file of a local id; the default model's file for any other id.
std::string_view model_filename_for_model(std::string_view model_id);

}  // namespace tarvik::transcription
