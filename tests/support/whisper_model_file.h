#pragma once
// Model files in whisper.cpp's format without weights, for tests and the
// benchmark: the magic, the hyper-parameters, the mel filters and a
// vocabulary, and no tensors. whisper.cpp runs such a file as an empty model
// (it hears nothing) at the cost of a real model of the same dimensions.

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/files.h"

namespace tarvik::test_support {

struct WhisperModelSize {
  std::int32_t state = 64;  // n_audio_state and n_text_state
  std::int32_t heads = 1;
  std::int32_t layers = 1;
};

// base.en's dimensions.
inline constexpr WhisperModelSize whisper_base_en_size{.state = 512, .heads = 8, .layers = 6};

inline std::string whisper_model_bytes(const WhisperModelSize& size) {
  std::string out;
  const auto put = [&out](std::int32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((static_cast<std::uint32_t>(value) >> (8 * i)) & 0xff);
  };
  constexpr std::int32_t mels = 80, filter_bins = 201, tokens = 50256, byte_tokens = 256;
  put(0x67676d6c);  // "ggml"
  for (std::int32_t value : {51864, 1500, size.state, size.heads, size.layers, 448, size.state, size.heads,
                             size.layers, mels, 1})
    put(value);
  put(mels);
  put(filter_bins);
  out.append(static_cast<std::size_t>(mels * filter_bins) * 4, '\0');
  put(tokens);
  for (std::int32_t token = 0; token < tokens; ++token) {
    const std::string text = token < byte_tokens ? std::string(1, static_cast<char>(token)) : "t" + std::to_string(token);
    put(static_cast<std::int32_t>(text.size()));
    out += text;
  }
  return out;
}

inline std::filesystem::path write_whisper_model(const std::filesystem::path& file, const WhisperModelSize& size = {}) {
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  const Status written = platform::write_file(file, whisper_model_bytes(size));
  if (!written) throw std::runtime_error(written.error().message);
  return file;
}

}  // namespace tarvik::test_support
