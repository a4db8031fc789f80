/*
 * Turns float samples into text with whisper.cpp inside the calling process. A run first redirects
 * the library's log, then loads a CPU backend, checks the language and walks the model's header,
 * and only then lets the library open the model and transcribe. The log and the loaded backend are
 * process-wide and set up once; the whisper context is made for one run and freed with it.
 */
#include "transcription/whisper_engine.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <ggml-backend.h>
#include <whisper.h>

#include "base/text.h"

namespace tarvik::transcription {

namespace {

// whisper.cpp and ggml log to standard error, which the runner reads as the
// failure text: keep only the last error line for the message of a failure.
struct QuietLog {
  // Guards last_error, which the log callback writes on whichever thread is logging.
  std::mutex mutex;
  std::string last_error;
};

// The first call installs the callback and later ones just return the same object. It is not
// deleted, because the library keeps the pointer and may still log while the process is ending.
QuietLog& quiet_log() {
  static QuietLog* log = [] {
    auto* made = new QuietLog;
    whisper_log_set(
        [](ggml_log_level level, const char* text, void* data) {
          if (level != GGML_LOG_LEVEL_ERROR || text == nullptr) return;
          auto* log = static_cast<QuietLog*>(data);
          const std::lock_guard lock(log->mutex);
          log->last_error = std::string(trim_whitespace(text));
        },
        made);
    return made;
  }();
  return *log;
}

// Copies the text under the lock, as the callback may replace it at any moment.
std::string last_error_or(std::string_view fallback) {
  QuietLog& log = quiet_log();
  const std::lock_guard lock(log.mutex);
  return log.last_error.empty() ? std::string(fallback) : log.last_error;
}

// The folders of ggml's CPU variants: beside the installed program, then
// the build's own copy.
std::vector<std::filesystem::path> backend_directories() {
  std::vector<std::filesystem::path> dirs;
  std::error_code error;
  // A program at /usr/bin/tarvik-stt gives /usr/bin/../lib/tarvik/ggml-backends. If the link
  // cannot be read, this folder is skipped; the build's folder is still added, so the list is
  // never empty and front() in transcribe_with_whisper is valid.
  if (const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error); !error)
    dirs.push_back(program.parent_path() / "../lib/tarvik/ggml-backends");
  dirs.emplace_back(TARVIK_GGML_BACKENDS_BUILD_DIR);
  return dirs;
}

// Loads the CPU variant best for this machine, once; false when none loads.
bool load_cpu_backend() {
  // The outcome is remembered either way: after a failure, later calls return false without
  // searching again.
  static const bool loaded = [] {
    for (const std::filesystem::path& dir : backend_directories()) {
      std::error_code error;
      if (!std::filesystem::is_directory(dir, error)) continue;
      ggml_backend_load_all_from_path(dir.c_str());
      // A registered device shows that something loaded, so the search stops before a second
      // folder is loaded on top.
      if (ggml_backend_dev_count() > 0) return true;
    }
    return false;
  }();
  return loaded;
}

// whisper.cpp's loader trusts the file's header and aborts the process on a
// cut or damaged one: the header is read here first, its sizes checked
// against the file's. The tensors after it are checked by the loader itself.
class HeaderReader {
 public:
  explicit HeaderReader(const std::filesystem::path& file) : in_(file, std::ios::binary) {
    std::error_code error;
    left_ = std::filesystem::file_size(file, error);
    // file_size returns the largest possible number on error; zero instead makes the first read
    // fail.
    if (error || !in_) left_ = 0;
  }
  // The next little-endian 32-bit number, when it is within 0 and `most`.
  std::optional<std::int32_t> number(std::int32_t most) {
    unsigned char bytes[4];
    if (!skip_or_read(sizeof bytes, bytes)) return std::nullopt;
    const auto value = static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes[0]) | bytes[1] << 8 |
                                                 bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24);
    // A number with its top bit set comes out negative and is refused, so callers can use the
    // result as a size.
    if (value < 0 || value > most) return std::nullopt;
    return value;
  }
  bool skip(std::uint64_t bytes) { return skip_or_read(bytes, nullptr); }

 private:
  bool skip_or_read(std::uint64_t bytes, unsigned char* into) {
    // Checked before moving, because seeking a file stream beyond the end of the file succeeds.
    if (bytes > left_) return false;
    left_ -= bytes;
    if (into != nullptr) return static_cast<bool>(in_.read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(bytes)));
    return static_cast<bool>(in_.seekg(static_cast<std::streamoff>(bytes), std::ios::cur));
  }

  std::ifstream in_;
  std::uint64_t left_ = 0;
};

