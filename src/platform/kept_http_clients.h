#pragma once
// HTTP clients kept for the next call of the same key, whose idle connection
// (its TLS session done) then serves that call: a client made for every call
// opened a connection and a wake-up pair each time, which cost a call of a
// few requests more than the requests themselves. A client's time-out still
// bounds each of its requests from its start, and a connection the peer
// closed is not used again (libcurl checks an idle one before it sends on it).
//
// The key is the caller's: whatever tells its clients apart (a time-out and
// body limit, or the whole HttpClientOptions), compared with ==. Clients are
// made outside the lock, so a slow one holds up no other key's calls. Once
// closed, every call gets a client of its own, kept by nobody.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/lock.h"
#include "base/result.h"
#include "platform/http_client.h"

namespace tarvik::platform {

// What a call of a new key gets once `capacity` clients are kept.
enum class WhenFull {
  serve_alone,     // its client serves that call alone; the kept ones stay
  replace_oldest,  // its client is kept instead of the one kept longest
};

template <class Key>
class KeptHttpClients {
 public:
  KeptHttpClients(std::size_t capacity, WhenFull when_full) : capacity_(capacity), when_full_(when_full) {}

  // The kept client of `key`, else the one `make` returns (an HttpClient or
  // a Result<HttpClient>, whose failure is the answer; what it throws goes
  // through), kept unless closed, or a client of `key` was kept meanwhile
  // (a parallel call's: this one then serves its call alone). With a broken
  // lock, a new client from `make` each call.
  template <class Make>
  std::invoke_result_t<Make&> client(const Key& key, Make&& make) {
    if (auto kept = find(key)) return std::move(*kept);
    auto made = make();
    if constexpr (std::is_same_v<decltype(made), HttpClient>) {
      keep(key, made);
    } else if (made) {
      keep(key, *made);
    }
    return made;
  }

  // Drops every kept client: their idle connections close once no call
  // still uses them, and no client is kept from then on.
  void close() {
    std::vector<Entry> dropped;  // closed after the lock: closing sockets is slow
    if (auto clients = clients_.lock()) {
      (*clients)->closed = true;
      dropped = std::exchange((*clients)->entries, {});
    }
  }

 private:
  using Entry = std::pair<Key, HttpClient>;
  struct Clients {
    bool closed = false;
    std::vector<Entry> entries;  // the oldest first
  };

  static auto entry_of(std::vector<Entry>& entries, const Key& key) {
    return std::find_if(entries.begin(), entries.end(), [&](const Entry& entry) { return entry.first == key; });
  }

  std::optional<HttpClient> find(const Key& key) {
    auto clients = clients_.lock();
    if (!clients) return std::nullopt;
    auto& entries = (*clients)->entries;
    const auto kept = entry_of(entries, key);
    if (kept == entries.end()) return std::nullopt;
    return kept->second;
  }

  void keep(const Key& key, const HttpClient& made) {
    std::optional<Entry> replaced;  // closed after the lock, as in close()
    auto clients = clients_.lock();
    if (!clients) return;
    Clients& kept = **clients;
    if (kept.closed || entry_of(kept.entries, key) != kept.entries.end()) return;
    if (kept.entries.size() >= capacity_) {
      if (when_full_ == WhenFull::serve_alone || kept.entries.empty()) return;
      replaced = std::move(kept.entries.front());
      kept.entries.erase(kept.entries.begin());
    }
    kept.entries.emplace_back(key, made);
  }

  const std::size_t capacity_;
  const WhenFull when_full_;
  Locked<Clients> clients_{"failed to lock the kept HTTP clients"};
};

}  // namespace tarvik::platform
