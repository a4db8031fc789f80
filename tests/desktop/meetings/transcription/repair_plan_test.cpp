/*
 * Checks how the options of the repair command are read from JSON and how a repair plan is made
 * from them, the saved transcript, the capture's manifest and the environment. The option cases
 * run on JSON text alone; the plan cases share a fixture with three microphone chunks, write a
 * transcript of their own and then ask for a plan. That order matters, since planning refuses a
 * capture that has no transcript. Plans that select no chunk go on to
 * `finish_empty_transcript_repair`, which behaves differently for a preview and for an in-place
 * repair.
 */
#include "desktop/meetings/transcription/repair_plan.h"

#include <gtest/gtest.h>

#include "desktop/meetings/store/capture_layout.h"
#include "pass_test_support.h"
#include "platform/files.h"

namespace tarvik::desktop::meetings::transcription {
namespace {

using namespace testing;
using meetings::capture::microphone_source;
using Mode = MeetingCaptureTranscriptionRepairMode;
using Options = std::optional<TranscriptRepairOptions>;

// The JSON must parse, or `value()` fails the case before the options are looked at; refusals
// under test therefore come from reading the options, never from broken JSON. The command name
// passed here reappears in the refusal text.
Result<Options> read_options(std::string_view arguments) {
  return read_repair_options_argument(json::parse(arguments).value(), "repair_meeting_capture_transcription");
}

TEST(RepairOptions, ObjectsAndThreeValueArraysAreReadOthersRefused) {
  struct Case {
    const char* arguments;
    // Two optionals are nested. The outer one is empty when the arguments must be refused; the
    // inner one is empty when they are accepted but hold no options, so `Options{}` means accepted
    // with none, as for `{}` and for `"options":null`.
    std::optional<Options> read;       // none: refused
    const char* refusal_part = "";
  };
  TranscriptRepairOptions preview;
  preview.mode = Mode::sparse_transcript_preview;
  // The array form is positional: mode, models, language. In `[null,["m"],"de"]` the null leaves
  // the mode at its default, so only the other two fields are set here.
  TranscriptRepairOptions array_form;
  array_form.models = std::vector<std::string>{"m"};
  array_form.language = "de";
  // An array must have exactly three elements: lengths 0, 2 and 4 are refused, so trailing nulls
  // cannot be left out. An unknown key in an object, such as `other`, is ignored, but an unknown
  // mode is refused.
  const Case cases[] = {
      {R"({})", Options{}},
      {R"({"options":null})", Options{}},
      {R"({"options":{"mode":"sparse_transcript_preview","other":1}})", Options{preview}},
      {R"({"options":[null,["m"],"de"]})", Options{array_form}},
      {R"({"options":[null,null]})", std::nullopt,
       "invalid length 2, expected struct MeetingCaptureTranscriptionRepairOptions with 3 elements"},
      {R"({"options":[]})", std::nullopt, "invalid length 0"},
      {R"({"options":[null,null,null,null]})", std::nullopt, "invalid length 4, expected fewer elements in array"},
      {R"({"options":{"mode":"everything"}})", std::nullopt, "everything"},
      {R"({"options":{"models":[1]}})", std::nullopt, "invalid type"},
      {R"({"options":{"language":3}})", std::nullopt, "invalid type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto read = read_options(c.arguments);
    if (c.read) {
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(*read, *c.read);
    } else {
      ASSERT_FALSE(read);
      EXPECT_TRUE(read.error().message.starts_with(
          "invalid args `options` for command `repair_meeting_capture_transcription`: "))
          << read.error().message;
      EXPECT_NE(read.error().message.find(c.refusal_part), std::string::npos) << read.error().message;
    }
  }
}

class RepairPlan : public PassTest {
 protected:
  RepairPlan() {
    // Two configured models and a language let a test tell values taken from the environment from
    // those given in the options.
    env.set("TARVIK_MEETING_TRANSCRIPTION_MODELS", "configured/a,configured/b")
        .set("TARVIK_MEETING_TRANSCRIPTION_LANGUAGE", "fr");
    // Sequences 1 to 3 are the chunks a plan can select. A transcript line for any other sequence
    // has no saved chunk to match.
    capture.add_chunk(microphone_source, 1, tone_bytes());
    capture.add_chunk(microphone_source, 2, tone_bytes());
    capture.add_chunk(microphone_source, 3, tone_bytes());
    capture.stop();
  }
  // One shape carries the fields of every record type, so segments and failures come from the same
  // builder. Sequence 1 becomes `mic/000001.wav`, zero-padded to six digits. The text is inserted
  // unescaped, so a quote or backslash in it would break the JSON line.
  static std::string line(std::string_view type, int sequence, std::string_view text = "") {
    return fmt::format(R"({{"type":"{}","source":"microphone","sequence":{},"relative_path":"mic/{:06}.wav",)"
                       R"("started_at":"s","ended_at":"e","model":"m","text":"{}","error":"x","reason":"silence"}})",
                       type, sequence, sequence, text);
  }
  void write_transcript(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    ASSERT_TRUE(platform::write_file(capture.output.transcript_path, text, 0600));
  }
  // The options must be readable, since `value()` is taken on them; an error in the returned
  // result is thus one of planning. With `{}` the plan is made without options.
  Result<MeetingCaptureTranscriptionRepairPlan> plan(std::string_view options_json) {
    return prepare_transcript_repair(capture.target(), read_options(options_json).value());
  }
  static std::vector<std::uint64_t> sequences(const MeetingCaptureTranscriptionRepairPlan& plan) {
    std::vector<std::uint64_t> found;
    for (const auto& chunk : plan.chunks) found.push_back(chunk.key.sequence);
    return found;
  }

  // Built after the `PassTest` base and before the constructor body, so the body can already add
  // chunks to it, while the environment is set only after the capture exists.
  TestCapture capture = make_capture("meeting-capture-1", "m1");
};

// A chunk is selected if its failure still stands after the whole transcript is read. Chunk 2
// failed but has a later segment, so it drops out; 9 failed but has no saved chunk, so it is
// counted as unmatched. That leaves 1 and 3, while all five lines stay in `records`.
TEST_F(RepairPlan, FailedChunksModeSelectsWhatStandsFailed) {
  write_transcript({line("transcript_failed_audio_chunk", 1), line("transcript_failed_audio_chunk", 2),
                    line("transcript_segment", 2, "later heard"), line("transcript_failed_audio_chunk", 3),
                    line("transcript_failed_audio_chunk", 9)});
  const auto made = plan("{}");
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(made->mode, Mode::failed_chunks_only);
  EXPECT_EQ(made->candidates, (std::vector<std::string>{"configured/a", "configured/b"}));
  EXPECT_EQ(made->language, "fr");
  EXPECT_EQ(sequences(*made), (std::vector<std::uint64_t>{1, 3}));
  EXPECT_EQ(made->unmatched_failed_chunks, 1u);
  EXPECT_EQ(made->attempts_path, capture.output.directory + "/transcription_attempts.jsonl");
  EXPECT_EQ(made->preview_path, std::nullopt);
  EXPECT_EQ(made->records.size(), 5u);

  // An empty model list differs from an absent one: absent gives the two configured models, empty
  // gives the local model. A blank language counts as absent and falls back to `fr`, while ` de `
  // is trimmed to `de`.
  const auto chosen = plan(R"({"options":{"models":[],"language":"   "}})");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->candidates, std::vector<std::string>{"local/whisper-base.en-q5_1"});
  EXPECT_EQ(chosen->language, "fr");
  EXPECT_EQ(plan(R"({"options":{"language":" de "}})")->language, "de");
}

TEST_F(RepairPlan, PreviewModeNeedsOneModelAndASparseTranscript) {
  // The three refusals are no model in the options, although two are configured, two distinct
  // models, and one that is blank after trimming.
  write_transcript({line("transcript_segment", 1, "ok")});
  for (const char* options : {R"({"options":{"mode":"sparse_transcript_preview"}})",
                              R"({"options":{"mode":"sparse_transcript_preview","models":["a","b"]}})",
                              R"({"options":{"mode":"sparse_transcript_preview","models":[" "]}})"}) {
    SCOPED_TRACE(options);
    const auto refused = plan(options);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "Sparse transcript repair preview requires exactly one explicit transcription model.");
  }
  // ` x ` and `x` are the same name once trimmed, so the pair counts as one model and passes. A
  // preview then takes all three chunks, including chunk 1, which already has a segment.
  const auto sparse = plan(R"({"options":{"mode":"sparse_transcript_preview","models":[" x ","x"]}})");
  ASSERT_TRUE(sparse) << sparse.error().message;
  EXPECT_EQ(sparse->candidates, std::vector<std::string>{"x"});
  EXPECT_EQ(sparse->baseline_signal, meetings::MeetingTranscriptSignal::sparse);
  EXPECT_EQ(sequences(*sparse), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(sparse->attempts_path, meetings::store::transcript_repair_preview_attempts_path(capture.output));

  // With this longer text the baseline is no longer sparse. The plan is still made, not refused,
  // but selects no chunks.
  write_transcript({line("transcript_segment", 1,
                         "We agreed the budget for the launch campaign and Maria drafts the contract before Friday")});
  const auto useful = plan(R"({"options":{"mode":"sparse_transcript_preview","models":["x"]}})");
  ASSERT_TRUE(useful);
  EXPECT_TRUE(useful->chunks.empty());
  // Leftovers of an earlier preview are planted to show what a reset does: the preview transcript
  // is removed, while the attempts file stays and is emptied.
  ASSERT_TRUE(platform::write_file(meetings::store::transcript_repair_preview_path(capture.output), "old", 0600));
  ASSERT_TRUE(platform::write_file(meetings::store::transcript_repair_preview_attempts_path(capture.output), "old\n", 0600));
  ASSERT_TRUE(reset_repair_preview(*useful));
  EXPECT_FALSE(fs::exists(meetings::store::transcript_repair_preview_path(capture.output)));
  EXPECT_EQ(platform::read_file(meetings::store::transcript_repair_preview_attempts_path(capture.output)).value(), "");

  // With nothing to transcribe there is no candidate, so its signal and path are null and it
  // cannot be an improvement. The whole JSON string is compared, which also fixes the order of the
  // keys.
  const auto finished = finish_empty_transcript_repair(pipeline, capture.target(), *useful);
  ASSERT_TRUE(finished);
  EXPECT_EQ(json::to_string(*finished->preview),
            R"({"baseline_signal":"useful","candidate_signal":null,"candidate_improved":false,"candidate_path":null})");
  EXPECT_EQ(finished->selected_chunks, 0u);
  EXPECT_EQ(stored_status("m1"), std::nullopt) << "a preview stores no status";
}

TEST_F(RepairPlan, NothingFailedIsFinishedWithTheRecountedStatusStored) {
  write_transcript({line("transcript_segment", 1, "hello there")});
  const auto made = plan("{}");
  ASSERT_TRUE(made);
  EXPECT_TRUE(made->chunks.empty());
  // No pass has run in this test, so the completed status found below was stored by this call,
  // after counting the existing transcript. The transcript itself is not rewritten.
  const auto finished = finish_empty_transcript_repair(pipeline, capture.target(), *made);
  ASSERT_TRUE(finished);
  EXPECT_FALSE(finished->transcript_rewritten);
  EXPECT_EQ(finished->preview, std::nullopt);
  EXPECT_EQ(stored_phase("m1"), MeetingCaptureTranscriptionPhase::completed);
  const std::string written = json::to_string(*finished);
  // Only the start and the end are compared, so fields in between may change without failing here.
  // The absent preview must still be written out as null.
  EXPECT_TRUE(written.starts_with(R"({"capture_id":"meeting-capture-1","meeting_id":"m1","mode":"failed_chunks_only",)"
                                  R"("selected_chunks":0,)"))
      << written;
  EXPECT_TRUE(written.ends_with(R"(,"preview":null})")) << written;
}

TEST_F(RepairPlan, MissingFilesAreRefused) {
  // The fixture writes no transcript, so this plan fails for that reason although the manifest is
  // there. The transcript is written before the manifest is removed, so the second plan gets past
  // the first refusal.
  const auto no_transcript = plan("{}");
  ASSERT_FALSE(no_transcript);
  EXPECT_EQ(no_transcript.error().message, "No meeting transcript artifact is available to repair.");
  write_transcript({line("transcript_failed_audio_chunk", 1)});
  fs::remove(capture.output.manifest_path);
  const auto no_manifest = plan("{}");
  ASSERT_FALSE(no_manifest);
  EXPECT_NE(no_manifest.error().message.find(capture.output.manifest_path), std::string::npos)
      << no_manifest.error().message;
}

}  // namespace
}  // namespace tarvik::desktop::meetings::transcription
