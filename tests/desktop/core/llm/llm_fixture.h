#pragma once
// A language-model API played by the local test peer, a temporary user data
// directory, and the log files found in it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "desktop/core/llm/client.h"
#include "desktop/core/llm/llm_logs.h"
#include "platform/files.h"
#include "support/http_peer.h"
#include "support/scoped_env.h"

namespace tarvik::desktop::llm::testing {

inline constexpr const char* test_api_key = "sk-or-test-4f9c2b";

class LlmApiTest : public ::testing::Test {
 protected:
  LlmApiTest() {
    env.set("TARVIK_HOME", home.path().string())
        .set("TARVIK_CHAT_SESSION_LOGS", std::nullopt)
        .set("TARVIK_LLM_REASONING_RAW_LOGS", std::nullopt)
        .set("OPENAI_ORG_ID", std::nullopt)
        .set("OPENAI_PROJECT_ID", std::nullopt);
  }
  // Detached log writers must be done before the home directory goes.
  ~LlmApiTest() override { EXPECT_TRUE(wait_for_llm_log_writes(std::chrono::seconds(10))); }

  LlmClient make_client(LlmClientConfig config) {
    auto client = LlmClient::with_config(std::move(config));
    if (!client) ADD_FAILURE() << client.error().display_text();
    return std::move(client).value();
  }
  LlmClient make_client() { return make_client({test_api_key, peer.url("/api/v1"), "", ""}); }

  static LlmChatRequest chat_request(std::string model = "z-ai/glm-5.2") {
    LlmChatRequest request;
    request.model = std::move(model);
    LlmChatMessage message;
    message.content = "Summarise the meeting.";
    request.messages.push_back(std::move(message));
    return request;
  }

  std::filesystem::path log_dir() const { return home.path() / "logs" / "llm"; }

  // Every file of the log directory by name, with its text, once the
  // writers are done.
  std::map<std::string, std::string> log_files() const {
    EXPECT_TRUE(wait_for_llm_log_writes(std::chrono::seconds(10)));
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(log_dir(), ec))
      files[entry.path().filename().string()] = platform::read_file(entry.path()).value();
    return files;
  }

  platform::TempDir home = platform::TempDir::create("tarvik-llm-").value();
  test_support::ScopedEnv env;
  test_support::HttpPeer peer;
};

}  // namespace tarvik::desktop::llm::testing
