#include "platform/pipe_output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

namespace tarvik::platform {

namespace {

// What went out in one gathered write at most: more is written at once.
constexpr std::size_t gathered_bytes = 64 * 1024;

// Texts a writer left lent, for the rest of the process (see the header).
void keep_for_the_process(std::deque<std::shared_ptr<const std::string>> texts) {
  static std::mutex mutex;
  static auto* kept = new std::deque<std::shared_ptr<const std::string>>();
  std::lock_guard lock(mutex);
  for (auto& text : texts) kept->push_back(std::move(text));
}

}  // namespace

PipeOutput::PipeOutput(int fd) : fd_(fd) {}

PipeOutput::~PipeOutput() {
  (void)flush();
  if (kept_.empty()) return;
  std::deque<std::shared_ptr<const std::string>> texts;
  for (KeptText& kept : kept_) texts.push_back(std::move(kept.text));
  keep_for_the_process(std::move(texts));
}

bool PipeOutput::is_pipe(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode);
}

bool PipeOutput::copy(std::string_view bytes) {
  if (failed_) return false;
  if (gathered_.size() + bytes.size() > gathered_bytes) {
    if (!flush()) return false;
    if (bytes.size() > gathered_bytes) return send_all(bytes, false);
  }
  gathered_.append(bytes);
  return true;
}

bool PipeOutput::lend(std::string_view piece, const std::shared_ptr<const std::string>& owner) {
  if (!lending_ || piece.size() < lent_piece_bytes) return copy(piece);
  if (!flush()) return false;
  if (!send_all(piece, true)) return false;
  if (kept_.empty() || kept_.back().text != owner)
    kept_.push_back({owner, written_});
  else
    kept_.back().end = written_;
  return true;
}

bool PipeOutput::flush() {
  if (failed_) return false;
  give_back_read_texts();
  if (gathered_.empty()) return true;
  const bool wrote = send_all(gathered_, false);
  gathered_.clear();
  return wrote;
}

void PipeOutput::give_back_read_texts() {
  // While the newest lent text is the last thing written, its reader is
  // most likely still copying it, holding the pipe's lock that asking
  // would wait on: it is asked about once something followed it.
  if (kept_.empty() || kept_.back().end == written_) return;
  int unread = 0;
  if (::ioctl(fd_, FIONREAD, &unread) != 0) return;
  const std::uint64_t read = written_ - static_cast<std::uint64_t>(unread);
  while (!kept_.empty() && kept_.front().end <= read) kept_.pop_front();
}

bool PipeOutput::wait_writable() {
  pollfd ready{fd_, POLLOUT, 0};
  while (::poll(&ready, 1, -1) < 0)
    if (errno != EINTR) return false;
  return (ready.revents & POLLOUT) != 0;
}

// Lent or copied, as asked and as the kernel allows; a pipe the kernel will
// not lend to takes copies from then on.
bool PipeOutput::send_all(std::string_view bytes, bool lend) {
  while (!bytes.empty()) {
    ssize_t sent = 0;
    if (lend && lending_) {
      iovec piece{const_cast<char*>(bytes.data()), bytes.size()};
      sent = ::vmsplice(fd_, &piece, 1, 0);
      if (sent < 0 && (errno == EINVAL || errno == ENOSYS || errno == EBADF)) {
        lending_ = false;
        continue;
      }
    } else {
      sent = ::write(fd_, bytes.data(), bytes.size());
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno == EAGAIN && wait_writable()) continue;
    if (sent <= 0) {
      failed_ = true;
      return false;
    }
    written_ += static_cast<std::uint64_t>(sent);
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

}  // namespace tarvik::platform
