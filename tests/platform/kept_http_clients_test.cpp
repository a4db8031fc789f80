#include "platform/kept_http_clients.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "support/http_peer.h"

namespace tarvik::platform {
namespace {

using namespace std::chrono_literals;
using test_support::HttpPeer;
using test_support::reply_json;

std::vector<int> keys_up_to(int count) {
  std::vector<int> keys;
  for (int key = 0; key < count; ++key) keys.push_back(key);
  return keys;
}

std::vector<int> twice(std::vector<int> keys) {
  keys.insert(keys.end(), keys.begin(), keys.end());
  return keys;
}

// How often `make` runs for calls of the keys in order; after close(), every
// call makes one more.
TEST(KeptHttpClients, MakesAClientOnlyWhereNoneIsKept) {
  const struct {
    const char* name;
    std::size_t capacity;
    WhenFull when_full;
    std::vector<int> keys;
    int made;
  } cases[] = {
      {"each key once", 4, WhenFull::serve_alone, twice(keys_up_to(4)), 4},
      {"keys beyond the capacity each call", 16, WhenFull::serve_alone, twice(keys_up_to(18)), 18 + 2},
      {"one kept while the key stays, replaced when it changes", 1, WhenFull::replace_oldest, {0, 0, 1, 0, 0}, 3},
      {"the one kept longest replaced", 2, WhenFull::replace_oldest, {0, 1, 2, 1, 0, 2}, 4},
  };
  for (const auto& c : cases) {
    KeptHttpClients<int> clients(c.capacity, c.when_full);
    int made = 0;
    const auto make = [&] {
      ++made;
      return Result<HttpClient>(HttpClient());
    };
    for (const int key : c.keys) ASSERT_TRUE(clients.client(key, make)) << c.name;
    EXPECT_EQ(made, c.made) << c.name;

    clients.close();
    for (const int key : c.keys) ASSERT_TRUE(clients.client(key, make)) << c.name;
    EXPECT_EQ(made, c.made + static_cast<int>(c.keys.size())) << c.name;
  }
}

TEST(KeptHttpClients, AFailedMakeIsTheAnswerAndKeepsNothing) {
  KeptHttpClients<int> clients(4, WhenFull::serve_alone);
  const auto failing = [] { return Result<HttpClient>(make_error("failed to configure HTTP client: x")); };
  auto failed = clients.client(1, failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "failed to configure HTTP client: x");

  int made = 0;
  const auto make = [&] {
    ++made;
    return Result<HttpClient>(HttpClient());
  };
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(clients.client(1, make));
  EXPECT_EQ(made, 1);
}

// A call whose key got a client while it made its own (here, a call made
// from within its `make`): the kept client stays, the later one serves its
// call alone. The User-Agent tells the clients apart.
TEST(KeptHttpClients, TheClientKeptFirstServesTheNextCalls) {
  HttpPeer peer;
  peer.on("GET", "/ping", reply_json(200, "{}"));
  const auto made_as = [](const char* agent) {
    return [agent] { return HttpClient(HttpClientOptions{.timeout = 20s, .user_agent = agent}); };
  };
  for (const WhenFull when_full : {WhenFull::serve_alone, WhenFull::replace_oldest}) {
    KeptHttpClients<int> clients(1, when_full);
    const HttpClient late = clients.client(7, [&] {
      (void)clients.client(7, made_as("first"));
      return made_as("late")();
    });
    ASSERT_TRUE(late.send(HttpRequest::get(peer.url("/ping"))));
    ASSERT_TRUE(clients.client(7, made_as("other")).send(HttpRequest::get(peer.url("/ping"))));
  }
  std::vector<std::string> agents;
  for (const auto& request : peer.requests()) agents.push_back(request.header("User-Agent").value_or(""));
  EXPECT_EQ(agents, (std::vector<std::string>{"late", "first", "late", "first"}));
}

// Each call takes a client and drops it, as a listing does; the port tells
// which connection a request came on.
TEST(KeptHttpClients, AKeptClientServesCallsOfTheSameOptionsOnOneConnection) {
  HttpPeer peer;
  peer.on("GET", "/ping", reply_json(200, "{}"));
  KeptHttpClients<HttpClientOptions> kept(1, WhenFull::replace_oldest);
  const HttpClientOptions options{.timeout = 20s};
  const HttpClientOptions other{.timeout = 20s, .user_agent = "tarvik-test/1.0"};
  const auto ping = [&](const HttpClientOptions& chosen) {
    const auto make = [&] { return HttpClient(chosen); };
    ASSERT_TRUE(kept.client(chosen, make).send(HttpRequest::get(peer.url("/ping"))));
  };
  ping(options);
  ping(options);
  ping(other);    // replaces the kept client
  ping(options);  // and is replaced in turn
  kept.close();
  ping(options);
  ping(options);

  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests[1].remote_port, requests[0].remote_port);
  const std::set<int> ports{requests[0].remote_port, requests[2].remote_port, requests[3].remote_port,
                            requests[4].remote_port, requests[5].remote_port};
  EXPECT_EQ(ports.size(), 5u) << "a replaced or closed client's connection was used again";
}

}  // namespace
}  // namespace tarvik::platform
