/*
 * Checks the queries that say which capture belongs to a meeting, using a real registry and real
 * capture directories. The tests place live and completed entries in the registry, write
 * directories under the captures root, run a query, and then look at both its answer and what the
 * registry holds afterwards. A completed registry entry goes before the disk, and among a
 * meeting's directories the latest stop that parses wins. What the disk yields is stored in the
 * registry, so one query can change what the next one reads, and the order of steps inside a test
 * matters.
 */
#include "desktop/meetings/runtime/capture_statuses.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "desktop/meetings/capture/registry.h"
#include "platform/files.h"
#include "runtime_test_support.h"
#include "support/log_capture.h"

namespace tarvik::desktop::meetings::runtime {
namespace {

namespace fs = std::filesystem;
using meetings::MeetingCapturePhase;
using meetings::MeetingCaptureStatus;
using testing::RuntimeTest;

using CaptureStatuses = RuntimeTest;

// Folds the three outcomes of a single-meeting query into one string, so a failed comparison
// prints the error's message where an id was expected. The failed result is handled first, because
// the optional can only be read from a successful one. "none" means the query succeeded and found
// nothing.
std::string capture_of(const Result<std::optional<MeetingCaptureStatus>>& status) {
  if (!status) return "error: " + status.error().message;
  return *status ? (*status)->capture_id : "none";
}

// The capture ids in the order the root lists them.
std::vector<std::string> listing_order(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root)) names.push_back(entry.path().filename().string());
  return names;
}

// Runs four name pairs in two creation orders, eight rounds in all. The stops carry different
// offsets: 12:00+01:00 is 11:00 UTC, half an hour after 10:30Z, so the late capture must win in
// each round.
TEST_F(CaptureStatuses, TheLatestStopWinsWhateverTheListingOrder) {
  // Directories are listed in an order of the file system's own; several
  // names and creation orders make both orders of the pair happen.
  const std::pair<std::string, std::string> names[] = {{"a", "b"}, {"b", "a"}, {"x1", "y2"}, {"q", "p"}};
  // These record which of the two captures was listed first in some round. If only one order ever
  // came up, a query that simply took the first or the last directory could pass unnoticed.
  bool later_listed_first = false, later_listed_second = false;
  for (const auto& [early, late] : names) {
    for (const bool late_made_first : {false, true}) {
      SCOPED_TRACE(early + "/" + late + (late_made_first ? " late made first" : ""));
      fs::remove_all(captures);
      // Each round needs an empty registry as well as an empty root. The ids change from pair to
      // pair but the meeting stays "m1", so an answer kept from an earlier round would be returned
      // without looking at the new directories.
      meetings::capture::Pipeline fresh;
      if (late_made_first) write_capture(late, "m1", "2025-01-01T12:00:00+01:00");  // 11:00 UTC
      write_capture(early, "m1", "2025-01-01T10:30:00Z");
      if (!late_made_first) write_capture(late, "m1", "2025-01-01T12:00:00+01:00");
      (listing_order(captures).front() == late ? later_listed_first : later_listed_second) = true;
      EXPECT_EQ(capture_of(capture_status_in_workspace(fresh, "m1", workspace)), late);
    }
  }
  EXPECT_TRUE(later_listed_first && later_listed_second) << "the listing order never changed";
}

// A stop that does not parse is still a stop: it makes a capture finished, but ranks below one
// with a readable time. Both directories belong to "m1", so only the ranking decides here.
TEST_F(CaptureStatuses, AnUnparsableStopLosesToAParsableOne) {
  write_capture("unparsed", "m1", "tomorrow");
  write_capture("parsed", "m1", "2025-01-01T10:30:00Z");
  EXPECT_EQ(capture_of(capture_status_in_workspace(pipeline, "m1", workspace)), "parsed");

  // Between two that do not parse, the first listed stays.
  write_capture("unparsed-2", "m2", "someday");
  write_capture("unparsed-3", "m2", "later");
  // The expected winner depends on the file system, so it is read from the root's actual listing.
  // The dash in "unparsed-" matters: it passes over the "unparsed" directory of "m1", written
  // above.
  std::string first;
  for (const std::string& name : listing_order(captures))
    if (name.starts_with("unparsed-")) {
      first = name;
      break;
    }
  const auto statuses = capture_statuses_in_workspace(pipeline, {"m2"}, workspace).value();
  EXPECT_EQ(statuses.at("m2").capture_id, first);
  // The unreadable text is handed back as it was written, while a stop that parses comes back in
  // the +00:00 form that other tests here compare with.
  EXPECT_EQ(statuses.at("m2").stopped_at, first == "unparsed-2" ? "someday" : "later");
}

