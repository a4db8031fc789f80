/*
 * Rebuilds the status of recorded meetings from the files in their capture directories and checks
 * what comes back, what is logged and what stays untouched on disk. The fixture writes a finished
 * capture record by record, a test damages or alters it, and the rebuild then runs on that one
 * directory or on the whole root. Most tests take a snapshot of the tree between the damage and
 * the rebuild and compare it afterwards. The last test starts this binary again as a second
 * process that holds a lease and a file lock while the rebuild runs.
 */
#include "desktop/meetings/store/capture_rebuild.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <string>
#include <tuple>

#include "base/env.h"
#include "desktop/meetings/capture/layout.h"
#include "desktop/meetings/capture/manifest.h"
#include "desktop/meetings/capture/private_files.h"
#include "desktop/meetings/capture/transcript.h"
#include "desktop/meetings/store/artifact_store.h"
#include "desktop/meetings/store/capture_layout.h"
#include "desktop/meetings/store/processing_lease_store.h"
#include "log_lines.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/line_reader.h"
#include "support/scoped_env.h"

namespace tarvik::desktop::meetings::store {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using meetings::capture::AudioChunkRecord;
using meetings::capture::CaptureStartedRecord;
using meetings::capture::CaptureStoppedRecord;
using meetings::capture::MeetingCaptureTranscriptSegmentRecord;
using testing::LogLines;

// The parent test sets both variables for the process it starts. The mode variable only has to be
// present, since its value is not looked at; in an ordinary run it is absent and the
// second-process body skips itself.
constexpr std::string_view child_mode_variable = "TARVIK_TEST_REBUILD_CHILD";
constexpr std::string_view child_directory_variable = "TARVIK_TEST_REBUILD_DIRECTORY";

// The recovered status must give these back character for character, so they are compared as text
// as well as parsed.
constexpr std::string_view started_at = "2025-01-01T10:00:00+00:00";
constexpr std::string_view stopped_at = "2025-01-01T10:30:00+00:00";

// Bytes added as they are, as a write cut short by a crash leaves them.
void append_raw(const fs::path& path, std::string_view text) {
  // The file must already exist, because value() is taken from the read. No newline is added: a
  // fragment without one leaves the file ending in the middle of a line, which is the state the
  // torn-line cases need.
  std::string content = platform::read_file(path).value();
  content.append(text);
  ASSERT_TRUE(platform::write_file(path, content, 0600)) << path;
}

// Every entry under `root`, links not followed: kind, mode, time and
// content. Anything recovery wrote, renamed or touched shows here.
using TreeState = std::map<std::string, std::tuple<mode_t, std::int64_t, std::string>>;
// The map is ordered by path, so two snapshots compare equal whatever order the directories were
// listed in. The root itself is not an entry, only what lies below it. A file that cannot be read
// gets a fixed text as its content, so it still takes part through its mode and time.
TreeState tree_state(const fs::path& root) {
  TreeState state;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat st = {};
    EXPECT_EQ(::lstat(entry.path().c_str(), &st), 0);
    // Nanoseconds matter here: a file rewritten with the same bytes within the same second would
    // look unchanged if only whole seconds were kept.
    const std::int64_t mtime_ns = st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec;
    std::string content;
    if (S_ISREG(st.st_mode)) {
      auto text = platform::read_file(entry.path());
      content = text ? std::move(text).value() : "(unreadable)";
    }
    state.emplace(entry.path().string(), std::tuple(st.st_mode, mtime_ns, std::move(content)));
  }
  return state;
}

// A capture written as the recorder and the workers write it: the manifest
// with one microphone chunk, the transcript of that chunk, the notes, and the
// status a rolling-summary worker left behind when the program stopped.
class CaptureRebuild : public ::testing::Test {
 protected:
  MeetingCaptureOutput write_finished_capture(std::string_view capture_id, std::string_view meeting_id,
                                              std::string_view stop = stopped_at) {
    MeetingCaptureOutput output = meetings::capture::prepare_capture_output(captures, capture_id).value();
    write_started(output, capture_id, meeting_id);
    write_chunk(output, capture_id, meeting_id, 1);
    write_segment(output, capture_id, meeting_id, 1);
    write_stopped(output, capture_id, meeting_id, stop);
    write_notes(output, capture_id, meeting_id);
    // Phase updating and version 2 are what expect_finished_capture later looks for, so the two
    // must be changed together.
    EXPECT_TRUE(write_rolling_summary_status(
        output,
        rolling_summary_status(target_of(output, capture_id, meeting_id), MeetingCaptureRollingSummaryPhase::updating,
                               "summary-model", 2, 1, std::string(started_at), std::nullopt)));
    return output;
  }

