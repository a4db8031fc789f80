#pragma once
// What scans of the capture root found in each capture directory, kept
// while the directory is unchanged: a listing reads again only the captures
// whose files changed. A directory's change stamp is its own modification
// time with the identity, size and modification and change times of every
// entry directly inside it; every file a capture's status is rebuilt from
// lies there (the manifest and transcript appended in place, the stage
// statuses and artifacts replaced by rename, the chunk directories whose
// own times change as chunks come and go).
//
// Taking a stamp costs a listing and a lookup of each entry, so the cache
// also asks the kernel (inotify) to tell it of changes: to the captures
// root's entries and the root itself, to each kept directory and to the
// directories directly inside it. A kept directory no event named since its
// stamp was taken is answered with no look at the disk; one an event named,
// one not (yet) watched, and every directory when the kernel lost events or
// gives no watch, is stamped as above. A watch is added before the stamp is
// taken, and a directory counts as unchanged only when no event for it came
// between the start of its read and the keeping of what it gave, so a
// change while it is read is seen by the next scan.
//
// Owned by the pipeline of one application, with one inotify descriptor
// opened by the first scan and closed with the cache; safe to use from
// several threads at once.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/time.h"
#include "desktop/meetings/capture/file_stamp.h"
#include "desktop/meetings/records/capture_status.h"
#include "platform/files.h"

namespace tarvik::desktop::meetings::capture {

// A finished capture as its directory alone tells it.
struct ScannedCapture {
  // The manifest's stop time; none when it is no RFC 3339 time. It only
  // decides between several captures of one meeting.
  std::optional<Timestamp> stopped_at;
  meetings::MeetingCaptureStatus status;
};

struct DirectoryStamp {
  struct Entry {
    std::string name;
    FileStamp file;
    bool operator==(const Entry&) const = default;
  };
  std::int64_t modified_ns = 0;
  std::vector<Entry> entries;  // in name order
  bool operator==(const DirectoryStamp&) const = default;
};

// None when the directory cannot be listed. `before_subdirectory`, when
// given, is called with the name of each entry that is or may be a
// directory before that entry is looked up.
std::optional<DirectoryStamp> stamp_directory(
    const std::filesystem::path& directory,
    const std::function<void(std::string_view name)>& before_subdirectory = nullptr);

// How a cache learns of changes: from the kernel where it can, or from the
// stamps alone (for tests of that fallback).
enum class ChangeWatch { kernel, stamps_only };

class CaptureScanCache {
 public:
  using Reader = std::function<Result<std::optional<ScannedCapture>>(const std::filesystem::path& directory)>;
  // A kept capture is shared, never copied, until a caller takes its status.
  using Shared = std::shared_ptr<const ScannedCapture>;

  explicit CaptureScanCache(ChangeWatch watch = ChangeWatch::kernel);
  CaptureScanCache(const CaptureScanCache&) = delete;
  CaptureScanCache& operator=(const CaptureScanCache&) = delete;
  ~CaptureScanCache();

  // Takes in what the kernel told of `root` (the captures root) and its
  // directories since the last call; once a scan, before its reads.
  // Watching that cannot be had is no failure: the stamps answer.
  void refresh(const std::filesystem::path& root);
  // The directory's capture as `reader` rebuilds it, or as it rebuilt it
  // before when no event named the directory since or its stamp is the
  // same; null when the directory holds no finished capture. Only a
  // finished capture is kept: a directory without one may become one
  // without a change of its files (an interrupted capture is closed once
  // its recorder is gone), and a failure is told again on the next scan.
  Result<Shared> read(const std::filesystem::path& directory, const Reader& reader);
  // The kept capture of each of `directories` that no event named since it
  // was read, at once and under one lock; null for those to read.
  std::vector<Shared> unchanged(const std::vector<std::filesystem::path>& directories) const;
  // Forgets every directory but those of `present` (paths as given to
  // read), and stops watching the others.
  void keep_only(const std::vector<std::filesystem::path>& present);

  // How many times a reader ran, and a stamp was taken, for tests.
  std::uint64_t rebuilds() const;
  std::uint64_t stamps() const;

 private:
  // A directory being read or kept. Events count in `events_`: an event
  // naming the directory sets `last_event` to the count.
  struct Kept {
    DirectoryStamp stamp;
    Shared capture;  // null while nothing is kept
    int watch = -1;  // of the directory itself
    std::vector<std::pair<std::string, int>> subdirectory_watches;  // by name
    std::uint64_t last_event = 0;
    bool unchanged = false;  // no event since its stamp: answered at once
  };
  struct WatchOwner {
    std::string directory;     // the key of kept_
    std::string subdirectory;  // empty for the directory itself
  };

  // All with mutex_ held.
  bool watch_directory(const std::string& directory, Kept& kept);
  bool watch_subdirectory(const std::string& directory, std::string_view name);
  void watch_root(const std::filesystem::path& root);
  void drain_events();
  bool take_event(std::uint32_t mask, int watch, std::string_view name);
  void take_root_event(std::uint32_t mask, std::string_view name);
  void mark_changed(Kept& kept);
  void drop_watches(Kept& kept);
  void drop_subdirectory_watch(Kept& kept, std::string_view name, bool removed_by_kernel);
  void forget(const std::string& directory);
  void start_watching();
  void restart_watching();
  static bool kept_unchanged_since(const Kept& kept, std::uint64_t events);

  const ChangeWatch change_watch_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Kept> kept_;  // by directory path
  std::uint64_t rebuilds_ = 0;
  std::uint64_t stamps_ = 0;
  std::uint64_t events_ = 0;
  platform::UniqueFd inotify_;  // none until the first scan, or when lost
  bool warned_ = false;         // that watching could not be had
  std::filesystem::path root_;
  int root_watch_ = -1;
  dev_t root_device_ = 0;
  ino_t root_inode_ = 0;
  std::unordered_map<int, WatchOwner> owners_;  // by watch
};

}  // namespace tarvik::desktop::meetings::capture
