/*
 * Runs the speaker labelling stage against a fixture capture and compares what it returns with
 * what it leaves in the status file, the registry entry, the lease file and the log. The first
 * fixture drives ensure_speaker_transcript through its early exits, failures and the wait for the
 * diarization permit, where a second thread runs the stage while the test holds the permit. The
 * derived fixture skips the engine: it takes the stage lease itself and passes scripted speaker
 * segments to publish_speaker_transcript. Lease ownership links both halves, because results and
 * failure statuses may be published only while the run still holds its lease.
 */
#include "desktop/meetings/diarization/speaker_transcript.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "desktop/meetings/capture/pipeline.h"
#include "desktop/meetings/capture/registry.h"
#include "desktop/meetings/capture/stages.h"
#include "desktop/meetings/store/capture_layout.h"
#include "desktop/meetings/store/processing_lease_store.h"
#include "diarization_test_support.h"
#include "platform/files.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"

namespace tarvik::desktop::meetings::diarization {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using meetings::MeetingCaptureDiarizationPhase;
using meetings::MeetingCaptureDiarizationStatus;
using meetings::store::MeetingCaptureProcessingLease;
using meetings::store::MeetingCaptureSpeakerTranscript;
using meetings::MeetingCaptureTranscriptSegment;
using testing::after;
using testing::meeting_start;
using testing::pcm16;

using Stage = meetings::store::MeetingCaptureProcessingStage;

// Both messages come from runs that find no engine. The auto mode ends with this one, while a mode
// that names an engine, cpu or coreml, ends with engine_unavailable.
constexpr std::string_view engine_disabled = "Meeting speaker diarization is disabled.";
constexpr std::string_view engine_unavailable =
    "Meeting speaker diarization is unavailable on this build; the diarization engine is enabled only on Apple "
    "Silicon macOS.";

// Formats a time relative to the meeting's start, with the numeric zero offset rather than a Z, so
// that fixture times have the same form as the stored ones.
std::string at(std::chrono::milliseconds offset) {
  return format_rfc3339_utc(after(offset), UtcSuffix::zero_offset);
}

// Start and end are offsets from the meeting's start, which puts transcript times and the engine's
// seconds on one axis: 4000ms here meets 4.0 there.
MeetingCaptureTranscriptSegment transcript_segment(std::uint64_t sequence, std::chrono::milliseconds start,
                                                   std::chrono::milliseconds end, std::string text) {
  MeetingCaptureTranscriptSegment segment;
  // The source is spelled "microphone" while the chunk path is built from "mic"; the two strings
  // are not interchangeable.
  segment.source = "microphone";
  segment.sequence = sequence;
  segment.relative_path = meetings::chunk_relative_path("mic", sequence);
  segment.started_at = at(start);
  segment.ended_at = at(end);
  segment.model = "local/whisper-base.en-q5_1";
  segment.text = std::move(text);
  return segment;
}

// Polls until `done` holds, for at most five seconds.
template <class Predicate>
bool eventually(Predicate done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last look after the final sleep, so a condition that came true during those 10 ms still
  // counts.
  return done();
}

// Holds one capture, one pipeline and the mode variable for a test. Tests set the mode, call
// run(), then compare the status file with the registry, since a published status has to be the
// same in both.
class SpeakerTranscriptStage : public ::testing::Test {
 protected:
  void SetUp() override {
    // The meeting's ended capture, to see what reaches the registry.
    auto registry = pipeline.registry.lock();
    // Without the registry the entry below could not be placed, and registry_status() depends on
    // that entry, so the setup stops here.
    ASSERT_TRUE(registry);
    meetings::MeetingCaptureStatus ended =
        meetings::MeetingCaptureStatus::idle_for("m-1", "p", "2025-03-04T10:00:00+00:00");
    // The same id that the published status is expected to carry.
    ended.capture_id = "meeting-capture-1";
    (*registry)->completed.emplace("m-1", std::move(ended));
  }

  // Stores a single microphone chunk of four samples that starts with the meeting. That is enough
  // for the stage to write its input; a test that leaves this call out gets the "no captured audio
  // chunks" failure.
  void record_speech() const { capture.chunk("microphone", 1, after(0s), pcm16({1000, -1000, 2000, -2000})); }

