#pragma once
// What the whole-road tests share: the local speech-to-text program as the
// only transcriber, and the control plane of an employee build, played by a
// test peer, answering every notes request with a scripted reply.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/core/app/app_state.h"
#include "desktop/meetings/capture/pipeline.h"
#include "desktop/meetings/completion/app_handle.h"
#include "desktop/meetings/workers/completion_seam.h"
#include "json/json.h"
#include "support/http_peer.h"
#include "support/scoped_env.h"

namespace tarvik::desktop::road_setup {

// Transcription by `program` alone, reading the model file `model`; no model
// named for the remote service, the notes or the speaker labels.
inline void use_local_speech_program(test_support::ScopedEnv& env, std::string_view program,
                                     const std::filesystem::path& model) {
  env.set("TARVIK_WHISPER_CLI_PATH", std::string(program))
      .set("TARVIK_WHISPER_MODEL_PATH", model.string())
      .set("TARVIK_MEETING_TRANSCRIPTION_MODELS", std::nullopt)
      .set("TARVIK_MEETING_TRANSCRIPTION_MODEL", std::nullopt)
      .set("TARVIK_MEETING_NOTES_MODEL", std::nullopt)
      .set("TARVIK_MEETING_DIARIZATION_MODE", std::nullopt);
}

// The control plane's notes reply carrying `notes`, the model's JSON text.
inline std::string notes_reply(std::string_view notes) {
  return R"({"content":)" + json::to_string(std::string(notes)) + R"(,"model":"z-ai/glm-5.3-flash"})";
}

// Points `state` at `peer`, which answers the notes with `reply`, and sets
// the completion clients of `pipeline` to serve `state`; the handle they
// reach it through, which the test closes before `state` goes.
inline std::shared_ptr<meetings::completion::MeetingCompletionAppHandle> control_plane_for_notes(
    test_support::HttpPeer& peer, AppState& state, meetings::capture::Pipeline& pipeline, std::string reply) {
  test_support::Reply answer;
  answer.content_type = "application/json";
  answer.parts = {std::move(reply)};
  peer.on("POST", "/v2/meetings/notes", answer);
  EXPECT_TRUE(state.set_control_plane_base_url(peer.url("/") + "/"));
  auto handle = std::make_shared<meetings::completion::MeetingCompletionAppHandle>(state);
  meetings::workers::install_meeting_completion_clients(pipeline, handle);
  return handle;
}

}  // namespace tarvik::desktop::road_setup
