// Records kept while their file is unchanged: an unchanged file is read
// once, every kind of change is read again and answered as a fresh read
// would, and a missing file or a failure is never kept.

#include "desktop/meetings/capture/record_file_cache.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/files.h"

namespace tarvik::desktop::meetings::capture {
namespace {

namespace fs = std::filesystem;

// Each check sets two ways to the same answer side by side: fresh() reads the file straight, and
// cached_in() asks a cache that has fresh() as its reader. gtest builds a new fixture for each
// test, so the directory and the cache start out empty.
class RecordFileCacheTest : public ::testing::Test {
 protected:
  // The file's text as the record, as a JSON reader would give it.
  static Result<std::optional<std::string>> fresh(const std::string& path) {
    // A missing file is a success that holds no record; text that cannot be read or starts with
    // "bad" is an error.
    if (!fs::is_regular_file(path)) return std::optional<std::string>();
    auto text = platform::read_file(path);
    if (!text) return std::move(text).error();
    if (text->starts_with("bad")) return make_error("unreadable");
    return std::optional<std::string>(std::move(*text));
  }
  Result<std::optional<std::string>> cached() { return cached_in(cache); }
  Result<std::optional<std::string>> cached_in(RecordFileCache<std::string>& in) {
    return in.read(path, [this] { return fresh(path); });
  }
  void write(std::string_view text) { ASSERT_TRUE(platform::write_file(path, std::string(text), 0600)); }

  platform::TempDir temp = platform::TempDir::create("record-cache-").value();
  // Built from `temp`, so it must stay declared after it: members are initialised in declaration
  // order.
  std::string path = (temp.path() / "notes.json").string();
  RecordFileCache<std::string> cache;
};

TEST_F(RecordFileCacheTest, AnUnchangedFileIsReadOnce) {
  write("first");
  EXPECT_EQ(cached().value(), "first");
  EXPECT_EQ(cached().value(), "first");
  EXPECT_EQ(cached().value(), "first");
  EXPECT_EQ(cache.reads(), 1u);
}

struct Change {
  std::string name;
  std::function<void(const std::string& path)> make;
};

TEST_F(RecordFileCacheTest, EveryChangeIsReadAgainAndAnsweredAsAFreshRead) {
  const Change changes[] = {
      {"appended in place",
       [](const std::string& path) {
         std::FILE* file = std::fopen(path.c_str(), "a");
         std::fputs(" more", file);
         std::fclose(file);
       }},
      {"rewritten in place with the same size",
       [](const std::string& path) {
         // "r+" overwrites from the start without truncating, so five bytes replace the five of
         // "first": same file, same size, and only the content and its times differ.
         std::FILE* file = std::fopen(path.c_str(), "r+");
         std::fputs("FIRST", file);
         std::fclose(file);
       }},
      {"replaced by rename with the same size",
       [](const std::string& path) {
         ASSERT_TRUE(platform::write_file(path + ".tmp", "other", 0600));
         fs::rename(path + ".tmp", path);
       }},
      {"deleted", [](const std::string& path) { fs::remove(path); }},
      {"made unreadable", [](const std::string& path) { ASSERT_TRUE(platform::write_file(path, "bad!!", 0600)); }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    // A cache of its own for each change keeps the counts apart: one read for "first" and one
    // after the change make the 2 below.
    RecordFileCache<std::string> own;
    write("first");
    ASSERT_EQ(cached_in(own).value(), "first");
    change.make(path);
    const auto after = cached_in(own);
    const auto expected = fresh(path);
    // Both must succeed or both fail before either is dereferenced; after the deletion both
    // succeed with no record, and for "bad!!" both fail.
    ASSERT_EQ(after.has_value(), expected.has_value());
    if (after) {
      EXPECT_EQ(*after, *expected);
    }
    EXPECT_EQ(own.reads(), 2u);
  }
}

TEST_F(RecordFileCacheTest, AMissingFileAndAFailureAreAskedAgainEachTime) {
  EXPECT_EQ(cached().value(), std::nullopt);
  EXPECT_EQ(cached().value(), std::nullopt);
  write("bad record");
  EXPECT_FALSE(cached());
  EXPECT_FALSE(cached());
  // Two reads for the missing file and two for the bad record; the fifth below is the first read
  // of "good", whose repeat is answered from the cache.
  EXPECT_EQ(cache.reads(), 4u);
  write("good");
  EXPECT_EQ(cached().value(), "good");
  EXPECT_EQ(cached().value(), "good");
  EXPECT_EQ(cache.reads(), 5u);
}

}  // namespace
}  // namespace tarvik::desktop::meetings::capture