  // By default the token is a fresh one that nobody cancels. The shutdown test passes its own, so
  // that it can end the wait for the permit.
  Result<std::optional<MeetingCaptureSpeakerTranscript>> run(
      const platform::CancellationToken& token = platform::CancellationToken()) const {
    return ensure_speaker_transcript(pipeline, capture.target, segments, token);
  }

  // Gives nullopt when no regular file is at the path, which lets a test state "nothing was
  // published" as a plain comparison.
  std::optional<MeetingCaptureDiarizationStatus> status_file() const {
    const std::string path = meetings::store::diarization_status_path(capture.output);
    if (!fs::is_regular_file(path)) return std::nullopt;
    return json::from_text<MeetingCaptureDiarizationStatus>(platform::read_file(path).value()).value();
  }
  // Looks up "m-1" with at(), so it relies on the entry made in SetUp. The diarization member
  // stays empty until the stage publishes a status.
  std::optional<MeetingCaptureDiarizationStatus> registry_status() const {
    auto registry = pipeline.registry.lock();
    return (*registry)->completed.at("m-1").diarization;
  }
  // Reads the lease from disk, not from memory, so it also sees a lease that the test wrote over
  // the stage's own.
  std::optional<MeetingCaptureProcessingLease> diarization_lease() const {
    return meetings::store::current_stage_lease(capture.output, Stage::diarization).value();
  }
  // Another process's fresh lease on the stage.
  MeetingCaptureProcessingLease foreign_lease() const {
    MeetingCaptureProcessingLease other;
    other.stage = Stage::diarization;
    other.owner = "tarvik-brenvic:1";
    // Start and heartbeat are both the present moment. With a stale limit of 600,000 ms the lease
    // stays live for ten minutes, far longer than a test takes.
    other.started_at = other.heartbeat_at = format_rfc3339_utc(now_utc(), UtcSuffix::zero_offset);
    // An attempt number and an owner unlike those of a lease the stage takes make an equality
    // check prove that the foreign lease was left untouched.
    other.attempt = 7;
    other.stale_after_ms = 600'000;
    return other;
  }
  // Checks the full trace of a failed run: a failed status on disk with mode, error and a readable
  // start time, the same status in the registry, and no lease left. An ASSERT that fails here ends
  // this helper only, and the calling test goes on.
  void expect_failed(std::string_view mode, std::string_view error) const {
    const auto status = status_file();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->phase, MeetingCaptureDiarizationPhase::failed);
    EXPECT_EQ(status->mode, mode);
    EXPECT_EQ(status->error, std::string(error));
    EXPECT_EQ(status->provider, "diarist");
    ASSERT_TRUE(status->started_at);
    EXPECT_TRUE(parse_rfc3339(*status->started_at));
    EXPECT_EQ(registry_status(), status);
    EXPECT_EQ(diarization_lease(), std::nullopt) << "the lease was given up";
  }

  // Declared mutable because the const helpers run() and registry_status() need the pipeline as a
  // non-const object.
  mutable meetings::capture::Pipeline pipeline;
  testing::CaptureFixture capture;
  // One segment is enough to get past the check for an empty transcript.
  std::vector<MeetingCaptureTranscriptSegment> segments{transcript_segment(1, 0ms, 4000ms, "the customer contract")};
  // Begins every test with the variable unset, whatever the environment of the test run holds, so
  // a test that needs diarization has to switch it on.
  test_support::ScopedEnv mode{"TARVIK_MEETING_DIARIZATION_MODE", std::nullopt};
};

// Audio is recorded and the mode is on, so the empty segment list is the only reason left for the
// stage to do nothing: no status, no input file, no lease file.
TEST_F(SpeakerTranscriptStage, ATranscriptWithoutSegmentsTouchesNothing) {
  record_speech();
  mode.set("TARVIK_MEETING_DIARIZATION_MODE", "cpu");
  EXPECT_EQ(ensure_speaker_transcript(pipeline, capture.target, {}, platform::CancellationToken()).value(),
            std::nullopt);
  EXPECT_EQ(status_file(), std::nullopt);
  EXPECT_FALSE(fs::exists(capture.output.diarization_input_path));
  EXPECT_FALSE(fs::exists(meetings::store::meeting_processing_leases_path(capture.output)));
  EXPECT_EQ(registry_status(), std::nullopt);
}

