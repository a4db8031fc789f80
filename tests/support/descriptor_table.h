#pragma once
// This process's descriptor table filled for a test: the soft limit of open
// files lowered to a little above the descriptors already open and every
// free one under it taken, so the next one asked for is refused (EMFILE).
// Dropping it closes them and restores the limit. Tests using it run alone
// in their process, as every ctest case does.

#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace tarvik::test_support {

// UBSan's vptr check probes memory through a pipe; with no descriptor to
// make one it reports each object it has not met before as invalid. The
// sanitizer build (ASan and UBSan together) cannot run with a full table.
inline constexpr bool descriptor_table_can_be_filled =
#if defined(__SANITIZE_ADDRESS__)
    false;
#else
    true;
#endif
inline constexpr const char* unfillable_table_text = "the sanitizers need descriptors of their own";

class FullDescriptorTable {
 public:
  FullDescriptorTable() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(highest_open() + 1 + headroom);
    if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) std::abort();
    for (int fd = ::eventfd(0, EFD_CLOEXEC); fd >= 0; fd = ::eventfd(0, EFD_CLOEXEC)) held_.push_back(fd);
  }
  FullDescriptorTable(const FullDescriptorTable&) = delete;
  FullDescriptorTable& operator=(const FullDescriptorTable&) = delete;
  ~FullDescriptorTable() {
    for (const int fd : held_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  static constexpr int headroom = 32;

  static int highest_open() {
    int highest = 2;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    return highest;
  }

  rlimit saved_{};
  std::vector<int> held_;
};

}  // namespace tarvik::test_support
