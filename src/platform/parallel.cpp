#include "platform/parallel.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>

namespace tarvik::platform {

// The indices of one for_each_claimed or ArrivingClaims, shared with the
// helpers it asked for. Its bookkeeping is atomic, not under a lock: the
// helpers join and sign off at about the same moments, and a thread that
// found a lock taken would sleep and then wait to be woken, tens of
// microseconds on a virtual machine, while the caller waits for it.
//
// What the caller writes as indices arrive and what every claim writes
// stand on cache lines of their own, apart from the rest (written as
// helpers join and sign off): helpers looking for an index read the first
// two all the while, and a line written by one thread and read by others
// is fetched anew by each after every write.
struct ParallelClaims {
  alignas(64) std::atomic<std::size_t> ready{0};  // indices that may be taken
  std::atomic<bool> complete{false};              // no index is to come after those ready
  alignas(64) std::atomic<std::size_t> next{0};
  alignas(64) Clock::duration patience{};         // how long a helper looks for an index still to come
  const std::function<void(std::size_t)>* job = nullptr;  // used only by helpers counted while open
  std::atomic<std::size_t> working{0};      // helpers that may still call job
  std::atomic<std::size_t> unrequested{0};  // helpers not yet asked for or joined
  std::atomic<bool> open{true};             // false once the caller has taken its last index
  std::mutex mutex;                         // only for `done`
  std::condition_variable done;             // told when working falls to 0

  bool index_ready() const { return next.load(std::memory_order_relaxed) < ready.load(std::memory_order_acquire); }
  bool indices_left() const { return !complete.load(std::memory_order_acquire) || index_ready(); }

