#include "desktop/meetings/capture/capture_scan_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "desktop/meetings/capture/capture_runtime.h"
#include "platform/log.h"

namespace tarvik::desktop::meetings::capture {

namespace {

// The root's entries come and go, and the root itself may go.
constexpr std::uint32_t root_events =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
// Whatever changes a stamp: the entries' contents, times and names. A
// watch added again to a watched directory (another path's, for a moment)
// keeps the events it had: IN_MASK_ADD.
constexpr std::uint32_t directory_events = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                           IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                           IN_ONLYDIR | IN_DONT_FOLLOW | IN_MASK_ADD;
// What changes a subdirectory's own times: its entries coming and going.
constexpr std::uint32_t subdirectory_events = IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                              IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW |
                                              IN_MASK_ADD;
constexpr std::uint32_t entry_named = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr std::uint32_t watched_gone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

bool may_be_directory(unsigned char type) { return type == DT_DIR || type == DT_UNKNOWN; }

}  // namespace

std::optional<DirectoryStamp> stamp_directory(const std::filesystem::path& directory,
                                              const std::function<void(std::string_view name)>& before_subdirectory) {
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(directory.c_str()), &::closedir);
  if (!listing) return std::nullopt;
  const int descriptor = ::dirfd(listing.get());
  DirectoryStamp stamp;
  struct stat own {};
  if (::fstat(descriptor, &own) != 0) return std::nullopt;
  stamp.modified_ns = nanoseconds_of(own.st_mtim);
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (before_subdirectory && may_be_directory(entry->d_type)) before_subdirectory(name);
    struct stat st {};
    if (::fstatat(descriptor, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    stamp.entries.push_back({std::string(name), file_stamp_of(st)});
  }
  std::sort(stamp.entries.begin(), stamp.entries.end(),
            [](const DirectoryStamp::Entry& a, const DirectoryStamp::Entry& b) { return a.name < b.name; });
  return stamp;
}

CaptureScanCache::CaptureScanCache(ChangeWatch watch) : change_watch_(watch) {}

CaptureScanCache::~CaptureScanCache() = default;

void CaptureScanCache::refresh(const std::filesystem::path& root) {
  if (change_watch_ == ChangeWatch::stamps_only) return;
  std::lock_guard lock(mutex_);
  if (!inotify_) start_watching();
  if (!inotify_) return;
  drain_events();
  watch_root(root);
}

Result<CaptureScanCache::Shared> CaptureScanCache::read(const std::filesystem::path& directory, const Reader& reader) {
  const std::string key = directory.string();
  std::uint64_t events_at_start = 0;
  bool watched = false;
  {
    std::lock_guard lock(mutex_);
    auto [kept, added] = kept_.try_emplace(key);
    if (kept->second.unchanged) return kept->second.capture;
    // A directory new to the cache counts as an event: a read of an earlier
    // one of the same path, still running, must not mark it unchanged.
    if (added) mark_changed(kept->second);
    events_at_start = events_;
    watched = watch_directory(key, kept->second);
    ++stamps_;
  }
  // Taken before the read, and after the watches: a change while the read
  // runs is seen by the next scan.
  const auto watch_subdirectory_first = [&](std::string_view name) {
    std::lock_guard lock(mutex_);
    if (!watch_subdirectory(key, name)) watched = false;
  };
  std::optional<DirectoryStamp> stamp =
      watched ? stamp_directory(directory, watch_subdirectory_first) : stamp_directory(directory);
  // An event that came since the start is either taken in already, by
  // another scan, and counted against the directory here, or still queued
  // for the next scan's refresh: either way the next scan stamps it again.
  {
    std::lock_guard lock(mutex_);
    if (const auto kept = kept_.find(key);
        kept != kept_.end() && kept->second.capture && stamp && kept->second.stamp == *stamp) {
      kept->second.unchanged = watched && kept_unchanged_since(kept->second, events_at_start);
      return kept->second.capture;
    }
    ++rebuilds_;
  }
  Result<std::optional<ScannedCapture>> found = reader(directory);
  std::lock_guard lock(mutex_);
  if (!found) {
    forget(key);
    return std::move(found).error();
  }
  Shared capture = *found ? std::make_shared<const ScannedCapture>(std::move(**found)) : nullptr;
  if (!stamp || !capture) {
    forget(key);
    return capture;
  }
  Kept& kept = kept_[key];
  kept.stamp = std::move(*stamp);
  kept.capture = capture;
  kept.unchanged = watched && kept_unchanged_since(kept, events_at_start);
  return capture;
}

std::vector<CaptureScanCache::Shared> CaptureScanCache::unchanged(
    const std::vector<std::filesystem::path>& directories) const {
  std::vector<Shared> found(directories.size());
  if (change_watch_ == ChangeWatch::stamps_only) return found;
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < directories.size(); ++i)
    if (const auto kept = kept_.find(directories[i].native()); kept != kept_.end() && kept->second.unchanged)
      found[i] = kept->second.capture;
  return found;
}