  static MeetingCaptureTranscriptionTarget target_of(const MeetingCaptureOutput& output, std::string_view capture_id,
                                                     std::string_view meeting_id) {
    MeetingCaptureTranscriptionTarget target;
    target.capture_id = capture_id;
    target.meeting_id = meeting_id;
    target.output = output;
    return target;
  }

  static void write_started(const MeetingCaptureOutput& output, std::string_view capture_id,
                            std::string_view meeting_id) {
    CaptureStartedRecord started;
    started.capture_id = capture_id;
    started.meeting_id = meeting_id;
    started.started_at = started_at;
    ASSERT_TRUE(meetings::capture::append_manifest_record(output.manifest_path, started));
  }

  // The path is built from five zeros and the sequence, so sequence 1 gives mic/000001.wav; a
  // two-digit sequence would make the name one character longer. Frame and byte counts are fixed
  // values that do not describe the file write_chunk creates, which holds just the four bytes
  // "RIFF". A test that cares about the end time sets ended_at itself.
  static AudioChunkRecord chunk_record(const MeetingCaptureOutput& output, std::string_view capture_id,
                                       std::string_view meeting_id, std::uint64_t sequence) {
    AudioChunkRecord chunk;
    chunk.capture_id = capture_id;
    chunk.meeting_id = meeting_id;
    chunk.source = meetings::capture::microphone_source;
    chunk.sequence = sequence;
    chunk.relative_path = "mic/00000" + std::to_string(sequence) + ".wav";
    chunk.path = output.directory + "/" + chunk.relative_path;
    chunk.started_at = started_at;
    chunk.ended_at = started_at;
    chunk.frame_count = 160000;
    chunk.byte_count = 320044;
    return chunk;
  }

  static void write_chunk(const MeetingCaptureOutput& output, std::string_view capture_id, std::string_view meeting_id,
                          std::uint64_t sequence) {
    const AudioChunkRecord chunk = chunk_record(output, capture_id, meeting_id, sequence);
    ASSERT_TRUE(platform::write_file(chunk.path, "RIFF", 0600));
    ASSERT_TRUE(meetings::capture::append_manifest_record(output.manifest_path, chunk));
  }

  // Source, sequence, paths and times are taken from the chunk record of the same sequence, so the
  // transcript line refers to exactly the chunk that write_chunk lists. The model name is the one
  // the recovered transcription must report.
  static MeetingCaptureTranscriptSegmentRecord segment_record(const MeetingCaptureOutput& output,
                                                              std::string_view capture_id,
                                                              std::string_view meeting_id, std::uint64_t sequence) {
    const AudioChunkRecord chunk = chunk_record(output, capture_id, meeting_id, sequence);
    MeetingCaptureTranscriptSegmentRecord segment;
    segment.capture_id = capture_id;
    segment.meeting_id = meeting_id;
    segment.source = chunk.source;
    segment.sequence = sequence;
    segment.audio_path = chunk.path;
    segment.relative_path = chunk.relative_path;
    segment.started_at = chunk.started_at;
    segment.ended_at = chunk.ended_at;
    segment.model = "whisper-large-v3-turbo";
    segment.text = "We agreed the budget for the launch campaign and Maria drafts the contract before Friday";
    return segment;
  }

  static void write_segment(const MeetingCaptureOutput& output, std::string_view capture_id,
                            std::string_view meeting_id, std::uint64_t sequence) {
    // The file is opened anew for each segment and the descriptor is closed when fd goes out of
    // scope, so repeated calls append one line after another.
    auto fd = meetings::capture::open_transcript_append_file(output.transcript_path);
    ASSERT_TRUE(fd) << fd.error().message;
    ASSERT_TRUE(meetings::capture::write_transcript_record(fd->get(), output.transcript_path,
                                                         segment_record(output, capture_id, meeting_id, sequence)));
  }

  static void write_stopped(const MeetingCaptureOutput& output, std::string_view capture_id,
                            std::string_view meeting_id, std::string_view stop) {
    CaptureStoppedRecord stopped;
    stopped.capture_id = capture_id;
    stopped.meeting_id = meeting_id;
    stopped.stopped_at = stop;
    ASSERT_TRUE(meetings::capture::append_manifest_record(output.manifest_path, stopped));
  }

