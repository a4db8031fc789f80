/*
 * Checks the helpers that keep capture files private on disk: directories end up with mode 0700
 * and files with 0600, whether they are created or already exist. A link is refused where the
 * private file or directory itself should be, while links further up the path are followed. The
 * tests also cover appending whole lines, publishing JSON through a temporary file and a rename,
 * and the paths that make up one capture directory. They work on real files in a temporary
 * directory under a fixed umask.
 */
#include "support/file_modes.h"
#include "desktop/meetings/capture/private_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "desktop/meetings/capture/layout.h"
#include "platform/files.h"
#include "base/uuid.h"
#include "support/scoped_env.h"

namespace tarvik::desktop::meetings::capture {
namespace {

namespace fs = std::filesystem;

using test_support::mode_of;

std::string contents(const fs::path& path) { return platform::read_file(path).value(); }

// The umask belongs to the whole process, so it is set for each test and put back afterwards. With
// 022, a directory made by plain create_directories gets 0755, which the mode checks rely on
// whatever umask the test runner had.
class PrivateFiles : public ::testing::Test {
 protected:
  void SetUp() override { old_umask_ = ::umask(022); }
  void TearDown() override { ::umask(old_umask_); }

  platform::TempDir dir_ = platform::TempDir::create("capture-files-").value();
  const fs::path& root() const { return dir_.path(); }
  mode_t old_umask_ = 0;
};

TEST_F(PrivateFiles, PreparedCaptureDirectoryIsTightenedFrom0755AndLeftAloneAt0700) {
  const fs::path capture = root() / "captures" / "meeting-capture-1";
  fs::create_directories(capture / "mic");
  ::chmod(capture.c_str(), 0755);
  ::chmod((capture / "mic").c_str(), 02755);  // set-group-id is cleared too

  // The capture and mic already exist with wider modes and are tightened, while system is missing
  // and gets created.
  const auto output = prepare_capture_output(root() / "captures", "meeting-capture-1");
  ASSERT_TRUE(output) << output.error().message;
  EXPECT_EQ(*output, capture_output_for_directory(capture));
  EXPECT_EQ(mode_of(capture), 0700u);
  EXPECT_EQ(mode_of(capture / "mic"), 0700u);
  EXPECT_EQ(mode_of(capture / "system"), 0700u);
  // The root, made by this test, keeps its mode.
  EXPECT_EQ(mode_of(root() / "captures"), 0755u);

  // Already private: not touched (its change time stays).
  struct stat before = {};
  ::stat(capture.c_str(), &before);
  ::usleep(20000);
  // chmod stamps a new change time even when the mode stays the same, so equal times show that the
  // directory was not touched. The pause of 20 ms before this call keeps a coarse file system
  // clock from hiding a change.
  ASSERT_TRUE(prepare_capture_output(root() / "captures", "meeting-capture-1"));
  struct stat after = {};
  ::stat(capture.c_str(), &after);
  EXPECT_EQ(before.st_ctim.tv_nsec, after.st_ctim.tv_nsec);
  EXPECT_EQ(before.st_ctim.tv_sec, after.st_ctim.tv_sec);
}

TEST_F(PrivateFiles, WithoutRootTheUsersOwnCaptureRootIsUsed) {
  // With no root given, the path starts from this variable. None of the levels below it exist yet,
  // so the call has to make them.
  const test_support::ScopedEnv home("TARVIK_HOME", root().string());
  const auto output = prepare_capture_output(std::nullopt, "meeting-capture-2");
  ASSERT_TRUE(output) << output.error().message;
  const fs::path expected = root() / "output" / "meetings" / "captures" / "meeting-capture-2";
  EXPECT_EQ(output->directory, expected.string());
  EXPECT_TRUE(fs::is_directory(expected / "system"));
}

TEST_F(PrivateFiles, CaptureIdMustNameOneDirectory) {
  // An empty id or "." would name the root itself, ".." its parent, and "a/b" two levels instead
  // of one.
  for (const char* id : {"", ".", "..", "a/b", "../x"}) {
    const auto output = prepare_capture_output(root(), id);
    ASSERT_FALSE(output) << id;
    EXPECT_TRUE(output.error().message.starts_with("invalid meeting capture id ")) << output.error().message;
  }
}

// The link stands above the capture directory and is followed, so the private directory appears at
// its target. Links at the private directory itself are refused in a later test.
TEST_F(PrivateFiles, AncestorsMayBeLinks) {
  fs::create_directories(root() / "real");
  fs::create_directory_symlink(root() / "real", root() / "link");
  const auto output = prepare_capture_output(root() / "link", "c");
  ASSERT_TRUE(output) << output.error().message;
  EXPECT_EQ(mode_of(root() / "real" / "c"), 0700u);
}

TEST_F(PrivateFiles, AFile0644OpenedForAppendKeepsItsContentAndBecomes0600) {
  const fs::path file = root() / "manifest.jsonl";
  ASSERT_TRUE(platform::write_file(file, "{\"a\":1}\n", 0644));
  ::chmod(file.c_str(), 0644);
  // Opening is what tightens the mode; no line has been written at that point.
  auto fd = open_private_append_file(file);
  ASSERT_TRUE(fd) << fd.error().message;
  EXPECT_EQ(mode_of(file), 0600u);
  // Returns 0 on success and adds the line feed itself, so callers pass the bare record.
  EXPECT_EQ(append_line_to(fd->get(), "{\"b\":2}"), 0);
  EXPECT_EQ(contents(file), "{\"a\":1}\n{\"b\":2}\n");
}

// The file ends without a line feed, so the append writes one first. The broken text then stays a
// line of its own and the new record can be parsed.
TEST_F(PrivateFiles, AppendAfterALineCutShortStartsANewLine) {
  const fs::path file = root() / "manifest.jsonl";
  ASSERT_TRUE(platform::write_file(file, "{\"type\":\"audio_ch", 0600));
  auto fd = open_private_append_file(file);
  ASSERT_TRUE(fd);
  EXPECT_EQ(append_line_to(fd->get(), "{\"type\":\"capture_stopped\"}"), 0);
  EXPECT_EQ(contents(file), "{\"type\":\"audio_ch\n{\"type\":\"capture_stopped\"}\n");
}

TEST_F(PrivateFiles, CreateEmptiesAnExistingFileAndMakesBothMissingLevels) {
  const fs::path file = root() / "one" / "two" / "f.wav.tmp";
  // Both missing parents are made with 0700. The second call on the same path shows that an
  // existing file is emptied, not refused.
  ASSERT_TRUE(create_private_file(file));
  EXPECT_EQ(mode_of(root() / "one"), 0700u);
  EXPECT_EQ(mode_of(root() / "one" / "two"), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
  ASSERT_TRUE(platform::write_file(file, "old", 0600));
  ASSERT_TRUE(create_private_file(file));
  EXPECT_EQ(contents(file), "");

  auto rw = open_private_read_write_file(root() / "leases.json");
  ASSERT_TRUE(rw);
  ASSERT_EQ(::write(rw->get(), "{}", 2), 2);
  // Opening again for read/write must not truncate, unlike create_private_file: the two bytes
  // written through the first descriptor are still there.
  EXPECT_TRUE(open_private_read_write_file(root() / "leases.json"));
  EXPECT_EQ(contents(root() / "leases.json"), "{}");
}

// If the link were followed, the append could write into the outside file, the create would empty
// it, and the tightening would change its mode. Content and mode are therefore checked after all
// three attempts.
TEST_F(PrivateFiles, ALinkAtTheLastComponentIsRefusedAndItsTargetUntouched) {
  const fs::path outside = root() / "outside.txt";
  ASSERT_TRUE(platform::write_file(outside, "secret", 0644));
  ::chmod(outside.c_str(), 0644);
  const fs::path link = root() / "cap" / "manifest.jsonl";
  fs::create_directories(root() / "cap");
  fs::create_symlink(outside, link);
  const std::string reason = "Too many levels of symbolic links";

  auto append = open_private_append_file(link);
  ASSERT_FALSE(append);
  EXPECT_EQ(append.error().message, "failed to open private file " + link.string() + " for append: " + reason);
  auto created = create_private_file(link);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message, "failed to create private file " + link.string() + ": " + reason);
  auto rw = open_private_read_write_file(link);
  ASSERT_FALSE(rw);
  EXPECT_EQ(rw.error().message, "failed to open private file " + link.string() + " for read/write: " + reason);
  EXPECT_EQ(contents(outside), "secret");
  EXPECT_EQ(mode_of(outside), 0644u);

  const fs::path outside_dir = root() / "elsewhere";
  fs::create_directories(outside_dir);
  ::chmod(outside_dir.c_str(), 0755);
  fs::create_directory_symlink(outside_dir, root() / "cap" / "mic");
  const auto dir = ensure_private_directory(root() / "cap" / "mic");
  ASSERT_FALSE(dir);
  // O_DIRECTORY|O_NOFOLLOW reports a link as "not a directory".
  EXPECT_EQ(dir.error().message, "failed to inspect private directory permissions " +
                                     (root() / "cap" / "mic").string() + ": Not a directory");
  EXPECT_EQ(mode_of(outside_dir), 0755u);
  // cap is a real directory, but the mic inside it is now a link, and that is enough to make the
  // whole preparation fail.
  EXPECT_FALSE(prepare_capture_output(root(), "cap"));
}

TEST_F(PrivateFiles, DirectoryCreationFailureNamesThePath) {
  // A regular file stands where a parent directory is needed, so nothing can be created below it.
  ASSERT_TRUE(platform::write_file(root() / "plain", "x", 0600));
  const auto made = ensure_private_directory(root() / "plain" / "sub");
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().message.starts_with("failed to create directory " + (root() / "plain" / "sub").string() +
                                               ": "))
      << made.error().message;
}

struct Artifact {
  std::string capture_id;
  std::vector<std::string> items;
  // Names the keys and ties them to the members. The expected texts below have the keys in this
  // same order.
  static json::RecordSchema json_schema() {
    return json::record<Artifact>("Artifact").field("capture_id", &Artifact::capture_id).field("items", &Artifact::items);
  }
};

TEST_F(PrivateFiles, PrettyJsonIsPublishedWholeWithoutFinalNewline) {
  const fs::path target = root() / "cap" / "meeting_notes.json";
  ASSERT_TRUE(write_pretty_json_atomic(target, "meeting_notes.json.tmp", Artifact{"c1", {}}));
  // Two spaces of indent, an empty array kept on one line, and no line feed after the last brace.
  EXPECT_EQ(contents(target), "{\n  \"capture_id\": \"c1\",\n  \"items\": []\n}");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(mode_of(root() / "cap"), 0700u);
  ASSERT_TRUE(write_pretty_json_atomic(target, "meeting_notes.json.tmp", Artifact{"c2", {"a"}}));
  EXPECT_EQ(contents(target), "{\n  \"capture_id\": \"c2\",\n  \"items\": [\n    \"a\"\n  ]\n}");
  // One entry after two writes: the second replaced the target, and neither left its temporary
  // file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(root() / "cap"), fs::directory_iterator()), 1);
}

TEST_F(PrivateFiles, AFailedRenameLeavesTheTemporaryBehind) {
  const fs::path target = root() / "cap" / "meeting_notes.json";
  fs::create_directories(target / "occupied");  // a non-empty directory cannot be replaced
  // The temporary file is written in full and the rename is the step that fails, so the error
  // speaks of publishing.
  const auto written = write_pretty_json_atomic(target, "meeting_notes.json.tmp", Artifact{"c", {}});
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().message.starts_with("failed to publish JSON file " + target.string() + ": "));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(root() / "cap"))
    if (entry.path() != target) left.push_back(entry.path().filename().string());
  ASSERT_EQ(left.size(), 1u);
  // An ASSERT, because substr below throws if the name is shorter than the prefix. The random
  // suffix gives each write a temporary name of its own.
  ASSERT_TRUE(left[0].starts_with("meeting_notes.json.tmp."));
  EXPECT_TRUE(is_uuid_v4(left[0].substr(std::string("meeting_notes.json.tmp.").size()))) << left[0];
}

