/*
 * Turns a WAV recording, given as a path or as bytes, into plain text by running the external
 * whisper-cli program. The public entry points check the audio, the model and the program, make a
 * private temporary workspace, and meet in transcribe_wav_path_in_workspace, which runs the
 * program once and, if asked, a second time when the text comes out empty. Each run waits for a
 * permit from a process-wide limiter, drains stdout and stderr on two threads, and polls the child
 * until it exits or its time is up. The text file the program wrote is preferred and its stdout is
 * the fallback. The lookup functions further down decide which program and model are used, with
 * environment variables ahead of bundled and per-user locations.
 */
#include "transcription/local_whisper.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/env.h"
#include "base/text.h"
#include "base/uuid.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/process.h"
#include "transcription/private_artifact.h"
#include "transcription/whisper_models.h"

namespace tarvik::transcription {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::UniqueFd;

namespace {

constexpr std::string_view log_target = "tarvik_transcription";
constexpr std::string_view cli_path_variable = "TARVIK_WHISPER_CLI_PATH";
constexpr std::string_view model_path_variable = "TARVIK_WHISPER_MODEL_PATH";
constexpr std::string_view runtime_dir_variable = "TARVIK_WHISPER_RUNTIME_DIR";
constexpr std::string_view max_concurrency_variable = "TARVIK_WHISPER_MAX_CONCURRENCY";
constexpr std::string_view threads_variable = "TARVIK_WHISPER_THREADS";
constexpr std::string_view generic_threads_variable = "WHISPER_THREADS";
constexpr std::string_view timeout_variable = "TARVIK_WHISPER_TIMEOUT_SECS";

constexpr std::size_t default_threads = 4;
constexpr std::uint64_t default_timeout_secs = 120;
// The wait for the child is a polling loop, so an exit or a passed time-out is noticed up to about
// this much late.
constexpr auto exit_poll_interval = 50ms;
// Size of a plain PCM WAV header. A file no longer than this can hold no samples, see
// ensure_non_empty_audio.
constexpr std::uintmax_t wav_header_bytes = 44;
constexpr std::string_view default_language = "en";

// The sidecar name of the program built for this target, tried first.
constexpr std::string_view target_triple = TARVIK_TARGET_TRIPLE;

// Texts that stand for silence rather than speech. They are matched exactly, case and inner spaces
// included, which is why near-identical spellings are listed separately; a new variant needs its
// own entry and the array size raised.
constexpr std::array<std::string_view, 17> silence_markers = {
    "[Start speaking]", "[BLANK_AUDIO]",        "[ Silence ]",          "[Silence]",        "[ Pause ]",
    "[Pause]",          "[no speech detected]", "[No speech detected]", "(silence)",        "(Silence)",
    "(SILENCE)",        "(pause)",              "(Pause)",              "(PAUSE)",          "(no speech detected)",
    "(No speech detected)", "(NO SPEECH DETECTED)",
};

// A variable set to the empty string counts as unset, so exporting an empty value falls through to
// the normal search instead of giving an empty path.
std::optional<std::string> non_empty_env(std::string_view name) {
  std::optional<std::string> value = env_raw(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// Reading the link yields the real location of the running program, so starting it through a
// symlink elsewhere still finds the files installed beside the real one. None when the link cannot
// be read; the searches then skip the bundled places.
std::optional<fs::path> running_executable_dir() {
  std::error_code ec;
  const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
  if (ec || executable.empty()) return std::nullopt;
  return executable.parent_path();
}

// Any one of the owner, group and other execute bits is enough. The regular-file and can-be-opened
// tests come from is_readable_file, so a directory, whose execute bits are usually set, does not
// pass.
bool is_executable_file(const fs::path& path) {
  struct stat st = {};
  return is_readable_file(path) && ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0111) != 0;
}

std::optional<fs::path> find_cli_in_dir(const fs::path& dir) {
  if (!target_triple.empty())
    if (fs::path sidecar = dir / fmt::format("{}-{}", whisper_cli_name, target_triple); is_executable_file(sidecar))
      return sidecar;
  if (fs::path plain = dir / whisper_cli_name; is_executable_file(plain)) return plain;
  return std::nullopt;
}

// Works from left to right and never rescans what it has inserted. `from` must not be empty: an
// empty pattern matches at position 0 without consuming text, and the loop would not end.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from)) {
    out.append(text.substr(0, at)).append(to);
    text.remove_prefix(at + from.size());
  }
  return out.append(text);
}

// ---- The process-wide run limiter ----

class PermitLimiter;

// One permit, given back when dropped.
class PermitGuard {
 public:
  // Takes over a permit the limiter has already subtracted; constructing a guard by any other
  // route would raise the count on destruction.
  explicit PermitGuard(PermitLimiter& limiter) : limiter_(&limiter) {}
  // The source is left with a null limiter, so a permit that travels through a Result is still
  // given back exactly once.
  PermitGuard(PermitGuard&& other) noexcept : limiter_(std::exchange(other.limiter_, nullptr)) {}
  PermitGuard& operator=(PermitGuard&&) = delete;
  ~PermitGuard();

