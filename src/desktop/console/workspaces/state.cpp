#include "desktop/console/workspaces/state.h"

#include <fmt/format.h>

#include <utility>

#include "desktop/core/common/paths.h"
#include "desktop/console/workspaces/keyring_store.h"
#include "platform/runtime.h"

namespace tarvik::desktop::console::workspaces_family {

using workspaces::Client;

WorkspacesState::WorkspacesState() : make_store_([] { return std::make_shared<KeyringStore>(); }) {}

Result<std::shared_ptr<Client>> WorkspacesState::client() {
  StoreFactory make_store;
  platform::HttpClientOptions seam;
  {
    std::lock_guard lock(mutex_);
    if (client_) return client_;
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

StreamReservation::StreamReservation(WorkspacesState& state, std::string id,
                                     std::shared_ptr<platform::CancellationToken> token)
    : state_(state), id_(std::move(id)), token_(std::move(token)) {}

StreamReservation::~StreamReservation() {
  if (adopted_) return;
  token_->cancel();
  state_.forget_stream(id_, token_);
}

Result<workspaces::FrameStream> StreamReservation::attach(
    std::function<workspaces::WorkspacesResult<workspaces::FrameStream>(const platform::CancellationToken&)> attach) {
  // The attach stops within milliseconds once `abandon` fires; `woken`
  // fires then too, or when the task ends.
  const platform::CancellationToken abandon = token_->child();
  const platform::CancellationToken woken = abandon.child();
  auto task = platform::spawn([attach = std::move(attach), abandon,
                               notify = std::make_shared<FiresOnDrop>(woken)]() -> Result<workspaces::FrameStream> {
    workspaces::WorkspacesResult<workspaces::FrameStream> stream = attach(abandon);
    if (!stream) return make_error(stream.error().message);
    return std::move(stream).value();
  });
  const bool ended = woken.wait_for(state_.attach_limit());
  if (token_->is_cancelled()) return make_error(std::string(attach_cancelled_text));
  if (!ended) {
    abandon.cancel();
    return make_error(std::string(attach_timed_out_text));
  }
  return task.join();
}

bool StreamReservation::adopt() {
  if (!state_.begin_forwarding()) return false;
  adopted_ = true;
  return true;
}

Result<std::unique_ptr<StreamReservation>> WorkspacesState::reserve_stream(const std::string& id) {
  auto fresh = std::make_shared<platform::CancellationToken>();
  std::lock_guard lock(streams_mutex_);
  if (shut_down_) return make_error(std::string(attach_cancelled_text));
  if (auto found = streams_.find(id); found != streams_.end()) {
    found->second->cancel();
    streams_.erase(found);
  }
  if (streams_.size() >= max_streams) return make_error(fmt::format(fmt::runtime(too_many_streams_text), max_streams));
  streams_.emplace(id, fresh);
  return std::make_unique<StreamReservation>(*this, id, fresh);
}

bool WorkspacesState::forget_stream(const std::string& id, const std::shared_ptr<platform::CancellationToken>& token) {
  std::lock_guard lock(streams_mutex_);
  const auto found = streams_.find(id);
  if (found == streams_.end() || found->second != token) return false;
  streams_.erase(found);
  return true;
}

void WorkspacesState::remove_stream(const std::string& id) {
  std::lock_guard lock(streams_mutex_);
  if (auto found = streams_.find(id); found != streams_.end()) {
    found->second->cancel();
    streams_.erase(found);
  }
}

void WorkspacesState::cancel_streams() {
  std::lock_guard lock(streams_mutex_);
  for (const auto& [id, token] : streams_) token->cancel();
  streams_.clear();
}

std::size_t WorkspacesState::stream_count() {
  std::lock_guard lock(streams_mutex_);
  return streams_.size();
}

bool WorkspacesState::begin_forwarding() {
  std::lock_guard lock(streams_mutex_);
  if (shut_down_) return false;
  ++forwarders_;
  return true;
}

void WorkspacesState::end_forwarding() {
  std::lock_guard lock(streams_mutex_);
  if (--forwarders_ == 0) forwarders_done_.notify_all();
}

void WorkspacesState::shut_down() {
  cancel_sign_in();
  std::unique_lock lock(streams_mutex_);
  shut_down_ = true;
  for (const auto& [id, token] : streams_) token->cancel();
  streams_.clear();
  // Cancelled, each forwarder ends within milliseconds: nothing is sent to
  // the event sink once this returns.
  forwarders_done_.wait(lock, [this] { return forwarders_ == 0; });
}

void WorkspacesState::set_attach_limit(std::chrono::milliseconds limit) {
  std::lock_guard lock(mutex_);
  attach_limit_ = limit;
}

std::chrono::milliseconds WorkspacesState::attach_limit() {
  std::lock_guard lock(mutex_);
  return attach_limit_;
}

void WorkspacesState::set_store_factory(StoreFactory factory) {
  std::lock_guard lock(mutex_);
  make_store_ = std::move(factory);
}

void WorkspacesState::set_http_seam(platform::HttpClientOptions seam) {
  std::lock_guard lock(mutex_);
  http_seam_ = std::move(seam);
}

}  // namespace tarvik::desktop::console::workspaces_family
