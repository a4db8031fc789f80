/*
 * Keeps at most one Google authorization flow in a lock-guarded optional, so that starting,
 * cancelling and completing a flow are settled one at a time. start hands out a token handle and
 * an id; calls made on behalf of a flow pass that id back, and one from a flow since replaced
 * finds another id and changes nothing. Cancelling only fires the token: the flow stays in the
 * slot until it is finished, replaced, dropped at finalization, stored as a session or removed at
 * shutdown.
 */
#include "desktop/auth/google_auth/google_auth_slot.h"

#include <fmt/format.h>

#include <utility>

#include "desktop/core/auth/loopback_callback.h"
#include "platform/log.h"

namespace tarvik::desktop {

namespace {
constexpr std::string_view log_target = "tarvik_brenvic::state";

Error cancelled_sign_in() { return make_error(std::string(auth::cancelled_sign_in_text)); }

// The finalizing mark is not looked at, so a flow that is finalizing still counts as current.
bool is_current(const std::optional<GoogleAuthInFlight>& slot, std::uint64_t flow_id) {
  return slot && slot->flow_id == flow_id && !slot->cancel.is_cancelled();
}
}  // namespace

Result<GoogleAuthFlow> GoogleAuthSlot::start(std::string_view label, bool replace) {
  return slot_.with_lock([&](std::optional<GoogleAuthInFlight>& slot) -> Result<GoogleAuthFlow> {
    if (slot) {
      // A finalizing holder refuses even a replacing start. A cancelled holder that is not
      // finalizing gives way without `replace`.
      if (slot->finalizing || (!replace && !slot->cancel.is_cancelled()))
        return make_error(fmt::format("A Google connection flow is already in progress for {}", slot->label));
      slot->cancel.cancel();
    }
    GoogleAuthInFlight flow{std::string(label), platform::CancellationToken(), next_flow_id_.fetch_add(1), false};
    // Taken before `flow` is moved into the slot. Both handles belong to one token, so a cancel
    // through the slot reaches the running flow.
    GoogleAuthFlow started{flow.cancel, flow.flow_id};
    slot = std::move(flow);
    return started;
  });
}

Result<std::optional<std::string>> GoogleAuthSlot::cancel() {
  return slot_.with_lock([](std::optional<GoogleAuthInFlight>& slot) -> std::optional<std::string> {
    if (!slot) return std::nullopt;
    slot->cancel.cancel();
    return slot->label;
  });
}

void GoogleAuthSlot::finish(std::uint64_t flow_id) {
  (void)slot_.with_lock([&](std::optional<GoogleAuthInFlight>& slot) {
    if (slot && slot->flow_id == flow_id) slot.reset();
  });
}

bool GoogleAuthSlot::should_emit_result(std::uint64_t flow_id) {
  auto current = slot_.with_lock([&](const std::optional<GoogleAuthInFlight>& slot) { return is_current(slot, flow_id); });
  // The outer result is the lock, the inner one the answer; a broken lock therefore counts as no.
  return current && *current;
}

Result<bool> GoogleAuthSlot::prepare_finalization(std::uint64_t flow_id) {
  return slot_.with_lock([&](std::optional<GoogleAuthInFlight>& slot) {
    if (!slot || slot->flow_id != flow_id) return false;
    if (slot->cancel.is_cancelled()) {
      slot.reset();
      return false;
    }
    if (slot->finalizing) return false;
    slot->finalizing = true;
    return true;
  });
}

Status GoogleAuthSlot::finish_with_session_tokens(AppState& state, std::uint64_t flow_id, std::string_view access_token,
                                                  std::optional<std::string_view> access_expires_at,
                                                  std::optional<std::string_view> refresh_token,
                                                  std::optional<std::string_view> refresh_expires_at,
                                                  std::string_view source) {
  // Built before the lock is taken: texts that make no session return their own error and leave
  // the flow in the slot.
  DesktopAuthSession session = TRY(
      DesktopAuthSession::try_with_tokens(access_token, access_expires_at, refresh_token, refresh_expires_at, source));
  return slot_.with_lock([&](std::optional<GoogleAuthInFlight>& slot) -> Status {
    if (!is_current(slot, flow_id)) return cancelled_sign_in();
    // When storing fails, this returns before the reset, so the flow still holds the slot until
    // finish is called.
    TRY(state.store_auth_session(std::move(session)));  // slot lock, then session lock
    slot.reset();
    return ok();
  });
}

Status GoogleAuthSlot::run_if_active(std::uint64_t flow_id, const std::function<Status()>& action) {
  return slot_.with_lock([&](const std::optional<GoogleAuthInFlight>& slot) -> Status {
    if (!is_current(slot, flow_id)) return cancelled_sign_in();
    return action();
  });
}

void GoogleAuthSlot::shut_down() {
  // The flow is taken out under the lock and cancelled after it is released, so by the time its
  // token fires the slot no longer holds it.
  auto flow = slot_.with_lock([](std::optional<GoogleAuthInFlight>& slot) { return std::exchange(slot, {}); });
  if (!flow) {
    platform::log::warn(log_target, "failed to cancel Google auth during shutdown", {{"error", flow.error().message}});
    return;
  }
  if (*flow) (*flow)->cancel.cancel();
}

}  // namespace tarvik::desktop
