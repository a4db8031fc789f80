#pragma once
// The Google connector family: `google_connections_status`,
// `google_connections_disconnect`, `google_connections_start`,
// `google_connections_start_batch` and `google_connections_cancel`. A start
// claims the Google slot (shared with the sign-in; never replacing a flow
// that is not cancelled), hands the work to a detached flow task and
// resolves at once; the outcome reaches the front end only as the event
// "google-auth-state". The employee distribution runs the brokered flow, and
// its cancel is refused; local-dev runs the local loopback flow.

#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/core/app/families.h"
#include "desktop/core/app/router.h"
#include "desktop/connectors/google/connections/brokered_flow.h"
#include "platform/runtime.h"

namespace tarvik::desktop::connectors::google {

inline constexpr std::string_view remote_cancel_refused_text =
    "Remote Google authorization cannot be canceled from Tarvik. Deny access in the browser or wait for the attempt "
    "to expire.";
inline constexpr std::string_view local_flow_not_configured_text =
    "Google connections are not configured for this app yet. Set GOOGLE_OAUTH_CLIENT_ID and "
    "GOOGLE_OAUTH_CLIENT_SECRET first.";
inline constexpr std::string_view flows_stopped_text = "the application is shutting down";

// The flow tasks the family started. At exit their tokens fire and the
// family waits up to `stop_wait` for them; later starts are refused.
class GoogleConnectionFlows final : public FamilyState {
 public:
  static constexpr std::chrono::seconds stop_wait{2};

  // Runs `body` on the worker pool as the task of `flow`.
  Status spawn(const GoogleAuthFlow& flow, std::function<void()> body);

  // The brokered flow's wait and deadline; tests shorten them.
  BrokeredFlowTiming brokered_timing() const;
  void set_brokered_timing(BrokeredFlowTiming timing);

  void shut_down() override;

 private:
  struct Running {
    platform::CancellationToken cancel;
    platform::TaskHandle<void> task;
  };

  mutable std::mutex mutex_;
  std::vector<Running> running_;  // guarded by mutex_; finished tasks dropped at the next spawn
  BrokeredFlowTiming timing_;     // guarded by mutex_
  bool stopped_ = false;          // guarded by mutex_
};

// Normalises the products, claims the slot and starts the flow of the
// distribution (Algorithms of the family's header).
Status start_google_connection_flow(const CommandContext& context, std::vector<GoogleConnectionProduct> products,
                                    std::optional<std::string> expected_email);

CommandFamily google_connections_family();

}  // namespace tarvik::desktop::connectors::google
