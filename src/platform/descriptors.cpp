/*
 * Words the errors of a full descriptor table and manages one process-wide reserve of eventfds,
 * closed to make room for a GLib call. Freeing the reserve first tops it up, then closes it and
 * hands out a token; the token's destructor opens it again. The refills and the release run under
 * the reserve's own mutex.
 */
#include "platform/descriptors.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace tarvik::platform {

std::string_view descriptor_refusal(int error_number) {
  if (error_number == EMFILE) return "too many open files";
  if (error_number == ENFILE) return "too many open files in the system";
  return {};
}

std::string descriptor_failure(int error_number) {
  const std::string_view refusal = descriptor_refusal(error_number);
  return refusal.empty() ? std::generic_category().message(error_number) : std::string(refusal);
}

std::string_view descriptor_refusal_now() {
  const int probe = ::eventfd(0, EFD_CLOEXEC);
  if (probe < 0) return descriptor_refusal(errno);
  ::close(probe);
  return {};
}

namespace {

struct Reserve {
  std::mutex mutex;
  std::vector<int> held;
  int last_refusal = EMFILE;  // why the last top-up stopped short

  // Opens descriptors until spare_descriptors_kept are held or the system
  // refuses one.
  void top_up() {
    while (held.size() < static_cast<std::size_t>(spare_descriptors_kept)) {
      const int fd = ::eventfd(0, EFD_CLOEXEC);
      if (fd < 0) {
        last_refusal = errno;
        return;
      }
      held.push_back(fd);
    }
  }

  void give_back() {
    // The list is emptied before the closing starts, so a number the system hands out again is not
    // closed a second time.
    for (const int fd : std::exchange(held, {})) ::close(fd);
  }
};

Reserve& reserve() {
  static Reserve kept;
  return kept;
}

}  // namespace

// The source's flag is cleared, so a moved-from token does not refill the reserve while the new
// one is still in use.
SpareDescriptors::SpareDescriptors(SpareDescriptors&& other) noexcept : held_(std::exchange(other.held_, false)) {}

SpareDescriptors::~SpareDescriptors() {
  if (!held_) return;
  Reserve& kept = reserve();
  const std::lock_guard lock(kept.mutex);
  kept.top_up();
}

void keep_spare_descriptors() {
  Reserve& kept = reserve();
  const std::lock_guard lock(kept.mutex);
  kept.top_up();
}

Result<SpareDescriptors> free_spare_descriptors() {
  Reserve& kept = reserve();
  const std::lock_guard lock(kept.mutex);
  kept.top_up();
  // With 7 held this fails and keeps them; with 8 to 16 they are closed.
  if (kept.held.size() < static_cast<std::size_t>(spare_descriptors_needed))
    return make_error(descriptor_failure(kept.last_refusal));
  kept.give_back();
  return SpareDescriptors();
}

}  // namespace tarvik::platform