TEST_F(CaptureStatuses, ACaptureWhoseRecorderDiedIsFoundEndedAtItsLastChunk) {
  // Passing nullopt writes a capture with no recorded stop. Whether it counts as running or
  // interrupted then depends only on whether someone holds the lock on its manifest.
  const auto output = write_capture("meeting-capture-1", "m1", std::nullopt);
  {
    // While its recorder lives the capture is not finished and not kept.
    const auto recording =
        platform::FileLock::try_lock(output.manifest_path, platform::LockKind::exclusive).value();
    // The exclusive lock on the manifest plays the living recorder. It is released at the end of
    // this block, and from then on the same unchanged directory counts as interrupted, so the
    // block's extent is part of the test.
    ASSERT_TRUE(recording);
    EXPECT_EQ(capture_of(capture_status_in_workspace(pipeline, "m1", workspace)), "none");
    EXPECT_EQ(completed_entry("m1"), std::nullopt);
  }
  // Must exist before the query below, since that query is what closes the interrupted capture and
  // logs the warning.
  test_support::LogCapture logs("warn");
  const auto status = capture_status_in_workspace(pipeline, "m1", workspace).value();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->phase, MeetingCapturePhase::idle);
  // No stop was ever recorded, so the time is taken from the last chunk and not from the moment of
  // the query.
  EXPECT_EQ(status->stopped_at, "2025-01-01T10:00:10+00:00");
  EXPECT_EQ(logs.with("closing interrupted meeting capture").size(), 1u);
  EXPECT_EQ(completed_entry("m1"), status);
}

// Four kinds of entry are put under the root, and the queries must pass over them without an error
// and without storing anything.
TEST_F(CaptureStatuses, WhatIsNoFinishedCaptureDirectoryIsLeftOut) {
  // A blank meeting id.
  write_capture("blank", "  ");
  // A plain file and a link to a finished capture outside the root.
  ASSERT_TRUE(platform::write_file(captures / "stray-file", "{}", 0600));
  // This capture is complete and has a usable stop, so the link is the only reason left for not
  // finding it.
  const auto elsewhere =
      write_capture_in(temp.path() / "outside", "elsewhere", "m-link", "2025-01-01T10:30:00Z");
  fs::create_directory_symlink(elsewhere.directory, captures / "link");
  // A directory without a manifest.
  fs::create_directories(captures / "empty");

  EXPECT_EQ(capture_of(capture_status_in_workspace(pipeline, "m-link", workspace)), "none");
  // Asking for the blank id itself must not match the directory that was written with the same
  // blank id.
  EXPECT_EQ(capture_of(capture_status_in_workspace(pipeline, "  ", workspace)), "none");
  // The prefix "m" would match "m-link", so the empty answer shows that the prefix query does not
  // follow the link either.
  EXPECT_TRUE(capture_statuses_for_id_prefix(pipeline, "m", workspace).value().empty());
  EXPECT_TRUE(pipeline.registry.lock().value()->completed.empty());
}

// The root is only there once something has been captured, so a missing one is an ordinary state:
// the single query gives an empty optional and the other two give empty maps.
TEST_F(CaptureStatuses, AMissingRootGivesNothingAndNoError) {
  ASSERT_FALSE(fs::exists(captures));
  EXPECT_EQ(capture_of(capture_status_in_workspace(pipeline, "m1", workspace)), "none");
  EXPECT_TRUE(capture_statuses_in_workspace(pipeline, {"m1", "m2"}, workspace).value().empty());
  EXPECT_TRUE(capture_statuses_for_id_prefix(pipeline, "local-", workspace).value().empty());
}

