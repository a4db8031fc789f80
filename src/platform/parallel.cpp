#include "platform/parallel.h"

#include <atomic>
#include <cstdint>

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

// A helper counted in `working` takes indices, then signs off.
void work_as_helper(Claims& claims) {
  take_claims(claims);
  const std::lock_guard lock(claims.mutex);
  if (--claims.working == 0) claims.done.notify_all();
}

// The for_each_claimed that began last, for the helpers readied ahead of it.
struct Board {
  std::mutex mutex;
  std::weak_ptr<Claims> latest;           // guarded by mutex
  std::atomic<std::uint64_t> posted{0};  // how many have begun
};

Board& board() {
  // Never destroyed: a readied helper may still look at it as the process exits.
  static Board* const board = new Board;
  return *board;
}

void post(const std::shared_ptr<Claims>& claims) {
  Board& posts = board();
  {
    const std::lock_guard lock(posts.mutex);
    posts.latest = claims;
  }
  posts.posted.fetch_add(1, std::memory_order_release);
}

// A readied helper joins as one of the helpers the caller may have, while
// indices are left.
void join(Claims& claims) {
  {
    const std::lock_guard lock(claims.mutex);
    if (!claims.open || claims.unrequested == 0 || claims.next.load(std::memory_order_relaxed) >= claims.count)
      return;
    --claims.unrequested;
    ++claims.working;
  }
  work_as_helper(claims);
}

// Waits on this processor for a for_each_claimed begun after `seen` of
// them, having first woken the next of `others` readied helpers.
void stand_by(std::uint64_t seen, std::size_t others, Clock::duration patience) {
  if (others > 0)
    (void)blocking_pool().submit([seen, others, patience] { stand_by(seen, others - 1, patience); });
  Board& posts = board();
  const auto begun = [&] { return posts.posted.load(std::memory_order_acquire) != seen; };
  if (!spin_until(begun, patience)) return;
  std::shared_ptr<Claims> claims;
  {
    const std::lock_guard lock(posts.mutex);
    claims = posts.latest.lock();
  }
  if (claims) join(*claims);
}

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
  work_as_helper(*claims);
}

}  // namespace

void ready_claim_helpers(std::size_t helpers, Clock::duration patience) {
  if (helpers == 0) return;
  const std::uint64_t seen = board().posted.load(std::memory_order_acquire);
  (void)blocking_pool().submit([seen, helpers, patience] { stand_by(seen, helpers - 1, patience); });
}

void for_each_claimed(std::size_t count, std::size_t helpers, const std::function<void(std::size_t)>& job) {
  auto claims = std::make_shared<Claims>();
  claims->count = count;
  claims->job = &job;
  if (helpers > 0 && count > 1) {
    claims->unrequested = helpers;
    post(claims);
    // Readied helpers may have joined already; the first one asked for
    // wakes the rest.
    bool requested = false;
    {
      const std::lock_guard lock(claims->mutex);
      requested = claims->unrequested > 0;
      claims->unrequested -= requested ? 1 : 0;
    }
    if (requested) request_helper(claims);
  }
  take_claims(*claims);
  std::unique_lock lock(claims->mutex);
  claims->open = false;
  claims->done.wait(lock, [&] { return claims->working == 0; });
}

}  // namespace tarvik::platform
