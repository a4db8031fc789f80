/*
 * Exercises the unpacking of the bundled PostgreSQL runtime and the search for its archive. The
 * fixture gives each test a private archive path and a runtime path that does not exist yet; tests
 * build an archive of shell scripts, call prepare_postgres_runtime and look at what is left on
 * disk. An unpack goes through a sibling ".unpacking" directory, and a stamp in the finished
 * runtime ties it to one archive. The file bin/extra serves as a probe, since its text tells
 * whether the runtime was replaced.
 */
#include "desktop/app/local_runtime/postgres_runtime.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/files.h"
#include "runtime_archives.h"
#include "support/scoped_env.h"

namespace tarvik::desktop::local_runtime {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::make_script_runtime_archive;

class PostgresRuntimeTest : public ::testing::Test {
 protected:
  // Only the directory of the archive is created. The runtime's parent is left out, so a test can
  // tell whether a failed call created anything there.
  void SetUp() override {
    auto made = platform::TempDir::create("runtime-test-");
    ASSERT_TRUE(made) << made.error().message;
    dir_.emplace(std::move(*made));
    archive_ = dir_->path() / "resources" / postgres_runtime_archive_name;
    runtime_ = dir_->path() / "home" / "postgres" / "runtime";
    fs::create_directories(archive_.parent_path());
  }

  // Gives the archive a modification time of its own, as a new release would.
  void set_mtime(long seconds) {
    // utimes takes access time and modification time, each as seconds and microseconds.
    const timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimes(archive_.c_str(), times), 0);
  }

  // Reads the probe file and dereferences without a check, so it may be called only when a runtime
  // with bin/extra is in place.
  std::string extra() { return *platform::read_file(runtime_ / "bin" / "extra"); }

  // Optional because the directory is made in SetUp, where a failure can be asserted; its removal
  // comes with the fixture's end.
  std::optional<platform::TempDir> dir_;
  fs::path archive_;
  fs::path runtime_;
};

TEST_F(PostgresRuntimeTest, UnpacksTheArchiveAndNamesItsTools) {
  ASSERT_TRUE(make_script_runtime_archive(archive_));
  auto tools = prepare_postgres_runtime(archive_, runtime_);
  ASSERT_TRUE(tools) << tools.error().message;
  EXPECT_EQ(tools->initdb, runtime_ / "bin" / "initdb");
  EXPECT_EQ(tools->pg_ctl, runtime_ / "bin" / "pg_ctl");
  EXPECT_EQ(tools->pg_isready, runtime_ / "bin" / "pg_isready");
  EXPECT_EQ(tools->createdb, runtime_ / "bin" / "createdb");
  EXPECT_EQ(extra(), "first");
  EXPECT_TRUE(fs::exists(runtime_ / runtime_stamp_name));
  // The suffix is appended to a copy of the path and adds no separator: ".../runtime" becomes
  // ".../runtime.unpacking", a sibling of the runtime and not a child.
  EXPECT_FALSE(fs::exists(fs::path(runtime_) += ".unpacking"));
  EXPECT_FALSE(fs::exists(fs::path(runtime_) += ".old"));
}

