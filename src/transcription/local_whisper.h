#pragma once
// Local speech-to-text: turns a 16-bit PCM WAV recording into plain text by
// running the speech-to-text program ("whisper-cli", or any program taking
// its arguments) as a child process.
//
// Every operation blocks its calling thread for the whole run (up to the
// time-out, twice when retried): call it from the blocking pool, never from
// a thread of the async runtime. Runs of the program are limited process-wide
// to TARVIK_WHISPER_MAX_CONCURRENCY (default 1, read once, at the first run).
// Failures are single texts; there are no error codes.
//
// Environment (read at each call unless said otherwise):
//   TARVIK_WHISPER_CLI_PATH      the program; else beside the executable, then PATH
//   TARVIK_WHISPER_MODEL_PATH    the model file, for every model id
//   TARVIK_WHISPER_RUNTIME_DIR   a directory holding "models/<model file>"
//   TARVIK_WHISPER_THREADS, WHISPER_THREADS   "-t" (default 4)
//   TARVIK_WHISPER_TIMEOUT_SECS  time-out of one run (default 120)

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "transcription/whisper_models.h"

namespace tarvik::transcription {

inline constexpr std::string_view whisper_cli_name = "whisper-cli";
inline constexpr std::string_view workspace_prefix = "tarvik-local-whisper-";
// The "-nth" value of the retry run after an empty first run.
inline constexpr std::string_view retry_no_speech_threshold = "0.95";

// One run of the program.
struct LocalWhisperTranscriptOutput {
  std::string transcript;    // the output text file, empty when there is no such regular file
  std::string stdout_bytes;  // everything the program wrote to its standard output
};

// Readiness of one model path (for dictation's status).
struct LocalWhisperModelStatus {
  std::string model_filename;  // always the default model's file name
  std::string model_path;      // the path as UTF-8, invalid sequences replaced
  bool model_present = false;  // a regular file (links followed) that opens for reading
  std::optional<std::uint64_t> model_bytes;  // exactly when a regular file

  bool operator==(const LocalWhisperModelStatus&) const = default;
};

// ---- Transcription ----

// transcribe_wav_path_with_model with default_local_whisper_model.
Result<std::string> transcribe_wav_path(const std::filesystem::path& audio, std::optional<std::string_view> language,
                                        bool retry_on_empty);

// Checks the audio, the model and the program, then transcribes the file in a
// private workspace removed on every way out. The file is never changed.
// The result is the cleaned text, possibly empty.
Result<std::string> transcribe_wav_path_with_model(const std::filesystem::path& audio, std::string_view model_id,
                                                   std::optional<std::string_view> language, bool retry_on_empty);

// The same for WAV bytes in memory, written to "{uuid}-audio.wav" in the
// workspace first.
Result<std::string> transcribe_wav_bytes_with_model(std::string_view wav_bytes, std::string_view model_id,
                                                    std::optional<std::string_view> language, bool retry_on_empty);

// The common core: one run, and with `retry_on_empty` a second one with the
// stricter no-speech threshold when the first gave no text (its result,
// empty or not, replaces the first's).
Result<std::string> transcribe_wav_path_in_workspace(const std::filesystem::path& audio,
                                                     const std::filesystem::path& model,
                                                     std::optional<std::string_view> language, bool retry_on_empty,
                                                     const std::filesystem::path& workspace);

// One run under a permit of the process-wide limiter: the program is started
// with "-m MODEL -f AUDIO -t N -l LANG -nt -otxt -of BASE [-nth THRESHOLD]",
// both pipes drained by their own threads, the exit polled every 50 ms and
// the program killed at the time-out.
Result<LocalWhisperTranscriptOutput> run_whisper_transcription(const std::filesystem::path& audio,
                                                               const std::filesystem::path& output_base,
                                                               const std::filesystem::path& model,
                                                               std::optional<std::string_view> language,
                                                               std::optional<std::string_view> no_speech_threshold);

// The cleaned transcript file text, or when that is empty the cleaned
// standard output (invalid UTF-8 replaced).
std::string transcript_text_from_outputs(std::string_view transcript, std::string_view stdout_bytes);

// Drops the program's silence markers ("[BLANK_AUDIO]", "(pause)", ...; exact
// case), blank lines and runs of white space: the words joined by single spaces.
std::string clean_transcript(std::string_view text);

// ---- Lookup and checks ----

// The program: TARVIK_WHISPER_CLI_PATH when set and not empty (and then
// nothing else), else "whisper-cli-<target triple>" or "whisper-cli" in the
// executable's directory and its "binaries" subdirectory, else "whisper-cli"
// on PATH. Never the source tree, never the working directory.
Result<std::filesystem::path> required_cli_path();
Status ensure_cli_available();
// The same with the executable's directory given (nullopt: unknown).
Result<std::filesystem::path> required_cli_path_from(const std::optional<std::filesystem::path>& executable_dir);
// The directories searched before PATH, in order.
std::vector<std::filesystem::path> cli_search_directories(const std::optional<std::filesystem::path>& executable_dir);

// Nothing when an executable `name` is on PATH, else
// "Required local binary `{name}` was not found in PATH."
Status ensure_binary(std::string_view name);

// required_model_path_for_model(default_local_whisper_model).
Result<std::filesystem::path> required_model_path();
// TARVIK_WHISPER_MODEL_PATH when set and not empty, whatever the id; else the
// first readable "<runtime dir>/models/<model file>"; else the path under
// HOME's ".local/share/whisper-models", unchecked. Readability is not checked.
Result<std::filesystem::path> required_model_path_for_model(std::string_view model_id);
Result<std::filesystem::path> required_model_path_for_model_from(
    std::string_view model_id, const std::optional<std::filesystem::path>& executable_dir);
// The runtime directories, in order: TARVIK_WHISPER_RUNTIME_DIR itself, the
// installed places beside the executable, then under APPDIR.
std::vector<std::filesystem::path> model_runtime_directories(
    const std::optional<std::filesystem::path>& executable_dir);
std::filesystem::path required_model_path_for_home_and_model(const std::filesystem::path& home,
                                                             std::string_view model_id);

// "Required local Whisper model is missing or unreadable at {path}: {reason}"
Status ensure_readable_model(const std::filesystem::path& model);
LocalWhisperModelStatus model_status_for_path(const std::filesystem::path& model);
// Only the size counts: missing, 0 bytes and at most a WAV header (44 bytes) fail.
Status ensure_non_empty_audio(const std::filesystem::path& audio);
// A regular file (links followed) that opens for reading.
bool is_readable_file(const std::filesystem::path& path);

// Trimmed, optional "+", decimal digits, no overflow, not 0; else `fallback`.
std::size_t parse_positive_usize(std::optional<std::string_view> text, std::size_t fallback);
// The same rule for seconds, default 120.
std::uint64_t parse_whisper_timeout_secs(std::optional<std::string_view> text);

}  // namespace tarvik::transcription
