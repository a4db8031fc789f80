#pragma once
// The local runtime family's state: the launched local control plane, which
// the exit stops. Once shut down, a child handed over is stopped at once and
// refused.

#include <optional>

#include "base/lock.h"
#include "base/result.h"
#include "desktop/core/app/families.h"
#include "platform/process.h"

namespace tarvik::desktop {

class ManagedControlPlane final : public FamilyState {
 public:
  Status adopt(platform::Child child);
  // How the launched control plane ended; none while it runs (or when none
  // is held).
  Result<std::optional<platform::ExitStatus>> child_exit();

  // The terminate signal to its process group, a status check every 100 ms
  // for up to 5 s, then the kill signal and a wait.
  void shut_down() override;

 private:
  struct Slot {
    std::optional<platform::Child> child;
    bool closed = false;
  };
  Locked<Slot> slot_{"failed to lock local control-plane process"};
};

}  // namespace tarvik::desktop