// The stored transcript is looked up before the mode is considered, so finished work stays
// readable after diarization has been switched off, and no status is written for it.
TEST_F(SpeakerTranscriptStage, AStoredSpeakerTranscriptIsHandedBackInEveryMode) {
  record_speech();
  MeetingCaptureSpeakerTranscript stored;
  stored.capture_id = "meeting-capture-1";
  stored.meeting_id = "m-1";
  stored.provider = "diarist";
  stored.mode = "cpu";
  stored.generated_at = "2025-03-04T10:00:00+00:00";
  // The count says 1 while no turns are stored. Equality with the result therefore shows that the
  // file's content is returned as it is, without recounting.
  stored.turn_count = 1;
  ASSERT_TRUE(platform::write_file(capture.output.speaker_transcript_path, json::to_string_pretty(stored), 0600));
  for (const std::optional<std::string>& setting : {std::optional<std::string>(), std::optional<std::string>("cpu")}) {
    mode.set("TARVIK_MEETING_DIARIZATION_MODE", setting);
    EXPECT_EQ(run().value(), stored);
  }
  EXPECT_EQ(status_file(), std::nullopt);
  EXPECT_FALSE(fs::exists(capture.output.diarization_input_path));

  // The mode is still "cpu" from the loop's last pass. A file that lacks required members is
  // reported as an error; the stage does not take it as a missing transcript and diarize again.
  ASSERT_TRUE(platform::write_file(capture.output.speaker_transcript_path, R"({"capture_id":"c"})", 0600));
  const auto malformed = run();
  ASSERT_FALSE(malformed);
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // message begins with this text. The same idiom is used for the other prefix checks.
  EXPECT_EQ(malformed.error().message.rfind("failed to parse meeting speaker transcript ", 0), 0u);
  EXPECT_EQ(status_file(), std::nullopt);
}

// Unset, "off" and " FALSE " all mean off, the last showing that surrounding blanks and letter
// case are ignored. The run succeeds without a transcript and leaves a disabled status.
TEST_F(SpeakerTranscriptStage, WithTheModeOffOnlyTheDisabledStatusIsPublished) {
  record_speech();
  for (const std::optional<std::string>& setting :
       {std::optional<std::string>(), std::optional<std::string>("off"), std::optional<std::string>(" FALSE ")}) {
    mode.set("TARVIK_MEETING_DIARIZATION_MODE", setting);
    test_support::LogCapture logs("warn");
    // The second run meets the status written by the first and has to end the same way, without an
    // error or a warning.
    for (int run_number = 0; run_number < 2; ++run_number) EXPECT_EQ(run().value(), std::nullopt);
    const auto status = status_file();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->phase, MeetingCaptureDiarizationPhase::disabled);
    EXPECT_EQ(status->mode, "disabled");
    EXPECT_EQ(status->error, "Meeting speaker labeling is disabled.");
    // No start time, because no run was started; the failed statuses do carry one.
    EXPECT_EQ(status->started_at, std::nullopt);
    EXPECT_EQ(status->provider, "diarist");
    EXPECT_EQ(status->capture_id, "meeting-capture-1");
    EXPECT_EQ(status->speaker_transcript_path, capture.output.speaker_transcript_path);
    EXPECT_EQ(registry_status(), status);
    EXPECT_FALSE(fs::exists(meetings::store::meeting_processing_leases_path(capture.output))) << "no lease was taken";
    EXPECT_FALSE(fs::exists(capture.output.diarization_input_path));
    EXPECT_TRUE(logs.lines().empty());
  }
}

