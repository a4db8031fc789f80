#pragma once
// The model ids served by the local speech-to-text program and the model file
// each one reads. Ids are compared exactly (letter case included) after
// trimming white space; every other id names a remote model.

#include <filesystem>
#include <string_view>

namespace tarvik::transcription {

inline constexpr std::string_view default_local_whisper_model = "local/whisper-base.en-q5_1";
inline constexpr std::string_view default_whisper_model_filename = "ggml-base.en-q5_1.bin";

bool is_local_whisper_model(std::string_view model_id);

// The model file of a local id; the default model's file for any other id.
std::string_view model_filename_for_model(std::string_view model_id);

// The file name of the stock pocketsphinx model's pointer shipped beside the
// programs ("whisper-runtime/models/"): the speech program's fallback engine.
std::string_view stock_model_pointer_filename();

// Whether the path is a readable regular file that begins with whisper.cpp's
// model magic: what the speech program transcribes with whisper.cpp.
bool is_whisper_model_file(const std::filesystem::path& path);

}  // namespace tarvik::transcription
