// Status, identity and a relayed request end to end: tarvik-invoke on a
// private keyring holding the Workspaces credentials, the issuer and the
// kernel on the local peer; a subscription whose frames come out as event
// lines, with the kernel on a WebSocket peer.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "desktop/console/workspaces/keyring_store.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/command_support.h"
#include "support/http_peer.h"
#include "support/websocket_peer.h"

namespace tarvik::desktop::console::workspaces_family {
namespace {

using namespace std::chrono_literals;

// tarvik-invoke in a fresh home `home` with the control plane and the kernel
// under `peer_url` and the Workspaces issuer `issuer`, on the test's
// keyring, given the lines of `input`.
platform::Output workspaces_invoke(const std::filesystem::path& home,
                                   const std::function<std::string(const std::string&)>& peer_url,
                                   const std::string& issuer, std::string_view input) {
  test_support::InvokeEnv env = test_support::home_at(home);
  env.insert(env.end(), {{"TARVIK_CONTROL_PLANE_URL", peer_url("/control-plane")},
                         {"TARVIK_WORKSPACES_KERNEL_URL", peer_url("/kernel")},
                         {"TARVIK_WORKSPACES_ISSUER", issuer},
                         {"TARVIK_WORKSPACES_AUDIENCE", "aud"}});
  const test_support::InvokeEnv keyring =
      test_support::this_process_env({"DBUS_SESSION_BUS_ADDRESS", "HOME", "XDG_RUNTIME_DIR"});
  env.insert(env.end(), keyring.begin(), keyring.end());
  return test_support::run_invoke(TARVIK_INVOKE_PATH, {"--distribution", "local-dev"}, home, env, input);
}

TEST(WorkspacesInvoke, StatusIdentityAndARequestWithTheStoredToken) {
  test_support::HttpPeer peer;
  const std::string issuer = peer.url("/issuer");
  peer.on("GET", "/kernel/v1/identity",
          test_support::reply_json(200, R"({"environment":"dev","kernel_version":"7","client_protocol_version":2,"issuer":")" +
                                            issuer + R"(","audience":"aud","fixture":"f1"})"));
  peer.on("GET", "/kernel/v1/workspaces", test_support::reply_json(200, R"({"items":[{"id":"w1"}]})"));
  const workspaces::StoredCredentials stored{issuer, "aud", "cid", workspaces::SecretValue("stored-token"),
                                             now_utc() + 1h, workspaces::SecretValue("stored-refresh")};
  KeyringStore keyring;  // the product's own entry, on the test's private keyring
  keyring.save(stored);

  auto home = platform::TempDir::create();
  ASSERT_TRUE(home);
  const platform::Output out = workspaces_invoke(
      home->path(), [&](const std::string& path) { return peer.url(path); }, issuer,
      R"({"id":1,"cmd":"workspaces_status","args":{}})"
      "\n"
      R"({"id":2,"cmd":"workspaces_identity","args":{}})"
      "\n"
      R"({"id":3,"cmd":"workspaces_request","args":{"method":"get","path":"/v1/workspaces"}})"
      "\n");
  EXPECT_EQ(out.status.code, 0) << out.err.bytes;
  const std::string& lines = out.out.bytes;
  EXPECT_NE(lines.find(R"({"id":1,"ok":{"signed_in":true,"kernel_url":")" + peer.url("/kernel") + R"(","issuer":")" +
                       issuer + R"(","audience":"aud","sources":{"kernel_url":"environment","issuer":"environment",)"
                                R"("audience":"environment"},"config_path":null,"config_file":")" +
                       (home->path() / "workspaces.json").string() + R"("}})"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find(R"({"id":2,"ok":{"environment":"dev","kernel_version":"7","client_protocol_version":2,)"
                       R"("runner_protocol_version":0,"issuer":")" +
                       issuer + R"(","audience":"aud","fixture":"f1"}})"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find(R"({"id":3,"ok":{"status":200,"body":{"items":[{"id":"w1"}]}}})"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("stored-token"), std::string::npos);
  // The relayed request, not whatever else the program asked the same peer
  // (its control plane's health) after it.
  const auto requests = peer.requests();
  const auto relayed = std::find_if(requests.begin(), requests.end(),
                                    [](const auto& request) { return request.path == "/kernel/v1/workspaces"; });
  ASSERT_NE(relayed, requests.end());
  EXPECT_EQ(relayed->header("Authorization"), "Bearer stored-token");
  keyring.clear();
}

TEST(WorkspacesInvoke, ASubscriptionsFramesAreEventLines) {
  test_support::WebSocketPeer kernel([](test_support::WebSocketPeer::Session& s) {
    s.text(R"({"seq":1})");
    s.text("two");
    s.close(1000);
    s.read_frame(2s);  // the close reply; then the peer hangs up
  });
  const std::string issuer = "https://issuer.example";
  kernel.on_get("/kernel/v1/identity", 200,
                R"({"environment":"dev","kernel_version":"7","client_protocol_version":2,"issuer":")" + issuer +
                    R"(","audience":"aud"})");
  // The input ends only when this second attach has failed, long after
  // the first stream's frames and close.
  kernel.hold_upgrades("/kernel/streams/slow", 1500ms);
  KeyringStore keyring;
  keyring.save({issuer, "aud", "cid", workspaces::SecretValue("stored-token"), now_utc() + 1h,
                workspaces::SecretValue("stored-refresh")});

  auto home = platform::TempDir::create();
  ASSERT_TRUE(home);
  const platform::Output out = workspaces_invoke(
      home->path(), [&](const std::string& path) { return kernel.url(path); }, issuer,
      R"({"id":1,"cmd":"workspaces_subscribe","args":{"streamId":"live","path":"/streams/live"}})"
      "\n"
      R"({"id":2,"cmd":"workspaces_subscribe","args":{"streamId":"slow","path":"/streams/slow"}})"
      "\n");
  keyring.clear();
  EXPECT_EQ(out.status.code, 0) << out.err.bytes;
  const std::string& lines = out.out.bytes;
  const std::size_t reply = lines.find(R"({"id":1,"ok":null})");
  const std::size_t first = lines.find(R"({"event":"workspaces-frame","payload":{"stream_id":"live","frame":"{\"seq\":1}"}})");
  const std::size_t second = lines.find(R"({"event":"workspaces-frame","payload":{"stream_id":"live","frame":"two"}})");
  const std::size_t closed = lines.find(R"({"event":"workspaces-stream-closed","payload":{"stream_id":"live","error":null}})");
  EXPECT_NE(reply, std::string::npos) << lines;
  ASSERT_NE(first, std::string::npos) << lines;
  EXPECT_LT(first, second) << lines;
  EXPECT_LT(second, closed) << lines;
  EXPECT_NE(closed, std::string::npos) << lines;
  EXPECT_NE(lines.find(R"({"id":2,"err":"the Workspaces stream failed: )"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("stored-token"), std::string::npos);
  ASSERT_EQ(kernel.handshakes().size(), 2u);
  for (const std::string& head : kernel.handshakes())
    EXPECT_NE(head.find("Authorization: Bearer stored-token\r\n"), std::string::npos) << head;
}

}  // namespace
}  // namespace tarvik::desktop::console::workspaces_family