// Each case gets as far as writing the engine's input and then fails, since no engine answers. A
// value that names no known mode, such as "anything", falls back to auto, and "CoreML" is matched
// without regard to case.
TEST_F(SpeakerTranscriptStage, AnEnabledModeWritesTheInputAndFailsWithoutAnEngine) {
  record_speech();
  const struct {
    const char* setting;
    const char* mode;
    std::string_view error;
  } cases[] = {{"", "auto", engine_disabled},
               {"anything", "auto", engine_disabled},
               {"cpu", "cpu", engine_unavailable},
               {"CoreML", "coreml", engine_unavailable}};
  for (const auto& c : cases) {
    mode.set("TARVIK_MEETING_DIARIZATION_MODE", c.setting);
    // Removes the input left by the previous case, so the check further down proves that this pass
    // wrote it. Removing a file that is not there is no error, which covers the first pass.
    fs::remove(capture.output.diarization_input_path);
    test_support::LogCapture logs("warn");
    const auto result = run();
    ASSERT_FALSE(result) << c.setting;
    EXPECT_EQ(result.error().message, c.error);
    expect_failed(c.mode, c.error);
    EXPECT_TRUE(fs::exists(capture.output.diarization_input_path)) << c.setting;
    EXPECT_FALSE(fs::exists(capture.output.diarization_path));
    EXPECT_FALSE(fs::exists(capture.output.speaker_transcript_path));
    // The failure goes to the caller and into the status; the stage does not also log it as a
    // warning.
    EXPECT_TRUE(logs.lines().empty());
  }
}

// No chunk is recorded here. The run has taken its lease and fails while gathering audio, so a
// failed status is published but no input file appears.
TEST_F(SpeakerTranscriptStage, ACaptureWithoutChunksFailsBeforeTheEngine) {
  mode.set("TARVIK_MEETING_DIARIZATION_MODE", "cpu");
  const auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "No captured audio chunks are available for speaker labeling.");
  expect_failed("cpu", "No captured audio chunks are available for speaker labeling.");
  EXPECT_FALSE(fs::exists(capture.output.diarization_input_path));
}

// Fixes the order of the steps: lease and running status come first, then the wait for the permit,
// and only afterwards the work on the audio. A capture in the queue is thus visible as running and
// protected from a second run.
TEST_F(SpeakerTranscriptStage, ACaptureWaitingForThePermitShowsRunningAndHoldsItsLease) {
  record_speech();
  mode.set("TARVIK_MEETING_DIARIZATION_MODE", "cpu");
  // Takes the pipeline's one permit in the role of another capture, which forces the stage to
  // queue.
  std::optional<platform::Semaphore::Permit> other_capture = pipeline.diarization_permits.try_acquire();
  ASSERT_TRUE(other_capture);
  auto waiting = std::async(std::launch::async, [&] { return run(); });

  // The waiter count is the meeting point of the two threads. Once it is 1, the lease and the
  // running status must already be there, so the checks below need no further polling.
  ASSERT_TRUE(eventually([&] { return pipeline.diarization_permits.waiting() == 1; }));
  const auto running = status_file();
  ASSERT_TRUE(running);
  EXPECT_EQ(running->phase, MeetingCaptureDiarizationPhase::running);
  EXPECT_EQ(running->mode, "cpu");
  EXPECT_EQ(running->error, std::nullopt);
  EXPECT_EQ(registry_status(), running);
  const auto lease = diarization_lease();
  ASSERT_TRUE(lease);
  EXPECT_EQ(lease->owner, meetings::store::processing_lease_owner());
  // Ten minutes in milliseconds, the same length as the 600s lease taken in the publication
  // fixture.
  EXPECT_EQ(lease->stale_after_ms, 600'000u);
  EXPECT_FALSE(fs::exists(capture.output.diarization_input_path)) << "nothing diarized before the permit";

  // Gives up the permit, which lets the queued run go on to the engine and fail there.
  other_capture.reset();
  const auto result = waiting.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, engine_unavailable);
  expect_failed("cpu", engine_unavailable);
  // The failed status keeps the start time of the running one, so the run can be followed as one
  // attempt.
  EXPECT_EQ(status_file()->started_at, running->started_at);
  // The permit has to come back after a failed run as well, or later captures would wait for ever.
  EXPECT_EQ(pipeline.diarization_permits.available(), 1u);
}

