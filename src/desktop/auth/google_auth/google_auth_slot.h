#pragma once
// The one Google authorization in flight: the desktop sign-in or a Google
// connector flow. Ids count successful starts from 1. A broken slot lock is
// "failed to lock Google auth state". Lock order: the slot lock before the
// desktop session's.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/lock.h"
#include "base/result.h"
#include "desktop/core/app/app_state.h"
#include "desktop/core/app/families.h"
#include "platform/cancellation.h"

namespace tarvik::desktop {

struct GoogleAuthInFlight {
  std::string label;  // named in the refusal of a second flow
  platform::CancellationToken cancel;
  std::uint64_t flow_id = 0;
  bool finalizing = false;  // never replaced once set
};

// What a started flow gets: its own handle of the token, and its id.
struct GoogleAuthFlow {
  platform::CancellationToken cancel;
  std::uint64_t flow_id = 0;
};

class GoogleAuthSlot final : public FamilyState {
 public:
  // Refused with "A Google connection flow is already in progress for {label
  // of the holder}" while the holder is finalizing, or is not cancelled and
  // `replace` is false; otherwise the holder's token is cancelled and the new
  // flow takes the slot.
  Result<GoogleAuthFlow> start(std::string_view label, bool replace);
  // Cancels the holder's token (it stays in the slot) and gives its label;
  // none when the slot is empty.
  Result<std::optional<std::string>> cancel();
  // Empties the slot when `flow_id` holds it; anything else does nothing.
  void finish(std::uint64_t flow_id);
  // True only for the current, uncancelled flow.
  bool should_emit_result(std::uint64_t flow_id);
  // Marks the current flow as finalizing: true once; false for another flow
  // or a second call; a cancelled flow is dropped from the slot.
  Result<bool> prepare_finalization(std::uint64_t flow_id);
  // Stores the session built from the texts, under the slot lock, while the
  // flow is current and uncancelled, then empties the slot; otherwise "Google
  // sign-in was cancelled" and the stored session stays.
  Status finish_with_session_tokens(AppState& state, std::uint64_t flow_id, std::string_view access_token,
                                    std::optional<std::string_view> access_expires_at,
                                    std::optional<std::string_view> refresh_token,
                                    std::optional<std::string_view> refresh_expires_at, std::string_view source);
  // Runs `action` under the slot lock while the flow is current and
  // uncancelled (so a cancel either comes before it or waits for it);
  // otherwise "Google sign-in was cancelled" and it does not run.
  Status run_if_active(std::uint64_t flow_id, const std::function<Status()>& action);

  // At exit: empties the slot and cancels the flow it held, if any.
  void shut_down() override;

 private:
  friend struct FamilyTestAccess;
  std::atomic<std::uint64_t> next_flow_id_{1};
  Locked<std::optional<GoogleAuthInFlight>> slot_{"failed to lock Google auth state"};
};

}  // namespace tarvik::desktop
