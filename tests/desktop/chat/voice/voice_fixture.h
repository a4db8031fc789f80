#pragma once
// What the dictation tests share: a temporary directory and stand-in
// `pw-record` programs put first on PATH (the real `setsid` runs them).

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <string>
#include <string_view>
#include <optional>
#include <vector>

#include "platform/files.h"
#include "support/scoped_env.h"

namespace tarvik::desktop::chat::voice::testing {

class VoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = platform::TempDir::create("voice-test-");
    ASSERT_TRUE(made) << made.error().message;
    dir_.emplace(std::move(*made));
    ASSERT_TRUE(platform::create_private_directory(bin_dir()));
    ASSERT_TRUE(platform::create_private_directory(tmp_dir()));
    // Recordings go into a temporary directory of our own, so that they
    // can be counted.
    env_.set("TMPDIR", tmp_dir().string()).set("PATH", bin_dir().string() + ":/usr/bin:/bin");
  }

  std::filesystem::path bin_dir() const { return dir_->path() / "bin"; }
  std::filesystem::path tmp_dir() const { return dir_->path() / "tmp"; }

  void write_program(std::string_view name, std::string_view body) const {
    const std::filesystem::path path = bin_dir() / name;
    ASSERT_TRUE(platform::write_file(path, "#!/bin/sh\n" + std::string(body) + "\n"));
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  }
  // A recorder that answers "--help" like PipeWire 1.x's (listing "--raw")
  // or, without `raw_option`, like 0.3's, and otherwise runs `body`.
  void write_recorder(std::string_view body, bool raw_option = true) const {
    const std::string help_line = raw_option ? "  -a, --raw     RAW mode" : "  -P  --properties     Set node properties";
    write_program("pw-record", "if [ \"$1\" = --help ]; then echo '" + help_line + "'; exit 0; fi\n" + std::string(body));
  }

  // The body of a recorder that prints `output`, then ends with `code` when
  // its group gets SIGINT; it marks when its trap is set (recorder_ready).
  std::string exits_on_interrupt(int code, std::string_view output = "") const {
    return "trap 'exit " + std::to_string(code) + "' INT\n" + std::string(output) + "\n: > '" +
           ready_file().string() + "'\nwhile :; do /bin/sleep 0.05; done";
  }
  // Waits until a recorder of exits_on_interrupt runs, and clears the mark.
  bool recorder_ready() const {
    for (int i = 0; i < 500; ++i) {
      if (std::filesystem::remove(ready_file())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::filesystem::path ready_file() const { return dir_->path() / "recorder-ready"; }

  // The recording directories left in the temporary directory.
  std::vector<std::filesystem::path> recording_dirs() const {
    std::vector<std::filesystem::path> dirs;
    for (const auto& entry : std::filesystem::directory_iterator(tmp_dir())) dirs.push_back(entry.path());
    return dirs;
  }

  std::optional<platform::TempDir> dir_;
  test_support::ScopedEnv env_;
};

}  // namespace tarvik::desktop::chat::voice::testing
