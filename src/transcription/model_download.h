#pragma once
// Getting a Whisper model: downloads "ggml-NAME.bin" from whisper.cpp's
// published model location into a model folder, resuming a cut download and
// checking the file against its published size and SHA-256 before it is
// moved into place. Nothing is ever left under the model's name unless it
// matches; the partial download waits beside it as "ggml-NAME.bin.part".

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tarvik::transcription {

struct PublishedModel {
  std::string_view name;  // "base.en-q5_1": the file is "ggml-base.en-q5_1.bin"
  std::uint64_t bytes = 0;
  std::string_view sha256;  // lower-case hex
};

// The models the speech program offers, with their published sizes and sums.
std::span<const PublishedModel> published_whisper_models();
std::optional<PublishedModel> published_whisper_model(std::string_view name);

// whisper.cpp's model location, or TARVIK_WHISPER_MODEL_BASE_URL when set.
std::string whisper_model_base_url();

// The user's model folder: HOME's ".local/share/whisper-models".
Result<std::filesystem::path> user_model_directory();

struct ModelDownload {
  PublishedModel model;
  std::string base_url;  // the file is "{base_url}/resolve/main/ggml-{name}.bin"
  std::filesystem::path directory;
  // Told of the bytes there are so far (a resumed part's included) and the
  // total, as they arrive.
  std::function<void(std::uint64_t have, std::uint64_t total)> progress;
};

// The path of the placed model; an existing matching file is kept as it is.
Result<std::filesystem::path> download_whisper_model(const ModelDownload& download);

}  // namespace tarvik::transcription
