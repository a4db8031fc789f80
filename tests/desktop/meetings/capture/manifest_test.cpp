/*
 * Checks that a capture manifest, one JSON record per line, can be written by the append functions
 * and read back as a snapshot of audio chunks. The snapshot tests write the manifest text by hand
 * and separate three outcomes: an unreadable line is dropped with a warning, a readable chunk
 * without frames or bytes is dropped silently, and a chunk path that breaks the path rules fails
 * the whole snapshot. The record tests go through the append functions instead, compare the bytes
 * that reach the file, and check that a stop written after a torn line is still found.
 */
#include "desktop/meetings/capture/manifest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "capture_test_support.h"
#include "desktop/meetings/capture/private_files.h"

namespace tarvik::desktop::meetings::capture {
namespace {

namespace fs = std::filesystem;
using testing::CaptureDir;
using testing::CapturedWarnings;

// The fixed numbers agree with each other: 160000 frames at 16000 Hz are ten seconds, and two
// bytes a frame make 320000 bytes. The sequence also goes into both times, so sequence 4 gives
// "s4" and "e4" and swapped fields show up. Arguments are pasted in unescaped, and extra lands
// after the last value, so it has to bring its own leading comma.
std::string chunk_line(std::string_view source, int sequence, std::string_view relative_path,
                       std::string_view extra = "") {
  // fmt reads a doubled brace as one literal brace, so the run of braces at the end is the slot
  // for extra and then the brace that closes the object.
  return fmt::format(R"({{"type":"audio_chunk","source":"{}","sequence":{},"relative_path":"{}",)"
                     R"("started_at":"s{}","ended_at":"e{}","sample_rate":16000,"channel_count":1,)"
                     R"("frame_count":160000,"byte_count":320000{}}})",
                     source, sequence, relative_path, sequence, sequence, extra);
}

// Neither of these two records has a provider key, although the append functions write one, so the
// reader is also shown to do without it.
const std::string started = R"({"type":"capture_started","capture_id":"c","meeting_id":"m","started_at":"t"})";
const std::string stopped = R"({"type":"capture_stopped","capture_id":"c","meeting_id":"m","stopped_at":"t"})";

// One manifest and what its snapshot must give. The rows are filled by position, so the order of
// the fields matters. The defaults describe a capture with no stop record that is read without
// warnings.
struct SnapshotCase {
  // Appears in the failure messages, and a name that starts with "torn" also changes how the file
  // is written.
  std::string name;
  std::vector<std::string> lines;
  std::vector<std::string> relative_paths;  // of the chunks, in order
  bool stopped = false;
  // Exact number of dropped-record warnings, compared when the snapshot succeeds.
  std::size_t warnings = 0;
  std::string error = {};  // the snapshot fails with this text
};

// An unreadable line costs just itself, while a bad path costs the whole snapshot even when a good
// chunk stands before it. Records of unknown type, and chunks with byte count 0 or no frame count,
// vanish without a warning. Chunks come out in file order, not grouped by source, and a repeated
// chunk is kept twice.
TEST(ManifestSnapshot, TableOfManifests) {
  const std::string mic1 = chunk_line("microphone", 1, "mic/000001.wav");
  const std::string sys1 = chunk_line("system_audio", 1, "system/000001.wav");
  const std::string mic2 = chunk_line("microphone", 2, "mic/000002.wav");
  // A missing or blank relative_path is rebuilt from the file name in path and the directory of
  // the source: /elsewhere/x/000003.wav from system_audio becomes system/000003.wav. Without a
  // source there is no directory to choose, so that row counts as having no path. The prefix is
  // compared as written, which is why ./mic/000001.wav is refused, and mic/../../x.wav is refused
  // although it does start with mic/.
  const SnapshotCase cases[] = {
      {"whole capture", {started, mic1, sys1, mic2, stopped}, {"mic/000001.wav", "system/000001.wav", "mic/000002.wav"},
       true},
      {"torn in ASCII", {started, mic1, mic2.substr(0, 40)}, {"mic/000001.wav"}, false, 1},
      // A crash inside "é" of a path: the line is not UTF-8 and is skipped.
      {"torn in a character",
       {mic1, chunk_line("microphone", 2, "mic/caf\xc3\xa9.wav").substr(0, 68) + "\xc3"},
       {"mic/000001.wav"}, false, 1},
      {"blank lines and CRLF", {"", "   ", mic1 + "\r", "\t"}, {"mic/000001.wav"}},
      {"empty object", {"{}", mic1}, {"mic/000001.wav"}, false, 1},
      {"a key twice", {R"({"type":"audio_chunk","type":"capture_stopped"})", mic1}, {"mic/000001.wav"}, false, 1},
      {"wrong type", {chunk_line("microphone", 1, "mic/000001.wav").replace(48, 1, "\"1\""), mic2},
       {"mic/000002.wav"}, false, 1},
      {"sample rate past 32 bits", {chunk_line("microphone", 1, "mic/1.wav", R"(,"sample_rate":4294967296)"), mic2},
       {"mic/000002.wav"}, false, 1},
      {"negative sequence", {chunk_line("microphone", -1, "mic/1.wav"), mic2}, {"mic/000002.wav"}, false, 1},
      {"unknown keys and types", {R"({"type":"source_error","error":"x"})", R"({"type":"other"})", mic1},
       {"mic/000001.wav"}},
      {"byte count 0", {R"({"type":"audio_chunk","source":"microphone","relative_path":"mic/1.wav","frame_count":1,"byte_count":0})"},
       {}},
      {"no frame count", {R"({"type":"audio_chunk","source":"microphone","relative_path":"mic/1.wav","byte_count":2})"},
       {}},
      {"duplicate chunks", {mic1, mic1}, {"mic/000001.wav", "mic/000001.wav"}},
      {"derived from path",
       {R"({"type":"audio_chunk","source":"system_audio","path":"/elsewhere/x/000003.wav","frame_count":1,"byte_count":2})"},
       {"system/000003.wav"}},
      {"blank relative path derived",
       {R"({"type":"audio_chunk","source":"microphone","relative_path":"  ","path":"/a/000007.wav","frame_count":1,"byte_count":2})"},
       {"mic/000007.wav"}},
      {"leaving the directory", {mic1, chunk_line("microphone", 2, "mic/../../x.wav")}, {}, false, 0,
       "audio chunk path must stay inside the capture directory"},
      {"absolute path", {chunk_line("microphone", 2, "/tmp/x.wav")}, {}, false, 0,
       "audio chunk relative path must not be absolute"},
      {"wrong source directory", {chunk_line("microphone", 1, "system/000001.wav")}, {}, false, 0,
       "audio chunk path must be under mic/ for source microphone"},
      {"dot first", {chunk_line("microphone", 1, "./mic/000001.wav")}, {}, false, 0,
       "audio chunk path must be under mic/ for source microphone"},
      {"unsupported source", {R"({"type":"audio_chunk","source":"sp\"k","relative_path":"mic/1.wav","frame_count":1,"byte_count":2})"},
       {}, false, 0, R"(audio chunk source "sp\"k" is not supported)"},
      {"no path at all", {R"({"type":"audio_chunk","source":"microphone","frame_count":1,"byte_count":2})"}, {}, false,
       0, "audio chunk record is missing a path"},
      {"no source, no relative path", {R"({"type":"audio_chunk","path":"/a/1.wav","frame_count":1,"byte_count":2})"},
       {}, false, 0, "audio chunk record is missing a path"},
  };
  for (const SnapshotCase& c : cases) {
    // A new directory for every row, so no manifest is left over from the row before.
    CaptureDir capture;
    std::string text;
    for (const std::string& line : c.lines) text += line + "\n";
    if (c.name.starts_with("torn")) text.pop_back();  // the torn line has no line feed yet
    capture.write(capture.output.manifest_path, text);
    // Made anew in each round and ahead of the call, so that the count below covers this row's
    // snapshot.
    const CapturedWarnings warnings;
    const auto snapshot = capture_manifest_snapshot(capture.output);
    // A failing row ends here: its paths, stopped flag and warning count are not looked at.
    if (!c.error.empty()) {
      ASSERT_FALSE(snapshot) << c.name;
      EXPECT_EQ(snapshot.error().message, c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(snapshot) << c.name << ": " << snapshot.error().message;
    std::vector<std::string> paths;
    for (const CaptureAudioChunk& chunk : snapshot->chunks) paths.push_back(chunk.relative_path);
    EXPECT_EQ(paths, c.relative_paths) << c.name;
    EXPECT_EQ(snapshot->stopped, c.stopped) << c.name;
    // Rows that expect 0 matter as much as the others: they show that blank lines, unknown types
    // and empty chunks stay quiet.
    EXPECT_EQ(warnings.log().count_of("dropping invalid capture manifest record"), c.warnings) << c.name;
  }
}

TEST(ManifestSnapshot, ChunkFieldsAndTheWarningsFields) {
  CaptureDir capture;
  capture.write(capture.output.manifest_path, "\n" + chunk_line("microphone", 4, "mic//000004.wav/") + "\n{\n");
  const CapturedWarnings warnings;
  const auto snapshot = capture_manifest_snapshot(capture.output);
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  ASSERT_EQ(snapshot->chunks.size(), 1u);
  const CaptureAudioChunk& chunk = snapshot->chunks[0];
  EXPECT_EQ(chunk.source, "microphone");
  EXPECT_EQ(chunk.relative_path, "mic//000004.wav/");  // kept as recorded
  // fs::path compares element by element, so this line would not notice a collapsed double slash,
  // but it would notice a lost trailing one. The string comparison above covers both.
  EXPECT_EQ(chunk.chunk_path, capture.directory / "mic//000004.wav/");
  EXPECT_EQ(chunk.started_at, "s4");
  EXPECT_EQ(chunk.ended_at, "e4");
  EXPECT_EQ(chunk.sequence, 4u);
  EXPECT_EQ(chunk.frame_count, 160000u);
  EXPECT_EQ(chunk.byte_count, 320000u);
  EXPECT_EQ(chunk.sample_rate, 16000u);
  EXPECT_EQ(chunk.channel_count, 1u);
  const auto lines = warnings.log().lines();
  // The lone brace gives the one warning; the blank first line adds none.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("manifest_path=" + capture.output.manifest_path), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("line=3"), std::string::npos) << lines[0];
}

// The text of a path cannot show where a link leads, so these blocks build real links and files on
// disk. Each block has its own capture directory.
TEST(ManifestSnapshot, ALinkedChunkDirectoryOrChunkLeavingTheCaptureFails) {
  {
    CaptureDir capture;
    const fs::path outside = capture.temp.path() / "outside";
    fs::create_directories(outside);
    // A link cannot be created under a name that is taken, so the directory has to go first.
    fs::remove_all(capture.directory / "mic");
    fs::create_directory_symlink(outside, capture.directory / "mic");
    // No 000001.wav exists in the linked directory. The directory alone must be enough to fail the
    // snapshot.
    capture.write(capture.output.manifest_path, chunk_line("microphone", 1, "mic/000001.wav") + "\n");
    const auto snapshot = capture_manifest_snapshot(capture.output);
    ASSERT_FALSE(snapshot);
    EXPECT_EQ(snapshot.error().message, "audio chunk path escapes the capture directory");
  }
  {
    CaptureDir capture;
    capture.write(capture.temp.path() / "secret.wav", "x");
    // Here mic is a real directory and the chunk itself is the link that points out of the
    // capture.
    fs::create_symlink(capture.temp.path() / "secret.wav", capture.directory / "mic" / "000001.wav");
    capture.write(capture.output.manifest_path, chunk_line("microphone", 1, "mic/000001.wav") + "\n");
    const auto snapshot = capture_manifest_snapshot(capture.output);
    ASSERT_FALSE(snapshot);
    EXPECT_EQ(snapshot.error().message, "audio chunk path escapes the capture directory");
  }
  {
    // A chunk directory is listed when its first chunk is checked; a link
    // leaving the capture further down still fails the snapshot.
    CaptureDir capture;
    capture.write(capture.temp.path() / "secret.wav", "x");
    capture.write(capture.directory / "mic" / "000001.wav", "x");
    // The link is in place before the snapshot starts, so a listing made for chunk 1 already
    // contains the entry that decides chunk 2.
    fs::create_symlink(capture.temp.path() / "secret.wav", capture.directory / "mic" / "000002.wav");
    capture.write(capture.output.manifest_path, chunk_line("microphone", 1, "mic/000001.wav") + "\n" +
                                                    chunk_line("microphone", 2, "mic/000002.wav") + "\n");
    const auto snapshot = capture_manifest_snapshot(capture.output);
    ASSERT_FALSE(snapshot);
    EXPECT_EQ(snapshot.error().message, "audio chunk path escapes the capture directory");
  }
  {
    // A link that stays inside, a dangling link and a file not written yet pass.
    CaptureDir capture;
    capture.write(capture.directory / "mic" / "000001.wav", "x");
    // A relative link target is resolved from the directory that holds the link, so this one leads
    // to mic/000001.wav.
    fs::create_symlink("000001.wav", capture.directory / "mic" / "000002.wav");
    fs::create_symlink("missing.wav", capture.directory / "mic" / "000003.wav");
    capture.write(capture.output.manifest_path, chunk_line("microphone", 2, "mic/000002.wav") + "\n" +
                                                    chunk_line("microphone", 3, "mic/000003.wav") + "\n" +
                                                    chunk_line("microphone", 4, "mic/000004.wav") + "\n");
    const auto snapshot = capture_manifest_snapshot(capture.output);
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    // Counts records, not files: 000001.wav is on disk, but no record names it, so it is not
    // added.
    EXPECT_EQ(snapshot->chunks.size(), 3u);
  }
  {
    // A chunk directory that does not exist cannot be resolved.
    CaptureDir capture;
    // mic/sub satisfies the prefix rule, so the failure comes from the file system. A missing
    // chunk file is accepted, a missing chunk directory is not.
    capture.write(capture.output.manifest_path, chunk_line("microphone", 1, "mic/sub/000001.wav") + "\n");
    const auto snapshot = capture_manifest_snapshot(capture.output);
    ASSERT_FALSE(snapshot);
    EXPECT_TRUE(snapshot.error().message.starts_with("failed to resolve audio chunk directory " +
                                                     (capture.directory / "mic/sub").string() + ": "))
        << snapshot.error().message;
  }
}

// A missing manifest is an error rather than an empty snapshot, so a caller can tell it from a
// capture that has no chunks yet.
TEST(ManifestSnapshot, AMissingManifestFails) {
  CaptureDir capture;
  const auto snapshot = capture_manifest_snapshot(capture.output);
  ASSERT_FALSE(snapshot);
  EXPECT_EQ(snapshot.error().message,
            "failed to read capture manifest " + capture.output.manifest_path + ": No such file or directory");
}

TEST(ManifestRecords, WrittenAsTheRecorderWritesThem) {
  CaptureDir capture;
  CaptureStartedRecord start;
  start.capture_id = "c";
  start.meeting_id = "m";
  // 1700000000 seconds after the epoch is 2023-11-14T22:13:20 UTC, and the 250 milliseconds are
  // written as .250. The stop comes 600 seconds later with a zero fraction and is written as
  // 22:23:20 with no decimals.
  start.started_at = manifest_time(Timestamp(std::chrono::sys_seconds(std::chrono::seconds(1700000000)),
                                             std::chrono::milliseconds(250)));
  // The manifest does not exist yet. This append creates it, which is why its mode can be checked
  // at the end.
  ASSERT_TRUE(append_manifest_record(capture.output.manifest_path, start));
  ASSERT_TRUE(append_source_error_record(capture.output.manifest_path, "c", "m", "no \"system\" audio"));
  CaptureStoppedRecord stop;
  stop.capture_id = "c";
  stop.meeting_id = "m";
  stop.stopped_at = manifest_time(Timestamp(std::chrono::sys_seconds(std::chrono::seconds(1700000600)), {}));
  ASSERT_TRUE(append_manifest_record(capture.output.manifest_path, stop));
  const std::string text = platform::read_file(capture.output.manifest_path).value();
  // This runs to the end of the file and so includes the third record too, hence the prefix and
  // substring checks below instead of equality.
  const auto second_line = text.substr(text.find('\n') + 1);
  EXPECT_TRUE(text.starts_with(R"({"type":"capture_started","capture_id":"c","meeting_id":"m",)"
                               R"("started_at":"2023-11-14T22:13:20.250+00:00","provider":"pipewire_meeting_capture"})"
                               "\n"));
  // The test has no control over recorded_at, so this check stops just before its value and the
  // next one resumes at the UTC offset.
  EXPECT_TRUE(second_line.starts_with(R"({"type":"source_error","capture_id":"c","meeting_id":"m",)"
                                      R"("source":"system_audio","recorded_at":")"));
  EXPECT_NE(second_line.find(R"(+00:00","error":"no \"system\" audio"})"), std::string::npos);
  EXPECT_TRUE(text.ends_with(R"({"type":"capture_stopped","capture_id":"c","meeting_id":"m",)"
                             R"("stopped_at":"2023-11-14T22:23:20+00:00","provider":"pipewire_meeting_capture"})"
                             "\n"));
  struct stat st = {};
  ::stat(capture.output.manifest_path.c_str(), &st);
  // The mask removes the file type bits that st_mode carries next to the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The file ends inside a record, with no line feed. The append has to end that line first;
// otherwise the stop would be glued to the torn text, both would be dropped as one bad line, and
// the capture would look as if it had never stopped.
TEST(ManifestRecords, AStopAfterACrashMidLineIsStillRead) {
  CaptureDir capture;
  capture.write(capture.output.manifest_path,
                chunk_line("microphone", 1, "mic/000001.wav") + "\n" + R"({"type":"audio_chunk","source":"mi)");
  CaptureStoppedRecord stop;
  ASSERT_TRUE(append_manifest_record(capture.output.manifest_path, stop));
  const CapturedWarnings warnings;
  const auto snapshot = capture_manifest_snapshot(capture.output);
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(snapshot->stopped);
  EXPECT_EQ(snapshot->chunks.size(), 1u);
  // Exactly one warning: the torn text is one bad line, and the stop after it is a good one.
  EXPECT_EQ(warnings.log().count_of("dropping invalid capture manifest record"), 1u);
}

TEST(ManifestRecords, ReaderView) {
  // capture_id is a number here and the record still parses, so this view does not hold that key
  // to a type. Fields that are absent stay empty instead of failing the record.
  const auto bare = parse_capture_manifest_record(R"({"type":"audio_chunk","capture_id":1})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->type, "audio_chunk");
  EXPECT_FALSE(bare->source || bare->sequence || bare->byte_count);
  // An explicit null reads the same as a missing key.
  const auto nulls = parse_capture_manifest_record(R"({"type":"x","source":null,"sequence":null})");
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->source);
  // type is the one key that these cases show to be required.
  EXPECT_FALSE(parse_capture_manifest_record(R"({"source":"microphone"})"));
  // Text after the closing brace spoils the record, so two records run together on one line are
  // not read as the first of them.
  EXPECT_FALSE(parse_capture_manifest_record(R"({"type":"x"} x)"));
  EXPECT_FALSE(parse_capture_manifest_record(R"({"type":"x","sequence":1.5})"));
  // A repeated key is refused instead of letting the first or the last value win, and the message
  // names the key.
  const auto twice = parse_capture_manifest_record(R"({"type":"x","source":"a","source":"b"})");
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().message.find("duplicate field `source`"), std::string::npos) << twice.error().message;
}

}  // namespace
}  // namespace tarvik::desktop::meetings::capture