  static void write_notes(const MeetingCaptureOutput& output, std::string_view capture_id,
                          std::string_view meeting_id) {
    // The ids and the path must agree with the capture the notes lie in, and the model is what the
    // recovered notes status is expected to carry. The file is written whole, unlike the manifest
    // and the transcript, which grow by lines.
    MeetingCaptureNotes notes;
    notes.capture_id = capture_id;
    notes.meeting_id = meeting_id;
    notes.notes_path = output.notes_path;
    notes.model = "notes-model";
    notes.generated_at = stopped_at;
    notes.summary = "Budget agreed for the launch.";
    notes.decisions.push_back("Maria drafts the contract");
    ASSERT_TRUE(platform::write_file(output.notes_path, json::to_string_pretty(notes), 0600));
  }

  // Empty except in the table case that plays a live recorder. It is a member so that the lock
  // outlives the lambda that takes it and is still held when the rebuild runs.
  std::optional<platform::FileLock> recording_lock;  // as a live recorder holds it
  platform::TempDir root = platform::TempDir::create("capture-rebuild-").value();
  // Built from root, so it has to stay declared after it: members are initialised in the order of
  // declaration.
  fs::path captures = root.path() / "meetings" / "captures";
  test_support::ScopedEnv notes_model{"TARVIK_MEETING_NOTES_MODEL", std::nullopt};
};

// What a recovered status should show of the capture written above.
void expect_finished_capture(const RecoveredCaptureStatus& recovered, const MeetingCaptureOutput& output) {
  // The ids are fixed, so this fits only a capture written as "meeting-capture-1" for "m1" with
  // the default stop time. The ASSERT lines leave this function only; the calling test goes on
  // after a failure here.
  const MeetingCaptureStatus& status = recovered.status;
  EXPECT_EQ(status.capture_id, "meeting-capture-1");
  EXPECT_EQ(status.meeting_id, "m1");
  EXPECT_EQ(status.phase, MeetingCapturePhase::idle);
  EXPECT_EQ(status.provider, "pipewire_meeting_capture");
  EXPECT_EQ(status.started_at, started_at);
  EXPECT_EQ(status.stopped_at, stopped_at);
  EXPECT_EQ(recovered.stopped_at, parse_rfc3339(stopped_at));
  EXPECT_EQ(status.output, output);
  EXPECT_EQ(status.error, std::nullopt);
  // The audio source fields describe a running recorder, so a rebuilt status keeps them empty even
  // though the manifest lists a microphone chunk.
  EXPECT_FALSE(status.microphone.available || status.microphone.observed_audio);
  EXPECT_EQ(status.system_audio.frame_count, 0u);

  ASSERT_TRUE(status.transcription);
  EXPECT_EQ(status.transcription->phase, MeetingCaptureTranscriptionPhase::completed);
  EXPECT_EQ(status.transcription->capture_id, "meeting-capture-1");
  EXPECT_EQ(status.transcription->audio_chunks, 1u);
  EXPECT_EQ(status.transcription->segments, 1u);
  EXPECT_EQ(status.transcription->model, "whisper-large-v3-turbo");
  ASSERT_TRUE(status.notes);
  EXPECT_EQ(status.notes->phase, MeetingCaptureNotesPhase::completed) << status.notes->error.value_or("");
  EXPECT_EQ(status.notes->model, "notes-model");
  // A worker stopped mid-update leaves its status as it was.
  ASSERT_TRUE(status.rolling_summary);
  EXPECT_EQ(status.rolling_summary->phase, MeetingCaptureRollingSummaryPhase::updating);
  EXPECT_EQ(status.rolling_summary->version, 2u);
  EXPECT_EQ(status.diarization, std::nullopt);
  // The files were written just now, after the recorded stop: the latest
  // stage time, as written, is the status time.
  EXPECT_NE(status.updated_at, stopped_at);
  // Which stage file was written last is not fixed in advance, so the status time may equal the
  // time of any of the three stages.
  EXPECT_TRUE(status.updated_at == status.transcription->updated_at ||
              status.updated_at == status.notes->updated_at ||
              status.updated_at == status.rolling_summary->updated_at)
      << status.updated_at;
}

// Three outcomes are told apart. A non-empty error means the call itself fails, and recovered is
// then not looked at. With an empty error the call succeeds, and recovered says whether it yields
// a status or none.
struct DirectoryCase {
  std::string name;
  std::function<void(const MeetingCaptureOutput&)> change;  // applied to the finished capture
  bool recovered;
  std::string warning;  // a warning the rebuild logs, "" for none
  std::string error;    // the start of the rebuild's error, "" for none
};

