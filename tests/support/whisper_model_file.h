#pragma once
// Model files in whisper.cpp's format for tests and the benchmark: the magic,
// the hyper-parameters, the mel filters and a vocabulary, then either
//   - no tensors: whisper.cpp runs the file as an empty model, which hears
//     nothing, at the cost of a real model of the same dimensions; or
//   - tensors that are all zero but for a few: whatever the audio, the
//     decoder's first token is the word asked for and its second the end of
//     the text, so whisper.cpp transcribes every recording as that word.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/files.h"

namespace tarvik::test_support {

struct WhisperModelSize {
  std::int32_t state = 16;  // n_audio_state and n_text_state
  std::int32_t heads = 1;
  std::int32_t layers = 1;
};

// base.en's dimensions.
inline constexpr WhisperModelSize whisper_base_en_size{.state = 512, .heads = 8, .layers = 6};

namespace whisper_model_detail {

constexpr std::int32_t vocabulary = 51864, audio_context = 1500, text_context = 448, mels = 80, filter_bins = 201;
constexpr std::int32_t file_tokens = 50256, word_token = 300, end_of_text = 50256;

class Writer {
 public:
  void number(std::int32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((static_cast<std::uint32_t>(value) >> (8 * i)) & 0xff);
  }
  void numbers(std::initializer_list<std::int32_t> values) {
    for (std::int32_t value : values) number(value);
  }
  // A tensor of `dims` (ggml's order, fastest first), zero but for `set`;
  // half precision for whisper.cpp's matrices (the file's type 1).
  void tensor(const std::string& name, std::vector<std::int32_t> dims, bool half,
              const std::map<std::int64_t, float>& set = {}) {
    numbers({static_cast<std::int32_t>(dims.size()), static_cast<std::int32_t>(name.size()), half ? 1 : 0});
    std::int64_t elements = 1;
    for (std::int32_t dim : dims) {
      number(dim);
      elements *= dim;
    }
    out += name;
    const std::size_t width = half ? 2 : 4, start = out.size();
    out.append(static_cast<std::size_t>(elements) * width, '\0');
    for (const auto& [at, value] : set) {
      if (half) {
        const std::uint16_t bits = half_bits(value);
        std::memcpy(out.data() + start + static_cast<std::size_t>(at) * 2, &bits, 2);
      } else {
        std::memcpy(out.data() + start + static_cast<std::size_t>(at) * 4, &value, 4);
      }
    }
  }

  std::string out;

 private:
  // The few values used here: 0 and +-2^k * 1.25 and the like, exact in half.
  static std::uint16_t half_bits(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    const std::uint32_t sign = bits >> 31, exponent = (bits >> 23) & 0xff, mantissa = bits & 0x7fffff;
    if (exponent == 0) return static_cast<std::uint16_t>(sign << 15);
    return static_cast<std::uint16_t>(sign << 15 | (exponent - 127 + 15) << 10 | mantissa >> 13);
  }
};

inline void block_tensors(Writer& w, const std::string& prefix, std::int32_t s, bool cross) {
  const std::string attention = cross ? "cross_attn" : "attn";
  if (!cross) {
    w.tensor(prefix + "mlp_ln.weight", {s}, false);
    w.tensor(prefix + "mlp_ln.bias", {s}, false);
    w.tensor(prefix + "mlp.0.weight", {s, 4 * s}, true);
    w.tensor(prefix + "mlp.0.bias", {4 * s}, false);
    w.tensor(prefix + "mlp.2.weight", {4 * s, s}, true);
    w.tensor(prefix + "mlp.2.bias", {s}, false);
  }
  w.tensor(prefix + attention + "_ln.weight", {s}, false);
  w.tensor(prefix + attention + "_ln.bias", {s}, false);
  for (const char* part : {"query", "key", "value", "out"}) {
    w.tensor(prefix + attention + "." + part + ".weight", {s, s}, true);
    if (std::string(part) != "key") w.tensor(prefix + attention + "." + part + ".bias", {s}, false);
  }
}

}  // namespace whisper_model_detail

// The file's bytes; with `word`, the model that hears that word in anything.
inline std::string whisper_model_bytes(const WhisperModelSize& size, const std::optional<std::string>& word = {}) {
  using namespace whisper_model_detail;
  Writer w;
  const std::int32_t s = size.state;
  w.numbers({0x67676d6c, vocabulary, audio_context, s, size.heads, size.layers, text_context, s, size.heads,
             size.layers, mels, 1});
  w.numbers({mels, filter_bins});
  w.out.append(static_cast<std::size_t>(mels * filter_bins) * 4, '\0');
  w.number(file_tokens);
  for (std::int32_t token = 0; token < file_tokens; ++token) {
    std::string text = token < 256 ? std::string(1, static_cast<char>(token)) : "t" + std::to_string(token);
    if (word && token == word_token) text = " " + *word;
    w.number(static_cast<std::int32_t>(text.size()));
    w.out += text;
  }
  if (!word) return w.out;

  // Every layer is zero, so the decoder's state at position p after token t
  // is embedding(t) + position(p), normalised: position 1 (after the prompt
  // "start, no timestamps") points at the word's embedding, position 2
  // cancels the word and points at the end of the text.
  constexpr float weight = 10.0f;
  w.tensor("encoder.positional_embedding", {s, audio_context}, false);
  w.tensor("encoder.conv1.weight", {3, mels, s}, true);
  w.tensor("encoder.conv1.bias", {1, s}, false);
  w.tensor("encoder.conv2.weight", {3, s, s}, true);
  w.tensor("encoder.conv2.bias", {1, s}, false);
  w.tensor("encoder.ln_post.weight", {s}, false);
  w.tensor("encoder.ln_post.bias", {s}, false);
  for (std::int32_t i = 0; i < size.layers; ++i)
    block_tensors(w, "encoder.blocks." + std::to_string(i) + ".", s, false);
  w.tensor("decoder.positional_embedding", {s, text_context}, false,
           {{std::int64_t{1} * s, 1.0f}, {std::int64_t{2} * s, -weight}, {std::int64_t{2} * s + 1, weight}});
  w.tensor("decoder.token_embedding.weight", {s, vocabulary}, true,
           {{std::int64_t{word_token} * s, weight}, {std::int64_t{end_of_text} * s + 1, weight}});
  std::map<std::int64_t, float> ones;
  for (std::int32_t i = 0; i < s; ++i) ones[i] = 1.0f;
  w.tensor("decoder.ln.weight", {s}, false, ones);
  w.tensor("decoder.ln.bias", {s}, false);
  for (std::int32_t i = 0; i < size.layers; ++i) {
    const std::string prefix = "decoder.blocks." + std::to_string(i) + ".";
    block_tensors(w, prefix, s, false);
    block_tensors(w, prefix, s, true);
  }
  return w.out;
}

inline std::filesystem::path write_whisper_model(const std::filesystem::path& file, const WhisperModelSize& size = {},
                                                 const std::optional<std::string>& word = {}) {
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  const Status written = platform::write_file(file, whisper_model_bytes(size, word));
  if (!written) throw std::runtime_error(written.error().message);
  return file;
}

}  // namespace tarvik::test_support
