#pragma once
// What tells that a file changed without reading it: its identity, size and
// modification and change times. A file replaced by rename gets a new
// identity; a write in place changes its times.

#include <sys/stat.h>

#include <cstdint>

namespace tarvik::desktop::meetings::capture {

struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

inline std::int64_t nanoseconds_of(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

inline FileStamp file_stamp_of(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, nanoseconds_of(st.st_mtim), nanoseconds_of(st.st_ctim)};
}

}  // namespace tarvik::desktop::meetings::capture
