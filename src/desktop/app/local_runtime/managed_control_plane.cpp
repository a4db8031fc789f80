#include "desktop/app/local_runtime/managed_control_plane.h"

#include <signal.h>

#include <chrono>
#include <thread>
#include <utility>

#include "platform/log.h"

namespace tarvik::desktop {

namespace {
constexpr std::string_view log_target = "tarvik_brenvic::state";

// Its whole group gets the signals, so that what it started goes with it,
// also when the control plane itself has already ended.
void stop_control_plane(platform::Child& child) {
  constexpr auto check_interval = std::chrono::milliseconds(100);
  constexpr int checks = 50;  // 5 s
  const auto stopped = [&child] {
    auto status = child.try_wait();  // a child we cannot wait for is left to the kill
    return status && status->has_value() && !child.group_has_members();
  };
  if (stopped()) return;
  platform::log::info(log_target, "stopping the local control plane");
  (void)child.signal_group(SIGTERM);
  for (int check = 0; check < checks; ++check) {
    if (stopped()) return;
    std::this_thread::sleep_for(check_interval);
  }
  platform::log::warn(log_target, "the local control plane ignored the terminate signal; killing it");
  (void)child.signal_group(SIGKILL);
  if (auto status = child.wait(); !status)
    platform::log::warn(log_target, "failed to wait for the local control plane", {{"error", status.error().message}});
}
}  // namespace

Status ManagedControlPlane::adopt(platform::Child child) {
  // Checked under the lock that shut-down takes, so a child is either
  // stopped by it or refused here.
  auto refused = slot_.with_lock([&](Slot& slot) {
    if (slot.closed) return true;
    slot.child = std::move(child);
    return false;
  });
  if (!refused || *refused) {
    stop_control_plane(child);
    if (!refused) return std::move(refused).error();
    return make_error("the application is exiting");
  }
  return ok();
}

void ManagedControlPlane::hold(local_runtime::ControlPlaneClaim claim) {
  (void)slot_.with_lock([&](Slot& slot) {
    if (!slot.closed) slot.claim.emplace(std::move(claim));
  });
}

Result<std::optional<platform::ExitStatus>> ManagedControlPlane::child_exit() {
  auto guard = TRY(slot_.lock());
  if (!guard->child) return std::optional<platform::ExitStatus>{};
  return guard->child->try_wait();
}

void ManagedControlPlane::shut_down() {
  // Taken out of the slot first: the stop may take seconds. The claim goes
  // only once the child has been stopped.
  std::optional<local_runtime::ControlPlaneClaim> claim;
  auto child = slot_.with_lock([&claim](Slot& slot) {
    slot.closed = true;
    if (slot.claim) claim.emplace(std::move(*slot.claim));
    slot.claim.reset();
    return std::exchange(slot.child, {});
  });
  if (!child) {
    platform::log::warn(log_target, "failed to lock local control-plane process", {{"error", child.error().message}});
    return;
  }
  if (*child) stop_control_plane(**child);
}

}  // namespace tarvik::desktop
