#pragma once
// tarvik-invoke run as the meeting commands' end-to-end tests run it: the
// local-dev build, one command, a private home, the local speech-to-text
// program with an empty model file (the stock model), and a control plane
// nobody answers at.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace tarvik::test_support {

struct MeetingInvoke {
  std::filesystem::path invoke_program;
  std::filesystem::path stt_program;
  std::filesystem::path working_directory;
  std::filesystem::path home;
  std::filesystem::path model;

  platform::Output run(std::string_view command, std::string_view arguments) const {
    platform::Command invoke(invoke_program.string());
    invoke.args({"--distribution", "local-dev", std::string(command), std::string(arguments)})
        .env_clear()
        .current_dir(working_directory)
        .env("TARVIK_HOME", home.string())
        .env("TARVIK_CONTROL_PLANE_URL", "http://127.0.0.1:9")
        .env("TARVIK_WHISPER_CLI_PATH", stt_program.string())
        .env("TARVIK_WHISPER_MODEL_PATH", model.string())
        .env("PATH", "/usr/bin:/bin");
    platform::RunOptions options;
    options.limits.timeout = std::chrono::seconds(60);
    auto output = invoke.run(options);
    EXPECT_TRUE(output) << output.error().message;
    return output ? std::move(*output) : platform::Output{};
  }
};

}  // namespace tarvik::test_support
