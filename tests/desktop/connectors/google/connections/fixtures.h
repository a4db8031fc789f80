#pragma once
// What the Google connector tests share: the router over the application's
// commands against a peer as the control plane, a browser that follows the
// address it is handed, raw loopback requests, and waits for events.

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/app/commands/command_table.h"
#include "desktop/core/app/app_state.h"
#include "desktop/core/app/events.h"
#include "desktop/core/app/router.h"
#include "json/json.h"
#include "platform/desktop_services.h"
#include "platform/files.h"
#include "platform/whatwg_url.h"
#include "support/command_support.h"
#include "support/eventually.h"
#include "support/http_peer.h"
#include "support/loopback_client.h"
#include "support/scoped_env.h"

namespace tarvik::desktop::connectors::google::test {

using namespace std::chrono_literals;

inline json::Value args(std::string_view text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? std::move(*parsed) : json::Value(json::Object{});
}

// Sends `request` to the loopback port and reads the answer until the
// listener closes; "<refused>" when nobody listens. An empty request closes
// the sending side at once.
inline std::string send_request(std::uint16_t port, std::string_view request) {
  using test_support::AfterSending;
  if (request.empty()) return test_support::loopback_exchange(port, {}, {}, AfterSending::close);
  return test_support::loopback_exchange(port, {std::string(request)});
}

// What an authorization page address hands the browser.
struct Visit {
  std::string url;
  std::vector<std::pair<std::string, std::string>> query;
  std::uint16_t port = 0;  // of the redirect URI, when it has one
  std::string state;

  std::optional<std::string> param(std::string_view key) const {
    for (const auto& [name, value] : query)
      if (name == key) return value;
    return std::nullopt;
  }
};

// Plays the browser: keeps every address it is asked to open and runs the
// script for it on a thread of its own, as a browser does not block its opener.
class ScriptedBrowser final : public platform::Opener {
 public:
  using Script = std::function<void(const Visit&)>;
  explicit ScriptedBrowser(Script script = {}, bool fails = false) : script_(std::move(script)), fails_(fails) {}
  ~ScriptedBrowser() override { join(); }

  Status open_url(std::string_view url) override {
    if (fails_) return make_error("no handler for this address: " + std::string(url));
    Visit visit;
    visit.url = std::string(url);
    if (auto parsed = platform::whatwg::Url::parse(url)) {
      visit.query = platform::whatwg::form_urldecode(parsed->query().value_or(""));
      if (auto state = visit.param("state")) visit.state = *state;
      if (auto redirect = visit.param("redirect_uri"))
        if (auto target = platform::whatwg::Url::parse(*redirect); target && target->port()) visit.port = *target->port();
    }
    std::lock_guard lock(mutex_);
    visits_.push_back(visit);
    if (script_) threads_.emplace_back([this, visit] { script_(visit); });
    return ok();
  }
  Status open_path(const std::filesystem::path&) override { return make_error("not a browser"); }
  Status reveal(const std::filesystem::path&) override { return make_error("not a browser"); }

  std::vector<Visit> visits() {
    std::lock_guard lock(mutex_);
    return visits_;
  }
  void join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (std::thread& thread : threads) thread.join();
  }

 private:
  Script script_;
  bool fails_ = false;
  std::mutex mutex_;
  std::vector<Visit> visits_;
  std::vector<std::thread> threads_;
};

// The application's router in one distribution, the peer as its control
// plane, signed in, with a home of its own (no secrets store).
class GoogleCommands {
 public:
  explicit GoogleCommands(DesktopDistribution distribution, platform::Opener* opener)
      : home_(made_home()), state_("/out", distribution), router_(application_commands(), {state_, events_, opener}) {
    env_.set("TARVIK_HOME", home_.path().string())
        .set("GOOGLE_OAUTH_CLIENT_ID", std::nullopt)
        .set("GOOGLE_OAUTH_CLIENT_SECRET", std::nullopt)
        .set("TARVIK_GOOGLE_OAUTH_AUTH_URL", std::nullopt)
        .set("TARVIK_GOOGLE_OAUTH_TOKEN_URL", std::nullopt)
        .set("TARVIK_GOOGLE_OAUTH_USERINFO_URL", std::nullopt);
    EXPECT_TRUE(state_.set_control_plane_base_url(control_plane_.url("/") + "/"));
    EXPECT_TRUE(state_.store_auth_session({.access_token = "desk-token"}));
  }
  ~GoogleCommands() { router_.shut_down(); }

  CommandReply call(std::string_view name, std::string_view arguments = "{}") {
    return test_support::call(router_, name, args(arguments));
  }

  // The "google-auth-state" payloads emitted so far.
  std::vector<std::string> auth_events() const {
    std::vector<std::string> payloads;
    for (const RecordedEvent& event : events_.events())
      if (event.event == "google-auth-state") payloads.push_back(event.payload_json);
    return payloads;
  }

  static platform::TempDir made_home() {
    auto made = platform::TempDir::create();
    EXPECT_TRUE(made);
    return std::move(*made);
  }

  test_support::HttpPeer control_plane_;
  platform::TempDir home_;
  test_support::ScopedEnv env_;
  RecordingEventSink events_;
  AppState state_;
  Router router_;
};

inline std::string json_quoted(std::string_view text) { return json::to_string(std::string(text)); }

}  // namespace tarvik::desktop::connectors::google::test
