// tarvik-stt: the project's own local speech-to-text program, taking the
// arguments the local runner passes to a speech-to-text program:
//
//   tarvik-stt -m MODEL -f WAV [-t N] [-l LANG] [-nt] [-otxt] [-of BASE] [-nth P]
//   tarvik-stt --download-model NAME
//
// Two engines, chosen by the model file: a file in whisper.cpp's format (its
// magic number) is transcribed with whisper.cpp in this process (-t threads,
// -l language, -nth no-speech threshold). A pointer file to pocketsphinx's
// models (lines "hmm=DIR", "lm=FILE", "dict=FILE", relative to the pointer's
// directory; blank lines and "#" comments allowed; none at all: the stock
// US-English model), or an empty (or blank) MODEL, runs pocketsphinx_continuous as a
// child with the samples on its standard input (one thread; -nth makes its
// voice detection stricter). Any other file is refused as no model.
// WAV must be 16-bit mono 16 kHz PCM. The text, or "[BLANK_AUDIO]" when
// nothing was heard, goes to standard output and, with -otxt, to BASE.txt
// (BASE defaults to WAV); exit 0. -nt is accepted: the text never carries
// timestamps. Failures: one line on standard error, exit 1; bad arguments:
// exit 2. -h or --help prints the help, --version the version, on standard
// output (exit 0) before anything else is looked at.
//
// --download-model NAME fetches a Whisper model into the user's model folder
// (model_download.h), with a progress bar when standard error is a terminal.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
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
#include "transcription/model_download.h"
#include "transcription/whisper_engine.h"
#include "transcription/whisper_models.h"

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

constexpr std::string_view usage_line =
    "usage: tarvik-stt -m MODEL -f WAV [-t N] [-l LANG] [-nt] [-otxt] [-of BASE] [-nth P]\n"
    "       tarvik-stt --download-model NAME";

// The raw string opens with a newline, so main can print it straight after usage_line, which ends
// without one.
constexpr std::string_view help_text = R"(

Transcribes a 16-bit mono 16 kHz PCM WAV file and prints the text, or
[BLANK_AUDIO] when nothing was heard.

Options:
  -m MODEL   the model file: a whisper.cpp model (ggml-*.bin), transcribed
             with whisper.cpp; or a pocketsphinx pointer file, lines hmm=DIR,
             lm=FILE, dict=FILE (relative to the file's directory; blank lines
             and # comments allowed; none: the stock US-English model); an
             empty MODEL ("") selects the stock US-English model
  -f WAV     the audio to transcribe
  -t N       threads (a whole number above 0; default 4; pocketsphinx uses one)
  -l LANG    the spoken language (default en; whisper.cpp takes its language
             codes and auto, the stock model en, en-us, auto)
  -nt        no timestamps (the text never carries any)
  -otxt      also write the text to BASE.txt
  -of BASE   the base name of -otxt's file (default: WAV)
  -nth P     the no-speech threshold, 0 to 1: whisper.cpp's own; pocketsphinx's
             voice detection grows stricter as P grows
  --download-model NAME
             download the Whisper model NAME (tiny.en-q5_1, base.en-q5_1 or
             small.en-q5_1) into ~/.local/share/whisper-models/, resuming a
             cut download and checking its SHA-256; the base URL can be set
             with TARVIK_WHISPER_MODEL_BASE_URL
  -h, --help print this help and exit
  --version  print the version and exit

Exit status: 0 done, 1 the transcription or download failed, 2 a usage error.
)";

// request_of picks one of these before parse_arguments runs. A transcribe request goes on to the
// full option parser; the other three are answered inside main's switch.
enum class Request { transcribe, download, help, version };

// Filled by parse_arguments and read by transcribe. A blank model is a real value, the stock
// pocketsphinx model, so whether -m was given at all is tracked in parse_arguments and cannot be
// read from here.
struct Options {
  fs::path model;
  fs::path audio;
  std::string language = "en";
  int threads = 4;
  bool write_text_file = false;
  std::optional<fs::path> output_base;
  // Unset leaves the engine on its own default; a given 0 is passed on as a real setting.
  std::optional<double> no_speech_threshold;
};

// Kept apart from Error so that main can answer with the usage line and exit 2, where a failed
// transcription exits 1.
struct UsageError {
  std::string message;
};

