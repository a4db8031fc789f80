/*
 * Maps the ids of local speech models to model file names, and recognises whisper.cpp model files
 * by their first four bytes. The id functions share one lookup in a fixed table; the file check
 * opens the path itself and does not use the table.
 */
#include "transcription/whisper_models.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/text.h"
#include "platform/files.h"

namespace tarvik::transcription {

namespace {

// Several ids may share a file; the lookup returns the first match.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> local_models{{
    {"whisper-cli", "ggml-base.en-q5_1.bin"},
    {"local/whisper", "ggml-base.en-q5_1.bin"},
    {"local/whisper-cli", "ggml-base.en-q5_1.bin"},
    {"local/whisper-tiny.en-q5_1", "ggml-tiny.en-q5_1.bin"},
    {"local/whisper-base.en-q5_1", "ggml-base.en-q5_1.bin"},
    {"local/whisper-small.en-q5_1", "ggml-small.en-q5_1.bin"},
}};

// "ggml" as a little-endian 32-bit word: the file's first four bytes.
constexpr std::uint32_t whisper_model_magic = 0x67676d6c;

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

std::string_view stock_model_pointer_filename() { return TARVIK_STOCK_MODEL_NAME; }

bool is_whisper_model_file(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from hanging on a named pipe with no writer. The type is then tested
  // on the open descriptor, so it belongs to the same file that is read.
  const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  unsigned char bytes[4];
  if (::pread(fd.get(), bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return false;
  // The bytes 6c 6d 67 67 on disk give 0x67676d6c, on a host of either byte order.
  const std::uint32_t magic = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                              static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  return magic == whisper_model_magic;
}

}  // namespace tarvik::transcription
