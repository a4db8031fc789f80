/*
 * Checks how a transcription status is built and how a meeting's capture is picked for
 * transcription. A status comes from given values, from counting the lines of a transcript on
 * disk, or, when a run fails, from what the registry already holds; a target is looked up in the
 * registry by meeting id. Tests of the registry functions fill it through reset_registry first,
 * because those functions see the pipeline and not the fixture's directory. The fixture's target
 * and the registered captures share default ids and paths, so the tests vary one of them to
 * provoke a mismatch.
 */
#include "desktop/meetings/transcription/transcription_status.h"

#include <gtest/gtest.h>

#include "base/time.h"
#include "transcription_test_support.h"

namespace tarvik::desktop::meetings::transcription {
namespace {

using meetings::MeetingCapturePhase;
using meetings::MeetingCaptureTranscriptionPhase;
using meetings::MeetingCaptureTranscriptionStatus;
using testing::capture_status;
using testing::CaptureDir;
using testing::reset_registry;

// googletest constructs a new fixture object for every TEST_F, so a transcript or registry entry
// from one test is not there in the next. Within one test both persist, which is why the loops
// rewrite the file or reset the registry on each pass.
class TranscriptionStatuses : public ::testing::Test {
 protected:
  CaptureDir capture;
  meetings::capture::Pipeline pipeline;
};

// Ages from 0 up to but not including 60 seconds pass; a time ahead of the clock gives a negative
// age and fails. The suffix check also refuses the same instant written with Z. The marker
// "fallback-time" used below cannot pass, so a true result also shows that the marker was not
// taken.
bool is_recent_utc(const std::string& text) {
  const auto parsed = parse_rfc3339(text);
  if (!parsed || !text.ends_with("+00:00")) return false;
  const auto age = now_utc().seconds() - parsed->seconds();
  return age >= std::chrono::seconds(0) && age < std::chrono::seconds(60);
}

TEST_F(TranscriptionStatuses, TheProviderFollowsTheModel) {
  // Surrounding spaces are ignored but case is not: with a capital W, local/Whisper-base.en-q5_1
  // is no longer local. An unknown name and an empty one fall to openrouter too, rather than
  // giving an error.
  const struct {
    std::string model;
    std::string provider;
  } cases[] = {
      {"local/whisper-base.en-q5_1", "local-whisper"},
      {"  local/whisper-small.en-q5_1 ", "local-whisper"},
      {"local/Whisper-base.en-q5_1", "openrouter"},
      {"openai/whisper-large-v3", "openrouter"},
      {"no-such-model", "openrouter"},
      {"", "openrouter"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(transcription_provider_for_model(c.model), c.provider) << c.model;
    // The provider is not an argument here, so the status has to derive it from the model by the
    // same rule.
    const auto status = transcription_status(capture.target(), MeetingCaptureTranscriptionPhase::pending, c.model, {},
                                             std::nullopt, std::nullopt);
    EXPECT_EQ(status.provider, c.provider) << c.model;
  }
}

TEST_F(TranscriptionStatuses, ANewStatusCopiesTheTargetAndCountsNothing) {
  const auto status =
      transcription_status(capture.target("cap", "meet"), MeetingCaptureTranscriptionPhase::transcribing,
                           "openai/whisper-1", {}, "2026-03-01T10:00:00+00:00", "boom");
  EXPECT_EQ(status.capture_id, "cap");
  EXPECT_EQ(status.meeting_id, "meet");
  EXPECT_EQ(status.phase, MeetingCaptureTranscriptionPhase::transcribing);
  EXPECT_EQ(status.model, "openai/whisper-1");
  EXPECT_EQ(status.provider, "openrouter");
  EXPECT_EQ(status.transcript_path, capture.output.transcript_path);
  // The counters are unsigned, so, short of a wrap-around, a sum of zero means that all four are
  // zero.
  EXPECT_EQ(status.audio_chunks + status.skipped_chunks + status.failed_chunks + status.segments, 0u);
  EXPECT_EQ(status.started_at, "2026-03-01T10:00:00+00:00");
  EXPECT_EQ(status.error, "boom");
  // No update time is passed in, so it has to come from the clock.
  EXPECT_TRUE(is_recent_utc(status.updated_at)) << status.updated_at;
}

TEST_F(TranscriptionStatuses, TheStatusIsCountedFromTheTranscript) {
  using testing::failed_line;
  using testing::segment_line;
  using testing::skipped_line;
  const struct {
    std::string name;
    std::string transcript;
    // The first segment decides: where openai/whisper-1 is followed by a local model, the former
    // is expected. With chunks counted but no segment, local/whisper-base.en-q5_1 is expected, and
    // the caller's openai/caller stays only when no line counts.
    std::string model;
    // A line stands for one chunk, so audio_chunks is skipped + failed + segments: one segment and
    // one failure give 2 = 0 + 1 + 1.
    std::uint64_t audio_chunks, skipped, failed, segments;
    // Comes from the first segment's line, as with "first"; without a segment the caller's "given"
    // stays.
    std::optional<std::string> started_at;
    std::optional<std::string> error;
    // Rows that omit this expect the phase passed in. One failure beside one segment stays
    // completed and only sets an error; one failure beside one silent chunk is failed, because no
    // segment exists.
    MeetingCaptureTranscriptionPhase phase = MeetingCaptureTranscriptionPhase::completed;
  } cases[] = {
      {"only skipped chunks", skipped_line(1) + "\n" + skipped_line(2, "empty_transcript") + "\n",
       "local/whisper-base.en-q5_1", 2, 2, 0, 0, "given", std::nullopt},
      {"no countable line", "not json\n{\"type\":\"transcription_attempt\"}\n", "openai/caller", 0, 0, 0, 0, "given",
       std::nullopt},
      {"segments name the model", segment_line(1, "openai/whisper-1", "first") + "\n" + segment_line(2) + "\n",
       "openai/whisper-1", 2, 0, 0, 2, "first", std::nullopt},
      {"one failed chunk", segment_line(1) + "\n" + failed_line(2) + "\n", "local/whisper-small.en-q5_1", 2, 0, 1, 1,
       "2026-03-01T10:00:00+00:00", "Transcript saved with 1 audio chunk that could not be transcribed."},
      // Nothing transcribed and chunks failed: the transcription failed, with the last chunk's error.
      {"two failed chunks", failed_line(1) + "\n" + failed_line(2, "the model is missing") + "\n",
       "local/whisper-base.en-q5_1", 2, 0, 2, 0, "given",
       "No audio chunk could be transcribed (2 failed): the model is missing", MeetingCaptureTranscriptionPhase::failed},
      {"a failed and a silent chunk", skipped_line(1) + "\n" + failed_line(2, "no program") + "\n",
       "local/whisper-base.en-q5_1", 2, 1, 1, 0, "given", "No audio chunk could be transcribed (1 failed): no program",
       MeetingCaptureTranscriptionPhase::failed},
  };
  for (const auto& c : cases) {
    // All rows use the same path, so the expected counts hold only if the write replaces the
    // previous row's transcript.
    capture.write(capture.output.transcript_path, c.transcript);
    const auto status = status_from_transcript_file(capture.target(), MeetingCaptureTranscriptionPhase::completed,
                                                    "openai/caller", "given", "fallback-time");
    // ASSERT leaves the test here, since the checks below dereference the result; the remaining
    // rows are then not run.
    ASSERT_TRUE(status) << c.name << ": " << status.error().message;
    EXPECT_EQ(status->phase, c.phase) << c.name;
    EXPECT_EQ(status->model, c.model) << c.name;
    EXPECT_EQ(status->provider, transcription_provider_for_model(c.model)) << c.name;
    EXPECT_EQ(status->audio_chunks, c.audio_chunks) << c.name;
    EXPECT_EQ(status->skipped_chunks, c.skipped) << c.name;
    EXPECT_EQ(status->failed_chunks, c.failed) << c.name;
    EXPECT_EQ(status->segments, c.segments) << c.name;
    // The line helpers write "microphone" as the source, so that source's count must equal the
    // total.
    EXPECT_EQ(status->source_summary.microphone.audio_chunks, c.audio_chunks) << c.name;
    EXPECT_EQ(status->started_at, c.started_at) << c.name;
    EXPECT_EQ(status->error, c.error) << c.name;
    EXPECT_EQ(status->transcript_path, capture.output.transcript_path) << c.name;
    // The file's modification time, not the fallback.
    EXPECT_TRUE(is_recent_utc(status->updated_at)) << c.name << ": " << status->updated_at;
  }
}

TEST_F(TranscriptionStatuses, WithoutATranscriptTheStatusIsFresh) {
  // The first path was never written, the second exists but is a directory; both must give a fresh
  // status and not an error. The explicit conversion gives the braced list a single element type.
  for (const std::filesystem::path& missing_or_not_a_file :
       {std::filesystem::path(capture.output.transcript_path), capture.directory}) {
    auto target = capture.target();
    target.output.transcript_path = missing_or_not_a_file.string();
    const auto status = status_from_transcript_file(target, MeetingCaptureTranscriptionPhase::transcribing,
                                                    "openai/caller", "given", "fallback-time");
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(status->model, "openai/caller");
    EXPECT_EQ(status->audio_chunks, 0u);
    EXPECT_EQ(status->started_at, "given");
    EXPECT_FALSE(status->error);
    EXPECT_TRUE(is_recent_utc(status->updated_at)) << status->updated_at;
  }
}

TEST_F(TranscriptionStatuses, AFailedStatusKeepsTheCountsOfItsCapture) {
  auto transcribing = transcription_status(capture.target(), MeetingCaptureTranscriptionPhase::transcribing,
                                           "local/whisper-base.en-q5_1", {}, "2026-03-01T10:00:00+00:00", std::nullopt);
  // 5, 6 and the single recorded segment differ on purpose of the checks below: a counter copied
  // from the wrong field would show.
  transcribing.segments = 5;
  transcribing.audio_chunks = 6;
  transcribing.source_summary.record_segment("microphone");
  auto ended = capture_status("meeting-capture-1", "meeting-1", MeetingCapturePhase::idle, capture.output);
  ended.transcription = transcribing;
  reset_registry(pipeline, std::nullopt, {ended});

  // Counts and start time must come from the registered status, while phase, model, provider and
  // error are replaced: the model changes from a local one to openai/whisper-1, and the provider
  // with it.
  const auto failed = failed_transcription_status(pipeline, capture.target(), "openai/whisper-1", "it broke");
  ASSERT_TRUE(failed) << failed.error().message;
  EXPECT_EQ(failed->phase, MeetingCaptureTranscriptionPhase::failed);
  EXPECT_EQ(failed->segments, 5u);
  EXPECT_EQ(failed->audio_chunks, 6u);
  EXPECT_EQ(failed->source_summary.microphone.segments, 1u);
  EXPECT_EQ(failed->started_at, "2026-03-01T10:00:00+00:00");
  EXPECT_EQ(failed->model, "openai/whisper-1");
  EXPECT_EQ(failed->provider, "openrouter");
  EXPECT_EQ(failed->error, "it broke");
  EXPECT_TRUE(is_recent_utc(failed->updated_at));
}

TEST_F(TranscriptionStatuses, AFailedStatusOfAnotherCaptureStartsFromZero) {
  auto transcribing =
      transcription_status(capture.target("meeting-capture-1"), MeetingCaptureTranscriptionPhase::transcribing, "m", {},
                           "earlier", std::nullopt);
  transcribing.segments = 5;
  // The registry's capture is another one; then the capture is ours but its
  // transcription status is another capture's.
  auto other_capture = capture_status("meeting-capture-2", "meeting-1", MeetingCapturePhase::idle, capture.output);
  // The transcription inside names meeting-capture-1, the target's id, yet the capture around it
  // is meeting-capture-2. Comparing only the inner id would wrongly carry over the 5 segments.
  other_capture.transcription = transcribing;
  auto stale_transcription =
      capture_status("meeting-capture-1", "meeting-1", MeetingCapturePhase::idle, capture.output);
  stale_transcription.transcription = transcribing;
  // The reverse case: the capture matches and only the inner id differs, so comparing the outer id
  // alone is not enough either.
  stale_transcription.transcription->capture_id = "meeting-capture-0";
  for (const auto& registered : {other_capture, stale_transcription}) {
    reset_registry(pipeline, std::nullopt, {registered});
    const auto failed =
        failed_transcription_status(pipeline, capture.target(), "local/whisper-tiny.en-q5_1", "it broke");
    ASSERT_TRUE(failed) << failed.error().message;
    EXPECT_EQ(failed->capture_id, "meeting-capture-1");
    EXPECT_EQ(failed->segments, 0u);
    EXPECT_FALSE(failed->started_at);
    EXPECT_EQ(failed->phase, MeetingCaptureTranscriptionPhase::failed);
    EXPECT_EQ(failed->provider, "local-whisper");
    EXPECT_EQ(failed->error, "it broke");
  }
  // An empty registry is no error: a failure can still be reported, with zero counts.
  reset_registry(pipeline, std::nullopt);
  const auto without_any = failed_transcription_status(pipeline, capture.target(), "m", "it broke");
  ASSERT_TRUE(without_any);
  EXPECT_EQ(without_any->segments, 0u);
}

TEST_F(TranscriptionStatuses, TheTargetIsRefusedUntilTheCaptureHasEnded) {
  const struct {
    MeetingCapturePhase phase;
    bool accepted;
  } cases[] = {
      {MeetingCapturePhase::requesting_permissions, false},
      {MeetingCapturePhase::recording, false},
      {MeetingCapturePhase::paused, false},
      {MeetingCapturePhase::ending, false},
      {MeetingCapturePhase::idle, true},
      {MeetingCapturePhase::failed, true},
      {MeetingCapturePhase::unsupported, true},
  };
  for (const auto& c : cases) {
    // The status goes among the completed captures even when its phase is recording, so the phase
    // must cause the refusal, not the place where the status is kept.
    reset_registry(pipeline, std::nullopt, {capture_status("meeting-capture-1", "meeting-1", c.phase, capture.output)});
    const auto target = transcription_target_for_meeting(pipeline, "meeting-1");
    // Used only in failure messages. The index is the enum's numeric value, so the names must be
    // in the order of the enumerators.
    const std::string name(json::EnumNames<MeetingCapturePhase>::names[static_cast<int>(c.phase)]);
    if (c.accepted) {
      ASSERT_TRUE(target) << name << ": " << target.error().message;
      // Compares the whole target, including an empty transcription phase, as no transcription was
      // registered.
      EXPECT_EQ(*target, capture.target()) << name;
    } else {
      ASSERT_FALSE(target) << name;
      EXPECT_EQ(target.error().message, "End the meeting capture before transcribing it.") << name;
    }
  }
}

TEST_F(TranscriptionStatuses, TheTargetOfTheActiveRecordingIsRefused) {
  // Here the capture is the active one and completed is empty. A lookup that skipped the active
  // capture would report that no saved capture exists instead.
  reset_registry(pipeline,
                 capture_status("meeting-capture-1", "meeting-1", MeetingCapturePhase::recording, capture.output));
  const auto target = transcription_target_for_meeting(pipeline, "meeting-1");
  ASSERT_FALSE(target);
  EXPECT_EQ(target.error().message, "End the meeting capture before transcribing it.");
}

TEST_F(TranscriptionStatuses, TheTargetNeedsASavedCaptureWithFiles) {
  reset_registry(pipeline, std::nullopt);
  auto target = transcription_target_for_meeting(pipeline, "meeting-1");
  ASSERT_FALSE(target);
  EXPECT_EQ(target.error().message, "No saved meeting capture is available to transcribe.");

  // The idle phase is accepted elsewhere, so the absent output is the reason for this refusal,
  // which has its own message.
  reset_registry(pipeline, std::nullopt,
                 {capture_status("meeting-capture-1", "meeting-1", MeetingCapturePhase::idle, std::nullopt)});
  target = transcription_target_for_meeting(pipeline, "meeting-1");
  ASSERT_FALSE(target);
  EXPECT_EQ(target.error().message, "No saved meeting capture files are available to transcribe.");
}

TEST_F(TranscriptionStatuses, TheTargetCarriesTheTranscriptionPhase) {
  auto ended = capture_status("meeting-capture-1", "meeting-1", MeetingCapturePhase::idle, capture.output);
  // capture.target() carries no transcription phase, so the value checked below can only come from
  // the registry. The lookup itself does not refuse a capture already being transcribed; it passes
  // the phase on to the caller.
  ended.transcription = transcription_status(capture.target(), MeetingCaptureTranscriptionPhase::transcribing, "m", {},
                                             std::nullopt, std::nullopt);
  reset_registry(pipeline, std::nullopt, {ended});
  const auto target = transcription_target_for_meeting(pipeline, "meeting-1");
  ASSERT_TRUE(target);
  EXPECT_EQ(target->transcription_phase, MeetingCaptureTranscriptionPhase::transcribing);
  EXPECT_EQ(target->output, capture.output);
}

}  // namespace
}  // namespace tarvik::desktop::meetings::transcription
