/*
 * Checks that private files and directories come into being with exact modes, and that loose modes
 * are tightened without following a link. The fixture makes a temporary directory and sets TMPDIR
 * to it, so create_private_temp_directory builds its candidates there, while create_private_file
 * and harden_permissions are given full paths. The collision tests pass their own source of names
 * to make the retries countable. Many failures are compared by the whole message, the system's
 * error text included, so a change of wording breaks them.
 */
#include "support/file_modes.h"
#include "transcription/private_artifact.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/uuid.h"
#include "platform/files.h"
#include "support/scoped_env.h"

namespace tarvik::transcription {
namespace {

namespace fs = std::filesystem;

using test_support::mode_of;

class PrivateArtifact : public ::testing::Test {
 protected:
  platform::TempDir dir = std::move(platform::TempDir::create("private-artifact-test-")).value();
  // Declared after dir because it takes its path; dir itself is therefore created before TMPDIR is
  // changed.
  test_support::ScopedEnv tmpdir{"TMPDIR", dir.path().string()};
};

TEST_F(PrivateArtifact, CreatesANewFileOfMode0600OnlyOnce) {
  const mode_t old_umask = ::umask(0);  // a lax umask must not widen it
  const fs::path file = dir.path() / "recording.wav";
  // The umask belongs to the whole process, so it is put back before the first ASSERT, which
  // leaves the test when it fails.
  Result<platform::UniqueFd> created = create_private_file(file);
  ::umask(old_umask);
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_EQ(platform::write_all(created->get(), "abc"), 0);
  EXPECT_EQ(mode_of(file), 0600u);

  Result<platform::UniqueFd> again = create_private_file(file);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "Failed to create private file " + file.string() + ": File exists");
  // The refused second call must not have truncated the file.
  EXPECT_EQ(platform::read_file(file).value(), "abc");
}

TEST_F(PrivateArtifact, NeverWritesThroughALinkOrIntoAMissingDirectory) {
  const fs::path target = dir.path() / "target";
  ASSERT_TRUE(platform::write_file(target, "keep", 0644));
  const fs::path link = dir.path() / "planted";
  fs::create_symlink(target, link);
  // The link leads to an existing file that an open following links would reach, so the target's
  // content and mode are both checked afterwards.
  ASSERT_FALSE(create_private_file(link));
  EXPECT_EQ(platform::read_file(target).value(), "keep");
  EXPECT_EQ(mode_of(target), 0644u);

  const fs::path orphan = dir.path() / "missing" / "file";
  Result<platform::UniqueFd> created = create_private_file(orphan);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message, "Failed to create private file " + orphan.string() + ": No such file or directory");
}

TEST_F(PrivateArtifact, HardensModesWithoutFollowingALink) {
  const fs::path file = dir.path() / "transcript.txt";
  ASSERT_TRUE(platform::write_file(file, "x", 0644));
  ::chmod(file.c_str(), 06755);
  // 06755 carries the set-user-ID and set-group-ID bits as well, so there is more to clear than
  // the permissions of group and others.
  ASSERT_TRUE(harden_permissions(file, 0600, "file"));
  EXPECT_EQ(mode_of(file), 0600u);
  ASSERT_TRUE(harden_permissions(file, 0600, "file"));  // already right: unchanged

  const fs::path link = dir.path() / "link";
  ::chmod(file.c_str(), 0644);
  // The file was loosened to 0644 first: left at 0600, it would look the same whether or not the
  // call had gone through the link.
  fs::create_symlink(file, link);
  const Status through_link = harden_permissions(link, 0600, "file");
  ASSERT_FALSE(through_link);
  // This is the system's text for ELOOP, which Linux gives when a no-follow open meets a link,
  // even a single one.
  EXPECT_EQ(through_link.error().message,
            "Failed to inspect private file " + link.string() + ": Too many levels of symbolic links");
  EXPECT_EQ(mode_of(file), 0644u);

  // The last argument supplies the word after "private" in the message.
  const Status missing = harden_permissions(dir.path() / "gone", 0700, "directory");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "Failed to inspect private directory " + (dir.path() / "gone").string() + ": No such file or directory");
}

TEST_F(PrivateArtifact, MakesAPrivateDirectoryInTheTemporaryDirectory) {
  const mode_t old_umask = ::umask(0);
  Result<fs::path> made = create_private_temp_directory("tarvik-voice-input-");
  ::umask(old_umask);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(made->parent_path(), dir.path());
  const std::string name = made->filename().string();
  ASSERT_TRUE(name.starts_with("tarvik-voice-input-"));
  // What follows the prefix has to be a whole UUID, with nothing before or after it.
  EXPECT_TRUE(parse_uuid(name.substr(std::string("tarvik-voice-input-").size())).has_value()) << name;
  EXPECT_EQ(mode_of(*made), 0700u);
  EXPECT_NE(create_private_temp_directory("tarvik-voice-input-").value(), *made);
}

TEST_F(PrivateArtifact, TriesANewNameAfterACollisionEightTimesInAll) {
  fs::create_directory(dir.path() / "p-taken");
  int calls = 0;
  // Calls one to seven return the name that exists and the eighth a free one, so success comes on
  // the last try allowed.
  Result<fs::path> made = create_private_temp_directory("p-", [&] { return ++calls < 8 ? "taken" : "free"; });
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(*made, dir.path() / "p-free");
  EXPECT_EQ(calls, 8);

  calls = 0;
  // The comma operator counts the call and then yields "taken", so every candidate collides and
  // the limit has to end the loop.
  Result<fs::path> exhausted = create_private_temp_directory("p-", [&] { return ++calls, "taken"; });
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.error().message, "Failed to create a unique private temp directory.");
  EXPECT_EQ(calls, 8);
}

TEST_F(PrivateArtifact, NamesTheCandidateWhenTheTemporaryDirectoryIsMissing) {
  // Replaces the fixture's TMPDIR for this test with a directory that does not exist.
  const test_support::ScopedEnv missing("TMPDIR", (dir.path() / "absent").string());
  Result<fs::path> made = create_private_temp_directory("p-", [] { return "x"; });
  ASSERT_FALSE(made);
  // A missing parent is not taken for a collision: that would end in the message about a unique
  // directory, which names no path.
  EXPECT_EQ(made.error().message, "Failed to create private temp directory " + (dir.path() / "absent" / "p-x").string() +
                                      ": No such file or directory");
}

}  // namespace
}  // namespace tarvik::transcription