TEST_F(CaptureRebuild, TableOfCaptureDirectories) {
  // Cuts from the start of the stop record to the end of the file, leaving the start and chunk
  // lines with their newlines. It needs the type to be the first field of the record; if the text
  // is not found, erase throws std::out_of_range.
  const auto lines_without_stop = [](const MeetingCaptureOutput& output) {
    std::string manifest = platform::read_file(output.manifest_path).value();
    manifest.erase(manifest.find("{\"type\":\"capture_stopped\""));
    ASSERT_TRUE(platform::write_file(output.manifest_path, manifest, 0600));
  };
  // From the capture directory, mic/../../x.wav goes into mic, back out, and then one level
  // further up, so it names a file beside the capture directory. Only relative_path is changed;
  // path still points inside. The stop is put back afterwards, so the capture counts as ended and
  // the rebuild gets as far as the chunk.
  const auto escaping_chunk = [&](const MeetingCaptureOutput& output) {
    lines_without_stop(output);
    AudioChunkRecord chunk = chunk_record(output, "meeting-capture-1", "m1", 2);
    chunk.relative_path = "mic/../../x.wav";
    ASSERT_TRUE(meetings::capture::append_manifest_record(output.manifest_path, chunk));
    write_stopped(output, "meeting-capture-1", "m1", stopped_at);
  };
  const DirectoryCase cases[] = {
      {"finished", [](const MeetingCaptureOutput&) {}, true, "", ""},
      {"torn manifest line, then the stop on a line of its own",
       [&](const MeetingCaptureOutput& output) {
         lines_without_stop(output);
         const std::string chunk = json::to_string(chunk_record(output, "meeting-capture-1", "m1", 2));
         append_raw(output.manifest_path, chunk.substr(0, chunk.size() / 2));  // the crash
         write_stopped(output, "meeting-capture-1", "m1", stopped_at);
       },
       true, "line=3 ", ""},
      {"torn last manifest line",
       [](const MeetingCaptureOutput& output) {
         const std::string chunk = json::to_string(chunk_record(output, "meeting-capture-1", "m1", 2));
         append_raw(output.manifest_path, chunk.substr(0, 40));
       },
       true, "line=4 ", ""},
      {"torn last transcript line",
       [](const MeetingCaptureOutput& output) {
         const std::string segment = json::to_string(segment_record(output, "meeting-capture-1", "m1", 2));
         // The record lacks its last seven bytes, so its JSON is not closed. The segment count
         // stays 1, and no manifest warning is expected because the damage lies in the transcript.
         append_raw(output.transcript_path, segment.substr(0, segment.size() - 7));
       },
       true, "", ""},
      {"damaged lease ledger",
       [](const MeetingCaptureOutput& output) {
         // The ledger is cut off inside its array. The stage statuses must still come out as for
         // an undamaged capture.
         ASSERT_TRUE(platform::write_file(meeting_processing_leases_path(output), "{\"leases\":[", 0600));
       },
       true, "", ""},
      {"bad lifecycle line between records",
       [&](const MeetingCaptureOutput& output) {
         lines_without_stop(output);
         append_raw(output.manifest_path, "{\"type\":7}\n\n{\"type\":\"capture_stopped\",\"stopped_at\":\"x\",\"stopped_at\":\"y\"}\n");
         write_stopped(output, "meeting-capture-1", "m1", stopped_at);
       },
       true, R"(line=5 error="duplicate field)", ""},
      // The recorder holds its lock on the manifest while it records.
      {"no capture_stopped while recording",
       [&](const MeetingCaptureOutput& output) {
         lines_without_stop(output);
         // Without this lock a manifest lacking its stop would be taken for an interrupted capture
         // and closed, as the test after this one shows. With it the rebuild yields no status and
         // writes nothing.
         recording_lock =
             platform::FileLock::try_lock(output.manifest_path, platform::LockKind::exclusive).value();
         ASSERT_TRUE(recording_lock);
       },
       false, "", ""},
      {"blank meeting id",
       [](const MeetingCaptureOutput& output) {
         // The meeting id consists of two spaces. That counts as no id, and the result is none
         // instead of an error, although the capture has a stop.
         ASSERT_TRUE(platform::write_file(output.manifest_path,
                                          "{\"type\":\"capture_started\",\"meeting_id\":\"  \"}\n"
                                          "{\"type\":\"capture_stopped\",\"stopped_at\":\"t\"}\n",
                                          0600));
       },
       false, "", ""},
      {"no manifest", [](const MeetingCaptureOutput& output) { fs::remove(output.manifest_path); }, false, "", ""},
      // A manifest line that is not UTF-8 is dropped like any torn line.
      {"line not UTF-8",
       [](const MeetingCaptureOutput& output) { append_raw(output.manifest_path, "{\"type\":\"source_error\xc3\"}\n"); },
       true, R"(line=4 error="stream did not contain valid UTF-8")", ""},
      // The transcription recovery refuses a chunk path leaving the
      // directory, and its error ends the rebuild.
      {"chunk path leaving the directory", escaping_chunk, false, "",
       "audio chunk path must stay inside the capture directory"},
  };
  for (const DirectoryCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty root; leftover files would otherwise be appended to, and the
    // line numbers would shift.
    fs::remove_all(captures);
    const MeetingCaptureOutput output = write_finished_capture("meeting-capture-1", "m1");
    c.change(output);
    // Taken after the change and before the rebuild, so a later difference can only stem from the
    // rebuild.
    const TreeState before = tree_state(root.path());

    LogLines logs("warn");
    const auto recovered = recover_completed_status(output);
    if (!c.error.empty()) {
      ASSERT_FALSE(recovered);
      EXPECT_TRUE(recovered.error().message.starts_with(c.error)) << recovered.error().message;
    } else {
      // There are two layers here: the outer result says whether the rebuild ran without error,
      // the inner optional whether it found a status.
      ASSERT_TRUE(recovered) << recovered.error().message;
      ASSERT_EQ(recovered->has_value(), c.recovered);
      if (c.recovered) expect_finished_capture(**recovered, output);
    }
    if (!c.warning.empty()) {
      const auto warnings = logs.with("dropping invalid capture lifecycle manifest record");
      ASSERT_FALSE(warnings.empty());
      // A case may log more than one dropped line, so the expected text may stand in any of the
      // warnings.
      EXPECT_TRUE(std::ranges::any_of(warnings, [&](const std::string& w) { return w.find(c.warning) != std::string::npos; }))
          << warnings.front();
      EXPECT_NE(warnings.front().find("manifest_path=" + output.manifest_path), std::string::npos);
    } else {
      EXPECT_TRUE(logs.with("dropping invalid capture lifecycle manifest record").empty());
    }
    EXPECT_EQ(tree_state(root.path()), before) << "recovery changed the capture directory";
    // Released only after the tree was compared, and before the next case deletes the directory
    // and writes its own manifest.
    recording_lock.reset();
  }
}