 private:
  PermitLimiter* limiter_;
};

// A counting semaphore: available_ is the number of runs that may still start, and it is read and
// changed only under mutex_ once constructed.
class PermitLimiter {
 public:
  explicit PermitLimiter(std::size_t permits) : available_(permits) {}

  Result<PermitGuard> acquire() {
    try {
      std::unique_lock lock(mutex_);
      // The predicate is checked again after each wake-up, so a spurious one cannot take the count
      // below zero. There is no time limit here: a caller waits as long as the runs ahead of it
      // take.
      permit_returned_.wait(lock, [&] { return available_ > 0; });
      --available_;
    } catch (const std::system_error&) {
      // A lock the system could not take (it does not recover): no run can start.
      return make_error("Local whisper-cli executor state is unavailable.");
    }
    // The lock is already released here, but the permit was subtracted under it, so no other
    // caller can claim the same one.
    return PermitGuard(*this);
  }

  void release() noexcept {
    {
      const std::lock_guard lock(mutex_);
      ++available_;
    }
    // One returned permit can satisfy one waiter, so waking a single thread is enough. Notifying
    // after the lock is dropped spares that thread from waking only to block on the mutex.
    permit_returned_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable permit_returned_;
  std::size_t available_;
};

PermitGuard::~PermitGuard() {
  if (limiter_) limiter_->release();
}

PermitLimiter& local_whisper_limiter() {
  // Never destroyed: a run may still hold a permit while the process exits.
  static PermitLimiter& limiter =
      *new PermitLimiter(parse_positive_usize(env_raw(max_concurrency_variable), 1));
  // The variable is read on the first call only; changing it later in the same process has no
  // effect. When it is unset or not a positive number, one run at a time is allowed.
  return limiter;
}

// ---- Draining the program's output ----

// Reads one pipe to its end on a thread of its own.
class OutputReader {
 public:
  // Reading starts at once. Both pipes need a reader of their own while the child runs: a child
  // that fills one pipe nobody reads blocks in its write and would never exit.
  OutputReader(UniqueFd pipe, std::string_view label) : state_(std::make_shared<State>()), label_(label) {
    thread_ = std::thread([state = state_, fd = std::move(pipe)]() mutable { drain(*state, std::move(fd)); });
  }
  // Without copy or move, a reader has to be built in place, hence the optional and emplace in
  // run_whisper_transcription.
  OutputReader(const OutputReader&) = delete;
  OutputReader& operator=(const OutputReader&) = delete;
  // Covers the paths that return before join(). It blocks until the pipe reaches its end, so
  // whatever holds the write side must be stopped first.
  ~OutputReader() {
    if (thread_.joinable()) thread_.join();
  }

  // Call it at most once: it joins the thread, which cannot be joined again, and moves the
  // collected bytes out.
  Result<std::string> join() {
    thread_.join();
    if (state_->failed_unexpectedly) return make_error("Local whisper-cli output reader failed unexpectedly.");
    if (state_->read_error != 0)
      return make_error(
          fmt::format("Failed to read local whisper-cli {}: {}", label_, platform::errno_text(state_->read_error)));
    return std::move(state_->bytes);
  }

 private:
  // Written by the reader thread alone and looked at only after that thread is joined, so it needs
  // no lock.
  struct State {
    std::string bytes;
    int read_error = 0;
    bool failed_unexpectedly = false;
  };

