#include "support/file_modes.h"
#include "platform/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/scoped_env.h"

namespace tarvik::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

using test_support::mode_of;

std::string contents_of(const fs::path& path) {
  Result<std::string> text = read_file(path);
  EXPECT_TRUE(text) << text.error().message;
  return text ? *text : std::string();
}

// Sets the umask for one test and restores it after.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<TempDir> dir = TempDir::create("files-test-");
    ASSERT_TRUE(dir) << dir.error().message;
    dir_.emplace(std::move(*dir));
  }
  fs::path at(const fs::path& relative) const { return dir_->path() / relative; }

  std::optional<TempDir> dir_;
};

// The names in `dir`, sorted: what a write left there, temporaries included.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// ---- Whole files ----

TEST_F(FilesTest, ReadsBackWhatWasWrittenIncludingNulBytes) {
  const std::string data("line\0binary\xff\n", 13);
  ASSERT_TRUE(write_file(at("a.bin"), data));
  EXPECT_EQ(contents_of(at("a.bin")), data);
  ASSERT_TRUE(write_file(at("a.bin"), "short"));  // truncates, not overlays
  EXPECT_EQ(contents_of(at("a.bin")), "short");
}

TEST_F(FilesTest, FailuresNameThePathAndTheReason) {
  Result<std::string> missing = read_file(at("missing.txt"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "failed to read " + at("missing.txt").string() + ": No such file or directory");
  Status into_missing_dir = write_file(at("no/such/dir.txt"), "x");
  ASSERT_FALSE(into_missing_dir);
  EXPECT_THAT(into_missing_dir.error().message, HasSubstr(at("no/such/dir.txt").string()));
}

// ---- Atomic writes ----

TEST_F(FilesTest, AtomicWriteReplacesTheFileWithExactlyTheModeAndNoTemporaryLeft) {
  const ScopedUmask loose(0);  // the mode must not depend on the umask
  ASSERT_TRUE(write_file_atomic(at("a.json"), "old", 0644));
  EXPECT_EQ(mode_of(at("a.json")), 0644u);
  {
    const ScopedUmask strict(0077);
    ASSERT_TRUE(write_file_atomic(at("a.json"), "new", 0644));
  }
  EXPECT_EQ(contents_of(at("a.json")), "new");
  EXPECT_EQ(mode_of(at("a.json")), 0644u);
  ASSERT_TRUE(write_private_file(at("a.json"), "secret"));
  EXPECT_EQ(mode_of(at("a.json")), 0600u);
  EXPECT_THAT(names_in(dir_->path()), ElementsAre("a.json"));
}

TEST_F(FilesTest, AtomicWriteNeverFollowsALinkPlantedUnderATemporaryName) {
  ASSERT_TRUE(write_file(at("victim"), "untouched"));
  fs::create_symlink(at("victim"), at("a.json.tmp"));
  ASSERT_TRUE(write_file_atomic(at("a.json"), "{}"));
  EXPECT_EQ(contents_of(at("a.json")), "{}");
  EXPECT_EQ(contents_of(at("victim")), "untouched");
  EXPECT_THAT(names_in(dir_->path()), ElementsAre("a.json", "a.json.tmp", "victim"));
}

// Writers of one file at the same time, as two processes are: each write
// publishes a whole text, and none fails on or removes another's temporary.
TEST_F(FilesTest, ConcurrentAtomicWritersOfOneFileAllSucceed) {
  constexpr int writers = 8;
  constexpr int writes_each = 50;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int w = 0; w < writers; ++w)
    threads.emplace_back([&, w] {
      for (int i = 0; i < writes_each; ++i)
        if (!write_file_atomic(at("shared.json"), fmt::format("{}-{}", w, i))) ++failures;
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_THAT(contents_of(at("shared.json")), ::testing::EndsWith(fmt::format("-{}", writes_each - 1)));
  EXPECT_THAT(names_in(dir_->path()), ElementsAre("shared.json"));
}

// Restores the file size limit and SIGXFSZ after a test lowered them.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    previous_handler_ = ::signal(SIGXFSZ, SIG_IGN);  // EFBIG instead of the signal
    rlimit lowered = previous_;
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    ::signal(SIGXFSZ, previous_handler_);
  }

 private:
  rlimit previous_{};
  sighandler_t previous_handler_;
};