// Once a finished capture has been found, the registry answers for that meeting, even if the disk
// later says something else.
TEST_F(CaptureStatuses, AFoundCaptureIsCachedAndNotReadAgain) {
  const auto output = write_capture("meeting-capture-1", "m1");
  const auto first = capture_status_in_workspace(pipeline, "m1", workspace).value();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->stopped_at, "2025-01-01T10:30:00+00:00");
  EXPECT_EQ(first->output, output);
  EXPECT_EQ(completed_entry("m1"), first);

  // The directory changes and then goes: the registry still answers.
  write_capture("meeting-capture-2", "m1", "2025-01-02T10:30:00Z");
  // The second directory stopped a day later and would win if the disk were read again, so getting
  // the first status back shows that no new scan decided the answer.
  EXPECT_EQ(capture_status_in_workspace(pipeline, "m1", workspace).value(), first);
  fs::remove_all(captures);
  EXPECT_EQ(capture_status_in_workspace(pipeline, "m1", workspace).value(), first);
  EXPECT_EQ(capture_statuses_in_workspace(pipeline, {"m1"}, workspace).value().at("m1"), *first);
}

// Only a find is kept. If a miss were remembered too, a capture finished after the first question
// would stay hidden from this pipeline.
TEST_F(CaptureStatuses, AMeetingWithoutAFinishedCaptureIsLookedForAgain) {
  EXPECT_EQ(capture_of(capture_status_in_workspace(pipeline, "m1", workspace)), "none");
  write_capture("meeting-capture-1", "m1");
  EXPECT_EQ(capture_of(capture_status_in_workspace(pipeline, "m1", workspace)), "meeting-capture-1");
}

// One id for each source: "a" is live, "b" is only on disk, "c" is in the registry and on disk,
// and "d" is nowhere.
TEST_F(CaptureStatuses, TheSetQueryJoinsTheLiveCaptureTheRegistryAndTheDisk) {
  const auto live_output = meetings::capture::prepare_capture_output(captures, "live").value();
  set_active(status_of("live", "a", MeetingCapturePhase::recording, live_output));
  set_completed(status_of("kept", "c", MeetingCapturePhase::idle, std::nullopt));
  write_capture("on-disk", "b");
  write_capture("on-disk-c", "c");  // the registry's entry wins

  const auto statuses = capture_statuses_in_workspace(pipeline, {"a", "b", "c", "d"}, workspace);
  ASSERT_TRUE(statuses) << statuses.error().message;
  // "d" has no key in the map at all, so callers have to check for presence and not for an empty
  // status.
  ASSERT_EQ(statuses->size(), 3u);
  const MeetingCaptureStatus& live = statuses->at("a");
  EXPECT_EQ(live.capture_id, "live");
  EXPECT_EQ(live.phase, MeetingCapturePhase::recording);
  EXPECT_NE(live.updated_at, testing::old_time) << "the live status was not refreshed";
  EXPECT_EQ(active_status(), live);  // refreshed in the registry
  EXPECT_EQ(statuses->at("b").capture_id, "on-disk");
  // The disk's answer for "b" was stored on the way out, while the entry for "c" below is not
  // replaced by the directory that lost to it.
  EXPECT_EQ(completed_entry("b"), statuses->at("b"));
  EXPECT_EQ(statuses->at("c").capture_id, "kept");
  EXPECT_EQ(completed_entry("c")->capture_id, "kept");

  // No ids asked means no answers, even though the registry now holds a live capture and completed
  // ones.
  EXPECT_TRUE(capture_statuses_in_workspace(pipeline, {}, workspace).value().empty());
}

