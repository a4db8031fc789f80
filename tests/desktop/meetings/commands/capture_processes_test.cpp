// Recordings across processes in a private PipeWire session: tarvik-invoke
// quitting while it records, a second process recording on the same user
// data, and a recording process killed mid-chunk whose audio this process
// recovers and transcribes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/core/common/paths.h"
#include "desktop/meetings/capture/capture_runtime.h"
#include "desktop/meetings/capture/chunk_writer.h"
#include "desktop/meetings/capture/layout.h"
#include "desktop/meetings/capture/manifest.h"
#include "desktop/meetings/capture/pipeline.h"
#include "desktop/meetings/capture/transcript.h"
#include "desktop/meetings/runtime/capture_statuses.h"
#include "desktop/meetings/transcription/transcription_pass.h"
#include "json/json.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/command_support.h"
#include "support/eventually.h"
#include "support/http_peer.h"
#include "support/line_reader.h"
#include "support/pipewire_session.h"
#include "support/scoped_env.h"

namespace tarvik::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::eventually;
using test_support::PipeWireTestSession;
using ::testing::HasSubstr;

// The keys of a manifest line these tests look at.
struct ManifestLine {
  std::string type;
  // Optional, like the two fields after it, because a line that starts or stops the capture
  // describes no chunk.
  std::optional<std::string> source;
  // The quitting test expects this to be empty on the capture_stopped line of an ordinary end.
  std::optional<std::string> reason;
  std::optional<std::uint64_t> frame_count;

  // json::from_text<ManifestLine>() parses by this schema. The JSON names are separate strings, so
  // renaming a member here does not change what is read.
  static json::RecordSchema json_schema() {
    using R = ManifestLine;
    return json::record<R>("ManifestLine")
        .field("type", &R::type)
        .field("source", &R::source)
        .field("reason", &R::reason)
        .field("frame_count", &R::frame_count);
  }
};

// Collects the lines that parse; the callback returns the parse error for any other, and the check
// then requires an empty list of bad lines. It is an EXPECT because gtest's ASSERT macros need a
// function returning void. A failure seen in one poll of eventually() stays recorded even if a
// later poll succeeds, so the manifest must be readable at each poll.
std::vector<ManifestLine> manifest_lines(const fs::path& manifest) {
  std::vector<ManifestLine> lines;
  const auto bad = platform::read_lines(manifest, [&](std::string_view text) {
    auto line = json::from_text<ManifestLine>(text);
    if (!line) return Status(std::move(line).error());
    lines.push_back(std::move(*line));
    return ok();
  });
  EXPECT_TRUE(bad && bad->empty()) << manifest;
  return lines;
}

std::vector<ManifestLine> microphone_chunks(const std::vector<ManifestLine>& lines) {
  std::vector<ManifestLine> chunks;
  for (const ManifestLine& line : lines)
    if (line.type == "audio_chunk" && line.source == "microphone") chunks.push_back(line);
  return chunks;
}

// The one capture directory under a capture root, once there is one.
std::optional<fs::path> only_capture_directory(const fs::path& root) {
  // With an error code, a root that does not exist yet yields an empty iteration instead of an
  // exception, and so no directory.
  std::error_code error;
  std::optional<fs::path> found;
  for (const auto& entry : fs::directory_iterator(root, error)) {
    if (!entry.is_directory()) continue;
    // Two directories are as much a "no" as none, so a result also proves that no second capture
    // was created.
    if (found) return std::nullopt;
    found = entry.path();
  }
  return found;
}

// meeting_recording_process: another process recording a meeting on the
// same workspace.
class RecordingProcess {
 public:
  RecordingProcess(const fs::path& workspace, std::string meeting_id)
      : session_(platform::Command(TARVIK_RECORDING_PROCESS_PATH).args({workspace.string(), std::move(meeting_id)})) {}

  // The 30 seconds apply to one line, not to a whole loop of reads.
  std::optional<std::string> next_line() { return session_.next_line(30s); }
  // The microphone's frame count it reports once that reaches `frames`.
  std::optional<std::uint64_t> frames_reaching(std::uint64_t frames) {
    // Lines that are not frame counts are consumed and dropped. The prefix "frames " has 7
    // characters, so "frames 80000" gives 80000. The result is the count reported, which can
    // exceed the one asked for.
    while (std::optional<std::string> line = next_line()) {
      if (!line->starts_with("frames ")) continue;
      if (const std::uint64_t reported = std::stoull(line->substr(7)); reported >= frames) return reported;
    }
    return std::nullopt;
  }
  // Closing its input is how a test asks the process to end the recording; it then prints "ended".
  void end_input() { session_.end_input(); }
  platform::Child& child() { return session_.child(); }

 private:
  test_support::LineSession session_;
};

class CaptureProcesses : public ::testing::Test {
 protected:
  // The session has to be running before a test starts a recorder. A failed ASSERT here keeps the
  // test body from running.
  void SetUp() override {
    auto session = PipeWireTestSession::start();
    ASSERT_TRUE(session) << session.error().message;
    session_ = std::move(*session);
  }

