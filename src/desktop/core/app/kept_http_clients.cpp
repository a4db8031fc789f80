/*
 * Looks up and stores clients in two separate locked steps, so the lock is not held while a client
 * is made between them; two parallel misses may both make one, and the first to store wins.
 */
#include "desktop/core/app/kept_http_clients.h"

#include <algorithm>

namespace tarvik::desktop {

std::optional<platform::HttpClient> KeptHttpClients::find(const Kind& kind) {
  auto clients = clients_.lock();
  if (!clients) return std::nullopt;
  const auto& by_kind = (*clients)->by_kind;
  const auto kept = std::find_if(by_kind.begin(), by_kind.end(), [&](const auto& entry) { return entry.first == kind; });
  if (kept == by_kind.end()) return std::nullopt;
  return kept->second;
}

void KeptHttpClients::keep(const Kind& kind, const platform::HttpClient& made) {
  auto clients = clients_.lock();
  if (!clients) return;
  Clients& kept = **clients;
  // With 16 kinds kept, a 17th is turned away and the 16 stay; there is no eviction.
  if (kept.closed || kept.by_kind.size() >= max_kinds) return;
  const bool known =
      std::any_of(kept.by_kind.begin(), kept.by_kind.end(), [&](const auto& entry) { return entry.first == kind; });
  if (!known) kept.by_kind.emplace_back(kind, made);
}

void KeptHttpClients::close() {
  std::vector<std::pair<Kind, platform::HttpClient>> dropped;  // closed after the lock: closing sockets is slow
  if (auto clients = clients_.lock()) {
    (*clients)->closed = true;
    dropped = std::exchange((*clients)->by_kind, {});
  }
}

}  // namespace tarvik::desktop