  // An exception leaving a thread's function would end the whole process, so a failed allocation
  // while appending is recorded as a flag that join() turns into an error.
  static void drain(State& state, UniqueFd fd) noexcept {
    try {
      std::array<char, 16 * 1024> buffer;
      for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n == 0) return;
        if (n < 0) {
          // A signal interrupted the read before any data arrived; this is neither an error nor
          // the end of the pipe.
          if (errno == EINTR) continue;
          state.read_error = errno;
          return;
        }
        state.bytes.append(buffer.data(), static_cast<std::size_t>(n));
      }
    } catch (...) {
      state.failed_unexpectedly = true;
    }
  }

  std::shared_ptr<State> state_;
  std::string label_;
  std::thread thread_;
};

struct DrainedOutput {
  std::string out;
  std::string err;
};

// The order of the joins cannot stall the child, since each pipe is drained by its own thread. If
// the first fails, the other reader is joined by its destructor.
Result<DrainedOutput> join_output_readers(OutputReader& out, OutputReader& err) {
  DrainedOutput drained;
  drained.out = TRY(out.join());
  drained.err = TRY(err.join());
  return drained;
}

std::string trimmed_text(std::string_view bytes) { return std::string(trim_whitespace(utf8_lossy(bytes))); }

// The generic variable is consulted only when the specific one is unset or not UTF-8. A specific
// value that is text but no positive number, such as \"abc\" or \"0\", gives the default of 4
// without looking at the generic one.
std::size_t thread_count() {
  std::optional<std::string> value = env_raw(threads_variable);
  if (!value || !is_valid_utf8(*value)) value = env_raw(generic_threads_variable);
  return parse_positive_usize(value, default_threads);
}

// A missing language and one made only of whitespace both become \"en\".
std::string language_argument(std::optional<std::string_view> language) {
  const std::string_view trimmed = language ? trim_whitespace(*language) : std::string_view{};
  return std::string(trimmed.empty() ? default_language : trimmed);
}

// The text file the program wrote for `output_base`, read without following
// a link there; empty when there is none or it is no regular file.
Result<std::string> read_transcript_file(const fs::path& file) {
  const auto inspect_failure = [&](int error) {
    return make_error(
        fmt::format("Failed to inspect local Whisper transcript {}: {}", file.string(), platform::errno_text(error)));
  };
  // Non-blocking, so that a FIFO at this path cannot hang the open. The type is then checked on
  // the descriptor rather than the path, so what is checked is what gets read.
  const UniqueFd fd = platform::open_no_follow(file, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd) {
    // ELOOP is what a refused symbolic link reports. Like a missing file it counts as no
    // transcript, and the caller falls back to the program's stdout.
    if (errno == ENOENT || errno == ELOOP) return std::string();
    return inspect_failure(errno);
  }
  struct stat st = {};
  if (::fstat(fd.get(), &st) != 0) return inspect_failure(errno);
  if (!S_ISREG(st.st_mode)) return std::string();
  // Done through the open descriptor and before the first read; if the permissions cannot be
  // tightened, the transcript is not used at all.
  TRY(harden_permissions(fd.get(), file, platform::private_file_mode, "file"));
  const auto read_failure = [&](std::string_view reason) {
    return make_error(fmt::format("Failed to read local Whisper transcript {}: {}", file.string(), reason));
  };
  std::string text;
  std::array<char, 16 * 1024> buffer;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return read_failure(platform::errno_text(errno));
    }
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  // Stricter than for stdout, where ill-formed bytes are replaced: here they fail the run.
  if (!is_valid_utf8(text)) return read_failure("stream did not contain valid UTF-8");
  return text;
}

