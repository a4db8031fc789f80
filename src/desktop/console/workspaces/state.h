#pragma once
// The Workspaces family's state: the one client of the process, built on
// first use from the settings and the keyring and then kept (a failed build
// is not kept, so a corrected settings file takes effect at the next
// command), the sign-in slot, the token of the sign-in in progress, and the
// stream registry, one token per kernel stream open or opening (at most 8).
// Both locks are plain and held only briefly, never across a wait.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "desktop/core/app/families.h"
#include "platform/cancellation.h"
#include "platform/http_client.h"
#include "workspaces/client.h"

namespace tarvik::desktop::console::workspaces_family {

inline constexpr std::size_t max_streams = 8;
inline constexpr std::string_view too_many_streams_text = "at most {} Workspaces streams may be open";
inline constexpr std::string_view attach_cancelled_text = "stream attachment was cancelled";
inline constexpr std::string_view attach_timed_out_text = "stream attachment timed out";
inline constexpr std::chrono::seconds attach_limit{30};

class WorkspacesState;

// Fires `token` when dropped, however the task that holds it ends.
struct FiresOnDrop {
  explicit FiresOnDrop(platform::CancellationToken fired) : token(std::move(fired)) {}
  FiresOnDrop(const FiresOnDrop&) = delete;
  FiresOnDrop& operator=(const FiresOnDrop&) = delete;
  ~FiresOnDrop() { token.cancel(); }
  platform::CancellationToken token;
};

// One subscription's claim while its stream is attached. Dropped unadopted
// it cancels its token and forgets its entry; adopted, the entry belongs to
// the forwarding task.
class StreamReservation {
 public:
  StreamReservation(WorkspacesState& state, std::string id, std::shared_ptr<platform::CancellationToken> token);
  StreamReservation(const StreamReservation&) = delete;
  StreamReservation& operator=(const StreamReservation&) = delete;
  ~StreamReservation();

  const std::string& id() const { return id_; }
  const std::shared_ptr<platform::CancellationToken>& token() const { return token_; }
  // Runs `attach` (given a token that fires on cancellation or at the
  // limit) as a task of its own and waits for it, for the token or for the
  // limit, the token looked at first.
  Result<workspaces::FrameStream> attach(
      std::function<workspaces::WorkspacesResult<workspaces::FrameStream>(const platform::CancellationToken&)> attach);
  // Hands the entry over to a forwarding task; false once the family has
  // shut down, when nothing may be started.
  bool adopt();

 private:
  WorkspacesState& state_;
  std::string id_;
  std::shared_ptr<platform::CancellationToken> token_;
  bool adopted_ = false;
};

class WorkspacesState final : public FamilyState {
 public:
  using StoreFactory = std::function<std::shared_ptr<workspaces::CredentialStore>()>;

  WorkspacesState();

  // The client, or the display text of why it cannot be built.
  Result<std::shared_ptr<workspaces::Client>> client();

  // A new sign-in's token; the one it replaces is cancelled.
  std::shared_ptr<platform::CancellationToken> begin_sign_in();
  // Empties the slot if it still holds this very token.
  void finish_sign_in(const std::shared_ptr<platform::CancellationToken>& token);
  void cancel_sign_in();

  // Claims `id`, ending an earlier subscription with it; fails when 8 other
  // streams are registered, or once the family has shut down.
  Result<std::unique_ptr<StreamReservation>> reserve_stream(const std::string& id);
  // Removes the entry if it still holds this very token.
  bool forget_stream(const std::string& id, const std::shared_ptr<platform::CancellationToken>& token);
  // Removes and cancels the entry for `id`, if any.
  void remove_stream(const std::string& id);
  // Removes and cancels every entry.
  void cancel_streams();
  std::size_t stream_count();

  // A forwarding task counts itself while it runs, so that shut_down can
  // wait for it; false once the family has shut down.
  bool begin_forwarding();
  void end_forwarding();

  // Ends a sign-in still waiting for the browser, and every stream; waits
  // for the forwarding tasks, which send no closed event.
  void shut_down() override;

  // Test seams: the credential store and the HTTP client's CA file and routes.
  void set_store_factory(StoreFactory factory);
  void set_http_seam(platform::HttpClientOptions seam);
  void set_attach_limit(std::chrono::milliseconds limit);
  std::chrono::milliseconds attach_limit();

 private:
  std::mutex mutex_;
  std::shared_ptr<workspaces::Client> client_;                 // guarded by mutex_
  std::shared_ptr<platform::CancellationToken> sign_in_;       // guarded by mutex_
  StoreFactory make_store_;                                    // guarded by mutex_
  platform::HttpClientOptions http_seam_;                      // guarded by mutex_
  std::chrono::milliseconds attach_limit_ = console::workspaces_family::attach_limit;  // guarded by mutex_

  // The "workspaces stream lock".
  std::mutex streams_mutex_;
  std::map<std::string, std::shared_ptr<platform::CancellationToken>> streams_;  // guarded by streams_mutex_
  std::size_t forwarders_ = 0;                                                  // guarded by streams_mutex_
  bool shut_down_ = false;                                                      // guarded by streams_mutex_
  std::condition_variable forwarders_done_;
};

}  // namespace tarvik::desktop::console::workspaces_family