void CaptureScanCache::keep_only(const std::vector<std::filesystem::path>& present) {
  std::unordered_set<std::string_view> names;
  names.reserve(present.size());
  for (const std::filesystem::path& directory : present) names.insert(directory.native());
  std::lock_guard lock(mutex_);
  for (auto kept = kept_.begin(); kept != kept_.end();) {
    if (names.contains(kept->first)) {
      ++kept;
      continue;
    }
    drop_watches(kept->second);
    kept = kept_.erase(kept);
  }
}

std::uint64_t CaptureScanCache::rebuilds() const {
  std::lock_guard lock(mutex_);
  return rebuilds_;
}

std::uint64_t CaptureScanCache::stamps() const {
  std::lock_guard lock(mutex_);
  return stamps_;
}

bool CaptureScanCache::kept_unchanged_since(const Kept& kept, std::uint64_t events) {
  return kept.watch >= 0 && kept.last_event <= events;
}

bool CaptureScanCache::watch_directory(const std::string& directory, Kept& kept) {
  if (!inotify_ || root_watch_ < 0) return false;
  if (kept.watch >= 0) return true;
  const int watch = ::inotify_add_watch(inotify_.get(), directory.c_str(), directory_events);
  // A watch another path holds is that path's (a directory renamed since
  // the root's events were read): this one goes unwatched until they are.
  if (watch < 0 || owners_.contains(watch)) return false;
  owners_.emplace(watch, WatchOwner{directory, {}});
  kept.watch = watch;
  return true;
}

bool CaptureScanCache::watch_subdirectory(const std::string& directory, std::string_view name) {
  const auto kept = kept_.find(directory);
  if (kept == kept_.end() || kept->second.watch < 0) return false;
  auto& watches = kept->second.subdirectory_watches;
  if (std::ranges::any_of(watches, [&](const auto& watch) { return watch.first == name; })) return true;
  const std::string path = directory + "/" + std::string(name);
  const int watch = ::inotify_add_watch(inotify_.get(), path.c_str(), subdirectory_events);
  if (watch < 0) return errno == ENOTDIR;  // an entry of unknown type that is no directory
  if (owners_.contains(watch)) return false;
  owners_.emplace(watch, WatchOwner{directory, std::string(name)});
  watches.emplace_back(std::string(name), watch);
  return true;
}

void CaptureScanCache::watch_root(const std::filesystem::path& root) {
  // The path may now lead to another root (it, or a directory above it,
  // replaced): the paths of its directories may then be other directories.
  struct stat st {};
  if (root_watch_ >= 0) {
    if (root == root_ && ::stat(root.c_str(), &st) == 0 && st.st_dev == root_device_ && st.st_ino == root_inode_)
      return;
    restart_watching();
    if (!inotify_) return;
  }
  root_ = root;
  root_watch_ = ::inotify_add_watch(inotify_.get(), root.c_str(), root_events | IN_ONLYDIR);
  if (root_watch_ < 0) return;
  // Looked up after the watch: a root replaced in between sends its event.
  if (::stat(root.c_str(), &st) != 0) {
    ::inotify_rm_watch(inotify_.get(), root_watch_);
    root_watch_ = -1;
    return;
  }
  root_device_ = st.st_dev;
  root_inode_ = st.st_ino;
}