// Stops a program past its time-out; the caller then joins the readers.
Status stop_timed_out_run(platform::Child& child, const std::string& program) {
  // The whole group: a program that runs a helper of its own would otherwise
  // leave it holding the output pipes.
  if (Status killed = child.signal_group(SIGKILL); !killed) {
    // The signal may have failed merely because the program ended in the meantime, so its state
    // decides: already exited is fine, still running is reported with the signal's own error.
    Result<std::optional<platform::ExitStatus>> exited = child.try_wait();
    if (!exited)
      return make_error(fmt::format("Failed to inspect timed-out local whisper-cli transcription with {}: {}", program,
                                    exited.error().message));
    if (!*exited)
      return make_error(fmt::format("Local whisper-cli transcription timed out and could not be stopped with {}: {}",
                                    program, killed.error().message));
  }
  // Collects the exit status, so that no zombie is left behind.
  if (Result<platform::ExitStatus> waited = child.wait(); !waited)
    return make_error(fmt::format("Failed to wait for timed-out local whisper-cli transcription with {}: {}", program,
                                  waited.error().message));
  return ok();
}

// Removes a workspace directory with everything in it when dropped.
class PrivateWhisperWorkspace {
 public:
  // The directory is removed when the returned object goes away, so callers keep it alive until
  // the transcript has been read into memory.
  static Result<PrivateWhisperWorkspace> create() {
    Result<platform::TempDir> dir = platform::TempDir::create(workspace_prefix);
    if (!dir) return make_error(fmt::format("Failed to create private local Whisper workspace: {}", dir.error().message));
    // Dropping `dir` on failure removes it again.
    TRY(harden_permissions(dir->path(), platform::private_directory_mode, "directory"));
    return PrivateWhisperWorkspace(std::move(dir).value());
  }

  const fs::path& path() const { return dir_.path(); }

 private:
  explicit PrivateWhisperWorkspace(platform::TempDir dir) : dir_(std::move(dir)) {}
  platform::TempDir dir_;  // its removal failures are ignored
};

Status write_audio_file(const fs::path& file, std::string_view bytes) {
  UniqueFd fd = TRY(create_private_file(file));
  int error = platform::write_all(fd.get(), bytes);
  // release() gives up ownership first, so the descriptor is not closed twice. Close can report a
  // delayed write error, which counts unless an earlier one is already held; on EINTR Linux has
  // closed the descriptor anyway.
  if (::close(fd.release()) != 0 && error == 0 && errno != EINTR) error = errno;
  if (error != 0)
    return make_error(
        fmt::format("Failed to write local Whisper audio file {}: {}", file.string(), platform::errno_text(error)));
  return ok();
}

// Tells the log which engine transcribes with which model: once per process,
// and again only when the model found changes (a model downloaded meanwhile).
void log_engine_once(const fs::path& model) {
  // The mutex guards `logged` and is held through the logging too, so threads that start together
  // with the same model produce one entry.
  static std::mutex mutex;
  static std::optional<fs::path> logged;
  const std::lock_guard lock(mutex);
  if (logged == model) return;
  logged = model;
  if (is_whisper_model_file(model)) {
    platform::log::info(log_target, "speech-to-text runs whisper.cpp", {{"model", model.string()}});
    return;
  }
  // Only used to word the hint: when the lookup fails, the bare program name is shown and the
  // failure goes no further.
  const Result<fs::path> program = required_cli_path();
  const std::string hint = fmt::format("get a Whisper model with: {} --download-model base.en-q5_1",
                                       program ? program->string() : std::string(whisper_cli_name));
  platform::log::warn(log_target, "speech-to-text runs the pocketsphinx fallback, far less accurate than Whisper",
                      {{"model", model.string()}, {"hint", hint}});
}

}  // namespace

// ---- Transcription ----

Result<std::string> transcribe_wav_path(const fs::path& audio, std::optional<std::string_view> language,
                                        bool retry_on_empty) {
  return transcribe_wav_path_with_model(audio, default_local_whisper_model, language, retry_on_empty);
}

Result<std::string> transcribe_wav_path_with_model(const fs::path& audio, std::string_view model_id,
                                                   std::optional<std::string_view> language, bool retry_on_empty) {
  // The checks run before the workspace is created, so a missing model or unusable recording costs
  // no temporary directory. The workspace is destroyed on return, after the text has been copied
  // out.
  TRY(ensure_non_empty_audio(audio));
  const fs::path model = TRY(required_model_path_for_model(model_id));
  TRY(ensure_readable_model(model));
  TRY(ensure_cli_available());
  const PrivateWhisperWorkspace workspace = TRY(PrivateWhisperWorkspace::create());
  return transcribe_wav_path_in_workspace(audio, model, language, retry_on_empty, workspace.path());
}

