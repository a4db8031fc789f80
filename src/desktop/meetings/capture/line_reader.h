#pragma once
// Streams the lines of an open file through an 8 KiB buffer, so a file's size
// never decides what is held in memory. Internal to the capture libraries.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvik::desktop::meetings::capture::detail {

// Calls `on_line(number, line)` for every line (numbered from 1, blank ones
// included; the line feed and a carriage return before it removed; a last
// line without line feed included). Returns 0, or the errno of a failed read
// and the number of the line being read in `failed_line`.
template <class OnLine>
int for_each_line(int fd, OnLine&& on_line, std::size_t& failed_line);

}  // namespace tarvik::desktop::meetings::capture::detail

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvik::desktop::meetings::capture::detail {

template <class OnLine>
int for_each_line(int fd, OnLine&& on_line, std::size_t& failed_line) {
  char buffer[8192];
  std::string pending;  // the start of a line that spans reads
  std::size_t number = 1;
  const auto emit = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    on_line(number++, line);
  };
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      failed_line = number;
      return errno;
    }
    if (n == 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    for (;;) {
      const void* found = std::memchr(chunk.data(), '\n', chunk.size());
      if (found == nullptr) break;
      const std::size_t end = static_cast<const char*>(found) - chunk.data();
      if (pending.empty()) {
        emit(chunk.substr(0, end));
      } else {
        pending.append(chunk.substr(0, end));
        emit(pending);
        pending.clear();
      }
      chunk.remove_prefix(end + 1);
    }
    pending.append(chunk);
  }
  if (!pending.empty()) emit(pending);
  return 0;
}

}  // namespace tarvik::desktop::meetings::capture::detail