TEST_F(PostgresRuntimeTest, TheExitEndsAnUnpackInProgress) {
  ASSERT_TRUE(make_script_runtime_archive(archive_));
  // A tar that takes its time.
  const fs::path bin = dir_->path() / "slow-bin";
  fs::create_directories(bin);
  // With exec the sleep takes the place of the shell, so ending the started process ends the sleep
  // too and leaves no grandchild running.
  ASSERT_TRUE(platform::write_file(bin / "tar", "#!/bin/sh\nexec sleep 30\n", 0700));
  // The slow tar comes first on the path; the system directories stay on it so that the script
  // finds sleep.
  const test_support::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");

  platform::CancellationToken exit;
  // The thread holds its own copy of the token, and cancelling the copy must reach the one passed
  // to the unpack. The delay of 200 ms lets the unpack get under way first.
  std::thread exit_soon([exit]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    exit.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto tools = prepare_postgres_runtime(archive_, runtime_, exit);
  // Joined before any check, because destroying a thread that is still joinable terminates the
  // program.
  exit_soon.join();
  EXPECT_FALSE(tools);
  // Far below the 30 seconds the fake tar would sleep, so a pass means the wait was cut short and
  // did not run out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(fs::exists(fs::path(runtime_) += ".unpacking")) << "the half-done unpack is removed";
  EXPECT_FALSE(fs::exists(runtime_));
}

TEST_F(PostgresRuntimeTest, UnpacksAgainOnlyWhenTheArchiveChanged) {
  ASSERT_TRUE(make_script_runtime_archive(archive_));
  // A fixed time makes the later change certain; two writes in quick succession could otherwise
  // carry nearly the same time.
  set_mtime(1'700'000'000);
  ASSERT_TRUE(prepare_postgres_runtime(archive_, runtime_));
  // A file of the unpacked runtime shows whether it was unpacked again.
  ASSERT_TRUE(platform::write_file(runtime_ / "bin" / "extra", "kept"));
  // The stamp still matches the archive, so nothing is unpacked and the edited probe survives.
  ASSERT_TRUE(prepare_postgres_runtime(archive_, runtime_));
  EXPECT_EQ(extra(), "kept");

  // The same archive with another time counts as a new one.
  set_mtime(1'700'000'001);
  ASSERT_TRUE(prepare_postgres_runtime(archive_, runtime_));
  // The unpack replaced the whole runtime, so the probe's "kept" gave way to the archive's
  // "first".
  EXPECT_EQ(extra(), "first");
}

TEST_F(PostgresRuntimeTest, AnUnpackLeftHalfDoneIsNeverUsed) {
  ASSERT_TRUE(make_script_runtime_archive(archive_));
  ASSERT_TRUE(prepare_postgres_runtime(archive_, runtime_));
  ASSERT_TRUE(platform::write_file(runtime_ / "bin" / "extra", "kept"));

  // A broken new archive: the old runtime stays whole and no stamp claims it.
  ASSERT_TRUE(platform::write_file(archive_, "not a tar archive at all"));
  auto broken = prepare_postgres_runtime(archive_, runtime_);
  ASSERT_FALSE(broken);
  // The status comes from the tar program itself: 2 is how GNU tar reports a fatal error.
  EXPECT_EQ(broken.error().message,
            "The PostgreSQL runtime archive could not be unpacked (tar ended with exit status: 2).");
  EXPECT_EQ(extra(), "kept");
  EXPECT_FALSE(fs::exists(fs::path(runtime_) += ".unpacking"));

  // A crash in the middle of an unpack left its directory behind.
  fs::create_directories(fs::path(runtime_) += ".unpacking/bin");
  // A text used nowhere else in this test: reading "fixed" afterwards rules out both the old
  // runtime and leftovers of the interrupted unpack.
  ASSERT_TRUE(make_script_runtime_archive(archive_, "fixed"));
  ASSERT_TRUE(prepare_postgres_runtime(archive_, runtime_));
  EXPECT_EQ(extra(), "fixed");
}

TEST_F(PostgresRuntimeTest, FailuresAreSentences) {
  auto missing = prepare_postgres_runtime(archive_, runtime_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "The PostgreSQL runtime archive " + archive_.string() + " was not found.");
  // The archive is looked for before any directory is made, so a missing one leaves the disk
  // untouched.
  EXPECT_FALSE(fs::exists(runtime_.parent_path()));

  // An archive without one of the tools.
  auto staging = platform::TempDir::create();
  ASSERT_TRUE(staging);
  fs::create_directories(staging->path() / "bin");
  // Three of the four tools, executable as they should be, so the absent pg_isready is the one
  // thing wrong with this archive.
  for (const char* name : {"initdb", "pg_ctl", "createdb"}) {
    ASSERT_TRUE(platform::write_file(staging->path() / "bin" / name, "#!/bin/sh\n"));
    fs::permissions(staging->path() / "bin" / name, fs::perms::owner_all);
  }
  ASSERT_TRUE(testing::pack_directory(staging->path(), archive_));
  auto incomplete = prepare_postgres_runtime(archive_, runtime_);
  ASSERT_FALSE(incomplete);
  EXPECT_EQ(incomplete.error().message, "The PostgreSQL runtime archive has no executable bin/pg_isready.");
  // The tools are checked before the runtime takes its final name: an archive that unpacks well
  // but is incomplete is not installed.
  EXPECT_FALSE(fs::exists(runtime_));
}

TEST(ResourceDirs, BesideTheExecutableThenTheAppImageThenTheSystem) {
  auto dir = platform::TempDir::create();
  ASSERT_TRUE(dir);
  // Canonical because resource_dirs resolves links in the executable's directory; a temporary
  // directory that is itself reached through a link would otherwise spoil the comparison.
  const fs::path root = fs::canonical(dir->path());
  fs::create_directories(root / "app" / "bin");
  fs::create_directories(root / "app" / "lib" / "TARVIK");
  fs::create_directories(root / "bare" / "bin");
  fs::create_symlink(root / "app" / "bin", root / "linked");

  {
    const test_support::ScopedEnv appdir("APPDIR", "/mnt/app");
    // The link leads to app/bin, and the resources are sought beside that real directory:
    // app/lib/TARVIK, not a lib next to the link.
    EXPECT_THAT(resource_dirs(root / "linked"),
                ElementsAre(root / "app" / "lib" / "TARVIK", "/mnt/app/usr/lib/TARVIK", "/usr/lib/TARVIK"));
    // The directory bare/lib/TARVIK does not exist and is listed all the same. The function names
    // candidates; whether they hold anything is for the caller to find out.
    EXPECT_THAT(resource_dirs(root / "bare" / "bin"),
                ElementsAre(root / "bare" / "lib" / "TARVIK", "/mnt/app/usr/lib/TARVIK", "/usr/lib/TARVIK"));
    // With no known executable directory its entry is dropped, and no relative path takes its
    // place.
    EXPECT_THAT(resource_dirs(""), ElementsAre("/mnt/app/usr/lib/TARVIK", "/usr/lib/TARVIK"));
  }
  // An empty APPDIR counts as unset. Taken literally it would give "/usr/lib/TARVIK" a second
  // time.
  for (const std::optional<std::string>& unset : {std::optional<std::string>(), std::optional<std::string>("")}) {
    const test_support::ScopedEnv appdir("APPDIR", unset);
    EXPECT_THAT(resource_dirs(root / "bare" / "bin"), ElementsAre(root / "bare" / "lib" / "TARVIK", "/usr/lib/TARVIK"));
  }
}

TEST(FindPostgresRuntimeArchive, TheFirstPlaceHoldingItElseEveryPlaceNamed) {
  auto dir = platform::TempDir::create();
  ASSERT_TRUE(dir);
  const fs::path root = dir->path();
  const fs::path empty = root / "empty", holding = root / "holding", later = root / "later", odd = root / "odd";
  // In "odd" the archive's name belongs to a directory, which must not pass for the archive.
  for (const fs::path& d : {empty, holding, later, odd / postgres_runtime_archive_name}) fs::create_directories(d);
  for (const fs::path& d : {holding, later}) ASSERT_TRUE(platform::write_file(d / postgres_runtime_archive_name, "x"));

  // Two places before the match fail in different ways, and one after it would also match, so the
  // answer shows both the skipping and the order.
  auto found = find_postgres_runtime_archive({empty, odd, holding, later});
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(*found, holding / postgres_runtime_archive_name);

  // Places that do not exist are passed over like empty ones, and the message still names all of
  // them in the order given.
  auto missing = find_postgres_runtime_archive({empty, odd, root / "absent"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            fmt::format("The PostgreSQL runtime archive postgres-runtime.tar.gz was not found in any of: {}, {}, {}.",
                        empty.string(), odd.string(), (root / "absent").string()));
}

}  // namespace
}  // namespace tarvik::desktop::local_runtime