Result<std::string> transcribe_wav_bytes_with_model(std::string_view wav_bytes, std::string_view model_id,
                                                    std::optional<std::string_view> language, bool retry_on_empty) {
  // Here the workspace comes first because the audio itself is stored in it. The size check then
  // runs on the written file, so bytes and paths are refused by the same rule and with the same
  // messages.
  const PrivateWhisperWorkspace workspace = TRY(PrivateWhisperWorkspace::create());
  const fs::path audio = workspace.path() / fmt::format("{}-audio.wav", Uuid::new_v4().to_string());
  TRY(write_audio_file(audio, wav_bytes));
  TRY(ensure_non_empty_audio(audio));
  const fs::path model = TRY(required_model_path_for_model(model_id));
  TRY(ensure_readable_model(model));
  TRY(ensure_cli_available());
  return transcribe_wav_path_in_workspace(audio, model, language, retry_on_empty, workspace.path());
}

Result<std::string> transcribe_wav_path_in_workspace(const fs::path& audio, const fs::path& model,
                                                     std::optional<std::string_view> language, bool retry_on_empty,
                                                     const fs::path& workspace) {
  log_engine_once(model);
  // The random name keeps the files of separate calls apart even when they share a workspace.
  const fs::path output_base = workspace / fmt::format("{}-transcript", Uuid::new_v4().to_string());
  LocalWhisperTranscriptOutput run = TRY(run_whisper_transcription(audio, output_base, model, language, std::nullopt));
  std::string text = transcript_text_from_outputs(run.transcript, run.stdout_bytes);
  // At most one retry, with a no-speech threshold passed explicitly. It takes a fresh permit, so
  // another caller's run may come in between. An error in the retry is returned as such, while a
  // second empty text is a successful empty result.
  if (retry_on_empty && text.empty()) {
    run = TRY(run_whisper_transcription(audio, output_base, model, language, retry_no_speech_threshold));
    text = transcript_text_from_outputs(run.transcript, run.stdout_bytes);
  }
  return text;
}

