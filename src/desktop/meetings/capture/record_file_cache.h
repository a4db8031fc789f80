#pragma once
// Records read from JSON files, kept while their file is unchanged: the
// Meetings listing reads the final notes of every listed capture, then
// again for the notes-record sync, on every listing. A file's stamp is its
// identity, size and modification and change times, as the scan cache's
// entries are (an artifact is replaced by rename, which gives it a new
// identity; a write in place changes its times). Only a record that was
// read is kept: a missing file and a failure are asked of the reader again
// each time. Safe to use from several threads at once.

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"

namespace tarvik::desktop::meetings::capture {

template <class T>
class RecordFileCache {
 public:
  using Reader = std::function<Result<std::optional<T>>()>;

  // The record `reader` reads from `path`, or the one it read before when
  // the file's stamp is the same.
  Result<std::optional<T>> read(const std::string& path, const Reader& reader) {
    // Taken before the read: a change while it runs is seen the next time.
    const std::optional<Stamp> stamp = stamp_of(path);
    {
      const std::lock_guard lock(mutex_);
      if (const auto kept = kept_.find(path); stamp && kept != kept_.end() && kept->second.stamp == *stamp)
        return std::optional<T>(*kept->second.record);
      ++reads_;
    }
    Result<std::optional<T>> read = reader();
    const std::lock_guard lock(mutex_);
    if (stamp && read && *read)
      kept_.insert_or_assign(path, Kept{*stamp, std::make_shared<const T>(**read)});
    else
      kept_.erase(path);
    return read;
  }

  // How many times a reader ran, for tests.
  std::uint64_t reads() const {
    const std::lock_guard lock(mutex_);
    return reads_;
  }

 private:
  struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const Stamp&) const = default;
  };
  struct Kept {
    Stamp stamp;
    std::shared_ptr<const T> record;
  };

  // None when the path names no regular file.
  static std::optional<Stamp> stamp_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    return Stamp{st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
  }

  mutable std::mutex mutex_;
  std::map<std::string, Kept> kept_;  // by path
  std::uint64_t reads_ = 0;
};

}  // namespace tarvik::desktop::meetings::capture
