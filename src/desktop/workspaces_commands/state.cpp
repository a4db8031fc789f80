/*
 * Builds the client on first use and tracks the current sign-in by its cancellation token, with
 * one mutex over all fields. Slow or outward work stays outside the lock: client() builds there,
 * and a token is swapped out of the slot first and cancelled after release. The token from
 * begin_sign_in must be handed back to finish_sign_in, which recognises it by pointer.
 */
#include "desktop/workspaces_commands/state.h"

#include <utility>

#include "desktop/common/paths.h"
#include "desktop/workspaces_commands/keyring_store.h"

namespace tarvik::desktop::workspaces_family {

using workspaces::Client;

WorkspacesState::WorkspacesState() : make_store_([] { return std::make_shared<KeyringStore>(); }) {}

Result<std::shared_ptr<Client>> WorkspacesState::client() {
  StoreFactory make_store;
  platform::HttpClientOptions seam;
  {
    std::lock_guard lock(mutex_);
    if (client_) return client_;
    // Copied under the lock, since a setter may replace either while the build runs.
    make_store = make_store_;
    seam = http_seam_;
  }
  // Built outside the lock: it reads a file and the keyring. Two first
  // callers may both build; the first to finish is kept.
  auto environment = workspaces::Environment::resolve(paths::workspaces_settings_file(paths::user_data_dir()));
  if (!environment) return make_error(environment.error().message);
  auto built = Client::create(std::move(environment).value(), make_store(), seam);
  if (!built) return make_error(built.error().message);
  std::lock_guard lock(mutex_);
  // A caller that finishes second drops its own client and returns the kept one.
  if (!client_) client_ = std::move(built).value();
  return client_;
}

std::shared_ptr<platform::CancellationToken> WorkspacesState::begin_sign_in() {
  auto fresh = std::make_shared<platform::CancellationToken>();
  std::shared_ptr<platform::CancellationToken> replaced;
  {
    std::lock_guard lock(mutex_);
    replaced = std::exchange(sign_in_, fresh);
  }
  if (replaced) replaced->cancel();
  return fresh;
}

void WorkspacesState::finish_sign_in(const std::shared_ptr<platform::CancellationToken>& token) {
  std::lock_guard lock(mutex_);
  // If sign-in B has replaced A, A's late finish must not empty B's slot.
  if (sign_in_ == token) sign_in_.reset();
}

void WorkspacesState::cancel_sign_in() {
  std::shared_ptr<platform::CancellationToken> taken;
  {
    std::lock_guard lock(mutex_);
    taken = std::exchange(sign_in_, nullptr);
  }
  if (taken) taken->cancel();
}

void WorkspacesState::shut_down() { cancel_sign_in(); }

// Has no effect once client() has kept a client, as that is returned before the factory is looked
// at.
void WorkspacesState::set_store_factory(StoreFactory factory) {
  std::lock_guard lock(mutex_);
  make_store_ = std::move(factory);
}

void WorkspacesState::set_http_seam(platform::HttpClientOptions seam) {
  std::lock_guard lock(mutex_);
  http_seam_ = std::move(seam);
}

}  // namespace tarvik::desktop::workspaces_family