Result<LocalWhisperTranscriptOutput> run_whisper_transcription(const fs::path& audio, const fs::path& output_base,
                                                               const fs::path& model,
                                                               std::optional<std::string_view> language,
                                                               std::optional<std::string_view> no_speech_threshold) {
  // Held until this function returns, so it covers the run, any forced stop and the reading of the
  // transcript. The time-out clock starts later, so queueing here does not use up the run's time.
  const PermitGuard permit = TRY(local_whisper_limiter().acquire());
  // Appends characters to the last component, without a separator: \"ab-transcript\" becomes
  // \"ab-transcript.txt\", the name the program itself forms from -of.
  const fs::path transcript_file = fs::path(output_base) += ".txt";
  std::error_code ignored;
  // A retry uses the same output base. Without this removal, a run that writes no file would be
  // credited with the text of the one before it.
  fs::remove(transcript_file, ignored);

  const std::string program = TRY(required_cli_path()).string();
  // -nt leaves out timestamps, which would otherwise end up in the text, and -otxt with -of makes
  // the program write the text file read below.
  std::vector<std::string> arguments = {"-m", model.string(), "-f", audio.string(),
                                        "-t", std::to_string(thread_count()), "-l", language_argument(language),
                                        "-nt", "-otxt", "-of", output_base.string()};
  if (no_speech_threshold) arguments.insert(arguments.end(), {"-nth", std::string(*no_speech_threshold)});

  // Declared before the child: when a failure ends the run early, the child
  // (its whole group) is killed first, which ends the readers' pipes.
  std::optional<OutputReader> out_reader, err_reader;
  // The separate process group lets a later signal reach helpers the program starts without
  // touching this process. Arguments are passed as a list, so spaces in paths need no quoting.
  Result<platform::Child> spawned = platform::Command(program)
                                        .args(arguments)
                                        .stdin_mode(platform::Stdio::null)
                                        .stdout_mode(platform::Stdio::piped)
                                        .stderr_mode(platform::Stdio::piped)
                                        .own_process_group()
                                        .spawn();
  if (!spawned)
    return make_error(
        fmt::format("Failed to start local whisper-cli transcription with {}: {}", program, spawned.error().message));
  platform::Child& child = *spawned;
  const std::uint64_t timeout_secs = parse_whisper_timeout_secs(env_raw(timeout_variable));

  UniqueFd out_pipe = child.take_stdout();
  if (!out_pipe) return make_error(fmt::format("Failed to capture local whisper-cli stdout for {}.", program));
  UniqueFd err_pipe = child.take_stderr();
  if (!err_pipe) return make_error(fmt::format("Failed to capture local whisper-cli stderr for {}.", program));
  // Starting a thread throws when the system has none to give; the exception is turned into an
  // ordinary error here.
  try {
    out_reader.emplace(std::move(out_pipe), "stdout");
    err_reader.emplace(std::move(err_pipe), "stderr");
  } catch (const std::system_error& error) {
    return make_error(fmt::format("Failed to start a local whisper-cli output reader: {}", error.what()));
  }

  const auto started = std::chrono::steady_clock::now();
  platform::ExitStatus status;
  for (;;) {
    Result<std::optional<platform::ExitStatus>> exited = child.try_wait();
    if (!exited)
      return make_error(fmt::format("Failed to poll local whisper-cli transcription with {}: {}", program,
                                    exited.error().message));
    if (*exited) {
      status = **exited;
      break;
    }
    // Elapsed time is cut to whole seconds, so with a limit of 120 a run at 119.9 s goes on, and
    // the first poll at or after 120 s stops it. The steady clock keeps changes of the system time
    // out of this.
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    if (static_cast<std::uint64_t>(elapsed.count()) >= timeout_secs) {
      TRY(stop_timed_out_run(child, program));
      // The kill has to come first, as the readers finish only when the write ends of the pipes
      // are closed. What the program had printed to stderr until then goes into the message.
      const DrainedOutput drained = TRY(join_output_readers(*out_reader, *err_reader));
      return make_error(fmt::format("Local whisper-cli transcription timed out after {}s and was stopped: {}",
                                    timeout_secs, trimmed_text(drained.err)));
    }
    std::this_thread::sleep_for(exit_poll_interval);
  }
  // Whatever the program left running in its group would hold the pipes open.
  if (child.group_has_members()) (void)child.signal_group(SIGKILL);
  DrainedOutput drained = TRY(join_output_readers(*out_reader, *err_reader));
  // Judged only after the readers are joined, so the message carries the complete stderr. A
  // transcript file left by a failed run is ignored.
  if (!status.success())
    return make_error(fmt::format("Local whisper-cli transcription failed with status {}: {}", status.describe(),
                                  trimmed_text(drained.err)));
  std::string transcript = TRY(read_transcript_file(transcript_file));
  return LocalWhisperTranscriptOutput{std::move(transcript), std::move(drained.out)};
}

// Emptiness is judged after cleaning, so a file holding only \"[BLANK_AUDIO]\" also falls back to
// stdout. Bytes of stdout that are not UTF-8 are replaced rather than refused.
std::string transcript_text_from_outputs(std::string_view transcript, std::string_view stdout_bytes) {
  std::string text = clean_transcript(transcript);
  if (!text.empty()) return text;
  return clean_transcript(utf8_lossy(stdout_bytes));
}

// Reduces program output to one line of words with single spaces. For example
// \"[BLANK_AUDIO]\\r\\n Hello   there[Pause]now\" loses its markers, its blank lines are skipped,
// and the result is \"Hello there now\".
std::string clean_transcript(std::string_view text) {
  std::string cleaned = replace_all(text, "\r", "\n");
  // A space takes the marker's place so that the words on either side do not run together.
  for (std::string_view marker : silence_markers) cleaned = replace_all(cleaned, marker, " ");
  std::string joined;
  std::size_t start = 0;
  // The last line ends at the size of the text, which sets start one past it and ends the loop.
  // With <=, a text ending in a newline gets one more, empty round, which adds nothing.
  while (start <= cleaned.size()) {
    std::size_t end = cleaned.find('\n', start);
    if (end == std::string::npos) end = cleaned.size();
    const std::string_view line = trim_whitespace(std::string_view(cleaned).substr(start, end - start));
    if (!line.empty()) {
      if (!joined.empty()) joined += ' ';
      joined.append(line);
    }
    start = end + 1;
  }
  std::string result;
  // Lines were trimmed only at their ends; this pass also collapses runs of whitespace inside
  // them.
  for (std::string_view piece : split_whitespace(joined)) {
    if (!result.empty()) result += ' ';
    result.append(piece);
  }
  return result;
}