// Nothing holds the recorder's lock and the manifest has no stop, so the rebuild adds one itself.
// Its time is the end of the last chunk: the chunks end at 10:00:10 and 10:00:20, and the capture
// is closed at 10:00:20. This is the one test here in which the rebuild is expected to write to
// the manifest.
TEST_F(CaptureRebuild, ACaptureWhoseRecorderDiedIsClosedAtItsLastChunkAndRecovered) {
  const MeetingCaptureOutput output = meetings::capture::prepare_capture_output(captures, "meeting-capture-1").value();
  write_started(output, "meeting-capture-1", "m1");
  for (const auto& [sequence, ended_at] : {std::pair(1, "2025-01-01T10:00:10+00:00"),
                                           std::pair(2, "2025-01-01T10:00:20+00:00")}) {
    AudioChunkRecord chunk = chunk_record(output, "meeting-capture-1", "m1", sequence);
    chunk.ended_at = ended_at;
    ASSERT_TRUE(platform::write_file(chunk.path, "RIFF", 0600));
    ASSERT_TRUE(meetings::capture::append_manifest_record(output.manifest_path, chunk));
  }
  // Both chunks need a segment for the transcription to count as completed.
  write_segment(output, "meeting-capture-1", "m1", 1);
  write_segment(output, "meeting-capture-1", "m1", 2);

  LogLines logs("warn");
  const auto statuses = recover_completed_statuses_for({"m1"}, captures);
  ASSERT_TRUE(statuses) << statuses.error().message;
  ASSERT_EQ(statuses->count("m1"), 1u);
  const MeetingCaptureStatus& status = statuses->at("m1");
  EXPECT_EQ(status.capture_id, "meeting-capture-1");
  EXPECT_EQ(status.phase, MeetingCapturePhase::idle);
  EXPECT_EQ(status.started_at, started_at);
  EXPECT_EQ(status.stopped_at, "2025-01-01T10:00:20+00:00");
  // The transcript covers every chunk and the capture now ended: the
  // transcription is complete.
  ASSERT_TRUE(status.transcription);
  EXPECT_EQ(status.transcription->phase, MeetingCaptureTranscriptionPhase::completed);
  EXPECT_EQ(status.transcription->audio_chunks, 2u);
  EXPECT_EQ(logs.with("closing interrupted meeting capture").size(), 1u);
  const std::string manifest = platform::read_file(output.manifest_path).value();
  // The check includes the final newline, so a later append starts on a line of its own.
  EXPECT_TRUE(manifest.ends_with(R"("stopped_at":"2025-01-01T10:00:20+00:00","provider":"pipewire_meeting_capture",)"
                                 R"("reason":"recording_interrupted"})" "\n"))
      << manifest;

  // Closed once: the next rebuild reads the stop line like any other.
  const TreeState before = tree_state(root.path());
  const auto again = recover_completed_status(output).value();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, status);
  EXPECT_EQ(again->stopped_at, parse_rfc3339("2025-01-01T10:00:20+00:00"));
  EXPECT_EQ(tree_state(root.path()), before);
  // The log spans both rebuilds, so a count still at 1 means the second one did not close the
  // capture again.
  EXPECT_EQ(logs.with("closing interrupted meeting capture").size(), 1u);
}

