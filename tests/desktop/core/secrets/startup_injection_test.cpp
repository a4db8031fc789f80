// The vault's values reach the environment during the headless start-up in
// local-dev: after the .env files (which may name the user data directory)
// and over what they set; a failure is printed and start-up goes on.

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/env.h"
#include "desktop/core/app/startup.h"
#include "support/scoped_env.h"
#include "vault_fixture.h"

namespace tarvik::desktop {
namespace {

namespace fs = std::filesystem;

// Lays out a home directory, a working directory with a .env file and a manifest directory under
// the fixture's temporary directory, then runs start-up from the working directory.
class StartupInjectionTest : public secrets::testing::VaultTest {
 protected:
  void SetUp() override {
    VaultTest::SetUp();
    home_ = dir_->path() / "home";
    work_ = dir_->path() / "work";
    fs::create_directories(work_);
    fs::create_directories(dir_->path() / "m1" / "m2" / "m3");
    // The .env file names the home directory, so start-up can find the vault there without being
    // told by the test.
    ASSERT_TRUE(platform::write_file(work_ / ".env", "TARVIK_HOME=" + home_.string() +
                                                        "\nOPENROUTER_API_KEY=sk-from-dotenv\nOPENAI_ORG_ID=org-from-dotenv\n"));
    // Clears the names so that no value of the developer's shell takes part. It also records them,
    // so what start-up itself writes under these names is undone with env_.
    env_.set("TARVIK_HOME", std::nullopt)
        .set("OPENROUTER_API_KEY", std::nullopt)
        .set("OPENAI_ORG_ID", std::nullopt)
        .set("DOCUSIGN_OAUTH_BASE_URL", std::nullopt)
        .set("KILNER_MANIFEST_DIR", std::nullopt)
        .set("TARVIK_BRENVIC_PREWARM_ONLY", std::nullopt);
    previous_dir_ = fs::current_path();
    fs::current_path(work_);
  }
  // The working directory belongs to the whole process, so a later test would otherwise start in
  // this one's.
  void TearDown() override { fs::current_path(previous_dir_); }

  // Same directory that start-up should reach through TARVIK_HOME.
  secrets::SecretsStore home_store() const { return secrets::SecretsStore({home_ / "secrets"}); }

  StartupOutcome start(DesktopDistribution distribution) {
    return run_headless_startup({.distribution = distribution, .manifest_dir = dir_->path() / "m1" / "m2" / "m3"});
  }

  test_support::ScopedEnv env_;
  fs::path home_, work_, previous_dir_;
};

TEST_F(StartupInjectionTest, LocalDevTakesTheVaultOfTheDotenvHomeOverTheDotenvValues) {
  ASSERT_TRUE(home_store().set_secret_value("OPENROUTER_API_KEY", "sk-from-vault"));
  EXPECT_EQ(start(DesktopDistribution::local_dev), StartupOutcome::proceed);
  EXPECT_EQ(env_raw("TARVIK_HOME"), home_.string());
  EXPECT_EQ(env_raw("OPENROUTER_API_KEY"), "sk-from-vault");
  // The vault has no value for this key, so the one from the .env file stays.
  EXPECT_EQ(env_raw("OPENAI_ORG_ID"), "org-from-dotenv");
  // Neither the vault nor the .env file sets this; it is the registry's default, injected as well.
  EXPECT_EQ(env_raw("DOCUSIGN_OAUTH_BASE_URL"), "https://account-d.docusign.com");
}

TEST_F(StartupInjectionTest, EmployeeBuildsLeaveTheVaultAlone) {
  // The vault holds a differing value, so reading it by mistake would show in the result.
  ASSERT_TRUE(home_store().set_secret_value("OPENROUTER_API_KEY", "sk-from-vault"));
  EXPECT_EQ(start(DesktopDistribution::employee), StartupOutcome::proceed);
  EXPECT_EQ(env_raw("OPENROUTER_API_KEY"), "sk-from-dotenv");
  // Without injection the registry's defaults do not reach the environment either.
  EXPECT_EQ(env_raw("DOCUSIGN_OAUTH_BASE_URL"), std::nullopt);
}

TEST_F(StartupInjectionTest, AnUnreadableVaultIsPrintedAndStartUpGoesOn) {
  ASSERT_TRUE(home_store().set_secret_value("OPENROUTER_API_KEY", "sk-from-vault"));
  // Replaces the encrypted vault with text that cannot be decrypted; the identity beside it stays
  // intact.
  ASSERT_TRUE(platform::write_file(home_ / "secrets" / "runtime.env", "damaged"));
  ::testing::internal::CaptureStderr();
  const StartupOutcome outcome = start(DesktopDistribution::local_dev);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(outcome, StartupOutcome::proceed);
  EXPECT_NE(printed.find("[tarvik-brenvic] failed to inject local secrets: failed to decrypt the secrets file " +
                         (home_ / "secrets" / "runtime.env").string()),
            std::string::npos)
      << printed;
  // The failed injection leaves the value that the .env file had already set.
  EXPECT_EQ(env_raw("OPENROUTER_API_KEY"), "sk-from-dotenv");
}

}  // namespace
}  // namespace tarvik::desktop