// ---- Lookup and checks ----

Result<fs::path> required_cli_path() { return required_cli_path_from(running_executable_dir()); }

// Lets a caller fail before any work is done. The path is discarded, and each run looks it up
// again.
Status ensure_cli_available() {
  TRY(required_cli_path());
  return ok();
}

// Searched in this order. With the executable's directory unknown the list is empty, leaving the
// configured path and PATH.
std::vector<fs::path> cli_search_directories(const std::optional<fs::path>& executable_dir) {
  if (!executable_dir) return {};
  return {*executable_dir, *executable_dir / "binaries"};
}

Result<fs::path> required_cli_path_from(const std::optional<fs::path>& executable_dir) {
  // A configured path is final: when it is unusable the result is an error naming the variable,
  // not a quiet switch to another copy of the program.
  if (const std::optional<std::string> configured = non_empty_env(cli_path_variable)) {
    if (is_executable_file(*configured)) return fs::path(*configured);
    return make_error(
        fmt::format("{} points to a missing or non-executable whisper-cli: {}", cli_path_variable, *configured));
  }
  for (const fs::path& dir : cli_search_directories(executable_dir))
    if (std::optional<fs::path> found = find_cli_in_dir(dir)) return *found;
  if (Result<fs::path> on_path = platform::find_program(whisper_cli_name)) return on_path;
  return make_error(fmt::format("Required local binary `{}` was not found in the app bundle or PATH.", whisper_cli_name));
}

Status ensure_binary(std::string_view name) {
  // A bare name only: the search path is the one place looked at.
  if (name.empty() || name.find('/') != std::string_view::npos || !platform::find_program(name))
    return make_error(fmt::format("Required local binary `{}` was not found in PATH.", name));
  return ok();
}

Result<fs::path> required_model_path() { return required_model_path_for_model(default_local_whisper_model); }

Result<fs::path> required_model_path_for_model(std::string_view model_id) {
  return required_model_path_for_model_from(model_id, running_executable_dir());
}

// Candidate folders in order of preference, the configured one first. None is tested for existence
// here; the caller probes for files inside them.
std::vector<fs::path> model_runtime_directories(const std::optional<fs::path>& executable_dir) {
  std::vector<fs::path> dirs;
  if (const std::optional<std::string> configured = non_empty_env(runtime_dir_variable)) dirs.emplace_back(*configured);
  if (executable_dir) {
    const fs::path& exe = *executable_dir;
    dirs.push_back(exe / "whisper-runtime");
    dirs.push_back(exe / "../share/tarvik" / "whisper-runtime");
    dirs.push_back(exe / "../lib/tarvik" / "whisper-runtime");
    // An executable inside a macOS application bundle sits in Contents/MacOS, with its data files
    // in the sibling folder Resources.
    if (exe.filename() == "MacOS" && exe.parent_path().filename() == "Contents") {
      const fs::path contents = exe.parent_path();
      dirs.push_back(contents / "Resources" / "whisper-runtime");
      dirs.push_back(contents / "Resources" / "_up/_up" / "whisper-runtime");
    }
  }
  // APPDIR is set by the AppImage runtime to the directory where the image is mounted.
  if (const std::optional<std::string> appdir = non_empty_env("APPDIR")) {
    const fs::path root(*appdir);
    dirs.push_back(root / "whisper-runtime");
    dirs.push_back(root / "usr/share/tarvik" / "whisper-runtime");
    dirs.push_back(root / "usr/lib/tarvik" / "whisper-runtime");
  }
  return dirs;
}