// The registry's entries and the disk's captures interleave with the asked
// ids in id order (before the first, between, after the last, one in both):
// the registry answers what it knows, the disk the rest, by either query.
TEST_F(CaptureStatuses, TheSetAndPrefixQueryJoinsRegistryAndDiskWhateverTheIdOrder) {
  // "c4" is written here and also set as completed below, so it is the one id for which both sides
  // have an answer.
  for (const char* id : {"a0", "b2", "c4", "e1", "z9", "local-meeting-1"}) write_capture(std::string("disk-") + id, id);
  for (const char* id : {"a1", "c4", "d3", "zz", "local-meeting-2"})
    set_completed(status_of(std::string("kept-") + id, id, MeetingCapturePhase::idle, std::nullopt));
  // "f5" is asked for but exists nowhere, and "zz" exists but is not asked for; neither may appear
  // in the result. The two local-meeting ids are not asked for either and can only come in through
  // the prefix.
  const std::set<std::string> asked{"a0", "a1", "b2", "c4", "d3", "e1", "f5", "z9"};
  // Flattens both maps into one list with "|" between them, so a single comparison checks the ids,
  // their order, which capture won, and which of the two maps it came in.
  const auto summary = [](const MeetingCaptureStatusesFound& found) {
    std::vector<std::string> ids;
    for (const auto& [id, status] : found.of_meetings) ids.push_back(id + "=" + status.capture_id);
    ids.push_back("|");
    for (const auto& [id, status] : found.of_prefix) ids.push_back(id + "=" + status.capture_id);
    return ids;
  };
  const std::vector<std::string> expected{"a0=disk-a0", "a1=kept-a1", "b2=disk-b2", "c4=kept-c4", "d3=kept-d3",
                                          "e1=disk-e1", "z9=disk-z9", "|", "local-meeting-1=disk-local-meeting-1",
                                          "local-meeting-2=kept-local-meeting-2"};
  const auto read = capture_statuses_with_prefix_in_workspace(pipeline, asked, "local-meeting-", workspace);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(summary(*read), expected);
  // The same question again on the same pipeline, this time as a separate scan followed by the
  // steps of a listing; it has to give the identical list.
  const auto scanned = scan_capture_directories_in_workspace(pipeline, workspace);
  ASSERT_TRUE(scanned) << scanned.error().message;
  const auto from_scan = testing::statuses_by_listing_steps(pipeline, asked, "local-meeting-", *scanned);
  ASSERT_TRUE(from_scan) << from_scan.error().message;
  EXPECT_EQ(summary(*from_scan), expected);
}

