#pragma once
// The local runtime family's state: the launched local control plane, which
// the exit stops, and the claim on its data directory, released after. Once shut down, a child handed over is stopped at once and
// refused.

#include <optional>

#include "base/lock.h"
#include "base/result.h"
#include "desktop/app/local_runtime/control_plane_claim.h"
#include "desktop/core/app/families.h"
#include "platform/process.h"

namespace tarvik::desktop {

class ManagedControlPlane final : public FamilyState {
 public:
  Status adopt(platform::Child child);
  // Keeps the claim on the data directory until the child has been stopped;
  // once shut down, drops it at once.
  void hold(local_runtime::ControlPlaneClaim claim);
  // How the launched control plane ended; none while it runs (or when none
  // is held).
  Result<std::optional<platform::ExitStatus>> child_exit();

  // The terminate signal to its process group, a status check every 100 ms
  // for up to 5 s, then the kill signal and a wait.
  void shut_down() override;

 private:
  struct Slot {
    std::optional<platform::Child> child;
    std::optional<local_runtime::ControlPlaneClaim> claim;
    bool closed = false;
  };
  Locked<Slot> slot_{"failed to lock local control-plane process"};
};

}  // namespace tarvik::desktop