// A whisper.cpp model for the id comes first: in a runtime folder (a file of
// the model's name in another format there is an older build's pointer),
// then whatever file of that name the user put in their model folder (the
// program refuses one that is no model, by name). The stock pointer beside
// the programs is the last resort.
Result<fs::path> required_model_path_for_model_from(std::string_view model_id,
                                                    const std::optional<fs::path>& executable_dir) {
  // Returned without any check and regardless of the model id; a wrong path surfaces in
  // ensure_readable_model, which names it.
  if (const std::optional<std::string> configured = non_empty_env(model_path_variable)) return fs::path(*configured);
  const std::string_view file = model_filename_for_model(model_id);
  const std::vector<fs::path> runtime_dirs = model_runtime_directories(executable_dir);
  for (const fs::path& dir : runtime_dirs)
    if (fs::path candidate = dir / "models" / file; is_whisper_model_file(candidate)) return candidate;
  // An empty HOME would make the path relative to the working directory.
  const std::optional<std::string> home = non_empty_env("HOME");
  if (home)
    if (fs::path users = required_model_path_for_home_and_model(*home, model_id); is_readable_file(users))
      return users;
  // A second pass over the same folders, so that a pointer in an early folder cannot win over a
  // real model in a later one or in the user's folder.
  for (const fs::path& dir : runtime_dirs)
    if (fs::path pointer = dir / "models" / stock_model_pointer_filename(); is_readable_file(pointer)) return pointer;
  // Reached only when nothing usable was found. The path is returned all the same, so the
  // readability check that follows can tell the user where the model was expected.
  if (home) return required_model_path_for_home_and_model(*home, model_id);
  return make_error("HOME is not set and no bundled local Whisper model was found.");
}

fs::path required_model_path_for_home_and_model(const fs::path& home, std::string_view model_id) {
  return home / ".local/share/whisper-models" / model_filename_for_model(model_id);
}

// Opening the file tests what the system really allows, which mode bits alone do not tell. The
// descriptor is closed again on return.
Status ensure_readable_model(const fs::path& model) {
  const UniqueFd fd(::open(model.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd)
    return make_error(fmt::format("Required local Whisper model is missing or unreadable at {}: {}", model.string(),
                                  platform::errno_text(errno)));
  return ok();
}

LocalWhisperModelStatus model_status_for_path(const fs::path& model) {
  LocalWhisperModelStatus status;
  status.model_filename = std::string(default_whisper_model_filename);
  status.model_path = utf8_lossy(model.native());
  struct stat st = {};
  // For a regular file the size is filled in even if it cannot be opened; model_present
  // additionally asks for a successful open.
  if (::stat(model.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    status.model_bytes = static_cast<std::uint64_t>(st.st_size);
    status.model_present = is_readable_file(model);
  }
  return status;
}

// Two cases with different messages: 0 bytes means nothing was written, 1 to 44 bytes a header at
// most. From 45 bytes on the file passes; its contents are not examined.
Status ensure_non_empty_audio(const fs::path& audio) {
  struct stat st = {};
  if (::stat(audio.c_str(), &st) != 0)
    return make_error(
        fmt::format("Audio file is unavailable at {}: {}", audio.string(), platform::errno_text(errno)));
  if (st.st_size == 0) return make_error("Audio file did not capture any audio.");
  if (static_cast<std::uintmax_t>(st.st_size) <= wav_header_bytes)
    return make_error("Audio file did not capture any audio samples.");
  return ok();
}

// The type is checked before the open, so devices and FIFOs are turned away without being opened;
// a symbolic link is followed to its target.
bool is_readable_file(const fs::path& path) {
  struct stat st = {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return static_cast<bool>(UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)));
}

// Accepts surrounding whitespace and one leading '+', which from_chars itself would refuse: \" +8
// \" gives 8. Unset, empty, \"0\", \"-1\", \"4x\" and numbers too large for the type all give the
// fallback, so a non-zero fallback guarantees a non-zero result.
std::size_t parse_positive_usize(std::optional<std::string_view> text, std::size_t fallback) {
  if (!text) return fallback;
  std::string_view digits = trim_whitespace(*text);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return fallback;
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size() || value == 0) return fallback;
  return value;
}

// Zero is not a way to switch the limit off: \"0\" gives the default of 120 seconds, like any
// other unusable value.
std::uint64_t parse_whisper_timeout_secs(std::optional<std::string_view> text) {
  static_assert(sizeof(std::size_t) == sizeof(std::uint64_t), "seconds are read with the unsigned size rule");
  return parse_positive_usize(text, default_timeout_secs);
}

}  // namespace tarvik::transcription