TEST_F(CaptureRebuild, ABadLifecycleLineIsDroppedWithItsNumber) {
  const MeetingCaptureOutput output = meetings::capture::prepare_capture_output(captures, "meeting-capture-9").value();
  // Three different defects are treated differently. The blank capture id is replaced by the
  // directory's name, meeting-capture-9. The line that is not JSON is dropped with a warning. The
  // stop with an unreadable time is kept: the parsed stopped_at is empty, yet its text still
  // serves as updated_at.
  ASSERT_TRUE(platform::write_file(output.manifest_path,
                                   "{\"type\":\"capture_started\",\"capture_id\":\"   \",\"meeting_id\":\"m9\"}\n"
                                   "not json\n"
                                   "{\"type\":\"capture_stopped\",\"stopped_at\":\"not a time\"}\n",
                                   0600));
  LogLines logs("warn");
  const auto recovered = recover_completed_status(output).value();
  ASSERT_TRUE(recovered);
  EXPECT_EQ(recovered->status.capture_id, "meeting-capture-9");
  EXPECT_EQ(recovered->status.meeting_id, "m9");
  EXPECT_EQ(recovered->stopped_at, std::nullopt);
  EXPECT_EQ(recovered->status.updated_at, "not a time");
  EXPECT_EQ(recovered->status.transcription, std::nullopt);
  const auto warnings = logs.with("dropping invalid capture lifecycle manifest record");
  // One warning only: neither the blank capture id nor the unreadable time makes a record invalid.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("line=2 "), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("error="), std::string::npos) << warnings[0];
}

TEST_F(CaptureRebuild, AManifestThatCannotBeOpenedNamesItself) {
  // Root is not bound by file modes, so the chmod below would not make the open fail.
  if (::geteuid() == 0) GTEST_SKIP() << "root opens any file";
  const MeetingCaptureOutput output = write_finished_capture("meeting-capture-1", "m1");
  ASSERT_EQ(::chmod(output.manifest_path.c_str(), 0), 0);
  const auto recovered = recover_completed_status(output);
  ASSERT_FALSE(recovered);
  EXPECT_EQ(recovered.error().message,
            "failed to read capture manifest " + output.manifest_path + ": Permission denied");
}

TEST_F(CaptureRebuild, ANonUtf8LineIsDroppedWithItsNumber) {
  const MeetingCaptureOutput output = write_finished_capture("meeting-capture-1", "m1");
  std::string manifest = platform::read_file(output.manifest_path).value();
  manifest.insert(manifest.find('\n') + 1, "{\"type\":\"audio_chunk\",\"path\":\"mic/\xe2\x82\"}\n");
  ASSERT_TRUE(platform::write_file(output.manifest_path, manifest, 0600));
  LogLines logs("warn");
  const auto recovered = recover_completed_status(output);
  ASSERT_TRUE(recovered && *recovered) << (recovered ? "none" : recovered.error().message);
  expect_finished_capture(**recovered, output);
  const auto warnings = logs.with("dropping invalid capture lifecycle manifest record");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find(R"(line=2 error="stream did not contain valid UTF-8")"), std::string::npos)
      << warnings[0];
}

