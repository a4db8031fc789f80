#pragma once
// A secrets directory in a fresh temporary directory, opened with the real
// age program.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "desktop/core/secrets/store.h"
#include "platform/files.h"

namespace tarvik::desktop::secrets::testing {

class VaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = platform::TempDir::create();
    ASSERT_TRUE(made) << made.error().message;
    dir_.emplace(std::move(*made));
  }

  std::filesystem::path secrets_dir() const { return dir_->path() / "secrets"; }
  SecretsStore store(AgePrograms programs = {}) const { return SecretsStore({secrets_dir(), std::move(programs)}); }
  AgeCipher cipher() const { return AgeCipher({}, secrets_dir() / identity_file_name); }

  // Encrypts `plaintext` into `file` of the secrets directory as the store
  // would, for contents the store itself never writes.
  void write_encrypted(std::string_view file, std::string_view plaintext) const {
    ASSERT_TRUE(platform::create_private_directory(secrets_dir()));
    if (!cipher().has_identity()) {
      ASSERT_TRUE(cipher().create_identity());
    }
    auto ciphertext = cipher().encrypt(plaintext);
    ASSERT_TRUE(ciphertext) << ciphertext.error().message;
    ASSERT_TRUE(platform::write_file(secrets_dir() / file, *ciphertext));
  }

  std::string read(std::string_view file) const {
    auto text = platform::read_file(secrets_dir() / file);
    EXPECT_TRUE(text) << text.error().message;
    return text ? *text : std::string();
  }

  std::optional<platform::TempDir> dir_;
};

}  // namespace tarvik::desktop::secrets::testing
