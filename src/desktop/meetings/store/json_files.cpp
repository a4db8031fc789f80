/*
 * Checks for and reads whole files, reporting failures as values: a failed lookup counts as no
 * regular file, a failed open or read returns the system's message.
 */
#include "desktop/meetings/store/json_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/files.h"

namespace tarvik::desktop::meetings::store {

bool names_regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

Result<std::string> read_file_text(const std::filesystem::path& path) {
  const auto reason = [](int error) { return make_error(std::generic_category().message(error)); };
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return reason(errno);
  std::string text;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      // A signal interrupted the call before any data arrived, so it is retried.
      if (errno == EINTR) continue;
      return reason(errno);
    }
    // Only zero means the end; a short read just continues the loop.
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace tarvik::desktop::meetings
