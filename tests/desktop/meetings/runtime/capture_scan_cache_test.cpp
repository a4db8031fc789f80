// The capture scans' cache: an unchanged capture directory is not read
// again, a changed one is, a deleted one is gone, and what the cache answers
// is what a scan without it finds.

#include "desktop/meetings/capture/capture_scan_cache.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "desktop/meetings/store/capture_rebuild.h"
#include "desktop/meetings/runtime/capture_statuses.h"
#include "platform/files.h"
#include "runtime_test_support.h"

namespace tarvik::desktop::meetings::runtime {
namespace {

namespace fs = std::filesystem;
using meetings::MeetingCaptureStatus;
using testing::RuntimeTest;
using StatusMap = std::map<std::string, MeetingCaptureStatus>;

class CaptureScanCacheTest : public RuntimeTest {
 protected:
  StatusMap scan(meetings::capture::CaptureScanCache* cache) {
    auto found = meetings::store::recover_completed_statuses_matching(
        captures, [](std::string_view) { return true; }, cache);
    EXPECT_TRUE(found) << found.error().message;
    return found ? *found : StatusMap();
  }
  StatusMap cached_scan() { return scan(&pipeline.capture_scans); }
  std::uint64_t rebuilds() const { return pipeline.capture_scans.rebuilds(); }
};

TEST_F(CaptureScanCacheTest, AnUnchangedCaptureIsReadOnce) {
  write_capture("a", "m1");
  write_capture("b", "m2");
  const StatusMap first = cached_scan();
  EXPECT_EQ(rebuilds(), 2u);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(cached_scan(), first);
  EXPECT_EQ(cached_scan(), first);
  EXPECT_EQ(rebuilds(), 2u);
}

struct Change {
  std::string name;
  std::function<void(const meetings::MeetingCaptureOutput&)> make;
};

TEST_F(CaptureScanCacheTest, AChangedCaptureIsReadAgainAndAnsweredAsANewScanWould) {
  const auto append = [](const std::string& path, std::string_view text) {
    std::FILE* file = std::fopen(path.c_str(), "a");
    ASSERT_NE(file, nullptr);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  };
  const Change changes[] = {
      {"notes written beside",
       [](const auto& output) {
         ASSERT_TRUE(platform::write_file(output.notes_path, R"({"summary":"Agreed."})", 0600));
       }},
      {"the manifest appended in place", [&](const auto& output) { append(output.manifest_path, "\n"); }},
      {"a chunk added to its directory",
       [](const auto& output) {
         ASSERT_TRUE(platform::write_file(output.directory + "/mic/000002.wav", "RIFF", 0600));
       }},
      {"a file replaced by one of the same size",
       [](const auto& output) {
         ASSERT_TRUE(platform::write_file(output.directory + "/same.tmp", "RIFF", 0600));
         fs::rename(output.directory + "/same.tmp", output.directory + "/mic/000001.wav");
       }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    fs::remove_all(captures);
    meetings::capture::CaptureScanCache cache;
    const auto changed = write_capture("a", "m1");
    write_capture("b", "m2");
    scan(&cache);
    ASSERT_EQ(cache.rebuilds(), 2u);
    change.make(changed);
    const StatusMap after = scan(&cache);
    EXPECT_EQ(cache.rebuilds(), 3u);
    EXPECT_EQ(after, scan(nullptr));
    scan(&cache);
    EXPECT_EQ(cache.rebuilds(), 3u) << "read again though unchanged since";
  }
}

TEST_F(CaptureScanCacheTest, ADeletedCaptureDisappearsWithoutOthersBeingRead) {
  write_capture("a", "m1");
  const auto deleted = write_capture("b", "m2");
  ASSERT_EQ(cached_scan().size(), 2u);
  fs::remove_all(deleted.directory);
  const StatusMap after = cached_scan();
  EXPECT_EQ(after.size(), 1u);
  EXPECT_TRUE(after.contains("m1"));
  EXPECT_EQ(rebuilds(), 2u);

  // Made again under the same name, it is a new directory and is read.
  write_capture("b", "m2");
  EXPECT_EQ(cached_scan().size(), 2u);
  EXPECT_EQ(rebuilds(), 3u);
}

TEST_F(CaptureScanCacheTest, ACaptureClosedByTheScanIsReadOnceMoreThenKept) {
  // Started, never stopped, its recorder gone: the scan closes it, which
  // changes its files after their stamp was taken, so the next scan reads
  // it again and the one after that does not.
  write_capture("a", "m1", std::nullopt);
  write_capture("b", "m2");
  ASSERT_EQ(cached_scan().size(), 2u);
  EXPECT_EQ(rebuilds(), 2u);
  const StatusMap closed = cached_scan();
  EXPECT_EQ(rebuilds(), 3u);
  EXPECT_EQ(cached_scan(), closed);
  EXPECT_EQ(rebuilds(), 3u);
}

TEST_F(CaptureScanCacheTest, OneScanAnswersTheListingsMeetingsAndItsAdHocRecordings) {
  write_capture("a", "m1");
  write_capture("b", "local-meeting-20250101100000-x");
  write_capture("c", "other");
  const auto both =
      capture_statuses_with_prefix_in_workspace(pipeline, {"m1", "m9"}, "local-meeting-", workspace);
  ASSERT_TRUE(both) << both.error().message;
  EXPECT_EQ(rebuilds(), 3u);

  meetings::capture::Pipeline fresh;
  EXPECT_EQ(both->of_meetings, capture_statuses_in_workspace(fresh, {"m1", "m9"}, workspace).value());
  EXPECT_EQ(both->of_prefix,
            capture_statuses_for_id_prefix(fresh, "local-meeting-", workspace).value());
  EXPECT_EQ(both->of_meetings.size(), 1u);
  EXPECT_EQ(both->of_prefix.size(), 1u);
}

}  // namespace
}  // namespace tarvik::desktop::meetings::runtime