// from_chars neither skips leading spaces nor insists on using the whole text, so the end pointer
// is compared too: "0.6" gives 0.6, while "0.6x", " 0.6" and "" give nothing. The range is written
// as a negated "inside" test because from_chars accepts "nan", for which both comparisons are
// false.
std::optional<double> parse_probability(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !(value >= 0.0 && value <= 1.0)) return std::nullopt;
  return value;
}

// "8" gives 8; "0", "-2", "+4", "4.5" and a number too large for int give nothing.
std::optional<int> parse_positive_integer(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

// Both request_of and parse_arguments use this list to know which flags take the next argument. A
// new option with a value must be added here, or request_of would read its value as a flag and
// parse_arguments would call the option unknown.
bool takes_value(std::string_view flag) {
  return flag == "-m" || flag == "-f" || flag == "-t" || flag == "-l" || flag == "-of" || flag == "-nth";
}

// Returns nothing on success and the first mistake otherwise, in which case options may be partly
// filled. Arguments are read left to right, so a repeated option overrides its earlier value.
std::optional<UsageError> parse_arguments(int argc, char** argv, Options& options) {
  bool have_model = false, have_audio = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    // Moves the loop's own index, so the value is not looked at again as a flag. Whatever follows
    // is taken, even with a leading dash: "-of -nt" makes "-nt" the base name.
    const auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string_view(argv[++i]);
    };
    if (flag == "-nt") continue;
    if (flag == "-otxt") {
      options.write_text_file = true;
      continue;
    }
    // Turning other flags away here is what lets the last else below stand for -nth without
    // testing for it.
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
      const std::optional<int> threads = parse_positive_integer(*given);
      if (!threads) return UsageError{fmt::format("-t needs a positive thread count, not {}", *given)};
      options.threads = *threads;
    } else if (flag == "-l") {
      options.language = *given;
    } else if (flag == "-of") {
      options.output_base = fs::path(*given);
    } else {
      options.no_speech_threshold = parse_probability(*given);
      if (!options.no_speech_threshold) return UsageError{fmt::format("-nth needs a number from 0 to 1, not {}", *given)};
    }
  }
  // Presence counts, not content: -m "" passes and selects the stock model.
  if (!have_model || !have_audio) return UsageError{"-m MODEL and -f WAV are required"};
  return std::nullopt;
}

// The decoder's arguments that a pointer file asks for (none: the stock model).
Result<std::vector<std::string>> pointer_arguments(const fs::path& model) {
  Result<std::string> text = tarvik::platform::read_file(model);
  if (!text) return make_error(fmt::format("cannot read the model file: {}", text.error().message));
  std::vector<std::string> arguments;
  std::string_view rest = *text;
  // Each turn cuts one line off the front of rest. Blank and comment lines are counted as well, so
  // the line numbers in the errors match the file.
  for (int line_number = 1; !rest.empty(); ++line_number) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = tarvik::trim_whitespace(rest.substr(0, end));
    // Without the npos test, end + 1 would wrap to 0 on a last line that has no newline, and that
    // line would be read again without end.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.empty() || line.starts_with('#')) continue;
    const std::size_t equals = line.find('=');
    const std::string_view key = tarvik::trim_whitespace(line.substr(0, equals));
    // With no "=" the key is the whole line, so a line of just "hmm" would pass the key test; the
    // npos check catches it. A file that is neither kind of model is refused here, at its first
    // line that is not blank, a comment or a known key.
    if (equals == std::string_view::npos || (key != "hmm" && key != "lm" && key != "dict"))
      return make_error(fmt::format("{} is not a model: neither in whisper.cpp's format nor a pointer file (line {} is "
                                    "no hmm=, lm= or dict= line)",
                                    model.string(), line_number));
    // Only the first "=" splits the line, so a path may contain others.
    const fs::path value(tarvik::trim_whitespace(line.substr(equals + 1)));
    if (value.empty()) return make_error(fmt::format("model file {} line {}: {} has no path", model.string(), line_number, key));
    // A pointer file in /opt/m with the line "hmm = en-us" adds "-hmm" and "/opt/m/en-us"; an
    // absolute path is passed on as written.
    arguments.push_back(fmt::format("-{}", key));
    arguments.push_back((value.is_absolute() ? value : model.parent_path() / value).string());
  }
  // An empty list is a valid result: transcribe reads it as the stock model.
  return arguments;
}

