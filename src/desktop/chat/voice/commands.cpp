/*
 * Answers the voice input commands and guards the single recording they share. Starting first
 * probes the model, the command line tool and the recorder programs, then spawns a recording and
 * stores it in a locked slot. Level reads look into the slot without emptying it, while cancel and
 * stop take the recording out and finish it on a blocking thread. Shutting down closes the slot
 * for good, so a start that comes later is refused.
 */
#include "desktop/chat/voice/commands.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "platform/log.h"
#include "platform/runtime.h"
#include "transcription/local_whisper.h"

namespace tarvik::desktop::chat::voice {

namespace {

constexpr std::string_view log_target = "tarvik_brenvic::chat_voice";

// Runs `work` on the blocking pool: its own result, or `task_failure` with
// the runtime's text when the task itself failed.
template <class T, class Work>
Result<T> on_blocking_pool(Work work, std::string_view task_failure) {
  // Wrapping the result keeps two kinds of failure apart: an error returned by the work travels
  // inside the value, while a failed join means that the task itself broke.
  struct Outcome {
    Result<T> value;
  };
  auto joined = platform::spawn_blocking([work = std::move(work)]() mutable { return Outcome{work()}; }).join();
  // The format text arrives as a parameter, so it can't be checked at compile time; callers must
  // pass one with a single {} for the reason.
  if (!joined) return make_error(fmt::format(fmt::runtime(task_failure), joined.error().message));
  return std::move(joined->value);
}

void fill_model_status(ChatVoiceInputStatusResponse& status) {
  Result<std::filesystem::path> path = tarvik::transcription::required_model_path();
  // Without a path there is nothing to probe: the fixed file name and the reason are filled in,
  // and model_present keeps its default of false.
  if (!path) {
    status.model_filename = voice_model_filename;
    status.model_error = path.error().message;
    return;
  }
  const tarvik::transcription::LocalWhisperModelStatus model = tarvik::transcription::model_status_for_path(*path);
  status.model_filename = model.model_filename;
  status.model_path = model.model_path;
  status.model_bytes = model.model_bytes;
  status.model_present = model.model_present;
  // Asked only for the reason. A model that is reported absent but passes this check leaves
  // model_error empty, which is why the readiness check has a fallback text.
  if (!status.model_present)
    if (Status readable = tarvik::transcription::ensure_readable_model(*path); !readable)
      status.model_error = readable.error().message;
}

Result<ChatVoiceInputStatusResponse> chat_voice_input_status(const CommandContext&) {
  return chat_voice_input_status_response();
}

Result<ChatVoiceInputStartResponse> chat_voice_input_start(const CommandContext& context) {
  // Probing is done before the slot is locked, so level and cancel don't wait for it.
  TRY(ensure_voice_input_ready());
  return context.family<VoiceInputState>().start();
}

Result<ChatVoiceInputLevelResponse> chat_voice_input_level(const CommandContext& context) {
  return context.family<VoiceInputState>().level();
}

Status chat_voice_input_cancel(const CommandContext& context) {
  // Taking the recording comes first, so with nothing to cancel the command fails here and no task
  // is started.
  VoiceRecording recording = TRY(context.family<VoiceInputState>().take_recording());
  return on_blocking_pool<void>(
      [recording = std::move(recording)]() mutable { return cancel_recording(std::move(recording)); },
      "Voice cancellation task failed: {}");
}

Result<ChatVoiceInputTranscriptResponse> chat_voice_input_stop_and_transcribe(const CommandContext& context) {
  VoiceRecording recording = TRY(context.family<VoiceInputState>().take_recording());
  return on_blocking_pool<ChatVoiceInputTranscriptResponse>(
      [recording = std::move(recording)]() mutable { return stop_and_transcribe(std::move(recording)); },
      "Voice transcription task failed: {}");
}

}  // namespace

ChatVoiceInputStatusResponse chat_voice_input_status_response() {
  ChatVoiceInputStatusResponse status;
  fill_model_status(status);
  if (Result<std::filesystem::path> cli = tarvik::transcription::required_cli_path()) {
    status.cli_available = true;
    // A Linux path may hold any bytes, but the reply is JSON text, so invalid UTF-8 is replaced.
    status.cli_path = utf8_lossy(cli->native());
  } else {
    status.cli_error = cli.error().message;
  }
  std::vector<std::string> recorder_errors;
  // Both programs are checked even if the first is missing, so the user learns of both at once;
  // the two texts are joined with a space.
  for (std::string_view program : {"pw-record", "setsid"})
    if (Status found = tarvik::transcription::ensure_binary(program); !found) recorder_errors.push_back(found.error().message);
  status.recording_available = recorder_errors.empty();
  for (const std::string& error : recorder_errors)
    status.recording_error = status.recording_error ? *status.recording_error + " " + error : error;
  status.ready = status.recording_available && status.model_present && status.cli_available;
  return status;
}

// Probes again at each call instead of relying on an earlier status. With several things missing
// the model is named first, then the command line tool, then the recorder.
Status ensure_voice_input_ready() {
  const ChatVoiceInputStatusResponse status = chat_voice_input_status_response();
  if (status.ready) return ok();
  if (!status.model_present)
    return make_error(status.model_error.value_or(
        fmt::format("Required local Whisper model is missing or unreadable at {}.", status.model_path)));
  if (!status.cli_available)
    return make_error(status.cli_error.value_or("Required local whisper-cli is missing or unavailable."));
  if (!status.recording_available)
    return make_error(status.recording_error.value_or("Voice input recording is unavailable on this device."));
  return make_error("Voice input is not ready.");
}

Result<ChatVoiceInputStartResponse> VoiceInputState::start() {
  auto guard = TRY(slot_.lock());
  if (guard->closed) return make_error(std::string(shutting_down_text));
  if (guard->recording) return make_error(std::string(already_recording_text));
  // The lock is held while spawning, so two starts at the same time can't both find the slot
  // empty. A failed spawn returns before the store and leaves the slot free for another try.
  VoiceRecording recording = TRY(spawn_recording());
  ChatVoiceInputStartResponse response{recording.started_at, std::string(voice_model_filename)};
  guard->recording = std::move(recording);
  return response;
}

Result<ChatVoiceInputLevelResponse> VoiceInputState::level() {
  auto guard = TRY(slot_.lock());
  if (!guard->recording) return ChatVoiceInputLevelResponse{false, 0.0f};
  if (std::optional<std::string> failure = recorder_failure(guard->recording->platform_recording))
    return make_error(std::move(*failure));
  // Relaxed order is enough, as the level is a lone number that guards no other data.
  const std::uint32_t level = guard->recording->platform_recording.input_level->load(std::memory_order_relaxed);
  return ChatVoiceInputLevelResponse{true, static_cast<float>(level) / static_cast<float>(level_scale)};
}

Result<VoiceRecording> VoiceInputState::take_recording() {
  auto guard = TRY(slot_.lock());
  if (!guard->recording) return make_error(std::string(not_recording_text));
  // The exchange is needed: moving from the optional alone would leave it engaged with an emptied
  // recording, and the next start would be refused.
  return *std::exchange(guard->recording, std::nullopt);
}

// Closing and emptying happen under one lock, so a start either stored its recording before and it
// is found here, or sees the closed flag. The cancellation runs after the lock is released, on the
// calling thread.
void VoiceInputState::shut_down() {
  std::optional<VoiceRecording> held;
  if (auto guard = slot_.lock()) {
    (*guard)->closed = true;
    held = std::exchange((*guard)->recording, std::nullopt);
  }
  if (!held) return;
  if (Status cancelled = cancel_recording(std::move(*held)); !cancelled)
    platform::log::warn(log_target, "failed to cancel the voice recording held at exit",
                        {{"error", cancelled.error().message}});
}

CommandFamily chat_voice_family() {
  using enum DispatchMode;
  // The state is created when the family is set up, because the handlers look it up without
  // creating it.
  return {{
              command("chat_voice_input_status", async, &chat_voice_input_status),
              command("chat_voice_input_start", async, &chat_voice_input_start),
              command("chat_voice_input_level", async, &chat_voice_input_level),
              command("chat_voice_input_cancel", async, &chat_voice_input_cancel),
              command("chat_voice_input_stop_and_transcribe", async, &chat_voice_input_stop_and_transcribe),
          },
          [](FamilyStates& families, AppState&) { families.ensure<VoiceInputState>(); }};
}

}  // namespace tarvik::desktop::chat::voice
