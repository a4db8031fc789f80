// tarvik-stt: the project's own local speech-to-text program, taking the
// arguments the local runner passes to a speech-to-text program:
//
//   tarvik-stt -m MODEL -f WAV [-t N] [-l LANG] [-nt] [-otxt] [-of BASE] [-nth P]
//
// MODEL must be a readable file: empty (or blank) selects the stock US-English
// pocketsphinx model; otherwise lines "hmm=DIR", "lm=FILE", "dict=FILE"
// (relative to the model file's directory; blank lines and "#" comments
// allowed) replace parts of it. WAV must be 16-bit mono 16 kHz PCM.
// The text, or "[BLANK_AUDIO]" when nothing was heard, goes to standard
// output and, with -otxt, to BASE.txt (BASE defaults to WAV); exit 0.
// -nth P (0 to 1) makes voice detection stricter as P grows. -nt is accepted:
// the text never carries timestamps. -t is accepted and checked; recognition
// runs on one thread.
// Failures: one line on standard error, exit 1; bad arguments: exit 2.
// -h or --help prints the help, --version the version, on standard output
// (exit 0) before anything else is looked at.
//
// Recognition runs pocketsphinx_continuous as a child in this process's group
// with the samples on its standard input.

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/result.h"
#include "base/text.h"
#include "base/version.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using tarvik::Error;
using tarvik::make_error;
using tarvik::Result;
using tarvik::Status;

constexpr int exit_failure = 1;
constexpr int exit_usage = 2;
constexpr std::string_view recogniser = "pocketsphinx_continuous";
constexpr std::string_view blank_audio = "[BLANK_AUDIO]";
// pocketsphinx's own voice-detection threshold, and how far -nth 1 raises it.
constexpr double base_vad_threshold = 2.0;
constexpr double vad_threshold_span = 2.0;

constexpr std::string_view help_text = R"(usage: tarvik-stt -m MODEL -f WAV [-t N] [-l LANG] [-nt] [-otxt] [-of BASE] [-nth P]

Transcribes a 16-bit mono 16 kHz PCM WAV file and prints the text, or
[BLANK_AUDIO] when nothing was heard.

Options:
  -m MODEL   the model file: empty selects the stock US-English model;
             otherwise lines hmm=DIR, lm=FILE, dict=FILE (relative to the
             file's directory; blank lines and # comments allowed)
  -f WAV     the audio to transcribe
  -t N       threads asked for (a whole number above 0; one is used)
  -l LANG    the spoken language (default en; the stock model takes en, en-us,
             auto)
  -nt        no timestamps (the text never carries any)
  -otxt      also write the text to BASE.txt
  -of BASE   the base name of -otxt's file (default: WAV)
  -nth P     voice detection stricter as P (0 to 1) grows
  -h, --help print this help and exit
  --version  print the version and exit

Exit status: 0 done, 1 the transcription failed, 2 a usage error.
)";

enum class Request { transcribe, help, version };

struct Options {
  fs::path model;
  fs::path audio;
  std::string language = "en";
  bool write_text_file = false;
  std::optional<fs::path> output_base;
  std::optional<double> no_speech_threshold;
};

struct UsageError {
  std::string message;
};

std::optional<double> parse_probability(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !(value >= 0.0 && value <= 1.0)) return std::nullopt;
  return value;
}

bool is_positive_integer(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value > 0;
}

bool takes_value(std::string_view flag) {
  return flag == "-m" || flag == "-f" || flag == "-t" || flag == "-l" || flag == "-of" || flag == "-nth";
}