  fs::path captures() const { return paths::meeting_captures_dir(root_.path()); }

  // Members are destroyed in reverse order, so the pipeline goes first, then the directory it
  // records into, and the audio session last.
  std::unique_ptr<PipeWireTestSession> session_;
  platform::TempDir root_ = platform::TempDir::create("capture-processes-").value();
  std::shared_ptr<meetings::capture::Pipeline> owner = std::make_shared<meetings::capture::Pipeline>();
  // Refers into `owner` and therefore has to be declared after it.
  meetings::capture::Pipeline& pipeline = *owner;
};

TEST_F(CaptureProcesses, ASecondProcessCannotRecordBesideTheFirstUntilItEnds) {
  RecordingProcess first(root_.path(), "planning");
  // Waiting for this line makes sure that the first process already holds the workspace. Without
  // it either side could win.
  ASSERT_EQ(first.next_line(), "recording");

  // The refusal names "planning", which this pipeline never started, so the name has to reach it
  // from outside this process.
  const auto refused = meetings::capture::start_capture_in_workspace(pipeline, "standup", root_.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "Another meeting capture is already active for planning. End that recording before starting a new one.");
  EXPECT_TRUE(only_capture_directory(captures()));  // the first one's alone
  // The query itself succeeds but finds nothing: a refused start leaves no half-made capture for
  // "standup".
  auto status = meetings::capture::meeting_capture_status_for_meeting(pipeline, "standup");
  ASSERT_TRUE(status);
  EXPECT_FALSE(*status);

  first.end_input();
  std::optional<std::string> line;
  // Skips the frame counts still in the pipe and stops at the first other line or at the end of
  // the output.
  while ((line = first.next_line()) && line->starts_with("frames ")) {
  }
  ASSERT_EQ(line, "ended");
  // The workspace is claimed again after the process has exited, not just after it has said that
  // it ended.
  ASSERT_TRUE(first.child().wait());
  const auto started = meetings::capture::start_capture_in_workspace(pipeline, "standup", root_.path());
  ASSERT_TRUE(started) << started.error().message;
  ASSERT_TRUE(meetings::capture::end_meeting_capture_for_meeting(pipeline, "standup"));
}

TEST_F(CaptureProcesses, AProcessKilledMidChunkLosesOnlyItsLastReadAndFreesTheRoot) {
  RecordingProcess killed(root_.path(), "planning");
  ASSERT_EQ(killed.next_line(), "recording");
  ASSERT_TRUE(session_->play_speech("The customer asked for a discount on the contract."));
  ASSERT_TRUE(session_->wait_for_players(15s));
  // Half a chunk or more: before this, a crash lost the whole chunk.
  const std::optional<std::uint64_t> reported = killed.frames_reaching(80000);
  ASSERT_TRUE(reported);
  // SIGKILL cannot be caught, so no closing code runs in the process and what is on disk is all
  // that recovery has.
  ASSERT_TRUE(killed.child().signal(SIGKILL));
  // Recovery starts after the process is gone, so the two never work on the capture at the same
  // time.
  ASSERT_TRUE(killed.child().wait());

  // The status query recovers the capture from disk and closes it.
  const auto recovered = meetings::runtime::capture_status_in_workspace(pipeline, "planning", root_.path());
  ASSERT_TRUE(recovered) << recovered.error().message;
  ASSERT_TRUE(*recovered);
  ASSERT_TRUE((*recovered)->output);
  const auto snapshot = meetings::capture::capture_manifest_snapshot(*(*recovered)->output);
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  EXPECT_TRUE(snapshot->stopped);
  std::uint64_t frames = 0;
  for (const auto& chunk : snapshot->chunks) {
    if (chunk.source != "microphone") continue;
    frames += chunk.frame_count;
    const std::string wav = platform::read_file(chunk.chunk_path).value();
    // A WAV header of 44 bytes precedes the samples, so the recovered file's size has to agree
    // with the byte count in its manifest line.
    EXPECT_EQ(wav.size(), 44 + chunk.byte_count) << chunk.relative_path;
  }
  // Everything it had counted but at most one read (8192 frames).
  EXPECT_GE(frames + meetings::capture::writer_read_size / 2, *reported);
  // Recovery has to turn the unfinished chunk into an ordinary one and leave no .partial file
  // behind.
  for (const auto& entry : fs::recursive_directory_iterator((*recovered)->output->directory))
    EXPECT_FALSE(entry.path().string().ends_with(".partial")) << entry.path();

  // The chunk it was cutting is transcribed with the rest.
  test_support::ScopedEnv env;
  ASSERT_TRUE(platform::write_file(root_.path() / "model.bin", "", 0600));
  // Clearing the two model variables keeps the settings of the machine running the test from
  // choosing another model.
  env.set("TARVIK_WHISPER_CLI_PATH", TARVIK_STT_PATH)
      .set("TARVIK_WHISPER_MODEL_PATH", (root_.path() / "model.bin").string())
      .set("TARVIK_MEETING_TRANSCRIPTION_MODELS", std::nullopt)
      .set("TARVIK_MEETING_TRANSCRIPTION_MODEL", std::nullopt);
  ASSERT_TRUE(meetings::transcription::spawn_meeting_capture_transcription(pipeline, "planning"));
  // Transcription runs in the background, so its phase is polled. A pass that ended as failed
  // would show here as a timeout after 60 seconds.
  ASSERT_TRUE(eventually(
      [&] {
        const auto status = meetings::capture::meeting_capture_status_for_meeting(pipeline, "planning");
        return status && *status && (*status)->transcription &&
               (*status)->transcription->phase == meetings::MeetingCaptureTranscriptionPhase::completed;
      },
      60s, 100ms));
  const auto segments = meetings::capture::read_transcript_segments((*recovered)->output->transcript_path);
  ASSERT_TRUE(segments) << segments.error().message;
  std::string text;
  // The segments are joined because the word may be in any of them, and one clear word is enough:
  // recognised speech need not match the sentence exactly.
  for (const auto& segment : *segments) text += segment.text + " ";
  EXPECT_NE(text.find("discount"), std::string::npos) << text;

  // The claim died with the process.
  const auto started = meetings::capture::start_capture_in_workspace(pipeline, "standup", root_.path());
  ASSERT_TRUE(started) << started.error().message;
  ASSERT_TRUE(meetings::capture::end_meeting_capture_for_meeting(pipeline, "standup"));
}

