/*
 * Transcribes one audio chunk by trying candidate models in order until one yields text. The
 * fallback loop talks to a client interface; the live client picks the route from the model id,
 * either a job on the local blocking pool or a request to the language-model service raced against
 * a deadline. Both routes give the same response type, so the loop treats them alike. An ordinary
 * failure moves on to the next candidate, while a cancellation or a failed ledger write ends the
 * chunk.
 */
#include "desktop/meetings/transcription/chunk_transcription.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "base/text.h"
#include "desktop/core/llm/error.h"
#include "desktop/meetings/capture/registry.h"
#include "desktop/meetings/notes/unicode_text.h"
#include "desktop/meetings/transcription/candidates.h"
#include "platform/files.h"
#include "platform/runtime.h"
#include "platform/timer.h"
#include "transcription/local_whisper.h"
#include "transcription/whisper_models.h"

namespace tarvik::desktop::meetings::transcription {

namespace fs = std::filesystem;
using platform::CancellationToken;
using Response = OpenRouterAudioTranscriptionResponse;

namespace {

// The view points into the given string, so it must not outlive it; an absent text stays absent
// instead of becoming an empty one.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// Fires its token when dropped: the job holding the last reference has ended,
// however it ended.
class FinishSignal {
 public:
  explicit FinishSignal(CancellationToken finished) : finished_(std::move(finished)) {}
  FinishSignal(const FinishSignal&) = delete;
  FinishSignal& operator=(const FinishSignal&) = delete;
  ~FinishSignal() { finished_.cancel(); }