std::optional<UsageError> parse_arguments(int argc, char** argv, Options& options) {
  bool have_model = false, have_audio = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    const auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string_view(argv[++i]);
    };
    if (flag == "-nt") continue;
    if (flag == "-otxt") {
      options.write_text_file = true;
      continue;
    }
    if (!takes_value(flag)) return UsageError{fmt::format("unknown option {}", flag)};
    const std::optional<std::string_view> given = value();
    if (!given) return UsageError{fmt::format("option {} needs a value", flag)};
    if (flag == "-m") {
      options.model = *given;
      have_model = true;
    } else if (flag == "-f") {
      options.audio = *given;
      have_audio = true;
    } else if (flag == "-t") {
      if (!is_positive_integer(*given)) return UsageError{fmt::format("-t needs a positive thread count, not {}", *given)};
    } else if (flag == "-l") {
      options.language = *given;
    } else if (flag == "-of") {
      options.output_base = fs::path(*given);
    } else {
      options.no_speech_threshold = parse_probability(*given);
      if (!options.no_speech_threshold) return UsageError{fmt::format("-nth needs a number from 0 to 1, not {}", *given)};
    }
  }
  if (!have_model || !have_audio) return UsageError{"-m MODEL and -f WAV are required"};
  return std::nullopt;
}

// The decoder's arguments that the model file asks for (none: the stock model).
Result<std::vector<std::string>> model_arguments(const fs::path& model) {
  Result<std::string> text = tarvik::platform::read_file(model);
  if (!text) return make_error(fmt::format("cannot read the model file: {}", text.error().message));
  std::vector<std::string> arguments;
  std::string_view rest = *text;
  for (int line_number = 1; !rest.empty(); ++line_number) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = tarvik::trim_whitespace(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.empty() || line.starts_with('#')) continue;
    const std::size_t equals = line.find('=');
    const std::string_view key = tarvik::trim_whitespace(line.substr(0, equals));
    if (equals == std::string_view::npos || (key != "hmm" && key != "lm" && key != "dict"))
      return make_error(fmt::format("model file {} line {}: expected hmm=, lm= or dict=", model.string(), line_number));
    const fs::path value(tarvik::trim_whitespace(line.substr(equals + 1)));
    if (value.empty()) return make_error(fmt::format("model file {} line {}: {} has no path", model.string(), line_number, key));
    arguments.push_back(fmt::format("-{}", key));
    arguments.push_back((value.is_absolute() ? value : model.parent_path() / value).string());
  }
  return arguments;
}