TEST_F(CaptureProcesses, QuittingTarvikInvokeWhileRecordingEndsTheCaptureWithTheChunkBeingRecorded) {
  test_support::HttpPeer control_plane;
  control_plane.on("GET", "/v1/connectors/google/status",
                   test_support::reply_json(200, R"({"identity":"google-primary","clientConfigured":true,)"
                                                 R"("products":[{"product":"calendar","state":"connected"}]})"));
  const fs::path home = root_.path() / "home";
  test_support::InvokeEnv env = test_support::home_env(root_.path(), control_plane.url(""));
  env.insert(env.end(),
             {{"TARVIK_ACCESS_TOKEN", "desk-token"}, {"TARVIK_MEETING_TRANSCRIPTION_MODELS", "nobody/answers"}});
  // Of this process's environment only the way to its PipeWire session.
  const test_support::InvokeEnv pipewire = test_support::this_process_env(
      {"PATH", "HOME", "XDG_RUNTIME_DIR", "PIPEWIRE_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_STATE_HOME"});
  env.insert(env.end(), pipewire.begin(), pipewire.end());
  test_support::LineSession invoke(
      test_support::invoke_process(TARVIK_INVOKE_PATH, {"--distribution", "local-dev"}, root_.path(), env));
  ASSERT_TRUE(invoke.started());
  ASSERT_TRUE(invoke.send(R"({"id":1,"cmd":"start_ad_hoc_meeting_recording","args":{}})"
                          "\n"));
  // The number is the id of the request sent above.
  const std::optional<std::string> answer = invoke.answer(1, 30s);
  ASSERT_TRUE(answer);
  ASSERT_THAT(*answer, HasSubstr(R"("ok":)"));

  // This program keeps its captures under its own home directory, so the local name hides the
  // fixture's captures(), which looks under the root.
  const fs::path captures = paths::meeting_captures_dir(home / "output");
  const std::optional<fs::path> capture = only_capture_directory(captures);
  ASSERT_TRUE(capture);
  const fs::path manifest = *capture / meetings::capture::manifest_file_name;
  // One whole chunk listed, the second one begun.
  ASSERT_TRUE(eventually([&] { return microphone_chunks(manifest_lines(manifest)).size() == 1; }, 30s, 100ms));
  ASSERT_TRUE(session_->play_speech("The customer asked for a discount on the contract."));
  ASSERT_TRUE(session_->wait_for_players(15s));

  ASSERT_TRUE(invoke.child().signal(SIGTERM));
  auto exited = invoke.child().wait();
  ASSERT_TRUE(exited) << exited.error().message;
  // A program ended by a signal conventionally exits with 128 plus its number; SIGTERM is 15,
  // which makes 143.
  EXPECT_EQ(exited->code, 128 + SIGTERM);

  // Nothing has read the capture since: the program ended it itself.
  const std::vector<ManifestLine> ended = manifest_lines(manifest);
  ASSERT_FALSE(ended.empty());
  EXPECT_EQ(ended.back().type, "capture_stopped");
  EXPECT_EQ(ended.back().reason, std::nullopt);
  const std::vector<ManifestLine> chunks = microphone_chunks(ended);
  // The first chunk is a whole one of 160000 frames. The second was still being recorded at the
  // signal, so its presence shows that quitting saved it.
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].frame_count, 160000u);
  // A missing count becomes 0 and fails the comparison.
  EXPECT_GT(chunks[1].frame_count.value_or(0), 16000u);  // the sentence at least
}

}  // namespace
}  // namespace tarvik::desktop
