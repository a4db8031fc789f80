#include "transcription/whisper_models.h"

#include <array>
#include <optional>
#include <utility>

#include "base/text.h"

namespace tarvik::transcription {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> local_models{{
    {"whisper-cli", "ggml-base.en-q5_1.bin"},
    {"local/whisper", "ggml-base.en-q5_1.bin"},
    {"local/whisper-cli", "ggml-base.en-q5_1.bin"},
    {"local/whisper-tiny.en-q5_1", "ggml-tiny.en-q5_1.bin"},
    {"local/whisper-base.en-q5_1", "ggml-base.en-q5_1.bin"},
    {"local/whisper-small.en-q5_1", "ggml-small.en-q5_1.bin"},
}};

std::optional<std::string_view> local_model_file(std::string_view model_id) {
  const std::string_view id = trim_whitespace(model_id);
  for (const auto& [local_id, file] : local_models)
    if (local_id == id) return file;
  return std::nullopt;
}

}  // namespace

bool is_local_whisper_model(std::string_view model_id) { return local_model_file(model_id).has_value(); }

std::string_view model_filename_for_model(std::string_view model_id) {
  return local_model_file(model_id).value_or(default_whisper_model_filename);
}

}  // namespace tarvik::transcription