// A listing's steps: each page's ids answered by the registry, else by the
// disk's latest stop, an id once a page, the registry left as it is; at the
// end the active capture, the disk's statuses kept but the active capture's
// and those the registry learnt meanwhile (given back), and the prefix's.
TEST_F(CaptureStatuses, AListingsStepsJoinRegistryAndDiskPageByPage) {
  write_capture("disk-a0", "a0");
  // Two stops for one meeting, 10:50 and 10:10, so the index built from the scan has to choose the
  // later one for "b2".
  write_capture("disk-b2-late", "b2", "2025-01-01T10:50:00+00:00");
  write_capture("disk-b2-early", "b2", "2025-01-01T10:10:00+00:00");
  for (const char* id : {"c4", "e1", "local-meeting-1"}) write_capture(std::string("disk-") + id, id);
  for (const char* id : {"c4", "local-meeting-2"})
    set_completed(status_of(std::string("kept-") + id, id, MeetingCapturePhase::idle, std::nullopt));
  const auto scanned = scan_capture_directories_in_workspace(pipeline, workspace);
  ASSERT_TRUE(scanned) << scanned.error().message;
  const meetings::store::ScannedStatusIndex index = meetings::store::scanned_status_index(*scanned);

  // Positions count here, because answers refer to the page by index. The blank at 1 gets none,
  // the second "a0" at 3 is a repeat, "f5" at 5 is unknown, and "e1 " at 7, with its trailing
  // space, gets no answer of its own. That leaves 0, 2, 4 and 6.
  const std::vector<std::string> page{"a0", "", "c4", "a0", "b2", "f5", "e1", "e1 "};
  const auto found = completed_statuses_of_ids(pipeline, page, index);
  ASSERT_TRUE(found) << found.error().message;
  std::vector<std::string> answered;
  for (const CompletedStatusOfId& one : *found)
    answered.push_back(std::to_string(one.index) + "=" + one.status.capture_id + (one.recovered ? " (disk)" : ""));
  EXPECT_EQ(answered, (std::vector<std::string>{"0=disk-a0 (disk)", "2=kept-c4", "4=disk-b2-late (disk)",
                                                "6=disk-e1 (disk)"}));
  EXPECT_FALSE(completed_entry("a0"));

  // Changes the registry between the page and the end of the listing: "e1" gains a completed entry
  // and "a0" becomes the active meeting. The statuses found earlier are now partly out of date,
  // and the last step has to notice.
  set_completed(status_of("kept-e1", "e1", MeetingCapturePhase::idle, std::nullopt));
  set_active(status_of("live", "a0", MeetingCapturePhase::paused, std::nullopt));
  // Collects only what came from the disk, which is "a0", "b2" and "e1" in that order; "c4" came
  // from the registry and has nothing to be stored.
  std::vector<RecoveredStatus> recovered;
  for (const CompletedStatusOfId& one : *found)
    if (one.recovered) recovered.push_back({page[one.index], one.recovered});
  const auto end = end_listed_statuses(pipeline, recovered, "local-meeting-",
                                       scanned_statuses_of_prefix(*scanned, "local-meeting-"));
  ASSERT_TRUE(end) << end.error().message;
  ASSERT_TRUE(end->active);
  EXPECT_EQ(end->active->capture_id, "live");
  // One slot for each recovered status, in the order they were passed in. A filled slot means the
  // registry's own entry is to be used in place of the recovered one.
  ASSERT_EQ(end->known_meanwhile.size(), 3u);
  EXPECT_FALSE(end->known_meanwhile[0]);  // the active capture's meeting
  EXPECT_FALSE(end->known_meanwhile[1]);
  ASSERT_TRUE(end->known_meanwhile[2]);
  EXPECT_EQ(end->known_meanwhile[2]->capture_id, "kept-e1");
  EXPECT_FALSE(completed_entry("a0"));
  // Of the three, only "b2" is stored from the disk: "a0" is held back for its active capture and
  // "e1" keeps the entry it gained meanwhile.
  EXPECT_EQ(completed_entry("b2")->capture_id, "disk-b2-late");
  EXPECT_EQ(completed_entry("e1")->capture_id, "kept-e1");
  std::vector<std::string> of_prefix;
  for (const auto& [id, status] : end->of_prefix) of_prefix.push_back(id + "=" + status.capture_id);
  EXPECT_EQ(of_prefix, (std::vector<std::string>{"local-meeting-1=disk-local-meeting-1",
                                                 "local-meeting-2=kept-local-meeting-2"}));
  EXPECT_EQ(completed_entry("local-meeting-1")->capture_id, "disk-local-meeting-1");
}

TEST_F(CaptureStatuses, ThePrefixQueryScansEveryTimeAndKeepsTheRegistrysEntries) {
  // Only the first two match. The others differ by a capital letter, by text or a space before the
  // prefix, or by lacking its final dash, so matching is exact and starts at the first character.
  for (const char* id : {"local-meeting-1", "local-meeting-2", "Local-meeting-3", "x-local-meeting-4",
                         " local-meeting-5", "local-meeting"})
    write_capture(std::string("capture-of-") + id, id);
  set_completed(status_of("registry-2", "local-meeting-2", MeetingCapturePhase::idle, std::nullopt));
  set_completed(status_of("registry-other", "other", MeetingCapturePhase::idle, std::nullopt));
  const auto live_output = meetings::capture::prepare_capture_output(captures, "live").value();
  // This live capture must join the result although its meeting has no completed entry, and its
  // old update time lets the test see that it was refreshed.
  set_active(status_of("live", "local-meeting-6", MeetingCapturePhase::paused, live_output));

  const auto statuses = capture_statuses_for_id_prefix(pipeline, "local-meeting-", workspace);
  ASSERT_TRUE(statuses) << statuses.error().message;
  std::vector<std::string> ids;
  for (const auto& [id, status] : *statuses) ids.push_back(id + "=" + status.capture_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"local-meeting-1=capture-of-local-meeting-1",
                                           "local-meeting-2=registry-2", "local-meeting-6=live"}));
  EXPECT_NE(statuses->at("local-meeting-6").updated_at, testing::old_time);
  EXPECT_EQ(completed_entry("local-meeting-1")->capture_id, "capture-of-local-meeting-1");
  EXPECT_EQ(completed_entry("local-meeting-2")->capture_id, "registry-2");

  // The next call reads the disk again: a capture made since is found.
  write_capture("capture-of-local-meeting-7", "local-meeting-7");
  EXPECT_TRUE(
      capture_statuses_for_id_prefix(pipeline, "local-meeting-", workspace).value().contains("local-meeting-7"));
  // An empty prefix matches nothing, although by plain string comparison each id starts with it.
  EXPECT_TRUE(capture_statuses_for_id_prefix(pipeline, "", workspace).value().empty());
}

