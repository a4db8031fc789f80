#pragma once
// The HTTP clients the control-plane calls of a run share, one for each
// time-out and body limit. A call takes the client of its kind, whose idle
// connection the next call of that kind uses again: a client made for every
// call opened a connection and a wake-up pair each time, which cost a small
// call more than the fetch itself. A client's time-out still bounds each of
// its requests from its start, and a connection the peer closed is not used
// again (libcurl checks an idle one before it sends on it).
//
// AppState owns them and closes them when the application starts to exit; a
// call after that makes a client of its own, kept by nobody, as every call
// did before.

#include <chrono>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "base/lock.h"
#include "base/result.h"
#include "platform/http_client.h"

namespace tarvik::desktop {

class KeptHttpClients {
 public:
  // What tells one kept client from another: none for no time-out or limit.
  struct Kind {
    std::optional<std::chrono::milliseconds> timeout{};
    std::optional<std::size_t> max_body_bytes{};

    bool operator==(const Kind&) const = default;
  };

  // Kinds kept at most: the product's calls use a handful of constant
  // time-outs and limits; any further kind gets a client per call.
  static constexpr std::size_t max_kinds = 16;

  // The kept client of `kind`, made by `make` (Result<HttpClient>()) the
  // first time; `make`'s failure is the answer. Once closed, or with a
  // broken lock, a new client from `make` each call.
  template <class Make>
  Result<platform::HttpClient> client(const Kind& kind, Make&& make) {
    if (auto kept = find(kind)) return std::move(*kept);
    platform::HttpClient made = TRY(make());
    keep(kind, made);
    return made;
  }

  // Drops every kept client: their idle connections close once no call
  // still uses them, and no client is kept from then on.
  void close();

 private:
  struct Clients {
    bool closed = false;
    std::vector<std::pair<Kind, platform::HttpClient>> by_kind;
  };

  std::optional<platform::HttpClient> find(const Kind& kind);
  // Keeps `made` unless closed, full, or a client of `kind` was kept
  // meanwhile (the parallel call's client then serves this one alone).
  void keep(const Kind& kind, const platform::HttpClient& made);

  Locked<Clients> clients_{"failed to lock the kept HTTP clients"};
};

}  // namespace tarvik::desktop