TEST(CaptureLayout, PathsOfOneDirectory) {
  const auto output = capture_output_for_directory("/tmp/c/m1");
  EXPECT_EQ(output.manifest_path, "/tmp/c/m1/manifest.jsonl");
  EXPECT_EQ(output.microphone_directory, "/tmp/c/m1/mic");
  EXPECT_EQ(output.system_audio_directory, "/tmp/c/m1/system");
  EXPECT_EQ(output.transcript_path, "/tmp/c/m1/transcript_segments.jsonl");
  EXPECT_EQ(output.notes_path, "/tmp/c/m1/meeting_notes.json");
  const auto trailing = capture_output_for_directory("/tmp/c/m1/");
  // The directory string is kept as given, slash included, but the paths below it do not get a
  // second slash.
  EXPECT_EQ(trailing.directory, "/tmp/c/m1/");
  EXPECT_EQ(trailing.notes_path, output.notes_path);
  // The byte 0xff is not valid UTF-8 and becomes the replacement character, EF BF BD. The
  // resulting string is valid text but no longer spells the same bytes as the path that was passed
  // in.
  EXPECT_EQ(capture_output_for_directory("/tmp/\xff").manifest_path, "/tmp/\xef\xbf\xbd/manifest.jsonl");
  EXPECT_EQ(transcript_temp_path("/x/transcript_segments.jsonl"), fs::path("/x/transcript_segments.jsonl.tmp"));
}

}  // namespace
}  // namespace tarvik::desktop::meetings::capture
