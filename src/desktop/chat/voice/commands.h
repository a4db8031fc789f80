#pragma once
// The dictation commands of the chat composer, the same in both
// distributions and all without arguments: chat_voice_input_status (what
// dictation needs and whether it is ready), chat_voice_input_start,
// chat_voice_input_level, chat_voice_input_cancel and
// chat_voice_input_stop_and_transcribe. Nothing leaves the machine.
//
// The family's state holds the one recording. Cancel and stop empty the slot
// first, then do their slow work on the blocking pool, so a new dictation
// can start at once. A recording whose recorder ended by itself stays held:
// the level rejects with the recorder's failure and the stop with the same
// text. At the application's exit a recording still held is cancelled (its
// child stopped, its directory removed).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/lock.h"
#include "desktop/chat/voice/recorder.h"
#include "desktop/core/app/families.h"
#include "desktop/core/app/router.h"
#include "json/json.h"

namespace tarvik::desktop::chat::voice {

inline constexpr std::string_view state_unavailable_text = "Voice input state is unavailable.";
inline constexpr std::string_view not_recording_text = "Voice input is not recording.";
inline constexpr std::string_view already_recording_text = "Voice input is already recording.";

struct ChatVoiceInputStatusResponse {
  std::string model_filename;
  std::string model_path;
  bool model_present = false;
  std::optional<std::uint64_t> model_bytes;
  std::optional<std::string> model_error;
  bool cli_available = false;
  std::optional<std::string> cli_path;
  std::optional<std::string> cli_error;
  std::string platform = "linux_pipewire";
  bool supported = true;
  bool recording_available = false;
  std::string recording_permission = "not_required";
  std::optional<std::string> recording_error;
  bool ready = false;

  bool operator==(const ChatVoiceInputStatusResponse&) const = default;

  static json::RecordSchema json_schema() {
    using R = ChatVoiceInputStatusResponse;
    return json::record<R>("ChatVoiceInputStatusResponse")
        .field("modelFilename", &R::model_filename)
        .field("modelPath", &R::model_path)
        .field("modelPresent", &R::model_present)
        .field("modelBytes", &R::model_bytes)
        .field("modelError", &R::model_error)
        .field("cliAvailable", &R::cli_available)
        .field("cliPath", &R::cli_path)
        .field("cliError", &R::cli_error)
        .field("platform", &R::platform)
        .field("supported", &R::supported)
        .field("recordingAvailable", &R::recording_available)
        .field("recordingPermission", &R::recording_permission)
        .field("recordingError", &R::recording_error)
        .field("ready", &R::ready)
        .none_as_null();
  }
};

struct ChatVoiceInputStartResponse {
  std::string started_at;
  std::string model;

  static json::RecordSchema json_schema() {
    return json::record<ChatVoiceInputStartResponse>("ChatVoiceInputStartResponse")
        .field("startedAt", &ChatVoiceInputStartResponse::started_at)
        .field("model", &ChatVoiceInputStartResponse::model);
  }
};

struct ChatVoiceInputLevelResponse {
  bool recording = false;
  float level = 0.0f;

  static json::RecordSchema json_schema() {
    return json::record<ChatVoiceInputLevelResponse>("ChatVoiceInputLevelResponse")
        .field("recording", &ChatVoiceInputLevelResponse::recording)
        .field("level", &ChatVoiceInputLevelResponse::level);
  }
};

// Computed afresh from the file system, the environment and PATH; never fails.
ChatVoiceInputStatusResponse chat_voice_input_status_response();
// Nothing when ready, else the first reason why not.
Status ensure_voice_input_ready();

class VoiceInputState final : public FamilyState {
 public:
  // The start's check, spawn and store under the slot's lock.
  Result<ChatVoiceInputStartResponse> start();
  Result<ChatVoiceInputLevelResponse> level();
  // Moves the recording out, leaving the slot empty.
  Result<VoiceRecording> take_recording();

  // Cancels a recording still held and refuses later starts.
  void shut_down() override;

 private:
  struct Slot {
    std::optional<VoiceRecording> recording;
    bool closed = false;
  };
  Locked<Slot> slot_{std::string(state_unavailable_text)};
};

CommandFamily chat_voice_family();

}  // namespace tarvik::desktop::chat::voice