TEST_F(CaptureRebuild, TheRootListingLeavesOutWhatFailsOrIsNoCaptureDirectory) {
  const MeetingCaptureOutput good = write_finished_capture("meeting-capture-1", "m1");
  const MeetingCaptureOutput broken = write_finished_capture("meeting-capture-2", "m2");
  // A chunk listed outside its capture: this rebuild stops at it.
  AudioChunkRecord escaping = chunk_record(broken, "meeting-capture-2", "m2", 2);
  // The record is appended after the stop, and the rebuild still reads and refuses it.
  escaping.relative_path = "mic/../../x.wav";
  ASSERT_TRUE(meetings::capture::append_manifest_record(broken.manifest_path, escaping));
  write_finished_capture("meeting-capture-3", "m3");
  // The link leads to a valid capture of m1. Were it taken as a capture directory, m1 could come
  // back with an output under link-to-1, which the comparison with good would show.
  fs::create_directory_symlink(good.directory, captures / "link-to-1");
  ASSERT_TRUE(platform::write_file(captures / "stray-file", "x", 0600));
  const TreeState before = tree_state(root.path());

  LogLines logs("warn");
  const auto statuses = recover_completed_statuses_for({"m1", "m2", "m4"}, captures);
  // The failing capture of m2 costs only its own entry and one warning; the scan as a whole
  // succeeds.
  ASSERT_TRUE(statuses) << statuses.error().message;
  ASSERT_EQ(statuses->size(), 1u);  // m3 is not asked for, m4 has no capture
  EXPECT_EQ(statuses->at("m1").capture_id, "meeting-capture-1");
  EXPECT_EQ(statuses->at("m1").output, good);
  const auto warnings = logs.with("failed to recover meeting capture status");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("capture_directory=" + broken.directory), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("audio chunk path must stay inside the capture directory"), std::string::npos)
      << warnings[0];
  EXPECT_EQ(tree_state(root.path()), before);
}

// A manifest emptied or garbled beside its chunks: the scan says the capture
// is damaged, naming the manifest, and touches nothing.
TEST_F(CaptureRebuild, ADamagedManifestBesideItsChunksIsToldAndKept) {
  // The garbage text begins with a zero byte, so its length of 20 is given explicitly. Without it
  // the string would end at that byte and the case would merely repeat the empty one.
  const std::vector<std::pair<const char*, std::string>> damages = {
      {"empty", ""},
      {"garbage", std::string("\x00\x01 not json\n{\"type\":", 20)},
      {"cut short", "{\"type\":\"capture_sta"},
  };
  for (const auto& [name, contents] : damages) {
    SCOPED_TRACE(name);
    const MeetingCaptureOutput output = write_finished_capture("meeting-capture-1", "m1");
    ASSERT_TRUE(platform::write_file(output.manifest_path, contents, 0600));
    const TreeState before = tree_state(output.directory);

    LogLines logs("warn");
    const auto statuses = recover_completed_statuses_for({"m1"}, captures);
    ASSERT_TRUE(statuses) << statuses.error().message;
    // The damage is reported through the log, while the caller just finds no entry for the
    // meeting.
    EXPECT_TRUE(statuses->empty());
    const auto warnings = logs.with("failed to recover meeting capture status");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("the capture manifest " + output.manifest_path + " is damaged"), std::string::npos)
        << warnings[0];
    EXPECT_EQ(tree_state(output.directory), before);
    // The next case writes the same capture again, and its records would otherwise be appended to
    // the damaged manifest.
    fs::remove_all(output.directory);
  }
  // Without chunks an empty manifest is a capture that never began.
  const MeetingCaptureOutput fresh = meetings::capture::prepare_capture_output(captures, "meeting-capture-new").value();
  ASSERT_TRUE(platform::write_file(fresh.manifest_path, "", 0600));
  LogLines logs("warn");
  // No status and no error, in contrast to the empty manifest in the loop above, which had a chunk
  // beside it.
  EXPECT_EQ(recover_completed_status(fresh).value(), std::nullopt);
  EXPECT_TRUE(logs.with("failed to recover meeting capture status").empty());
}

TEST_F(CaptureRebuild, TheLatestStopOfAMeetingWins) {
  write_finished_capture("a-early", "m1", "2025-01-01T10:30:00+00:00");
  write_finished_capture("b-late", "m1", "2025-01-01T12:00:00+01:00");  // 11:00 UTC
  // As text "tomorrow" sorts after any date that starts with a digit, so it would win a plain
  // string comparison. A stop that cannot be parsed must lose to every capture with a real time.
  write_finished_capture("c-later-unparsed", "m1", "tomorrow");
  const auto statuses = recover_completed_statuses_for({"m1"}, captures);
  ASSERT_TRUE(statuses) << statuses.error().message;
  EXPECT_EQ(statuses->at("m1").capture_id, "b-late");

  fs::remove_all(captures / "b-late");
  fs::remove_all(captures / "a-early");
  // With the dated captures gone the undated one is returned, so an unreadable stop time lowers a
  // capture's rank but does not exclude it.
  EXPECT_EQ(recover_completed_statuses_for({"m1"}, captures).value().at("m1").capture_id, "c-later-unparsed");

  // Between two captures without a stop time the first listed stays.
  write_finished_capture("d-unparsed", "m1", "the day after");
  // The order of a directory listing is unspecified, so the expected name is read from the listing
  // and not assumed to be the alphabetically first.
  const std::string first_listed = fs::directory_iterator(captures)->path().filename().string();
  EXPECT_EQ(recover_completed_statuses_for({"m1"}, captures).value().at("m1").capture_id, first_listed);
}