// A live lease of another owner is not an error: the run succeeds with no transcript and publishes
// no status, since the state of the stage belongs to that owner.
TEST_F(SpeakerTranscriptStage, ALeaseHeldByAnotherLiveOwnerSkipsTheRun) {
  record_speech();
  mode.set("TARVIK_MEETING_DIARIZATION_MODE", "cpu");
  const MeetingCaptureProcessingLease other = foreign_lease();
  // Writes the lease file directly, bypassing acquisition. No run is active at this point, so
  // nothing else competes for the file.
  ASSERT_TRUE(meetings::store::write_processing_leases_unlocked(capture.output, {{other}}));
  test_support::LogCapture logs("debug");
  EXPECT_EQ(run().value(), std::nullopt);
  EXPECT_EQ(status_file(), std::nullopt);
  EXPECT_EQ(registry_status(), std::nullopt);
  EXPECT_EQ(diarization_lease(), other);
  EXPECT_FALSE(fs::exists(capture.output.diarization_input_path));
  const auto skipped = logs.with("meeting diarization skipped because the processing lease is held");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_NE(skipped[0].find("meeting_id=m-1"), std::string::npos) << skipped[0];
}

// The run loses its lease while it waits for the permit. Its failure still reaches the caller, but
// it must not overwrite the shared status or release a lease that is now someone else's.
TEST_F(SpeakerTranscriptStage, ALeaseTakenOverMidRunKeepsTheRunningStatus) {
  record_speech();
  mode.set("TARVIK_MEETING_DIARIZATION_MODE", "cpu");
  std::optional<platform::Semaphore::Permit> other_capture = pipeline.diarization_permits.try_acquire();
  ASSERT_TRUE(other_capture);
  test_support::LogCapture logs("warn");
  auto waiting = std::async(std::launch::async, [&] { return run(); });
  ASSERT_TRUE(eventually([&] { return pipeline.diarization_permits.waiting() == 1; }));
  // After the heartbeat's first renewal the next one is a minute away.
  ASSERT_TRUE(eventually([&] {
    // A heartbeat that differs from the start time shows that the first renewal is over. Replacing
    // the lease earlier could collide with that renewal.
    const auto lease = diarization_lease();
    return lease && lease->heartbeat_at != lease->started_at;
  }));
  // Replaces the whole list with the foreign lease, so the run's own lease is gone when it tries
  // to publish its failure.
  const MeetingCaptureProcessingLease other = foreign_lease();
  ASSERT_TRUE(meetings::store::write_processing_leases_unlocked(capture.output, {{other}}));

  other_capture.reset();
  const auto result = waiting.get();
  ASSERT_FALSE(result);
  // The caller gets the engine's error; the loss of the lease shows only in the log.
  EXPECT_EQ(result.error().message, engine_unavailable);
  // The status stays at running because the stage is now in the hands of the new owner, who
  // reports how it ends.
  EXPECT_EQ(status_file()->phase, MeetingCaptureDiarizationPhase::running);
  EXPECT_EQ(registry_status()->phase, MeetingCaptureDiarizationPhase::running);
  EXPECT_EQ(diarization_lease(), other) << "the new owner's lease is not released";
  const auto skipped = logs.with("meeting diarization failure status skipped after processing lease loss");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_NE(skipped[0].find("meeting capture processing lease was lost before publishing meeting diarization "
                            "failure status: stage=Diarization"),
            std::string::npos)
      << skipped[0];
}

// The test keeps the permit throughout, so only the cancelled token can end the wait. An aborted
// wait counts as a failed run: the status is published and the lease given up.
TEST_F(SpeakerTranscriptStage, AWaitForThePermitEndedByTheTokenFailsTheRun) {
  record_speech();
  mode.set("TARVIK_MEETING_DIARIZATION_MODE", "coreml");
  std::optional<platform::Semaphore::Permit> other_capture = pipeline.diarization_permits.try_acquire();
  ASSERT_TRUE(other_capture);
  const platform::CancellationToken shutdown;
  auto waiting = std::async(std::launch::async, [&] { return run(shutdown); });
  ASSERT_TRUE(eventually([&] { return pipeline.diarization_permits.waiting() == 1; }));
  shutdown.cancel();
  const auto result = waiting.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "meeting diarization worker queue is unavailable");
  expect_failed("coreml", "meeting diarization worker queue is unavailable");
  EXPECT_FALSE(fs::exists(capture.output.diarization_input_path));
}

