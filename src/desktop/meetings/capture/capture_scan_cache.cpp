#include "desktop/meetings/capture/capture_scan_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>

namespace tarvik::desktop::meetings::capture {

std::optional<DirectoryStamp> stamp_directory(const std::filesystem::path& directory) {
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
    struct stat st {};
    if (::fstatat(descriptor, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    stamp.entries.push_back({std::string(name), file_stamp_of(st)});
  }
  std::sort(stamp.entries.begin(), stamp.entries.end(),
            [](const DirectoryStamp::Entry& a, const DirectoryStamp::Entry& b) { return a.name < b.name; });
  return stamp;
}

Result<CaptureScanCache::Shared> CaptureScanCache::read(const std::filesystem::path& directory, const Reader& reader) {
  const std::string key = directory.string();
  // Taken before the read: a change while it runs is seen by the next scan.
  std::optional<DirectoryStamp> stamp = stamp_directory(directory);
  {
    std::lock_guard lock(mutex_);
    if (const auto kept = kept_.find(key); kept != kept_.end() && stamp && kept->second.stamp == *stamp)
      return kept->second.capture;
    ++rebuilds_;
  }
  Result<std::optional<ScannedCapture>> found = reader(directory);
  if (!found) {
    std::lock_guard lock(mutex_);
    kept_.erase(key);
    return std::move(found).error();
  }
  Shared capture = *found ? std::make_shared<const ScannedCapture>(std::move(**found)) : nullptr;
  std::lock_guard lock(mutex_);
  if (stamp && capture)
    kept_.insert_or_assign(key, Kept{std::move(*stamp), capture});
  else
    kept_.erase(key);
  return capture;
}

void CaptureScanCache::keep_only(const std::set<std::string>& present) {
  std::lock_guard lock(mutex_);
  std::erase_if(kept_, [&](const auto& kept) { return !present.contains(kept.first); });
}

std::uint64_t CaptureScanCache::rebuilds() const {
  std::lock_guard lock(mutex_);
  return rebuilds_;
}

}  // namespace tarvik::desktop::meetings::capture
