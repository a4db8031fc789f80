#pragma once
// Records read from JSON files, kept while their file is unchanged: the
// Meetings listing reads the final notes of every listed capture, then
// again for the notes-record sync, on every listing. A file is unchanged
// while its stamp is (file_stamp.h), as the scan cache's entries are. Only
// a record that was read is kept: a missing file and a failure are asked of
// the reader again each time. Safe to use from several threads at once.

#include <sys/stat.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "desktop/meetings/capture/file_stamp.h"

namespace tarvik::desktop::meetings::capture {

template <class T>
class RecordFileCache {
 public:
  using Reader = std::function<Result<std::optional<T>>()>;

  // The record `reader` reads from `path`, or the one it read before when
  // the file's stamp is the same.
  Result<std::optional<T>> read(const std::string& path, const Reader& reader) {
    // Taken before the read: a change while it runs is seen the next time.
    const std::optional<FileStamp> stamp = stamp_of(path);
    if (std::shared_ptr<const T> kept = kept_record(path, stamp))
      return std::optional<T>(*kept);  // copied outside the lock: callers side by side copy side by side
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
  struct Kept {
    FileStamp stamp;
    std::shared_ptr<const T> record;
  };

  // The record kept for the stamp; none (a read counted) when there is none.
  std::shared_ptr<const T> kept_record(const std::string& path, const std::optional<FileStamp>& stamp) {
    const std::lock_guard lock(mutex_);
    if (const auto kept = kept_.find(path); stamp && kept != kept_.end() && kept->second.stamp == *stamp)
      return kept->second.record;
    ++reads_;
    return nullptr;
  }

  // None when the path names no regular file.
  static std::optional<FileStamp> stamp_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return file_stamp_of(st);
  }

  mutable std::mutex mutex_;
  std::map<std::string, Kept> kept_;  // by path
  std::uint64_t reads_ = 0;
};

}  // namespace tarvik::desktop::meetings::capture