// Follows the header in file order: the magic, eleven parameters, the filter table, then the
// vocabulary as a length and bytes per token. The limit keeps the products small: two factors of
// 2^20 times 4 make 2^42, far inside 64 bits.
bool header_is_whole(const std::filesystem::path& model) {
  constexpr std::int32_t most = 1 << 20;
  HeaderReader header(model);
  if (!header.number(std::numeric_limits<std::int32_t>::max())) return false;  // the magic
  for (int i = 0; i < 11; ++i)
    if (!header.number(most)) return false;
  const std::optional<std::int32_t> mels = header.number(most), bins = header.number(most);
  // 80 mels and 201 bins, for example, skip 4 * 80 * 201 = 64320 bytes of floats.
  if (!mels || !bins || !header.skip(std::uint64_t{4} * static_cast<std::uint64_t>(*mels) * static_cast<std::uint64_t>(*bins)))
    return false;
  const std::optional<std::int32_t> tokens = header.number(most);
  if (!tokens || *tokens == 0) return false;
  for (std::int32_t i = 0; i < *tokens; ++i) {
    const std::optional<std::int32_t> length = header.number(most);
    if (!length || !header.skip(static_cast<std::uint64_t>(*length))) return false;
  }
  return true;
}

struct ContextDeleter {
  void operator()(whisper_context* context) const { whisper_free(context); }
};

}  // namespace

Result<std::string> transcribe_with_whisper(const WhisperRun& run) {
  // Must come first, so that messages from loading the backend and the model already go to the
  // callback.
  quiet_log();
  if (!load_cpu_backend())
    return make_error(fmt::format("whisper.cpp's CPU code (libggml-cpu-*.so) was not found in {}",
                                  backend_directories().front().string()));
  // "auto" asks for language detection and is not in the library's language table, so it is let
  // through before the lookup.
  if (run.language != "auto" && whisper_lang_id(run.language.c_str()) < 0)
    return make_error(fmt::format("whisper.cpp does not know the language {}", run.language));
  if (!header_is_whole(run.model))
    return make_error(fmt::format("whisper.cpp cannot load the model {}: it is cut short or damaged", run.model.string()));
  whisper_context_params context_params = whisper_context_default_params();
  context_params.use_gpu = false;
  const std::unique_ptr<whisper_context, ContextDeleter> context(
      whisper_init_from_file_with_params(run.model.c_str(), context_params));
  if (!context)
    return make_error(fmt::format("whisper.cpp cannot load the model {}: {}", run.model.string(),
                                  last_error_or("not a model it can read")));

  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.n_threads = run.threads;
  // Borrowed, not copied: run.language has to stay alive until whisper_full returns.
  params.language = run.language.c_str();
  params.no_timestamps = true;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.print_special = false;
  if (run.no_speech_threshold) params.no_speech_thold = *run.no_speech_threshold;
  if (whisper_full(context.get(), params, run.samples.data(), static_cast<int>(run.samples.size())) != 0)
    return make_error(fmt::format("whisper.cpp failed to transcribe: {}", last_error_or("no reason given")));

  std::string text;
  for (int i = 0; i < whisper_full_n_segments(context.get()); ++i) {
    for (std::string_view word : split_whitespace(whisper_full_get_segment_text(context.get(), i))) {
      if (!text.empty()) text += ' ';
      text.append(word);
    }
  }
  return text;
}

std::string_view whisper_engine_version() { return whisper_version(); }

}  // namespace tarvik::transcription
