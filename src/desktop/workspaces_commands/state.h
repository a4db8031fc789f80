#pragma once
// The Workspaces family's state: the one client of the process, built on
// first use from the settings and the keyring and then kept (a failed build
// is not kept, so a corrected settings file takes effect at the next
// command), and the sign-in slot, the token of the sign-in in progress.
// Both locks are plain and held only briefly, never across a wait.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "desktop/core/families.h"
#include "platform/cancellation.h"
#include "platform/http_client.h"
#include "workspaces/client.h"

namespace tarvik::desktop::workspaces_family {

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

  // Ends a sign-in still waiting for the browser.
  void shut_down() override;

  // Test seams: the credential store and the HTTP client's CA file and routes.
  void set_store_factory(StoreFactory factory);
  void set_http_seam(platform::HttpClientOptions seam);

 private:
  std::mutex mutex_;
  std::shared_ptr<workspaces::Client> client_;                 // guarded by mutex_
  std::shared_ptr<platform::CancellationToken> sign_in_;       // guarded by mutex_
  StoreFactory make_store_;                                    // guarded by mutex_
  platform::HttpClientOptions http_seam_;                      // guarded by mutex_
};

}  // namespace tarvik::desktop::workspaces_family
