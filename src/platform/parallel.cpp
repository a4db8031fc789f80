#include "platform/parallel.h"

#include <atomic>

namespace tarvik::platform {

namespace {

// The indices of one for_each_claimed, shared with the helpers it asked for.
struct Claims {
  std::atomic<std::size_t> next{0};
  std::size_t count = 0;
  const std::function<void(std::size_t)>* job = nullptr;  // used only while open
  std::mutex mutex;
  std::condition_variable done;
  std::size_t working = 0;       // helpers that may still call job; guarded by mutex
  std::size_t unrequested = 0;   // helpers not yet asked for; guarded by mutex
  bool open = true;              // false once the caller has taken its last index; guarded by mutex
};

// noexcept: a job that threw would leave the caller waiting for ever, or
// gone while helpers still call it; terminating says so at once.
void take_claims(Claims& claims) noexcept {
  for (std::size_t i = claims.next.fetch_add(1, std::memory_order_relaxed); i < claims.count;
       i = claims.next.fetch_add(1, std::memory_order_relaxed))
    (*claims.job)(i);
}

void help(const std::shared_ptr<Claims>& claims);

// A pool that cannot take it leaves its share to the others.
void request_helper(const std::shared_ptr<Claims>& claims) {
  (void)blocking_pool().submit([claims] { help(claims); });
}

void help(const std::shared_ptr<Claims>& claims) {
  constexpr std::size_t requests_a_helper = 2;
  std::size_t requests = 0;
  {
    const std::lock_guard lock(claims->mutex);
    if (!claims->open) return;  // the caller is done: its job may be gone
    ++claims->working;
    if (claims->next.load(std::memory_order_relaxed) < claims->count)
      requests = std::min(requests_a_helper, claims->unrequested);
    claims->unrequested -= requests;
  }
  for (std::size_t i = 0; i < requests; ++i) request_helper(claims);
  take_claims(*claims);
  const std::lock_guard lock(claims->mutex);
  if (--claims->working == 0) claims->done.notify_all();
}

}  // namespace

void for_each_claimed(std::size_t count, std::size_t helpers, const std::function<void(std::size_t)>& job) {
  auto claims = std::make_shared<Claims>();
  claims->count = count;
  claims->job = &job;
  if (helpers > 0 && count > 1) {
    claims->unrequested = helpers - 1;
    request_helper(claims);
  }
  take_claims(*claims);
  std::unique_lock lock(claims->mutex);
  claims->open = false;
  claims->done.wait(lock, [&] { return claims->working == 0; });
}

}  // namespace tarvik::platform