void CaptureScanCache::drain_events() {
  if (!inotify_) return;
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t length = ::read(inotify_.get(), buffer, sizeof buffer);
    if (length < 0 && errno == EINTR) continue;
    if (length < 0 && errno == EAGAIN) return;
    if (length <= 0) return restart_watching();
    for (ssize_t at = 0; at < length;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      const std::string_view name = event.len ? std::string_view(buffer + at + sizeof event) : std::string_view();
      // After a restart the rest of the buffer is the old descriptor's.
      if (!take_event(event.mask, event.wd, name)) return;
      at += static_cast<ssize_t>(sizeof event + event.len);
    }
  }
}

bool CaptureScanCache::take_event(std::uint32_t mask, int watch, std::string_view name) {
  if (mask & IN_Q_OVERFLOW) {
    restart_watching();
    return false;
  }
  if (watch == root_watch_) {
    if (!(mask & watched_gone)) {
      take_root_event(mask, name);
      return true;
    }
    restart_watching();
    return false;
  }
  const auto owner = owners_.find(watch);
  if (owner == owners_.end()) return true;  // a watch dropped before its events were read
  Kept& kept = kept_.at(owner->second.directory);  // forgotten only with its watches
  mark_changed(kept);
  if (!owner->second.subdirectory.empty()) {
    const std::string subdirectory = owner->second.subdirectory;
    if (mask & watched_gone) drop_subdirectory_watch(kept, subdirectory, mask & IN_IGNORED);
  } else if (mask & watched_gone) {
    // Gone or moved away, its path is no longer this directory.
    if (mask & IN_IGNORED) {
      owners_.erase(owner);
      kept.watch = -1;
    }
    drop_watches(kept);
  } else if (mask & entry_named) {
    // The name may now be another directory.
    drop_subdirectory_watch(kept, name, false);
  }
  return true;
}

void CaptureScanCache::take_root_event(std::uint32_t mask, std::string_view name) {
  if (!(mask & entry_named) || name.empty()) return;
  const auto kept = kept_.find((root_ / name).string());
  if (kept == kept_.end()) return;
  mark_changed(kept->second);
  drop_watches(kept->second);
}

void CaptureScanCache::mark_changed(Kept& kept) {
  kept.last_event = ++events_;
  kept.unchanged = false;
}

void CaptureScanCache::drop_watches(Kept& kept) {
  mark_changed(kept);
  for (const auto& [name, watch] : kept.subdirectory_watches) {
    owners_.erase(watch);
    ::inotify_rm_watch(inotify_.get(), watch);
  }
  kept.subdirectory_watches.clear();
  if (kept.watch < 0) return;
  owners_.erase(kept.watch);
  ::inotify_rm_watch(inotify_.get(), std::exchange(kept.watch, -1));
}

void CaptureScanCache::drop_subdirectory_watch(Kept& kept, std::string_view name, bool removed_by_kernel) {
  auto& watches = kept.subdirectory_watches;
  const auto watch = std::ranges::find_if(watches, [&](const auto& one) { return one.first == name; });
  if (watch == watches.end()) return;
  mark_changed(kept);
  owners_.erase(watch->second);
  if (!removed_by_kernel) ::inotify_rm_watch(inotify_.get(), watch->second);
  watches.erase(watch);
}

void CaptureScanCache::forget(const std::string& directory) {
  const auto kept = kept_.find(directory);
  if (kept == kept_.end()) return;
  drop_watches(kept->second);
  kept_.erase(kept);
}

void CaptureScanCache::start_watching() {
  inotify_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (inotify_ || std::exchange(warned_, true)) return;
  platform::log::warn(capture_runtime_log_target, "capture scans cannot watch for changes, stamping every directory",
                      {{"error", platform::errno_text(errno)}});
}

// Events were lost, or the root is gone or another: every directory is
// stamped again, under watches of a new descriptor (dropping them all at
// once).
void CaptureScanCache::restart_watching() {
  ++events_;
  for (auto& [directory, kept] : kept_) {
    kept.last_event = events_;
    kept.unchanged = false;
    kept.watch = -1;
    kept.subdirectory_watches.clear();
  }
  owners_.clear();
  root_watch_ = -1;
  inotify_.reset();
  start_watching();
}

}  // namespace tarvik::desktop::meetings::capture