TEST_F(FilesTest, FailedAtomicWritesKeepTheOldContentAndRemoveTheTemporary) {
  // Each of these fails for root too.
  struct Case {
    const char* name;
    fs::path target;
    std::function<void()> prepare;
    std::function<Status()> write;
  };
  const std::string big(4096, 'x');
  const std::vector<Case> cases = {
      {"parent is a regular file", at("plain/a.json"), [&] { ASSERT_TRUE(write_file(at("plain"), "file")); },
       [&] { return write_file_atomic(at("plain/a.json"), "new"); }},
      {"target is a directory", at("dir"),
       [&] {
         fs::create_directory(at("dir"));
         ASSERT_TRUE(write_file(at("dir/inside"), "kept"));
       },
       [&] { return write_file_atomic(at("dir"), "new"); }},
      {"file size limit", at("limited.json"), [&] { ASSERT_TRUE(write_file(at("limited.json"), "old")); },
       [&] {
         const ScopedFileSizeLimit limit(1024);
         return write_file_atomic(at("limited.json"), big);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    Status written = c.write();
    ASSERT_FALSE(written);
    EXPECT_THAT(written.error().message, HasSubstr("failed to write " + c.target.string() + ": "));
    if (fs::is_directory(c.target.parent_path())) {
      for (const std::string& name : names_in(c.target.parent_path()))
        EXPECT_THAT(name, Not(HasSubstr(".tmp"))) << "a temporary is left";
    }
  }
  EXPECT_EQ(contents_of(at("plain")), "file");
  EXPECT_EQ(contents_of(at("dir/inside")), "kept");
  EXPECT_EQ(contents_of(at("limited.json")), "old");
}

// ---- Private directories and paths ----

TEST_F(FilesTest, PrivateDirectoriesAreCreatedWithParentsAllAt0700) {
  const ScopedUmask loose(0);
  ASSERT_TRUE(create_private_directory(at("one/two/three/")));
  for (const char* level : {"one", "one/two", "one/two/three"}) EXPECT_EQ(mode_of(at(level)), 0700u) << level;
  EXPECT_TRUE(create_private_directory(at("one/two/three")));  // already there
}

TEST_F(FilesTest, AnExistingDirectoryIsTightenedOnlyWhenAsked) {
  fs::create_directory(at("shared"));
  ::chmod(at("shared").c_str(), 02775);
  ASSERT_TRUE(create_private_directory(at("shared")));
  EXPECT_EQ(mode_of(at("shared")), 02775u);
  ASSERT_TRUE(create_private_directory(at("shared"), ExistingDirectory::tighten_mode));
  EXPECT_EQ(mode_of(at("shared")), 0700u);
}

TEST_F(FilesTest, APrivateDirectoryCannotGoThroughOrReplaceAFile) {
  ASSERT_TRUE(write_file(at("file"), "x"));
  for (const char* path : {"file", "file/below"}) {
    Status created = create_private_directory(at(path));
    ASSERT_FALSE(created) << path;
    EXPECT_THAT(created.error().message, HasSubstr("Not a directory")) << path;
  }
}

TEST_F(FilesTest, CanonicalPathsResolveLinksAndDotsButNeedThePathToExist) {
  fs::create_directories(at("real/sub"));
  fs::create_directory_symlink(at("real"), at("link"));
  Result<fs::path> resolved = canonical_path(at("link/sub/../sub/."));
  ASSERT_TRUE(resolved) << resolved.error().message;
  EXPECT_EQ(*resolved, fs::canonical(dir_->path()) / "real/sub");
  Result<fs::path> missing = canonical_path(at("link/nothing"));
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message, HasSubstr("No such file or directory"));
}

// ---- Opening beneath a directory ----

using OpenBeneath = UniqueFd (*)(int, const fs::path&, int);

// Both ways of opening beneath a directory refuse every link and every way up.
class OpenBeneathTest : public FilesTest, public ::testing::WithParamInterface<OpenBeneath> {};

TEST_P(OpenBeneathTest, OpensOnlyWhatLiesBeneathWithoutALinkOnTheWay) {
  const OpenBeneath open = GetParam();
  fs::create_directories(at("root/dir"));
  fs::create_directories(at("outside"));
  ASSERT_TRUE(write_file(at("root/dir/file"), "inside"));
  ASSERT_TRUE(write_file(at("outside/file"), "outside"));
  fs::create_symlink(at("outside/file"), at("root/file-link"));
  fs::create_symlink("dir/file", at("root/relative-link"));
  fs::create_directory_symlink(at("outside"), at("root/dir-link"));
  fs::create_directory_symlink("dir", at("root/inner-dir-link"));
  const UniqueFd root(::open(at("root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(root);

  const UniqueFd opened = open(root.get(), "dir/./file", O_RDONLY);
  ASSERT_TRUE(opened) << errno_text(errno);
  char bytes[16] = {};
  EXPECT_EQ(::read(opened.get(), bytes, sizeof bytes), 6);
  EXPECT_STREQ(bytes, "inside");

  for (const char* refused : {"file-link", "relative-link", "dir-link/file", "inner-dir-link/file", "../outside/file",
                              "dir/../../outside/file"}) {
    EXPECT_FALSE(open(root.get(), refused, O_RDONLY)) << refused;
  }
  EXPECT_FALSE(open(root.get(), at("outside/file"), O_RDONLY));
}

INSTANTIATE_TEST_SUITE_P(Ways, OpenBeneathTest, ::testing::Values(&open_beneath, &open_beneath_by_components));

// ---- JSON Lines ----

struct Entry {
  std::string id;
  std::uint32_t n = 0;

  static json::RecordSchema json_schema() {
    return json::record<Entry>("Entry").field("id", &Entry::id).field("n", &Entry::n);
  }
  bool operator==(const Entry&) const = default;
};

TEST_F(FilesTest, JsonLinesSkipBadLinesAndReportWhereTheyAre) {
  const fs::path store = at("entries.jsonl");
  ASSERT_TRUE(append_json_line(store, Entry{"a", 1}));
  ASSERT_TRUE(append_line(store, R"({"id":"broken",)"));
  ASSERT_TRUE(append_line(store, ""));  // blank lines are neither records nor bad
  ASSERT_TRUE(append_line(store, R"({"id":"no number"})"));
  ASSERT_TRUE(append_json_line(store, Entry{"b\nwith line feed", 2}));
  EXPECT_EQ(mode_of(store), 0600u);

  Result<JsonLines<Entry>> read = read_json_lines<Entry>(store);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_THAT(read->records, ElementsAre(Entry{"a", 1}, Entry{"b\nwith line feed", 2}));
  ASSERT_EQ(read->bad_lines.size(), 2u);
  EXPECT_EQ(read->bad_lines[0].line_number, 2u);
  EXPECT_EQ(read->bad_lines[1].line_number, 4u);
  EXPECT_THAT(read->bad_lines[1].error, HasSubstr("missing field `n`"));
}

TEST_F(FilesTest, AnAppendAfterALineCutShortStaysReadable) {
  const fs::path store = at("cut.jsonl");
  ASSERT_TRUE(write_file(store, "{\"id\":\"a\",\"n\":1}\n{\"id\":\"cu"));  // a crash mid-write
  ASSERT_TRUE(append_json_line(store, Entry{"b", 2}));
  Result<JsonLines<Entry>> read = read_json_lines<Entry>(store);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_THAT(read->records, ElementsAre(Entry{"a", 1}, Entry{"b", 2}));
  ASSERT_EQ(read->bad_lines.size(), 1u);
  EXPECT_EQ(read->bad_lines[0].line_number, 2u);
}

TEST_F(FilesTest, ConcurrentAppendersNeverInterleaveWithinALine) {
  const fs::path store = at("busy.jsonl");
  constexpr int writers = 4, lines_each = 200;
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w)
    threads.emplace_back([&, w] {
      for (int i = 0; i < lines_each; ++i)
        ASSERT_TRUE(append_json_line(store, Entry{std::string(100 + w, 'a' + w), static_cast<std::uint32_t>(i)}));
    });
  for (std::thread& t : threads) t.join();
  Result<JsonLines<Entry>> read = read_json_lines<Entry>(store);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_THAT(read->bad_lines, IsEmpty());
  EXPECT_EQ(read->records.size(), static_cast<std::size_t>(writers * lines_each));
}

TEST_F(FilesTest, JsonLinesRewriteAndEdgeCases) {
  const fs::path store = at("store.jsonl");
  Result<JsonLines<Entry>> never_written = read_json_lines<Entry>(store);
  ASSERT_TRUE(never_written) << never_written.error().message;
  EXPECT_THAT(never_written->records, IsEmpty());

  ASSERT_TRUE(append_json_line(store, Entry{"old", 1}));
  ASSERT_TRUE(rewrite_json_lines(store, std::vector<Entry>{{"x", 1}, {"y", 2}}));
  EXPECT_EQ(contents_of(store), "{\"id\":\"x\",\"n\":1}\n{\"id\":\"y\",\"n\":2}\n");
  EXPECT_EQ(mode_of(store), 0600u);
  EXPECT_THAT(names_in(dir_->path()), ElementsAre("store.jsonl"));

  Status split = append_line(store, "two\nlines");
  ASSERT_FALSE(split);
  EXPECT_THAT(split.error().message, HasSubstr("line feed"));

  // The callback gets each line without its line feed; a carriage return stays.
  ASSERT_TRUE(write_file(store, "keep\r\nskip\n\n  \nkeep"));
  std::vector<std::string> kept;
  Result<std::vector<BadLine>> bad = read_lines(store, [&](std::string_view line) -> Status {
    if (line.starts_with("skip")) return make_error("unwanted");
    kept.emplace_back(line);
    return ok();
  });
  ASSERT_TRUE(bad) << bad.error().message;
  EXPECT_THAT(kept, ElementsAre("keep\r", "keep"));
  EXPECT_THAT(*bad, ElementsAre(BadLine{2, "unwanted"}));
}

// ---- Temporary directories ----

TEST(TempDir, LivesUnderTmpdirAndIsRemovedWithItsContents) {
  Result<TempDir> outer = TempDir::create("outer-");
  ASSERT_TRUE(outer) << outer.error().message;
  fs::path inner_path;
  {
    test_support::ScopedEnv tmpdir("TMPDIR", outer->path().string());
    Result<TempDir> inner = TempDir::create("inner-");
    ASSERT_TRUE(inner) << inner.error().message;
    inner_path = inner->path();
    EXPECT_EQ(inner_path.parent_path(), outer->path());
    EXPECT_TRUE(inner_path.filename().string().starts_with("inner-"));
    EXPECT_EQ(mode_of(inner_path), 0700u);
    fs::create_directories(inner_path / "deep/er");
    ASSERT_TRUE(write_file(inner_path / "deep/er/file", "x"));

    TempDir moved = std::move(*inner);
    inner = TempDir::create("other-");  // drops the moved-from handle, which owns nothing
    EXPECT_TRUE(fs::exists(inner_path / "deep/er/file"));
  }
  EXPECT_FALSE(fs::exists(inner_path));
  EXPECT_TRUE(fs::is_empty(outer->path()));
}

TEST(TempDir, FallsBackToTmpAndRejectsPrefixesWithSlashes) {
  test_support::ScopedEnv empty("TMPDIR", "");
  Result<TempDir> dir = TempDir::create();
  ASSERT_TRUE(dir) << dir.error().message;
  EXPECT_EQ(dir->path().parent_path(), "/tmp");
  EXPECT_FALSE(TempDir::create("../escape-"));
}

// ---- Locks ----

TEST_F(FilesTest, LocksContendBetweenDescriptorsByKind) {
  struct Case {
    LockKind held, wanted;
    bool granted;
  };
  for (const Case& c :
       {Case{LockKind::shared, LockKind::shared, true}, Case{LockKind::shared, LockKind::exclusive, false},
        Case{LockKind::exclusive, LockKind::shared, false}, Case{LockKind::exclusive, LockKind::exclusive, false}}) {
    SCOPED_TRACE(::testing::Message() << "held " << static_cast<int>(c.held) << " wanted "
                                      << static_cast<int>(c.wanted));
    Result<FileLock> holder = FileLock::lock(at("app.lock"), c.held);
    ASSERT_TRUE(holder) << holder.error().message;
    Result<std::optional<FileLock>> second = FileLock::try_lock(at("app.lock"), c.wanted);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(second->has_value(), c.granted);
    second->reset();
    { FileLock released = std::move(*holder); }
    Result<std::optional<FileLock>> after = FileLock::try_lock(at("app.lock"), LockKind::exclusive);
    ASSERT_TRUE(after) << after.error().message;
    EXPECT_TRUE(after->has_value()) << "dropping the holder releases the lock";
  }
  EXPECT_EQ(mode_of(at("app.lock")), 0600u);
}

TEST_F(FilesTest, BlockingLockWaitsForTheHolder) {
  Result<FileLock> holder = FileLock::lock(at("app.lock"), LockKind::exclusive);
  ASSERT_TRUE(holder) << holder.error().message;
  std::thread releaser([&] {
    std::this_thread::sleep_for(30ms);
    FileLock released = std::move(*holder);
  });
  const auto start = std::chrono::steady_clock::now();
  Result<FileLock> waited = FileLock::lock(at("app.lock"), LockKind::exclusive, {.timeout = 5s});
  const auto waited_for = std::chrono::steady_clock::now() - start;
  releaser.join();
  ASSERT_TRUE(waited) << waited.error().message;
  EXPECT_GE(waited_for, 25ms);
}

TEST_F(FilesTest, BlockingLockGivesUpOnTimeoutOrCancellation) {
  Result<FileLock> holder = FileLock::lock(at("app.lock"), LockKind::exclusive);
  ASSERT_TRUE(holder) << holder.error().message;

  auto start = std::chrono::steady_clock::now();
  Result<FileLock> timed_out = FileLock::lock(at("app.lock"), LockKind::shared, {.timeout = 50ms});
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().message, "timed out after 50 ms waiting for the lock on " + at("app.lock").string());
  EXPECT_GE(elapsed, 50ms);
  EXPECT_LT(elapsed, 1s);

  CancellationToken token;
  std::chrono::steady_clock::time_point cancelled_at;
  std::thread canceller([&] {
    std::this_thread::sleep_for(30ms);
    cancelled_at = std::chrono::steady_clock::now();
    token.cancel();
  });
  Result<FileLock> cancelled = FileLock::lock(at("app.lock"), LockKind::exclusive, {.token = token});
  const auto returned_at = std::chrono::steady_clock::now();
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message, "cancelled while waiting for the lock on " + at("app.lock").string());
  EXPECT_LT(returned_at - cancelled_at, 100ms);
}

}  // namespace
}  // namespace tarvik::platform
