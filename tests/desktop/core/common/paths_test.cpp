/*
 * Checks how the user data directory is chosen from the environment and which folders are created
 * in it for each distribution. The first suite is one parameterised test that runs through
 * combinations of two variables without touching the disk. The layout tests create real folders
 * under a temporary directory of their own and inspect presence, permissions and the error for a
 * blocked path.
 */
#include "desktop/core/common/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "platform/files.h"
#include "support/file_modes.h"
#include "support/scoped_env.h"

namespace tarvik::desktop {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;

// For both variables std::nullopt means unset, which is a different case from an empty string.
struct DataDirCase {
  const char* name;
  std::optional<std::string> tarvik_home;
  std::optional<std::string> home;
  fs::path expected;
};

// GoogleTest finds this by argument lookup and prints the case name on failure; without it the
// struct would be shown as raw bytes.
void PrintTo(const DataDirCase& c, std::ostream* os) { *os << c.name; }

class UserDataDir : public ::testing::TestWithParam<DataDirCase> {};

TEST_P(UserDataDir, FollowsTheEnvironment) {
  const DataDirCase& c = GetParam();
  ScopedEnv env;
  // Both variables are set or cleared for each case, so the HOME of the machine running the test
  // cannot decide the result.
  env.set("TARVIK_HOME", c.tarvik_home).set("HOME", c.home);
  EXPECT_EQ(paths::user_data_dir(), c.expected);
}

// TARVIK_HOME wins whenever it is set, even when empty, and is taken verbatim with its spaces.
// HOME counts only when it is not empty and gets .config/tarvik appended; otherwise the result is
// relative to the working directory. The case names become test names, so they must be unique and
// use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, UserDataDir,
    ::testing::Values(DataDirCase{"tarvik_home_unchanged", " /data/t/ ", "/home/u", " /data/t/ "},
                      DataDirCase{"tarvik_home_empty_is_taken", "", "/home/u", ""},
                      DataDirCase{"home_config", std::nullopt, "/home/u", "/home/u/.config/tarvik"},
                      DataDirCase{"home_empty_is_unset", std::nullopt, "", "./tarvik"},
                      DataDirCase{"nothing_set", std::nullopt, std::nullopt, "./tarvik"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UserDataLayout, LocalDevCreatesOutputAndContent) {
  auto dir = platform::TempDir::create();
  ASSERT_TRUE(dir);
  // Neither of these two levels exists yet, so the call has to create the parents as well.
  const fs::path root = dir->path() / "nested" / "tarvik";
  ASSERT_TRUE(paths::create_user_data_layout(root, DesktopDistribution::local_dev));
  EXPECT_TRUE(fs::is_directory(root / "output"));
  EXPECT_TRUE(fs::is_directory(root / "content"));
  // Creating again over an existing layout is fine.
  EXPECT_TRUE(paths::create_user_data_layout(root, DesktopDistribution::local_dev));
}

// Every folder the layout makes, parents included, is the user's alone even
// under an umask that would leave it open to everyone.
TEST(UserDataLayout, EveryFolderIsPrivateUnderAnOpenUmask) {
  auto dir = platform::TempDir::create();
  ASSERT_TRUE(dir);
  const fs::path root = dir->path() / "home" / "tarvik";
  // The umask belongs to the whole process. It is put back before the first assertion, because a
  // failing ASSERT returns at once and would leave later tests running with a umask of 0.
  const mode_t previous = ::umask(0);
  const Status created = paths::create_user_data_layout(root, DesktopDistribution::local_dev);
  ::umask(previous);
  ASSERT_TRUE(created) << created.error().message;
  // The list starts at the parent of the root, which the call also has to make. The temporary
  // directory itself is left out because it existed before.
  for (const fs::path& folder : {dir->path() / "home", root, root / "content", root / "output",
                                 root / "output" / "meetings", root / "output" / "meetings" / "captures"}) {
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    EXPECT_EQ(test_support::mode_of(folder), 0700u) << folder;
  }
}

TEST(UserDataLayout, EmployeeCreatesOutputOnly) {
  auto dir = platform::TempDir::create();
  ASSERT_TRUE(dir);
  ASSERT_TRUE(paths::create_user_data_layout(dir->path(), DesktopDistribution::employee));
  EXPECT_TRUE(fs::is_directory(dir->path() / "output"));
  EXPECT_FALSE(fs::exists(dir->path() / "content"));
}

TEST(UserDataLayout, FailsWithASentenceWhenARegularFileIsInTheWay) {
  auto dir = platform::TempDir::create();
  ASSERT_TRUE(dir);
  // A regular file now holds the name that the layout needs for a folder, so creating it must
  // fail.
  ASSERT_TRUE(platform::write_file(dir->path() / "output", "x"));
  const Status created = paths::create_user_data_layout(dir->path(), DesktopDistribution::employee);
  ASSERT_FALSE(created);
  // Only the start and the final full stop are fixed; the reason between them is left unchecked.
  EXPECT_TRUE(created.error().message.starts_with("Failed to create the directory " +
                                                  (dir->path() / "output").string() + ": "));
  EXPECT_TRUE(created.error().message.ends_with("."));
}

}  // namespace
}  // namespace tarvik::desktop