// Little-endian. The bytes go through unsigned char so that values from 0x80 up are not
// sign-extended: 0x80 0x3E gives 0x3E80, which is 16000. There is no bounds check, so the caller
// must know that at + 1 is inside bytes.
std::uint16_t u16_at(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// The low half comes first, and the caller must know that at + 3 is inside bytes. The high half is
// widened before the shift, since a 16-bit value would be promoted to signed int and could
// overflow it.
std::uint32_t u32_at(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(u16_at(bytes, at)) | static_cast<std::uint32_t>(u16_at(bytes, at + 2)) << 16;
}

// The samples of a 16-bit mono 16 kHz PCM WAV file. A data section cut short
// (a recording that ended abruptly) is taken as far as it goes.
Result<std::string> pcm_samples(std::string_view wav) {
  const Error not_pcm = make_error("audio must be a 16-bit mono 16 kHz PCM WAV file");
  // The total size stored at offset 4 is not looked at, so a wrong one does not stop the file from
  // being read.
  if (wav.size() < 12 || wav.substr(0, 4) != "RIFF" || wav.substr(8, 4) != "WAVE") return not_pcm;
  bool format_ok = false;
  std::size_t at = 12;
  // at stays within wav.size(), which the check on next below ensures, so this unsigned
  // subtraction cannot wrap. Eight bytes are one chunk header: a four-letter id and a 32-bit size.
  while (wav.size() - at >= 8) {
    const std::string_view id = wav.substr(at, 4);
    // Held in 64 bits so that adding body and the padding byte to a size near 4 GiB cannot wrap.
    const std::uint64_t size = u32_at(wav, at + 4);
    const std::size_t body = at + 8;
    if (id == "fmt ") {
      if (size < 16 || wav.size() - body < 16) return not_pcm;
      // Offsets in the format chunk: 0 is the format tag (1 for PCM), 2 the channel count, 4 the
      // sample rate and 14 the bits per sample. The last field ends at byte 16, hence the length
      // check above.
      format_ok = u16_at(wav, body) == 1 && u16_at(wav, body + 2) == 1 && u32_at(wav, body + 4) == 16000 &&
                  u16_at(wav, body + 14) == 16;
      if (!format_ok) return not_pcm;
    } else if (id == "data") {
      // Samples cannot be interpreted before their format is known, so a data chunk that comes
      // first is refused.
      if (!format_ok) return not_pcm;
      // The claimed size is capped by what is there: 32000 claimed with 9001 bytes left gives
      // 9001, and the next line drops the odd last byte, leaving 4500 whole samples.
      std::string_view samples = wav.substr(body, static_cast<std::size_t>(std::min<std::uint64_t>(size, wav.size() - body)));
      return std::string(samples.substr(0, samples.size() & ~std::size_t{1}));
    }
    // RIFF pads a chunk of odd size with one byte: a body at 44 with size 5 puts the next chunk at
    // 50.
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

// Feeds the bare samples to the child and gathers the words it prints. An empty text is a success
// here; transcribe turns it into the blank marker.
Result<std::string> recognise(const std::string& samples, const std::vector<std::string>& model_args,
                              std::optional<double> no_speech_threshold) {
  Result<fs::path> program = tarvik::platform::find_program(recogniser);
  if (!program) return make_error(fmt::format("{} is not installed", recogniser));
  // The decoder's log is discarded, so the errors below carry the exit status and not the
  // decoder's own words.
  std::vector<std::string> arguments = {"-infile", "/dev/stdin", "-logfn", "/dev/null"};
  arguments.insert(arguments.end(), model_args.begin(), model_args.end());
  if (no_speech_threshold) {
    arguments.push_back("-vad_threshold");
    // P of 0.6 gives 2.0 + 2.0 * 0.6, passed as "3.200"; the whole range of P maps to 2.000 up to
    // 4.000. Without -nth the option is left out altogether.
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
  // release() gives up ownership first, so the UniqueFd does not close the same number again. A
  // write error is kept in preference to one from close. close is checked because some file
  // systems report a failed write only there; EINTR is not counted, as Linux has released the
  // descriptor by then.
  if (::close(fd.release()) != 0 && error == 0 && errno != EINTR) error = errno;
  if (error != 0) return make_error(fmt::format("cannot write {}: {}", file.string(), tarvik::platform::errno_text(error)));
  return tarvik::ok();
}

// The samples as whisper.cpp takes them: -1 to 1.
std::vector<float> float_samples(std::string_view pcm) {
  // Two bytes make one sample, and pcm_samples has already dropped an odd last byte. The cast to
  // int16_t below restores the sign: 0x8000 is -32768 and becomes -1, 0x4000 becomes 0.5, and
  // 32767 stays just under 1.
  std::vector<float> samples(pcm.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<float>(static_cast<std::int16_t>(u16_at(pcm, 2 * i))) / 32768.0f;
  return samples;
}

// whisper.cpp's code for a language tag: "en-US" and "EN" are "en".
std::string whisper_language(std::string_view language) {
  // Text without "-" or "_" is kept whole, so "auto" comes through unchanged.
  const std::string lower = tarvik::ascii_lowercase(language);
  return lower.substr(0, lower.find_first_of("-_"));
}

// Settles the engine before touching the audio, so a broken pointer file, or a language the stock
// model lacks, is reported without reading the recording. TRY leaves the function with the error
// of the step that failed.
Result<std::string> transcribe(const Options& options) {
  const bool stock = tarvik::trim_whitespace(options.model.native()).empty();
  const bool whisper = !stock && tarvik::transcription::is_whisper_model_file(options.model);
  std::vector<std::string> pointer_args;
  if (!whisper && !stock) pointer_args = TRY(pointer_arguments(options.model));
  // Empty pointer_args means the stock model, whether MODEL was blank or the pointer file named
  // nothing. A pointer file with its own paths skips the check, since nothing here tells which
  // language those files are for.
  if (!whisper && pointer_args.empty() && !stock_model_speaks(options.language))
    return make_error(fmt::format("the stock en-US model cannot transcribe language {}", options.language));
  Result<std::string> wav = tarvik::platform::read_file(options.audio);
  if (!wav) return make_error(fmt::format("cannot read the audio file: {}", wav.error().message));
  const std::string samples = TRY(pcm_samples(*wav));
  std::string text;
  if (whisper) {
    // Must outlive the call below: WhisperRun holds a span over these samples, not a copy.
    const std::vector<float> heard = float_samples(samples);
    text = TRY(tarvik::transcription::transcribe_with_whisper({.model = options.model,
                                                               .samples = heard,
                                                               .threads = options.threads,
                                                               .language = whisper_language(options.language),
                                                               .no_speech_threshold = options.no_speech_threshold}));
  } else {
    text = TRY(recognise(samples, pointer_args, options.no_speech_threshold));
  }
  // Done before the file is written, so BASE.txt and standard output carry the same text.
  if (text.empty()) text = blank_audio;
  text += '\n';
  if (options.write_text_file) {
    // The suffix is added, not swapped: without -of, talk.wav gives talk.wav.txt. As the write
    // comes before main prints, a failure here means that no text reaches standard output.
    const fs::path base = options.output_base.value_or(options.audio);
    TRY(write_text_file(fs::path(base) += ".txt", text));
  }
  return text;
}

// "[#####.....]  45%  27.1 of 59.7 MB  5.2 MB/s" on one line of the terminal,
// redrawn at most ten times a second and at the end.
class ProgressBar {
 public:
  // The first call draws whatever the count is. Later ones are dropped within 100 ms of the last
  // drawing unless the download is complete, so the final state is shown.
  void operator()(std::uint64_t have, std::uint64_t total) {
    const auto now = std::chrono::steady_clock::now();
    if (!started_) {
      started_ = now;
      // A resumed download starts above zero, and those bytes must not count towards the speed:
      // from 20 MB to 30 MB in 2 seconds is 5.0 MB/s, not 15.
      first_ = have;
    } else if (have < total && now - drawn_ < std::chrono::milliseconds(100)) {
      return;
    }
    drawn_ = now;
    constexpr int width = 30;
    // A total of zero counts as complete, which avoids dividing by it.
    const double fraction = total == 0 ? 1.0 : static_cast<double>(have) / static_cast<double>(total);
    // Rounds down, as the percentage does: 27.1 of 59.7 MB is about 0.454, which gives 13 marks,
    // 17 dots and 45%.
    const int filled = static_cast<int>(fraction * width);
    const double seconds = std::chrono::duration<double>(now - *started_).count();
    const double rate = seconds > 0 ? static_cast<double>(have - first_) / seconds : 0.0;
    std::fprintf(stderr, "\r[%s%s] %3d%%  %.1f of %.1f MB  %.1f MB/s%s", std::string(filled, '#').c_str(),
                 std::string(width - filled, '.').c_str(), static_cast<int>(fraction * 100), megabytes(have),
                 megabytes(total), megabytes(static_cast<std::uint64_t>(rate)), have >= total ? "\n" : "");
  }

 private:
  static double megabytes(std::uint64_t bytes) { return static_cast<double>(bytes) / 1e6; }

  std::optional<std::chrono::steady_clock::time_point> started_;
  // Has no meaning until the first drawing; the throttle reads it only once started_ is set.
  std::chrono::steady_clock::time_point drawn_;
  std::uint64_t first_ = 0;
};

// Returns the exit status. Standard output gets nothing but the path of the finished model, so a
// caller can capture it; progress and errors go to standard error.
int download_model(std::string_view name) {
  namespace stt = tarvik::transcription;
  const std::optional<stt::PublishedModel> model = stt::published_whisper_model(name);
  if (!model) {
    std::string names;
    for (const stt::PublishedModel& known : stt::published_whisper_models())
      names += fmt::format("{}{}", names.empty() ? "" : ", ", known.name);
    std::fprintf(stderr, "tarvik-stt: unknown model %s: one of %s\n", std::string(name).c_str(), names.c_str());
    return exit_usage;
  }
  Result<fs::path> directory = stt::user_model_directory();
  if (!directory) {
    std::fprintf(stderr, "tarvik-stt: %s\n", directory.error().message.c_str());
    return exit_failure;
  }
  stt::ModelDownload download{
      .model = *model, .base_url = stt::whisper_model_base_url(), .directory = *directory, .progress = {}};
  // Otherwise progress stays empty, which the failure message below also tests.
  if (::isatty(STDERR_FILENO)) download.progress = ProgressBar();
  std::fprintf(stderr, "tarvik-stt: downloading ggml-%s.bin (%.1f MB) from %s into %s\n",
               std::string(model->name).c_str(), static_cast<double>(model->bytes) / 1e6, download.base_url.c_str(),
               directory->string().c_str());
  Result<fs::path> placed = stt::download_whisper_model(download);
  if (!placed) {
    // An unfinished bar leaves the cursor in the middle of its line, so the message first moves to
    // a new one.
    std::fprintf(stderr, "%starvik-stt: %s\n", download.progress ? "\n" : "", placed.error().message.c_str());
    return exit_failure;
  }
  std::printf("%s\n", placed->string().c_str());
  return 0;
}

// The name the user typed, for the --help hint: "/usr/bin/tarvik-stt" gives "tarvik-stt". A null
// or empty argv0, or one ending in a slash, has no file name and gets the fixed one.
std::string program_name(const char* argv0) {
  const std::string name = fs::path(argv0 == nullptr ? "" : argv0).filename().string();
  return name.empty() ? "tarvik-stt" : name;
}

void print_usage_error(std::string_view message, const char* argv0) {
  std::fprintf(stderr, "tarvik-stt: %s\n%s\nTry '%s --help' for more.\n", std::string(message).c_str(),
               std::string(usage_line).c_str(), program_name(argv0).c_str());
}

// Help and version come before every other argument's check; an option's
// value ("-of -h") is no request.
Request request_of(int argc, char** argv) {
  Request request = Request::transcribe;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    // The first help or version flag ends the scan, while a download is merely noted, so a --help
    // after the model name still wins.
    if (flag == "-h" || flag == "--help") return Request::help;
    if (flag == "--version") return Request::version;
    if (flag == "--download-model") request = Request::download;
    // Steps over the value, so "--download-model --help" asks for a model called "--help".
    if (takes_value(flag) || flag == "--download-model") ++i;
  }
  return request;
}

}  // namespace

int main(int argc, char** argv) {
  switch (request_of(argc, argv)) {
    case Request::help:
      std::printf("%s%s", std::string(usage_line).c_str(), std::string(help_text).c_str());
      return 0;
    case Request::version:
      std::printf("tarvik-stt %s (whisper.cpp %s, pocketsphinx %s)\n", std::string(tarvik::project_version).c_str(),
                  std::string(tarvik::transcription::whisper_engine_version()).c_str(), TARVIK_POCKETSPHINX_VERSION);
      return 0;
    case Request::download:
      // The flag must come first and be followed by the name alone: "-t 2 --download-model NAME"
      // has five arguments and is refused.
      if (argc != 3 || std::string_view(argv[1]) != "--download-model") {
        print_usage_error("--download-model NAME takes no other argument", argv[0]);
        return exit_usage;
      }
      return download_model(argv[2]);
    case Request::transcribe:
      break;
  }
  Options options;
  if (std::optional<UsageError> usage = parse_arguments(argc, argv, options)) {
    print_usage_error(usage->message, argv[0]);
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