 private:
  CancellationToken finished_;
};

// Runs a local job on the blocking pool and waits for it or for `cancel`;
// a cancelled wait leaves the job to end on its own (the runner's time-out
// bounds it).
template <class Job>
Result<Response> run_local_job(Job job, const CancellationToken& cancel) {
  // A child token fires when the caller cancels and also when the job's signal is dropped, so a
  // single wait covers both. Ending the job must not cancel the caller's own token, or the check
  // after the wait could not tell the two apart.
  const CancellationToken finished = cancel.child();
  // The job only holds the signal: the pool drops it with the job, also when
  // the job could not be queued.
  auto handle = platform::spawn_blocking([job = std::move(job), signal = std::make_shared<FinishSignal>(finished)] {
    // Wrapped once more so that the job's own failure travels as a value. A failed outer result
    // from the join then means the task itself failed, and gets its own message below.
    return Result<Result<Response>>(job());
  });
  finished.wait();
  // Checked before the join, which would otherwise block until the abandoned job ended. If the job
  // finishes just as the cancellation arrives, its result is dropped.
  if (cancel.is_cancelled()) return transcription_cancelled_error();
  Result<Result<Response>> outcome = handle.join();
  if (!outcome) return make_error("Local meeting transcription task failed: " + outcome.error().message);
  return std::move(outcome).value();
}

Result<Response> local_response(Result<std::string> text, std::string_view model) {
  if (!text) return std::move(text).error();
  return local_whisper_response(std::move(text).value(), model);
}

}  // namespace

Error transcription_cancelled_error() {
  return make_error("meeting transcription was cancelled", ErrorKind::cancelled);
}

// ---- The live client ----

LiveMeetingAudioTranscriptionClient::LiveMeetingAudioTranscriptionClient()
    : LiveMeetingAudioTranscriptionClient(&llm::LlmClient::from_env, remote_transcription_timeout) {}

// The factory is only stored here and first runs when a remote model is used, so local
// transcription works without a configured service.
LiveMeetingAudioTranscriptionClient::LiveMeetingAudioTranscriptionClient(LlmClientFactory make_llm_client,
                                                                         std::chrono::nanoseconds remote_timeout)
    : make_llm_client_(std::move(make_llm_client)), remote_timeout_(remote_timeout) {}

Result<llm::LlmClient> LiveMeetingAudioTranscriptionClient::remote_client() {
  // Success and failure are both stored as values of the same variant. A failed build is therefore
  // remembered as its message, and later calls return that message again instead of running the
  // factory anew.
  const Kept* kept = TRY(kept_.get_or_init([&]() -> Kept {
    Result<llm::LlmClient, AgentError> built = make_llm_client_();
    if (!built) return user_facing_message(built.error());
    return std::move(built).value();
  }));
  if (const auto* client = std::get_if<llm::LlmClient>(kept)) return *client;
  return make_error(std::get<std::string>(*kept));
}

Result<Response> LiveMeetingAudioTranscriptionClient::transcribe_remote(std::string_view wav_bytes,
                                                                        std::string_view model,
                                                                        const std::optional<std::string>& language,
                                                                        const CancellationToken& cancel) {
  // Done before the race begins, so the time spent building the client does not count against the
  // remote timeout.
  const llm::LlmClient client = TRY(remote_client());
  return transcribe_audio_chunk(client, wav_bytes, model, language, remote_timeout_, cancel);
}

Result<Response> LiveMeetingAudioTranscriptionClient::transcribe_audio(std::string_view wav_bytes,
                                                                       std::string_view model,
                                                                       const std::optional<std::string>& language,
                                                                       const CancellationToken& cancel) {
  if (!tarvik::transcription::is_local_whisper_model(model)) return transcribe_remote(wav_bytes, model, language, cancel);
  // The job owns copies of the bytes, model and language because a cancelled wait returns while it
  // may still be running, when the caller's views may already be gone.
  return run_local_job([bytes = std::string(wav_bytes), model = std::string(model),
                        language] { return transcribe_chunk_locally(bytes, model, language); },
                       cancel);
}

Result<Response> LiveMeetingAudioTranscriptionClient::transcribe_audio_file(const fs::path& wav_path,
                                                                            std::string_view wav_bytes,
                                                                            std::string_view model,
                                                                            const std::optional<std::string>& language,
                                                                            const CancellationToken& cancel) {
  // The remote route sends the bytes and ignores the path; the local route below does the
  // opposite. Callers must pass both for the same audio.
  if (!tarvik::transcription::is_local_whisper_model(model)) return transcribe_remote(wav_bytes, model, language, cancel);
  // Only the path is copied, not the audio, so the file has to stay in place until the job has
  // opened it, even after a cancelled call has returned.
  return run_local_job([path = wav_path, model = std::string(model),
                        language] { return transcribe_path_locally(path, model, language); },
                       cancel);
}

// ---- Remote and local transcriptions ----

Result<Response> transcribe_audio_chunk(const llm::LlmClient& client, std::string_view wav_bytes,
                                        std::string_view model, const std::optional<std::string>& language,
                                        std::chrono::nanoseconds timeout, const CancellationToken& cancel) {
  llm::OpenRouterAudioTranscriptionRequest request;
  request.input_audio = llm::wav_audio_input(wav_bytes);
  request.model = std::string(model);
  request.language = language;
  // The request gets the race's token rather than the caller's, so that the deadline can stop it
  // as well.
  auto raced = platform::race(cancel, platform::Deadline::after(timeout), [&](const CancellationToken& bound) {
    return client.send_and_decode_audio_transcription(request, bound);
  });
  switch (raced.outcome) {
    // Completed only means that the request ended in time; its value can still be an error, which
    // is checked after the switch.
    case platform::RaceOutcome::completed: break;
    case platform::RaceOutcome::cancelled: return transcription_cancelled_error();
    // A timeout becomes an ordinary error, not a cancelled one, so the fallback records it and
    // goes on to the next model.
    case platform::RaceOutcome::timed_out:
      return make_error(user_facing_message(llm::to_agent_error(llm::timeout_error(timeout))));
  }
  if (!raced.value) return make_error(user_facing_message(llm::to_agent_error(raced.value.error())));
  return std::move(raced.value).value();
}

Response local_whisper_response(std::string text, std::string_view model) {
  // A local run has no service report, so this one is built from the model id alone and ends up in
  // the ledger like a remote usage report.
  json::Value usage = json::Value::object({
      {"engine", "whisper-cli"},
      {"local", true},
      {"model", std::string(model)},
      {"model_file", tarvik::transcription::model_filename_for_model(model)},
  });
  return Response{std::move(text), std::move(usage)};
}

Result<Response> transcribe_chunk_locally(std::string_view wav_bytes, std::string_view model,
                                          const std::optional<std::string>& language) {
  return local_response(tarvik::transcription::transcribe_wav_bytes_with_model(wav_bytes, model, view_of(language), true),
                        model);
}

Result<Response> transcribe_path_locally(const fs::path& wav_path, std::string_view model,
                                         const std::optional<std::string>& language) {
  return local_response(tarvik::transcription::transcribe_wav_path_with_model(wav_path, model, view_of(language), true), model);
}

Result<std::string> read_audio_chunk(const meetings::capture::CaptureAudioChunk& chunk) {
  // Takes errno as an argument, so it is captured before the formatting can change it.
  const auto failed = [&](int error) {
    return make_error(
        fmt::format("failed to read audio chunk {}: {}", chunk.chunk_path.string(), platform::errno_text(error)));
  };
  const platform::UniqueFd fd(::open(chunk.chunk_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return failed(errno);
  std::string bytes;
  char buffer[64 * 1024];
  // A read may return less than the buffer holds, so only a return of zero ends the file. A file
  // of 150000 bytes may arrive as 65536, 65536 and 18928 bytes, then zero; an empty file gives an
  // empty string, not an error.
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) return bytes;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno);
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

// ---- The fallback ----

namespace {

// Constructing it starts the attempt. The first member is the time shown in the ledger, the second
// serves only to measure the duration, so a change of the system time does not distort it.
struct AttemptClock {
  std::string started_at = meetings::capture::capture_status_time_now();
  platform::Clock::time_point started = platform::Clock::now();

  // Leaves outcome, text length, usage and error unset, since they depend on the answer; the
  // caller must fill them in before recording.
  MeetingAudioTranscriptionAttempt finish(const std::string& model, const std::optional<std::string>& language) const {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(platform::Clock::now() - started);
    MeetingAudioTranscriptionAttempt attempt;
    attempt.model = model;
    attempt.language = language;
    attempt.started_at = started_at;
    attempt.completed_at = meetings::capture::capture_status_time_now();
    attempt.duration_ms = static_cast<std::uint64_t>(elapsed.count());
    return attempt;
  }
};

// Failures are listed before empty answers, whatever the candidate order: if a came back empty and
// b then failed with "x", the text lists "b: x; a: empty transcript".
std::string all_failed_text(std::vector<std::string> failures, const std::vector<std::string>& empty_models) {
  for (const std::string& model : empty_models) failures.push_back(model + ": empty transcript");
  return fmt::format("All meeting transcription candidates failed: {}", fmt::join(failures, "; "));
}

}  // namespace

// Has three results: the first transcription with text, none when every candidate answered but
// heard nothing, or an error. Callers must not treat none as a failure.
Result<std::optional<ChunkTranscription>> transcribe_chunk_with_fallback(
    MeetingAudioTranscriptionClient& client, const std::optional<fs::path>& chunk_path, std::string_view chunk_bytes,
    const std::vector<std::string>& candidates, const std::optional<std::string>& language,
    TranscriptionAttemptRecorder* recorder, const CancellationToken& cancel) {
  std::vector<std::string> failures;
  std::vector<std::string> empty_models;
  // The cleaned list is never empty, so at least one model is tried even when no candidates are
  // given.
  for (const std::string& model : normalized_transcription_candidates(candidates)) {
    if (cancel.is_cancelled()) return transcription_cancelled_error();
    const AttemptClock clock;
    Result<Response> answer = chunk_path
                                  ? client.transcribe_audio_file(*chunk_path, chunk_bytes, model, language, cancel)
                                  : client.transcribe_audio(chunk_bytes, model, language, cancel);
    // Taken right after the call, so the duration leaves out the ledger write.
    MeetingAudioTranscriptionAttempt attempt = clock.finish(model, language);
    // An attempt cut short by the cancellation says nothing about the chunk.
    if (!answer && cancel.is_cancelled()) return transcription_cancelled_error();

    if (!answer) {
      attempt.outcome = attempt_failed;
      attempt.sanitized_error = answer.error().message;
      TRY(record_audio_transcription_attempt(recorder, attempt));
      failures.push_back(fmt::format("{}: {}", model, answer.error().message));
      continue;
    }
    // Only the count uses the trimmed text: an answer of blanks and line breaks counts as empty,
    // but a kept answer is returned with its surrounding whitespace.
    const std::size_t chars = meetings::unicode::character_count(trim_whitespace(answer->text));
    attempt.outcome = chars == 0 ? attempt_empty_transcript : attempt_success;
    attempt.text_chars = chars;
    attempt.usage = answer->usage;
    // A failed ledger write returns from here even with a good answer in hand; the text is lost
    // and no further model is tried.
    TRY(record_audio_transcription_attempt(recorder, attempt));
    if (chars == 0) {
      empty_models.push_back(model);
      continue;
    }
    return std::optional(ChunkTranscription{model, std::move(answer).value()});
  }
  // No failures at this point means all answers were empty, as for a silent chunk. One failure is
  // enough for an error: a empty and b empty give none, a empty and b failed give the error,
  // because b never judged the audio.
  if (failures.empty()) return std::optional<ChunkTranscription>();
  return make_error(all_failed_text(std::move(failures), empty_models));
}

Result<std::optional<ChunkTranscription>> transcribe_chunk_file_with_fallback(
    MeetingAudioTranscriptionClient& client, const fs::path& chunk_path, std::string_view chunk_bytes,
    const std::vector<std::string>& candidates, const std::optional<std::string>& language,
    TranscriptionAttemptRecorder* recorder, const CancellationToken& cancel) {
  // The path turns into a filled optional here, which is what makes the loop call the file variant
  // of the client.
  return transcribe_chunk_with_fallback(client, chunk_path, chunk_bytes, candidates, language, recorder, cancel);
}

}  // namespace tarvik::desktop::meetings::transcription