TEST_F(SpeakerTranscriptStage, ARunningStatusThatCannotBeWrittenGivesTheLeaseBack) {
  record_speech();
  mode.set("TARVIK_MEETING_DIARIZATION_MODE", "cpu");
  // Puts a directory with an entry in it where the status file belongs, so publishing the file at
  // that path fails.
  fs::create_directories(fs::path(meetings::store::diarization_status_path(capture.output)) / "blocked");
  const auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message.rfind("failed to publish JSON file ", 0), 0u) << result.error().message;
  // The lease is taken before the running status is written, so this early error has to release
  // it; otherwise the stage would stay blocked until the lease went stale.
  EXPECT_EQ(diarization_lease(), std::nullopt);
  EXPECT_FALSE(fs::exists(capture.output.diarization_input_path));
}

// What follows an engine that did answer, on scripted segments.
class SpeakerTranscriptPublication : public SpeakerTranscriptStage {
 protected:
  // Adds a real lease to the base setup, because publishing checks that the lease it is given is
  // still the current one.
  void SetUp() override {
    SpeakerTranscriptStage::SetUp();
    held = meetings::store::acquire_stage_lease(capture.output, Stage::diarization, 600s,
                                         meetings::store::MeetingCaptureProcessingRecoveryAction::retry)
               .value()
               .value();
  }

  // Builds what a finished engine run would deliver. The samples stay empty, as these tests need
  // only the segments, warnings and timing. The origin is the meeting's start, so engine second 0
  // falls on transcript offset 0.
  MeetingDiarizationRun engine_run(std::vector<RawDiarizationSegment> raw, std::vector<std::string> warnings) const {
    return {.input = {.samples = {},
                      .warnings = std::move(warnings),
                      .duration_seconds = 12.0,
                      .origin_started_at = meeting_start,
                      .sample_rate = 16000},
            .result = {.mode = "cpu", .segments = std::move(raw)}};
  }

  // The lease passed to publish_speaker_transcript; releasing it beforehand simulates losing it.
  MeetingCaptureProcessingLease held;
  // The second text has blanks to trim and the third is blank altogether. Four raw segments
  // therefore leave three usable ones.
  std::vector<MeetingCaptureTranscriptSegment> conversation{
      transcript_segment(1, 0ms, 4000ms, "We need the contract"),
      transcript_segment(2, 4000ms, 8000ms, "  by Friday  "),
      transcript_segment(3, 8000ms, 8500ms, " "),
      transcript_segment(4, 9000ms, 12000ms, "with the discount")};
};

