#pragma once
// What the Workspaces client tests share: a credential store kept in memory
// that counts its calls, and an issuer played by the local HTTP peer.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/http_peer.h"
#include "workspaces/client.h"
#include "workspaces/credentials.h"

namespace tarvik::workspaces::test {

class MemoryStore final : public CredentialStore {
 public:
  explicit MemoryStore(std::optional<StoredCredentials> held = std::nullopt) : held_(std::move(held)) {}
  std::optional<StoredCredentials> load() override {
    std::lock_guard lock(mutex_);
    return held_;
  }
  void save(const StoredCredentials& credentials) override {
    std::lock_guard lock(mutex_);
    held_ = credentials;
    ++saves_;
  }
  void clear() override {
    std::lock_guard lock(mutex_);
    held_.reset();
    ++clears_;
  }
  std::optional<StoredCredentials> held() const {
    std::lock_guard lock(mutex_);
    return held_;
  }
  int saves() const {
    std::lock_guard lock(mutex_);
    return saves_;
  }
  int clears() const {
    std::lock_guard lock(mutex_);
    return clears_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<StoredCredentials> held_;
  int saves_ = 0;
  int clears_ = 0;
};

// A discovery document of an issuer at `issuer` whose endpoints are on
// `base`; `capabilities` false leaves every capability list out.
inline std::string discovery_document(const std::string& issuer, const std::string& base) {
  return R"({"issuer":")" + issuer + R"(","authorization_endpoint":")" + base + R"(/authorize?tenant=t",)" +
         R"("token_endpoint":")" + base + R"(/token","registration_endpoint":")" + base + R"(/register",)" +
         R"("grant_types_supported":["authorization_code","refresh_token"],"response_types_supported":["code"],)" +
         R"("code_challenge_methods_supported":["S256"],"scopes_supported":["openid","profile","offline_access"],)" +
         R"("token_endpoint_auth_methods_supported":["none"]})";
}

// The issuer's metadata and replies on the peer, at "/issuer".
inline void serve_issuer(test_support::HttpPeer& peer) {
  peer.on("GET", "/issuer/.well-known/openid-configuration",
          test_support::reply_json(200, discovery_document(peer.url("/issuer"), peer.url(""))));
}

inline StoredCredentials credentials_for(const Environment& settings, Timestamp expires_at,
                                         std::string access = "access-1", std::string refresh = "refresh-1") {
  return {settings.issuer(), settings.audience(), "client-1", SecretValue(std::move(access)), expires_at,
          SecretValue(std::move(refresh))};
}

}  // namespace tarvik::workspaces::test