TEST_F(CaptureRebuild, AMissingRootOrAnEmptySetGivesNothing) {
  // A root that does not exist is an empty result; only one that exists and cannot be read is an
  // error, as the next test shows.
  EXPECT_TRUE(recover_completed_statuses_for({"m1"}, root.path() / "absent").value().empty());
  write_finished_capture("meeting-capture-1", "m1");
  EXPECT_TRUE(recover_completed_statuses_for({}, captures).value().empty());
}

TEST_F(CaptureRebuild, ARootThatCannotBeListedFails) {
  if (::geteuid() == 0) GTEST_SKIP() << "root lists any directory";
  fs::create_directories(captures);
  // With mode 0 the directory cannot be opened for listing. The mode is restored before the first
  // ASSERT, so the temporary tree can be removed even when the test stops early.
  ASSERT_EQ(::chmod(captures.c_str(), 0), 0);
  const auto statuses = recover_completed_statuses_for({"m1"}, captures);
  ::chmod(captures.c_str(), 0700);
  ASSERT_FALSE(statuses);
  EXPECT_TRUE(statuses.error().message.starts_with("failed to read meeting capture directory " + captures.string() +
                                                   ": "))
      << statuses.error().message;
}

// ---- a second process holding a lease ----

// The body of the second process: the test binary started again. It takes
// the notes lease and then holds the ledger's file lock until its input ends.
TEST(CaptureRebuildSecondProcess, Body) {
  const std::optional<std::string> mode = env_raw(child_mode_variable);
  if (!mode) GTEST_SKIP() << "runs only as the second process of the rebuild tests";
  const fs::path directory = env_raw(child_directory_variable).value();
  const MeetingCaptureOutput output = meetings::capture::capture_output_for_directory(directory);
  // The lease runs for 600 seconds, far beyond the 10-second waits of the parent, so it does not
  // lapse while the parent examines it.
  const auto lease = acquire_stage_lease(output, MeetingCaptureProcessingStage::final_notes, 600s,
                                         MeetingCaptureProcessingRecoveryAction::retry);
  ASSERT_TRUE(lease && *lease);
  auto lock = platform::FileLock::lock(directory / "meeting_processing_leases.json.lock", platform::LockKind::exclusive);
  ASSERT_TRUE(lock);
  // The parent waits for this exact line. std::endl flushes it; left in the buffer, it would not
  // arrive while this process blocks on its input.
  std::cout << "child: holding" << std::endl;
  std::string line;
  // Blocks until the parent closes the input. The lock is released when the function returns.
  std::getline(std::cin, line);
}

TEST_F(CaptureRebuild, ALeaseAndLockOfAnotherProcessDoNotHoldTheRebuildUp) {
  const MeetingCaptureOutput output = write_finished_capture("meeting-capture-1", "m1");
  test_support::LineSession other(test_support::this_test_alone("CaptureRebuildSecondProcess.Body")
                                      .env(std::string(child_mode_variable), "hold")
                                      .env(std::string(child_directory_variable), output.directory));
  // The snapshot has to wait for this line: by then the lease and the lock have been taken, and
  // files created for them already belong to the state before the rebuild.
  ASSERT_EQ(other.line_starting("child: ", 10s), "child: holding");
  const TreeState before = tree_state(root.path());

  auto pending = std::async(std::launch::async, [&] { return recover_completed_status(output); });
  // The other process keeps the lock for this whole time, so the rebuild can only be ready if it
  // does not wait for it.
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready) << "the rebuild waited for the other process";
  const auto recovered = pending.get();
  ASSERT_TRUE(recovered && *recovered) << (recovered ? "none" : recovered.error().message);
  expect_finished_capture(**recovered, output);
  EXPECT_EQ(tree_state(root.path()), before);
  const auto held = current_stage_lease(output, MeetingCaptureProcessingStage::final_notes).value();
  ASSERT_TRUE(held);
  // The owner names the second process by its pid, so the rebuild neither took over the lease nor
  // cleared it.
  EXPECT_EQ(held->owner, "tarvik-brenvic:" + std::to_string(other.child().pid()));

  // Ends the getline of the second process. Its successful exit also shows that its own assertions
  // held, since a failed one would give the test binary a non-zero exit code.
  other.end_input();
  EXPECT_TRUE(other.child().wait().value().success());
}

}  // namespace
}  // namespace tarvik::desktop::meetings