  // Up to `wanted` of the helpers not yet asked for, taken from them.
  std::size_t take_unrequested(std::size_t wanted) {
    std::size_t left = unrequested.load(std::memory_order_relaxed);
    while (left > 0 && !unrequested.compare_exchange_weak(left, left - std::min(wanted, left))) {
    }
    return std::min(wanted, left);
  }
};

namespace {

using Claims = ParallelClaims;

// Takes the next index while one is ready; while more are to come, looks
// for the next on this processor for the patience. False when it left for
// want of one, the rest left to others. noexcept: a job that threw would
// leave the caller waiting for ever, or gone while helpers still call it;
// terminating says so at once.
bool take_claims(Claims& claims) noexcept {
  for (;;) {
    std::size_t i = claims.next.load(std::memory_order_relaxed);
    if (i < claims.ready.load(std::memory_order_acquire)) {
      if (claims.next.compare_exchange_weak(i, i + 1, std::memory_order_relaxed)) (*claims.job)(i);
      continue;
    }
    if (claims.complete.load(std::memory_order_acquire) || !claims.open.load()) return true;
    const auto more_or_none = [&] {
      return claims.index_ready() || claims.complete.load(std::memory_order_acquire) ||
             !claims.open.load(std::memory_order_relaxed);
    };
    if (!spin_until(more_or_none, claims.patience)) return false;
  }
}

void sign_off(Claims& claims) {
  if (claims.working.fetch_sub(1) != 1) return;
  // Under the lock, so that a caller between its look and its wait hears it.
  const std::lock_guard lock(claims.mutex);
  claims.done.notify_all();
}

// Counted first, then the look at `open`, against the caller's closing
// first, then its look at `working` (both sequentially consistent): either
// the caller waits for this helper or the helper sees it closed and leaves.
bool enter_as_helper(Claims& claims) {
  claims.working.fetch_add(1);
  if (claims.open.load()) return true;
  sign_off(claims);
  return false;
}

void work_as_helper(Claims& claims) {
  // One that gave up may be asked for again for the rest.
  if (!take_claims(claims)) claims.unrequested.fetch_add(1);
  sign_off(claims);
}

void help(const std::shared_ptr<Claims>& claims);

// The for_each_claimed that began last, for the helpers readied ahead of it
// (under a spin lock, as they look at it at about the same moment).
struct Board {
  SpinLock lock;
  std::weak_ptr<Claims> latest;          // guarded by lock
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
    const std::lock_guard lock(posts.lock);
    posts.latest = claims;
  }
  posts.posted.fetch_add(1, std::memory_order_release);
}

// A readied helper joins as one of the helpers the caller may have, while
// indices are left.
void join(Claims& claims) {
  if (!claims.indices_left() || claims.take_unrequested(1) == 0) return;
  if (enter_as_helper(claims)) work_as_helper(claims);
}

void stand_by(std::uint64_t seen, std::size_t others, Clock::duration patience);

// One readied helper woken, to wake `others` more in its turn.
void ready_helper(std::uint64_t seen, std::size_t others, Clock::duration patience) {
  (void)blocking_pool().submit([seen, others, patience] { stand_by(seen, others, patience); });
}

// Waits on this processor for a for_each_claimed begun after `seen` of
// them, having first woken `others` more readied helpers: two, who share
// the rest, so that the last is woken after a few wake-ups rather than
// after one for each helper before it.
void stand_by(std::uint64_t seen, std::size_t others, Clock::duration patience) {
  const std::size_t first = (others + 1) / 2;  // the first woken and those it wakes
  if (first > 0) ready_helper(seen, first - 1, patience);
  if (others > first) ready_helper(seen, others - first - 1, patience);
  Board& posts = board();
  const auto begun = [&] { return posts.posted.load(std::memory_order_acquire) != seen; };
  if (!spin_until(begun, patience)) return;
  std::shared_ptr<Claims> claims;
  {
    const std::lock_guard lock(posts.lock);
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
  if (!enter_as_helper(*claims)) return;  // the caller is done: its job may be gone
  const std::size_t requests = claims->indices_left() ? claims->take_unrequested(requests_a_helper) : 0;
  for (std::size_t i = 0; i < requests; ++i) request_helper(claims);
  work_as_helper(*claims);
}

// Closes the claims once the caller has taken its last index, and waits for
// the helpers still at work, each on its last index: looked for on this
// processor a while before sleeping, as waking takes longer.
void close_claims(Claims& claims) {
  claims.open.store(false);
  constexpr auto last_indices = std::chrono::microseconds(100);
  const auto all_signed_off = [&] { return claims.working.load() == 0; };
  if (spin_until(all_signed_off, last_indices)) return;
  std::unique_lock lock(claims.mutex);
  claims.done.wait(lock, all_signed_off);
}

// Asks for the first of the helpers not yet joined, who asks for the rest.
void request_unjoined_helpers(const std::shared_ptr<Claims>& claims) {
  if (claims->take_unrequested(1) == 1) request_helper(claims);
}

}  // namespace

void ready_claim_helpers(std::size_t helpers, Clock::duration patience) {
  if (helpers == 0) return;
  ready_helper(board().posted.load(std::memory_order_acquire), helpers - 1, patience);
}

void for_each_claimed(std::size_t count, std::size_t helpers, const std::function<void(std::size_t)>& job) {
  auto claims = std::make_shared<Claims>();
  claims->ready.store(count, std::memory_order_relaxed);
  claims->complete.store(true, std::memory_order_relaxed);
  claims->job = &job;
  if (helpers > 0 && count > 1) {
    claims->unrequested.store(helpers, std::memory_order_relaxed);
    post(claims);
    // Readied helpers may have joined already.
    request_unjoined_helpers(claims);
  }
  (void)take_claims(*claims);
  close_claims(*claims);
}

ArrivingClaims::ArrivingClaims(std::size_t helpers, Clock::duration patience, std::function<void(std::size_t)> job)
    : job_(std::move(job)), claims_(std::make_shared<Claims>()) {
  claims_->patience = patience;
  claims_->job = &job_;
  claims_->unrequested.store(helpers, std::memory_order_relaxed);
}

ArrivingClaims::~ArrivingClaims() {
  if (claims_->open.load()) abandon();
}

void ArrivingClaims::make_ready(std::size_t count) {
  if (count <= claims_->ready.load(std::memory_order_relaxed)) return;
  claims_->ready.store(count, std::memory_order_release);
  if (!std::exchange(posted_, true)) post(claims_);
}

void ArrivingClaims::finish() {
  claims_->complete.store(true, std::memory_order_release);
  const std::size_t ready = claims_->ready.load(std::memory_order_relaxed);
  if (ready - std::min(ready, claims_->next.load(std::memory_order_relaxed)) > 1) {
    if (!std::exchange(posted_, true)) post(claims_);
    request_unjoined_helpers(claims_);
  }
  (void)take_claims(*claims_);
  close_claims(*claims_);
}

void ArrivingClaims::abandon() {
  claims_->complete.store(true, std::memory_order_release);
  close_claims(*claims_);
}

}  // namespace tarvik::platform
