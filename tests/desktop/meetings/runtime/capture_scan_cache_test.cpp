// The capture scans' cache: an unchanged capture directory is not read
// again, a changed one is, a deleted one is gone, and what the cache answers
// is what a scan without it finds.

#include "desktop/meetings/capture/capture_scan_cache.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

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

// A mix of captures on disk and in the registry, and the meetings asked for.
struct Mix {
  std::string name;
  std::vector<std::array<std::string, 3>> on_disk;  // capture id, meeting id, stop ("" for none)
  std::vector<std::string> known;                   // meetings the registry holds already
  std::set<std::string> asked;
};

// The scan read before the meetings are known (as the listing does while
// the calendar answers) gives what the one-step query gives: the same two
// maps and the same registry afterwards, over many scans of the directories
// in many mixes, by many threads' reads.
TEST_F(CaptureScanCacheTest, TheScanReadBeforeTheMeetingsAreKnownAnswersAsTheOneStepQuery) {
  std::vector<std::array<std::string, 3>> many;
  for (int i = 0; i < 300; ++i)
    many.push_back({"c" + std::to_string(i), i % 3 == 0 ? "local-meeting-2025" + std::to_string(i) : "m" + std::to_string(i % 97),
                    i % 7 == 0 ? "" : "2025-01-01T10:" + std::to_string(10 + i % 40) + ":00+00:00"});
  const Mix mixes[] = {
      {"nothing on disk", {}, {}, {"m1"}},
      {"asked and not", {{"a", "m1", "2025-01-01T10:30:00+00:00"}, {"b", "m2", "2025-01-01T10:30:00+00:00"}}, {}, {"m1", "m9"}},
      {"two captures of one meeting, the later stop wins",
       {{"a", "m1", "2025-01-01T10:30:00+00:00"}, {"b", "m1", "2025-01-01T11:30:00+00:00"}, {"c", "m1", ""}}, {}, {"m1"}},
      {"the registry's wins", {{"a", "m1", "2025-01-01T10:30:00+00:00"}, {"b", "local-meeting-20250101-x", "2025-01-01T10:30:00+00:00"}},
       {"m1", "local-meeting-20250101-x"}, {"m1"}},
      {"ad-hoc ones with nothing asked", {{"a", "local-meeting-20250101-x", "2025-01-01T10:30:00+00:00"}, {"b", "m1", "2025-01-01T10:30:00+00:00"}}, {}, {}},
      {"hundreds, read side by side", many, {"m5", "local-meeting-20253"}, {"m1", "m2", "m5", "m50", "m96", "m200"}},
  };
  for (const Mix& mix : mixes) {
    SCOPED_TRACE(mix.name);
    const auto set_up = [&](meetings::capture::Pipeline& target) {
      fs::remove_all(captures);
      for (const auto& [capture_id, meeting_id, stop] : mix.on_disk)
        write_capture(capture_id, meeting_id, stop.empty() ? std::nullopt : std::optional<std::string_view>(stop));
      auto registry = target.registry.lock().value();
      registry->completed.clear();
      for (const std::string& meeting_id : mix.known)
        registry->completed.insert_or_assign(
            meeting_id, status_of("known", meeting_id, meetings::MeetingCapturePhase::idle, std::nullopt));
    };
    meetings::capture::Pipeline one_step;
    set_up(one_step);
    const auto expected = capture_statuses_with_prefix_in_workspace(one_step, mix.asked, "local-meeting-", workspace);
    ASSERT_TRUE(expected) << expected.error().message;

    meetings::capture::Pipeline two_steps;
    set_up(two_steps);
    for (int pass = 0; pass < 2; ++pass) {  // the second answered from the cache
      const auto scanned = scan_capture_directories_in_workspace(two_steps, workspace);
      ASSERT_TRUE(scanned) << scanned.error().message;
      const auto found = capture_statuses_of_id_views_from_scan(
          two_steps, MeetingIdViews(mix.asked.begin(), mix.asked.end()), "local-meeting-", *scanned);
      ASSERT_TRUE(found) << found.error().message;
      EXPECT_EQ(found->of_meetings, expected->of_meetings);
      EXPECT_EQ(found->of_prefix, expected->of_prefix);
      EXPECT_EQ(two_steps.registry.lock().value()->completed, one_step.registry.lock().value()->completed);
    }
  }
}

// What changes on disk after one listing's scan is in the next one's.
TEST_F(CaptureScanCacheTest, TheScanReadBeforeTheMeetingsAreKnownSeesEveryChange) {
  write_capture("a", "m1");
  const auto changed = write_capture("b", "m2");
  const auto statuses_now = [&] {
    forget_captures();  // so that the registry does not answer for the disk
    const auto scanned = scan_capture_directories_in_workspace(pipeline, workspace).value();
    return capture_statuses_of_id_views_from_scan(pipeline, {"m1", "m2", "m3"}, "local-meeting-", scanned)
        .value()
        .of_meetings;
  };
  ASSERT_EQ(statuses_now().size(), 2u);
  ASSERT_TRUE(platform::write_file(changed.notes_path, R"({"summary":"Agreed."})", 0600));
  EXPECT_EQ(statuses_now(), scan(nullptr));
  write_capture("c", "m3");
  EXPECT_EQ(statuses_now().size(), 3u);
  fs::remove_all(changed.directory);
  const StatusMap after = statuses_now();
  EXPECT_EQ(after.size(), 2u);
  EXPECT_FALSE(after.contains("m2"));
}

}  // namespace
}  // namespace tarvik::desktop::meetings::runtime
