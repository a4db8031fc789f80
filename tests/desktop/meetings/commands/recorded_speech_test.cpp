// A sentence spoken into the microphone of a private PipeWire session while a
// meeting is recorded ends, once the recording ends, as a completed
// transcript made by the local speech-to-text program.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "desktop/meetings/capture/capture_runtime.h"
#include "desktop/meetings/capture/pipeline.h"
#include "desktop/meetings/capture/transcript.h"
#include "desktop/meetings/transcription/transcription_pass.h"
#include "platform/files.h"
#include "support/eventually.h"
#include "support/pipewire_session.h"
#include "support/scoped_env.h"

namespace tarvik::desktop {
namespace {

using namespace std::chrono_literals;
using meetings::MeetingCaptureTranscriptionPhase;
using test_support::eventually;

// Folds a failed query and a meeting without status into the same empty result, so a polling
// caller simply tries again in either case.
std::optional<meetings::MeetingCaptureStatus> status_of(meetings::capture::Pipeline& pipeline,
                                                      std::string_view meeting_id) {
  auto status = meetings::capture::meeting_capture_status_for_meeting(pipeline, meeting_id);
  return status ? *status : std::nullopt;
}

TEST(RecordedSpeech, IsTranscribedByTheLocalProgramOnceTheRecordingEnds) {
  const platform::TempDir root = platform::TempDir::create("recorded-speech-").value();
  ASSERT_TRUE(platform::write_file(root.path() / "model.bin", "", 0600));
  test_support::ScopedEnv env;
  // The environment is set before the pipeline exists, and the two model variables get no value,
  // so that settings from the surrounding shell cannot choose another model.
  env.set("TARVIK_WHISPER_CLI_PATH", TARVIK_STT_PATH)
      .set("TARVIK_WHISPER_MODEL_PATH", (root.path() / "model.bin").string())
      .set("TARVIK_MEETING_TRANSCRIPTION_MODELS", std::nullopt)
      .set("TARVIK_MEETING_TRANSCRIPTION_MODEL", std::nullopt);
  auto session = test_support::PipeWireTestSession::start();
  ASSERT_TRUE(session) << session.error().message;
  // Declared after the directory, the environment and the audio session, so this owner is released
  // before any of them goes away.
  const auto owner = std::make_shared<meetings::capture::Pipeline>();
  meetings::capture::Pipeline& pipeline = *owner;
  // Installed before the capture starts, so that transcription is in place for the whole
  // recording.
  meetings::transcription::install_live_transcription(pipeline);

  auto started = meetings::capture::start_capture_in_workspace(pipeline, "standup", root.path());
  ASSERT_TRUE(started) << started.error().message;
  ASSERT_TRUE((*session)->play_speech("The customer asked for a discount on the contract."));
  // Ending the capture while the player still runs would cut the sentence short, and the words
  // checked below could be missing.
  ASSERT_TRUE((*session)->wait_for_players(15s));
  std::this_thread::sleep_for(300ms);  // the recorder's last blocks of the sentence
  ASSERT_TRUE(meetings::capture::end_meeting_capture_for_meeting(pipeline, "standup"));

  // The transcript is completed some time after the end call returns, so the status is polled. The
  // lambda tests each optional before reading through it. Only the completed phase ends the wait
  // early, so a transcription that fails shows up here as a timeout.
  ASSERT_TRUE(eventually(
      [&] {
        const auto status = status_of(pipeline, "standup");
        return status && status->transcription &&
               status->transcription->phase == MeetingCaptureTranscriptionPhase::completed;
      },
      60s, 100ms));
  const auto status = status_of(pipeline, "standup");
  ASSERT_TRUE(status && status->output);
  // The count in the status has to agree with the transcript file, which is read separately below
  // and must also hold one segment.
  EXPECT_EQ(status->transcription->segments, 1u);
  EXPECT_FALSE(status->transcription->error);
  const auto segments = meetings::capture::read_transcript_segments(status->output->transcript_path);
  ASSERT_TRUE(segments) << segments.error().message;
  ASSERT_EQ(segments->size(), 1u);
  EXPECT_EQ((*segments)[0].source, "microphone");
  EXPECT_EQ((*segments)[0].model, "local/whisper-base.en-q5_1");
  for (const std::string_view word : {"customer", "discount", "contract"})
    EXPECT_NE((*segments)[0].text.find(word), std::string::npos) << word << " in: " << (*segments)[0].text;
  // Shutting down has to succeed within the five seconds given, which shows that no work is left
  // hanging after the transcript is done.
  EXPECT_TRUE(pipeline.shut_down(std::chrono::seconds(5)));
}

}  // namespace
}  // namespace tarvik::desktop