std::uint16_t u16_at(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

std::uint32_t u32_at(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(u16_at(bytes, at)) | static_cast<std::uint32_t>(u16_at(bytes, at + 2)) << 16;
}

// The samples of a 16-bit mono 16 kHz PCM WAV file. A data section cut short
// (a recording that ended abruptly) is taken as far as it goes.
Result<std::string> pcm_samples(std::string_view wav) {
  const Error not_pcm = make_error("audio must be a 16-bit mono 16 kHz PCM WAV file");
  if (wav.size() < 12 || wav.substr(0, 4) != "RIFF" || wav.substr(8, 4) != "WAVE") return not_pcm;
  bool format_ok = false;
  std::size_t at = 12;
  while (wav.size() - at >= 8) {
    const std::string_view id = wav.substr(at, 4);
    const std::uint64_t size = u32_at(wav, at + 4);
    const std::size_t body = at + 8;
    if (id == "fmt ") {
      if (size < 16 || wav.size() - body < 16) return not_pcm;
      format_ok = u16_at(wav, body) == 1 && u16_at(wav, body + 2) == 1 && u32_at(wav, body + 4) == 16000 &&
                  u16_at(wav, body + 14) == 16;
      if (!format_ok) return not_pcm;
    } else if (id == "data") {
      if (!format_ok) return not_pcm;
      std::string_view samples = wav.substr(body, static_cast<std::size_t>(std::min<std::uint64_t>(size, wav.size() - body)));
      return std::string(samples.substr(0, samples.size() & ~std::size_t{1}));
    }
    const std::uint64_t next = body + size + (size % 2);
    if (next > wav.size()) break;
    at = static_cast<std::size_t>(next);
  }
  return not_pcm;
}

// Whether the stock model can take the language ("auto" lets it try).
bool stock_model_speaks(std::string_view language) {
  const std::string lower = tarvik::ascii_lowercase(language);
  return lower == "en" || lower == "en-us" || lower == "en_us" || lower == "auto";
}

Result<std::string> recognise(const std::string& samples, const std::vector<std::string>& model_args,
                              std::optional<double> no_speech_threshold) {
  Result<fs::path> program = tarvik::platform::find_program(recogniser);
  if (!program) return make_error(fmt::format("{} is not installed", recogniser));
  std::vector<std::string> arguments = {"-infile", "/dev/stdin", "-logfn", "/dev/null"};
  arguments.insert(arguments.end(), model_args.begin(), model_args.end());
  if (no_speech_threshold) {
    arguments.push_back("-vad_threshold");
    arguments.push_back(fmt::format("{:.3f}", base_vad_threshold + vad_threshold_span * *no_speech_threshold));
  }
  Result<tarvik::platform::Output> output =
      tarvik::platform::Command(program->string()).args(arguments).run({.input = samples});
  if (!output) return make_error(fmt::format("speech recognition could not run: {}", output.error().message));
  if (!output->status.success())
    return make_error(fmt::format("speech recognition failed ({}); check the model", output->status.describe()));
  // One line per utterance.
  std::string text;
  for (std::string_view word : tarvik::split_whitespace(output->out.bytes)) {
    if (!text.empty()) text += ' ';
    text.append(word);
  }
  return text;
}

Status write_text_file(const fs::path& file, std::string_view text) {
  tarvik::platform::UniqueFd fd =
      tarvik::platform::open_no_follow(file, O_WRONLY | O_CREAT | O_TRUNC, tarvik::platform::private_file_mode);
  if (!fd) return make_error(fmt::format("cannot write {}: {}", file.string(), tarvik::platform::errno_text(errno)));
  int error = tarvik::platform::write_all(fd.get(), text);
  if (::close(fd.release()) != 0 && error == 0 && errno != EINTR) error = errno;
  if (error != 0) return make_error(fmt::format("cannot write {}: {}", file.string(), tarvik::platform::errno_text(error)));
  return tarvik::ok();
}

Result<std::string> transcribe(const Options& options) {
  const std::vector<std::string> model_args = TRY(model_arguments(options.model));
  if (model_args.empty() && !stock_model_speaks(options.language))
    return make_error(fmt::format("the stock en-US model cannot transcribe language {}", options.language));
  Result<std::string> wav = tarvik::platform::read_file(options.audio);
  if (!wav) return make_error(fmt::format("cannot read the audio file: {}", wav.error().message));
  const std::string samples = TRY(pcm_samples(*wav));
  std::string text = TRY(recognise(samples, model_args, options.no_speech_threshold));
  if (text.empty()) text = blank_audio;
  text += '\n';
  if (options.write_text_file) {
    const fs::path base = options.output_base.value_or(options.audio);
    TRY(write_text_file(fs::path(base) += ".txt", text));
  }
  return text;
}

}  // namespace

// Help and version come before every other argument's check; an option's
// value ("-of -h") is no request.
Request request_of(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "-h" || flag == "--help") return Request::help;
    if (flag == "--version") return Request::version;
    if (takes_value(flag)) ++i;
  }
  return Request::transcribe;
}

int main(int argc, char** argv) {
  switch (request_of(argc, argv)) {
    case Request::help:
      std::fwrite(help_text.data(), 1, help_text.size(), stdout);
      return 0;
    case Request::version:
      std::printf("tarvik-stt %s\n", std::string(tarvik::project_version).c_str());
      return 0;
    case Request::transcribe:
      break;
  }
  Options options;
  if (std::optional<UsageError> usage = parse_arguments(argc, argv, options)) {
    std::fprintf(stderr, "tarvik-stt: %s\n", usage->message.c_str());
    return exit_usage;
  }
  Result<std::string> text = transcribe(options);
  if (!text) {
    std::fprintf(stderr, "tarvik-stt: %s\n", text.error().message.c_str());
    return exit_failure;
  }
  if (tarvik::platform::write_all(STDOUT_FILENO, *text) != 0) return exit_failure;
  return 0;
}