// The segment from 4 to 8 s overlaps spk_7 for 3.5 s and spk_2 for 0.5 s, so the larger share
// makes it Person A. The last one, 9 to 12 s, lies wholly within spk_2 and becomes Person B.
TEST_F(SpeakerTranscriptPublication, WritesTheArtifactAndTheLabelledTranscript) {
  test_support::LogCapture logs("info");
  const MeetingCaptureSpeakerTranscript transcript =
      publish_speaker_transcript(capture.target, held, conversation,
                                 engine_run({{"spk_7", 0.0, 7.5}, {"spk_2", 7.5, 8.0}, {"spk_2", 9.0, 12.0}},
                                            {"Skipped mic/000005.wav: audio chunk WAV must be 16-bit PCM",
                                             "Skipped system/000001.wav because it has an invalid start timestamp."}))
          .value();
  EXPECT_EQ(transcript.provider, "diarist");
  EXPECT_EQ(transcript.mode, "cpu");
  // The raw count includes the blank segment; the labelled and unknown counts add up to the three
  // that remain.
  EXPECT_EQ(transcript.raw_segment_count, 4u);
  EXPECT_EQ(transcript.speaker_labeled_segment_count, 3u);
  EXPECT_EQ(transcript.unknown_speaker_segment_count, 0u);
  // Several input warnings are joined with a single space into one text.
  EXPECT_EQ(transcript.warning, "Skipped mic/000005.wav: audio chunk WAV must be 16-bit PCM Skipped "
                                "system/000001.wav because it has an invalid start timestamp.");
  ASSERT_EQ(transcript.segments.size(), 3u);
  EXPECT_EQ(transcript.segments[1].text, "by Friday");
  EXPECT_EQ(transcript.segments[1].speaker_label, "Person A");
  EXPECT_EQ(transcript.segments[2].speaker_label, "Person B");
  // The first two segments share a speaker and merge into one turn, their trimmed texts joined by
  // a space; the change of speaker opens the second.
  ASSERT_EQ(transcript.turn_count, 2u);
  EXPECT_EQ(transcript.turns[0].text, "We need the contract by Friday");
  EXPECT_EQ(transcript.turns[0].segment_count, 2u);
  EXPECT_EQ(transcript.turns[1].speaker_label, "Person B");

  EXPECT_EQ(meetings::store::read_meeting_capture_speaker_transcript(capture.output).value(), transcript);
  const std::string artifact = platform::read_file(capture.output.diarization_path).value();
  // The artifact keeps the engine's own name beside the label. Here spk_7, the first to speak, is
  // Person A although spk_2 sorts before it.
  EXPECT_NE(artifact.find("\"raw_speaker\": \"spk_7\",\n      \"speaker_label\": \"Person A\""), std::string::npos)
      << artifact;
  EXPECT_NE(artifact.find("\"origin_started_at\": \"2025-03-04T09:00:00+00:00\""), std::string::npos);
  EXPECT_NE(artifact.find("\"warnings\": ["), std::string::npos);
  const auto aligned = logs.with("meeting speaker transcript aligned");
  ASSERT_EQ(aligned.size(), 1u);
  EXPECT_NE(aligned[0].find("meeting_id=m-1 raw_segment_count=4 speaker_labeled_segment_count=3 "
                            "unknown_speaker_segment_count=0 turn_count=2"),
            std::string::npos)
      << aligned[0];
}

// The only speaker segment lies at 100 to 101 s, long after the transcript ends at 12 s, so no
// text can be given a speaker.
TEST_F(SpeakerTranscriptPublication, SegmentsNoSpeakerCoversCarryTheAlignmentWarning) {
  const MeetingCaptureSpeakerTranscript transcript =
      publish_speaker_transcript(capture.target, held, conversation,
                                 engine_run({{"spk_0", 100.0, 101.0}}, {"Skipped x: y"}))
          .value();
  EXPECT_EQ(transcript.speaker_labeled_segment_count, 0u);
  EXPECT_EQ(transcript.unknown_speaker_segment_count, 3u);
  // The alignment warning takes the place of the input warning "Skipped x: y"; the two are not
  // joined.
  EXPECT_EQ(transcript.warning, "Speaker labels could not be confidently aligned to this transcript.");
  EXPECT_EQ(transcript.turn_count, 1u);  // unlabelled throughout, the widest gap 1 s
  // Publishes a second time under the same lease and replaces the artifact, so the text read below
  // belongs to this empty run. An empty segment list is still written, while an empty warning list
  // is left out.
  const auto empty = publish_speaker_transcript(capture.target, held, conversation, engine_run({}, {}));
  EXPECT_EQ(empty.value().warning, "Speaker labels could not be confidently aligned to this transcript.");
  const std::string artifact = platform::read_file(capture.output.diarization_path).value();
  EXPECT_NE(artifact.find("\"segments\": []"), std::string::npos) << artifact;
  EXPECT_EQ(artifact.find("warnings"), std::string::npos) << artifact;
}

// Releasing the lease first makes the ownership check fail before the first write, so neither the
// artifact nor the transcript appears.
TEST_F(SpeakerTranscriptPublication, ALostLeasePublishesNothing) {
  ASSERT_TRUE(meetings::store::release_stage_lease(capture.output, held));
  const auto result = publish_speaker_transcript(capture.target, held, conversation, engine_run({{"a", 0, 4}}, {}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message.rfind(
                "meeting capture processing lease was lost before publishing meeting diarization artifact: "
                "stage=Diarization owner=" + held.owner,
                0),
            0u)
      << result.error().message;
  EXPECT_FALSE(fs::exists(capture.output.diarization_path));
  EXPECT_FALSE(fs::exists(capture.output.speaker_transcript_path));
}

}  // namespace
}  // namespace tarvik::desktop::meetings::diarization
