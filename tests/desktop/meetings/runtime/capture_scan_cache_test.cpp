// The capture scans' cache: an unchanged capture directory is not read
// again, a changed one is, a deleted one is gone, and what the cache answers
// is what a scan without it finds; with the kernel's watches an unchanged
// directory is not even stamped, and every change is still seen.

#include "desktop/meetings/capture/capture_scan_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <iterator>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "desktop/meetings/capture/layout.h"
#include "desktop/meetings/store/artifact_store.h"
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

// Runs scans over the captures directory and counts how many directories were really read.
// rebuilds() is a running total over a cache's life, so the tests compare totals: two captures
// give 2, and one change after that gives 3.
class CaptureScanCacheTest : public RuntimeTest {
 protected:
  // Accepts every meeting id, so the whole root is answered. A null cache means a plain scan of
  // the disk, which the tests use as the reference. A failed scan is recorded and gives an empty
  // map, so the test goes on to its own comparisons.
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

// Each row starts from an empty root and a new cache, so the counts are the same for all: 2 after
// the first scan, 3 after the change, still 3 after one more. The scan without a cache adds
// nothing to them.
TEST_F(CaptureScanCacheTest, AChangedCaptureIsReadAgainAndAnsweredAsANewScanWould) {
  // Appending keeps the same file and only lengthens it, unlike the rename further down. A failed
  // assertion in a lambda leaves the lambda, not the test.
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
  // The total goes from 2 to 3 because only "a" was touched by the closing; the third scan must
  // then give the very answer read after it.
  const StatusMap closed = cached_scan();
  EXPECT_EQ(rebuilds(), 3u);
  EXPECT_EQ(cached_scan(), closed);
  EXPECT_EQ(rebuilds(), 3u);
}

TEST_F(CaptureScanCacheTest, OneScanAnswersTheListingsMeetingsAndItsAdHocRecordings) {
  write_capture("a", "m1");
  write_capture("b", "local-meeting-20250101100000-x");
  write_capture("c", "other");
  // Two questions, one pass: "a" answers the asked meetings, "b" the prefix, and "c" is read but
  // belongs to neither, hence 3 reads and one entry in each map. "m9" has no capture and simply
  // does not appear.
  const auto both =
      capture_statuses_with_prefix_in_workspace(pipeline, {"m1", "m9"}, "local-meeting-", workspace);
  ASSERT_TRUE(both) << both.error().message;
  EXPECT_EQ(rebuilds(), 3u);

  // A new pipeline has its own registry and cache, so the separate queries cannot be answered from
  // what the combined one left behind.
  meetings::capture::Pipeline fresh;
  EXPECT_EQ(both->of_meetings, capture_statuses_in_workspace(fresh, {"m1", "m9"}, workspace).value());
  EXPECT_EQ(both->of_prefix,
            capture_statuses_for_id_prefix(fresh, "local-meeting-", workspace).value());
  EXPECT_EQ(both->of_meetings.size(), 1u);
  EXPECT_EQ(both->of_prefix.size(), 1u);
}

// The table of changes is run once for each value, since both ways of noticing a change have to
// give the same answers and differ only in the stamps they take.
const meetings::capture::ChangeWatch both_watches[] = {meetings::capture::ChangeWatch::kernel,
                                                      meetings::capture::ChangeWatch::stamps_only};

std::string watch_name(meetings::capture::ChangeWatch watch) {
  return watch == meetings::capture::ChangeWatch::kernel ? "kernel watches" : "stamps only";
}

// The stream is a temporary: it is flushed and closed at the end of the statement, so the line has
// reached the file before the next scan.
void append_line(const std::string& path) {
  std::ofstream(path, std::ios::app) << "\n";
}

// A change to capture "a" beside an unchanged "b", with what is on disk
// before the first scan.
struct DiskChange {
  std::string name;
  // Runs after both captures are written and before the first scan, so what it leaves belongs to
  // the unchanged state; make runs once two scans have settled.
  std::function<void(const meetings::MeetingCaptureOutput&)> before;
  std::function<void(const meetings::MeetingCaptureOutput&)> make;
};

// Every change is seen by the next scan, and only the changed directory is
// read (or, under the kernel's watches, even stamped) again.
TEST_F(CaptureScanCacheTest, EveryChangeIsSeenByTheNextScanAndNoOtherDirectoryIsReadAgain) {
  const auto nothing = [](const meetings::MeetingCaptureOutput&) {};
  const auto extra_file = [](const meetings::MeetingCaptureOutput& output) { return output.directory + "/extra.txt"; };
  const fs::path elsewhere = temp.path() / "elsewhere";
  // Keeps a removed directory open. Its inode then lives on, so the kernel does not yet report it
  // as finally gone, and its number cannot be given to the new directory.
  platform::UniqueFd held;
  const DiskChange changes[] = {
      {"the manifest appended in place", nothing, [](const auto& output) { append_line(output.manifest_path); }},
      {"a stage status replaced by rename", nothing,
       [](const auto& output) {
         meetings::MeetingCaptureNotesStatus status;
         status.capture_id = "a";
         status.meeting_id = "m1";
         status.phase = meetings::MeetingCaptureNotesPhase::failed;
         status.notes_path = output.notes_path;
         status.updated_at = "2025-01-01T11:00:00+00:00";
         status.error = "model unavailable";
         ASSERT_TRUE(meetings::store::write_meeting_capture_notes_status(output, status));
       }},
      {"a file created", nothing,
       [&](const auto& output) { ASSERT_TRUE(platform::write_file(extra_file(output), "x", 0600)); }},
      {"a file deleted", [&](const auto& output) { ASSERT_TRUE(platform::write_file(extra_file(output), "x", 0600)); },
       [&](const auto& output) { fs::remove(extra_file(output)); }},
      {"a file's mode changed", nothing,
       [](const auto& output) { ASSERT_EQ(::chmod(output.manifest_path.c_str(), 0640), 0); }},
      {"a file touched, its modification time only", nothing,
       [](const auto& output) {
         // The access time is left alone and the modification time set to one billion seconds
         // after the epoch, so content, size and mode give no hint.
         const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, output.manifest_path.c_str(), times, 0), 0);
       }},
      {"a chunk added to mic/", nothing,
       [](const auto& output) {
         ASSERT_TRUE(platform::write_file(output.directory + "/mic/000002.wav", "RIFF", 0600));
       }},
      {"a chunk removed from mic/", nothing,
       [](const auto& output) { fs::remove(output.directory + "/mic/000001.wav"); }},
      {"mic/ replaced by another", nothing,
       [](const auto& output) {
         // The old directory stays inside the capture under another name. An inotify watch belongs
         // to the inode, not the path, so one set on the old mic/ would go on following mic.old.
         fs::rename(output.microphone_directory, output.directory + "/mic.old");
         fs::create_directory(output.microphone_directory);
         ASSERT_TRUE(platform::write_file(output.directory + "/mic/000001.wav", "RIFF", 0600));
       }},
      {"mic/ deleted while another program holds it open, and made again", nothing,
       [&](const auto& output) {
         held.reset(::open(output.microphone_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
         ASSERT_TRUE(held);
         fs::remove_all(output.microphone_directory);
         fs::create_directory(output.microphone_directory);
       }},
      {"the directory deleted and made again under its name", nothing,
       [&](const auto&) {
         fs::remove_all(captures / "a");
         write_capture("a", "m1", "2025-01-01T10:40:00+00:00");
       }},
      {"the same while another program holds it open", nothing,
       [&](const auto&) {
         held.reset(::open((captures / "a").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
         ASSERT_TRUE(held);
         fs::remove_all(captures / "a");
         write_capture("a", "m1", "2025-01-01T10:40:00+00:00");
       }},
      {"another directory moved in under its name",
       [&](const auto&) { write_capture_in(elsewhere, "a", "m9", "2025-01-01T10:30:00+00:00"); },
       [&](const auto&) {
         // The directory elsewhere exists by now because the step before the first scan wrote a
         // capture there; a rename does not create missing parents. The answer for the name "a"
         // has to change from m1 to m9.
         fs::rename(captures / "a", elsewhere / "old-a");
         fs::rename(elsewhere / "a", captures / "a");
       }},
      {"a new directory beside", nothing, [&](const auto&) { write_capture("c", "m3"); }},
  };
  for (const meetings::capture::ChangeWatch watch : both_watches) {
    for (const DiskChange& change : changes) {
      SCOPED_TRACE(watch_name(watch) + ": " + change.name);
      fs::remove_all(captures);
      fs::remove_all(elsewhere);
      meetings::capture::CaptureScanCache cache(watch);
      const auto changed = write_capture("a", "m1");
      write_capture("b", "m2");
      change.before(changed);
      scan(&cache);
      scan(&cache);
      ASSERT_EQ(cache.rebuilds(), 2u);
      // stamps() is a running total too, so the count for one scan is the difference around it.
      const auto stamps_of_next_scan = [&] {
        const std::uint64_t before = cache.stamps();
        const StatusMap found = scan(&cache);
        return std::pair(found, cache.stamps() - before);
      };
      change.make(changed);
      const auto [after, stamped] = stamps_of_next_scan();
      EXPECT_EQ(cache.rebuilds(), 3u);
      EXPECT_EQ(after, scan(nullptr));
      const auto [again, stamped_again] = stamps_of_next_scan();
      EXPECT_EQ(again, after);
      EXPECT_EQ(cache.rebuilds(), 3u) << "read again though unchanged since";
      // The number of directories after the change: 2, or 3 in the row that adds "c". Without
      // watches a scan stamps each of them; under the kernel's watches it stamps only the changed
      // or new one, so the row with "c" expects 3 in one mode and 1 in the other.
      const auto directories = static_cast<std::size_t>(std::distance(fs::directory_iterator(captures), {}));
      const std::size_t stamped_when_changed = watch == meetings::capture::ChangeWatch::kernel ? 1 : directories;
      EXPECT_EQ(stamped, stamped_when_changed) << "an unchanged directory was stamped";
      EXPECT_EQ(stamped_again, watch == meetings::capture::ChangeWatch::kernel ? 0 : directories);
      // What "a" is now is watched in its turn, and what is in it.
      const std::function<void()> later_changes[] = {
          [&] { append_line((captures / "a" / "manifest.jsonl").string()); },
          [&] { ASSERT_TRUE(platform::write_file((captures / "a" / "mic" / "000003.wav").string(), "RIFF", 0600)); },
      };
      // Three reads so far; each later change adds one, so the loop expects 4 and then 5. The
      // first touches the manifest and the second mic/, which shows that a replaced directory is
      // watched at both levels.
      std::uint64_t rebuilds = 3;
      for (const auto& later_change : later_changes) {
        later_change();
        const auto [later, stamped_later] = stamps_of_next_scan();
        EXPECT_EQ(cache.rebuilds(), ++rebuilds) << "a later change went unseen";
        EXPECT_EQ(later, scan(nullptr));
        EXPECT_EQ(stamped_later, stamped_when_changed);
      }
      held.reset();
    }
  }
}

// Three scans and 2 stamps in total: the first scan takes one for each capture, the others none.
// It relies on the pipeline's cache using the kernel's watches without being told to.
TEST_F(CaptureScanCacheTest, AnUnchangedCaptureIsNotStampedAgainUnderTheKernelsWatches) {
  write_capture("a", "m1");
  write_capture("b", "m2");
  const StatusMap first = cached_scan();
  EXPECT_EQ(pipeline.capture_scans.stamps(), 2u);
  EXPECT_EQ(cached_scan(), first);
  EXPECT_EQ(cached_scan(), first);
  EXPECT_EQ(pipeline.capture_scans.stamps(), 2u);
  EXPECT_EQ(rebuilds(), 2u);
}

// The root, or a directory above it, replaced by another holding
// directories of the same names: every directory is read again.
TEST_F(CaptureScanCacheTest, ARootReplacedIsReadAgainWhole) {
  const fs::path moved = temp.path() / "moved";
  // Renaming the workspace changes nothing inside the root itself, so watching the root's entries
  // alone would not tell of it.
  const std::pair<std::string, fs::path> replaced[] = {{"the root", captures}, {"the workspace above it", workspace}};
  for (const auto& [name, path] : replaced) {
    SCOPED_TRACE(name);
    fs::remove_all(workspace);
    // A rename onto a directory that is not empty fails, so the tree moved in the last row has to
    // go first.
    fs::remove_all(moved);
    meetings::capture::CaptureScanCache cache;
    write_capture("a", "m1");
    write_capture("b", "m2");
    ASSERT_EQ(scan(&cache).size(), 2u);
    fs::rename(path, moved);
    // Same directory names, other meetings: an answer kept by path alone would still say m1 and
    // m2. Two reads before and two after make 4.
    write_capture("a", "m3");
    write_capture("b", "m4");
    const StatusMap after = scan(&cache);
    EXPECT_EQ(after, scan(nullptr));
    EXPECT_TRUE(after.contains("m3") && after.contains("m4"));
    EXPECT_EQ(cache.rebuilds(), 4u);
    scan(&cache);
    EXPECT_EQ(cache.rebuilds(), 4u);
  }
}

// What another scan does while a read of "a" runs (inside its reader): the
// read's answer is not kept as unchanged, and the next scan finds the disk
// as it is.
TEST_F(CaptureScanCacheTest, AReadOverlappedByAnotherScanLeavesTheNextScanToStampAgain) {
  const auto rebuild = [](const fs::path& directory) {
    return meetings::store::recover_completed_status(meetings::capture::capture_output_for_directory(directory));
  };
  const std::pair<std::string, std::function<void(meetings::capture::CaptureScanCache&)>> overlaps[] = {
      {"the directory changed and the other scan took in its event",
       [&](auto& cache) {
         // The event is taken in while the read is still running. If the read's older answer were
         // then kept as unchanged, no further event would come to correct it.
         append_line((captures / "a" / "manifest.jsonl").string());
         cache.refresh(captures);
       }},
      {"the directory deleted, forgotten, made again and read by the other scans",
       [&](auto& cache) {
         // Here "a" goes through a whole life in between: its successor, for m3, has already been
         // read when the older answer for m1 comes back.
         fs::remove_all(captures / "a");
         scan(&cache);
         write_capture("a", "m3");
         scan(&cache);
       }},
  };
  for (const auto& [name, overlap] : overlaps) {
    SCOPED_TRACE(name);
    fs::remove_all(captures);
    meetings::capture::CaptureScanCache cache;
    write_capture("a", "m1");
    scan(&cache);
    append_line((captures / "a" / "manifest.jsonl").string());
    // Makes the cache take in the change, so that the read below has to call its reader; an
    // unchanged capture would be answered without it and the overlap would not happen.
    cache.refresh(captures);
    const auto read = cache.read(captures / "a", [&](const fs::path& directory) {
      auto found = rebuild(directory);  // what the disk held before the overlap
      overlap(cache);
      return found;
    });
    ASSERT_TRUE(read) << read.error().message;
    // Taken after the read, since the overlapping scans may have read the directory themselves.
    // The next scan adds exactly one, for "a".
    const std::uint64_t rebuilds = cache.rebuilds();
    EXPECT_EQ(scan(&cache), scan(nullptr));
    EXPECT_EQ(cache.rebuilds(), rebuilds + 1);
  }
}

// When the kernel's queue is full its later events are lost: the scan then
// stamps every directory again and sees the change no event told of.
TEST_F(CaptureScanCacheTest, LostEventsHaveEveryDirectoryStampedAgain) {
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  std::size_t limit = 0;
  // Skipped where the limit cannot be read, or where it is so high that filling the queue would
  // take over 200,000 calls.
  if (!(limit_file >> limit) || limit > 200'000) GTEST_SKIP() << "the kernel's queue is too long to fill here";
  const auto busy = write_capture("a", "m1");
  const auto quiet = write_capture("b", "m2");
  cached_scan();
  ASSERT_EQ(pipeline.capture_scans.stamps(), 2u);
  // Two files in turn, so that no event merges with the one before.
  const std::string files[] = {busy.manifest_path, busy.directory + "/mic/000001.wav"};
  // This makes limit + 2 calls, more than the queue can hold. The mode is 0640 for i = 0 and 1,
  // then 0600 for 2 and 3, so each of the two files goes back and forth between modes.
  for (std::size_t i = 0; i <= limit + 1; ++i) ::chmod(files[i % 2].c_str(), i % 4 < 2 ? 0640 : 0600);
  append_line(quiet.manifest_path);
  const StatusMap after = cached_scan();
  // 2 from the first scan and 2 more: with events lost, neither directory can be taken as
  // unchanged. Both are read again too, "a" for its changed modes and "b" for the added line.
  EXPECT_EQ(pipeline.capture_scans.stamps(), 4u);
  EXPECT_EQ(rebuilds(), 4u) << "the change whose event was lost went unseen";
  EXPECT_EQ(after, scan(nullptr));
  cached_scan();
  EXPECT_EQ(pipeline.capture_scans.stamps(), 4u) << "watching did not start again";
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
  // Meeting ids repeat on purpose: c1, c98 and c292 all belong to m1, with stops at 10:11, none
  // and 10:22, so one has to be chosen. Every third capture is an ad-hoc one and every seventh has
  // no stop. m200 is asked for below but cannot occur, as i % 97 ends at 96.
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
    // Writes the disk afresh for each pipeline. A scan closes captures that were never stopped,
    // which changes their files, so the second pipeline would otherwise start from another state
    // than the first. Entries the registry holds already get the capture id "known" and no output,
    // which makes its answers easy to tell from those off the disk.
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
      const auto found = testing::statuses_by_listing_steps(two_steps, mix.asked, "local-meeting-", *scanned);
      ASSERT_TRUE(found) << found.error().message;
      EXPECT_EQ(found->of_meetings, expected->of_meetings);
      EXPECT_EQ(found->of_prefix, expected->of_prefix);
      // The maps could agree while the registries do not, and the registry answers later queries,
      // so its contents are compared as well.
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
    return testing::statuses_by_listing_steps(pipeline, {"m1", "m2", "m3"}, "local-meeting-", scanned)
        .value()
        .of_meetings;
  };
  ASSERT_EQ(statuses_now().size(), 2u);
  ASSERT_TRUE(platform::write_file(changed.notes_path, R"({"summary":"Agreed."})", 0600));
  EXPECT_EQ(statuses_now(), scan(nullptr));
  write_capture("c", "m3");
  EXPECT_EQ(statuses_now().size(), 3u);
  fs::remove_all(changed.directory);
  // Down from 3 to 2: the removed capture must not be answered from the cache.
  const StatusMap after = statuses_now();
  EXPECT_EQ(after.size(), 2u);
  EXPECT_FALSE(after.contains("m2"));
}

}  // namespace
}  // namespace tarvik::desktop::meetings::runtime