// The result has one place for each meeting, so when the registry holds both an active and a
// completed status for it, the completed one fills that place.
TEST_F(CaptureStatuses, ACompletedEntryTakesTheActiveStatusPlaceInThePrefixQuery) {
  set_active(status_of("live", "local-meeting-1", MeetingCapturePhase::failed, std::nullopt));
  set_completed(status_of("ended", "local-meeting-1", MeetingCapturePhase::idle, std::nullopt));
  const auto statuses = capture_statuses_for_id_prefix(pipeline, "local-", workspace);
  ASSERT_TRUE(statuses) << statuses.error().message;
  ASSERT_EQ(statuses->size(), 1u);
  EXPECT_EQ(statuses->at("local-meeting-1").capture_id, "ended");
}

TEST_F(CaptureStatuses, ARootThatCannotBeListedFailsTheQueries) {
  fs::create_directories(captures.parent_path());
  ASSERT_TRUE(platform::write_file(captures, "not a directory", 0600));
  // A file is no root: nothing, no error.
  EXPECT_TRUE(capture_statuses_in_workspace(pipeline, {"m1"}, workspace).value().empty());
  fs::remove(captures);

  // The superuser passes permission checks, so removing the mode bits would not make the listing
  // fail there.
  if (::geteuid() == 0) GTEST_SKIP() << "root lists any directory";
  write_capture("meeting-capture-1", "m1");
  ASSERT_EQ(::chmod(captures.c_str(), 0), 0);
  // Both queries run before the mode is put back, and the assertions come after that. An ASSERT
  // leaves the test at once, and would otherwise leave behind a directory that cannot be listed or
  // emptied.
  const auto statuses = capture_statuses_in_workspace(pipeline, {"m1"}, workspace);
  const auto one = capture_status_in_workspace(pipeline, "m1", workspace);
  ::chmod(captures.c_str(), 0700);
  ASSERT_FALSE(statuses);
  EXPECT_TRUE(statuses.error().message.starts_with("failed to read meeting capture directory " + captures.string()))
      << statuses.error().message;
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().message, statuses.error().message);
}

// The lock failure has to surface from the queries that could have answered from the disk as well
// as from the two listing steps, and with the same text.
TEST_F(CaptureStatuses, AnUnusableRegistryLockFailsEveryQuery) {
  write_capture("meeting-capture-1", "m1");
  // The lock stays unusable for the rest of a run: it is poisoned in a child.
  EXPECT_EXIT(
      {
        pipeline.registry.lock().value().poison();
        const std::string text = "failed to lock meeting capture state";
        const bool all = capture_status_in_workspace(pipeline, "m1", workspace).error().message == text &&
                         capture_statuses_in_workspace(pipeline, {"m1"}, workspace).error().message == text &&
                         capture_statuses_for_id_prefix(pipeline, "m", workspace).error().message == text &&
                         completed_statuses_of_ids(pipeline, std::vector<std::string>{"m1"}, {}).error().message ==
                             text &&
                         end_listed_statuses(pipeline, {}, "m", {}).error().message == text;
        std::exit(all ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarvik::desktop::meetings::runtime
