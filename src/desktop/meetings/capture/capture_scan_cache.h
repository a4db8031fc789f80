#pragma once
// What scans of the capture root found in each capture directory, kept
// while the directory is unchanged: a listing reads again only the captures
// whose files changed. A directory's change stamp is its own modification
// time with the identity, size and modification and change times of every
// entry directly inside it; every file a capture's status is rebuilt from
// lies there (the manifest and transcript appended in place, the stage
// statuses and artifacts replaced by rename, the chunk directories whose
// own times change as chunks come and go). Owned by the pipeline of one
// application; safe to use from several threads at once.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/time.h"
#include "desktop/meetings/capture/file_stamp.h"
#include "desktop/meetings/records/capture_status.h"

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

// None when the directory cannot be listed.
std::optional<DirectoryStamp> stamp_directory(const std::filesystem::path& directory);

class CaptureScanCache {
 public:
  using Reader = std::function<Result<std::optional<ScannedCapture>>(const std::filesystem::path& directory)>;
  // A kept capture is shared, never copied, until a caller takes its status.
  using Shared = std::shared_ptr<const ScannedCapture>;

  // The directory's capture as `reader` rebuilds it, or as it rebuilt it
  // before when the directory's stamp is the same; null when the directory
  // holds no finished capture. Only a finished capture is kept: a directory
  // without one may become one without a change of its files (an
  // interrupted capture is closed once its recorder is gone), and a failure
  // is told again on the next scan.
  Result<Shared> read(const std::filesystem::path& directory, const Reader& reader);
  // Forgets every directory but those of `present` (paths as given to read).
  void keep_only(const std::set<std::string>& present);

  // How many times a reader ran, for tests.
  std::uint64_t rebuilds() const;

 private:
  struct Kept {
    DirectoryStamp stamp;
    Shared capture;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Kept> kept_;  // by directory path
  std::uint64_t rebuilds_ = 0;
};

}  // namespace tarvik::desktop::meetings::capture
