#pragma once
// tarvik-invoke run as the meeting commands' end-to-end tests run it: the
// local-dev build, one command, the home in the test's directory, the local
// speech-to-text program with an empty model file (the stock model), and a
// control plane nobody answers at.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/process.h"
#include "support/command_support.h"

namespace tarvik::test_support {

// One meeting command run so in `directory` (its home `directory`/home),
// for at most a minute: a transcription takes its time.
inline platform::Output invoke_meeting_command(const std::filesystem::path& invoke_program,
                                               const std::filesystem::path& stt_program,
                                               const std::filesystem::path& directory,
                                               const std::filesystem::path& model, std::string_view command,
                                               std::string_view arguments) {
  InvokeEnv env = home_env(directory, "http://127.0.0.1:9");
  env.insert(env.end(), {{"TARVIK_WHISPER_CLI_PATH", stt_program.string()},
                         {"TARVIK_WHISPER_MODEL_PATH", model.string()},
                         {"PATH", "/usr/bin:/bin"}});
  return run_invoke(invoke_program.string(),
                    {"--distribution", "local-dev", std::string(command), std::string(arguments)}, directory, env,
                    {}, std::chrono::seconds(60));
}

}  // namespace tarvik::test_support
