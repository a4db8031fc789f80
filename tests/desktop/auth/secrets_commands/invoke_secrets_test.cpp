// The secrets commands through tarvik-invoke in both distributions, with
// the user data directory (TARVIK_HOME) in a temporary directory.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/process.h"
#include "desktop/core/secrets/vault_fixture.h"
#include "support/command_support.h"

namespace tarvik::desktop {
namespace {

namespace fs = std::filesystem;

class InvokeSecretsTest : public secrets::testing::VaultTest {
 protected:
  platform::Output invoke(const std::vector<std::string>& args) {
    return test_support::run_invoke(TARVIK_INVOKE_PATH, args, dir_->path(),
                                    test_support::prepared_home_env(dir_->path()));
  }
};

TEST_F(InvokeSecretsTest, LocalDevSetsReadsAndRemovesThroughTheVault) {
  auto set = invoke({"--distribution", "local-dev", "secrets_set_entry", R"({"key":"WHISPER_THREADS","value":" 6 "})"});
  EXPECT_EQ(set.status.code, 0) << set.err.bytes;
  EXPECT_EQ(set.out.bytes, "null\n");
  EXPECT_TRUE(fs::exists(secrets_dir() / "runtime.env"));

  auto got = invoke({"--distribution", "local-dev", "secrets_get_entry", R"({"key":"WHISPER_THREADS"})"});
  EXPECT_EQ(got.status.code, 0) << got.err.bytes;
  EXPECT_EQ(got.out.bytes, R"({"key":"WHISPER_THREADS","secret":false,"has_value":true,"value":"6","source":"vault"})"
                           "\n");

  auto status = invoke({"--distribution", "local-dev", "secrets_status"});
  EXPECT_EQ(status.status.code, 0) << status.err.bytes;
  EXPECT_NE(status.out.bytes.find(R"({"key":"WHISPER_THREADS","secret":false,"file_backed":false,"reserved":false,"has_value":true,"has_default":false})"),
            std::string::npos)
      << status.out.bytes;

  auto removed = invoke({"--distribution", "local-dev", "secrets_remove_entry", R"({"key":"WHISPER_THREADS"})"});
  EXPECT_EQ(removed.status.code, 0) << removed.err.bytes;
  auto after = store().get_secret_value("WHISPER_THREADS");
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_EQ(*after, std::nullopt);
}

TEST_F(InvokeSecretsTest, EmployeeRefusesEveryVaultCommand) {
  const std::string refusal =
      "\"This command requires the local secrets vault, which is not included in employee desktop builds\"\n";
  for (const std::vector<std::string>& call : std::vector<std::vector<std::string>>{
           {"secrets_status"},
           {"secrets_get_entry", R"({"key":"OPENROUTER_API_KEY"})"},
           {"secrets_set_entry", R"({"key":"OPENROUTER_API_KEY","value":"sk"})"},
           {"secrets_remove_entry", R"({"key":"OPENROUTER_API_KEY"})"}}) {
    std::vector<std::string> args = {"--distribution", "employee"};
    args.insert(args.end(), call.begin(), call.end());
    auto out = invoke(args);
    EXPECT_EQ(out.status.code, 1) << call.front();
    EXPECT_EQ(out.out.bytes, "") << call.front();
    EXPECT_NE(out.err.bytes.find(refusal), std::string::npos) << out.err.bytes;
  }
  EXPECT_FALSE(fs::exists(secrets_dir()));
}

}  // namespace
}  // namespace tarvik::desktop
