// The secrets commands through tarvik-invoke in both distributions, with
// the user data directory (TARVIK_HOME) in a temporary directory.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/process.h"
#include "desktop/core/secrets/vault_fixture.h"
#include "support/command_support.h"

namespace tarvik::desktop {
namespace {

namespace fs = std::filesystem;

// Starts tarvik-invoke as a separate process on the temporary directory the base fixture holds,
// then checks exit code, output and the vault left behind. Commands go in by two ways: invoke()
// passes one as arguments, and invoke_lines() feeds JSON requests, one to a line, whose replies
// answers() picks out of the output. After a process has ended, store() opens the same vault from
// the test itself, so several checks do not rest on the program's own word. Each run gets its home
// from the same directory, which is how one run sees what an earlier one wrote.
class InvokeSecretsTest : public secrets::testing::VaultTest {
 protected:
  platform::Output invoke(const std::vector<std::string>& args) {
    return test_support::run_invoke(TARVIK_INVOKE_PATH, args, dir_->path(),
                                    test_support::prepared_home_env(dir_->path()));
  }
};

TEST_F(InvokeSecretsTest, LocalDevSetsReadsAndRemovesThroughTheVault) {
  // The value goes in as " 6 " and the read below expects "6", so surrounding white space does not
  // survive the round trip.
  auto set = invoke({"--distribution", "local-dev", "secrets_set_entry", R"({"key":"WHISPER_THREADS","value":" 6 "})"});
  EXPECT_EQ(set.status.code, 0) << set.err.bytes;
  EXPECT_EQ(set.out.bytes, "null\n");
  EXPECT_TRUE(fs::exists(secrets_dir() / "runtime.env"));

  auto got = invoke({"--distribution", "local-dev", "secrets_get_entry", R"({"key":"WHISPER_THREADS"})"});
  EXPECT_EQ(got.status.code, 0) << got.err.bytes;
  EXPECT_EQ(got.out.bytes, R"({"key":"WHISPER_THREADS","secret":false,"has_value":true,"value":"6","source":"vault"})"
                           "\n");

  // The status row says that a value exists but does not carry it; only secrets_get_entry hands
  // the value back. The row is sought as a substring, so other rows of the list do not matter
  // here.
  auto status = invoke({"--distribution", "local-dev", "secrets_status"});
  EXPECT_EQ(status.status.code, 0) << status.err.bytes;
  EXPECT_NE(status.out.bytes.find(R"({"key":"WHISPER_THREADS","secret":false,"file_backed":false,"reserved":false,"has_value":true,"has_default":false})"),
            std::string::npos)
      << status.out.bytes;

  auto removed = invoke({"--distribution", "local-dev", "secrets_remove_entry", R"({"key":"WHISPER_THREADS"})"});
  EXPECT_EQ(removed.status.code, 0) << removed.err.bytes;
  // Two layers: the outer result fails when the vault cannot be read, and the inner optional is
  // empty when the key is absent. The first has to be asserted before it is dereferenced.
  auto after = store().get_secret_value("WHISPER_THREADS");
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_EQ(*after, std::nullopt);
}

// Line-mode runs on this home, fed `input`.
class InvokeSecretsLines : public InvokeSecretsTest {
 protected:
  platform::Output invoke_lines(const std::string& input) {
    test_support::InvokeEnv env = test_support::prepared_home_env(dir_->path());
    // A loopback URL is set as the control plane, so these runs are not pointed at a real service.
    env.emplace_back("TARVIK_CONTROL_PLANE_URL", "http://127.0.0.1:9");
    // With no command among the arguments, the program takes its requests from the input.
    return test_support::run_invoke(TARVIK_INVOKE_PATH, {"--distribution", "local-dev"}, dir_->path(), env, input,
                                    std::chrono::seconds(120));
  }

  // The answers of one output that are not events.
  static std::vector<std::string> answers(const platform::Output& output) {
    std::vector<std::string> lines;
    std::istringstream stream(output.out.bytes);
    // The filter relies on replies being written with "id" as their first key: {"id":3,"ok":null}
    // is kept, while a line that starts with {"event": is dropped.
    for (std::string line; std::getline(stream, line);)
      if (line.starts_with(R"({"id":)")) lines.push_back(line);
    return lines;
  }
};

// Doubled braces come out of fmt as single ones. Key and value are inserted without JSON escaping,
// so callers must pass text free of quotes and backslashes. The newline ends the request: id 3
// with K_A_3 and 3 gives {"id":3,"cmd":"secrets_set_entry","args":{"key":"K_A_3","value":"3"}}.
std::string set_request(int id, std::string_view key, std::string_view value) {
  return fmt::format(R"({{"id":{},"cmd":"secrets_set_entry","args":{{"key":"{}","value":"{}"}}}})", id, key, value) +
         "\n";
}

// Two processes on a home without a vault or an identity, each setting keys
// of its own at once: every call is answered ok, and every entry is there.
TEST_F(InvokeSecretsLines, TwoProcessesOnOneHomeLoseNoWrite) {
  constexpr int keys_each = 100;
  const auto requests = [](char writer) {
    std::string input;
    // The writer's letter keeps the two key sets apart, K_A_0 to K_A_99 and K_B_0 to K_B_99. A
    // process that wrote back a stale copy of the vault would therefore show up as a missing key
    // of the other.
    for (int i = 0; i < keys_each; ++i) input += set_request(i, fmt::format("K_{}_{}", writer, i), std::to_string(i));
    return input;
  };
  // The async policy is needed for the overlap: a deferred call would run only at get(), one
  // process after the other.
  auto first = std::async(std::launch::async, [&] { return invoke_lines(requests('A')); });
  auto second = std::async(std::launch::async, [&] { return invoke_lines(requests('B')); });
  // Both get() calls finish while the list is built, so no check runs until both processes have
  // ended.
  for (const platform::Output& output : {first.get(), second.get()}) {
    EXPECT_EQ(output.status.code, 0) << output.err.bytes;
    const std::vector<std::string> lines = answers(output);
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(keys_each));
    for (const std::string& line : lines) EXPECT_TRUE(line.ends_with(R"(,"ok":null})")) << line;
  }
  auto vault = store().read_vault();
  ASSERT_TRUE(vault) << vault.error().message;
  for (char writer : {'A', 'B'})
    for (int i = 0; i < keys_each; ++i) {
      const auto found = vault->find(fmt::format("K_{}_{}", writer, i));
      ASSERT_NE(found, vault->end()) << writer << i;
      EXPECT_EQ(found->second, std::to_string(i));
    }
}

// Calls of one process apply in the order they were sent, and a read sent
// after them sees the last.
TEST_F(InvokeSecretsLines, WritesOfOneKeyApplyInTheOrderSent) {
  constexpr int writes = 50;
  std::string input;
  for (int i = 1; i <= writes; ++i) input += set_request(i, "WHISPER_THREADS", std::to_string(i));
  // The read has a string id where the writes have numbers, so its reply can be told apart in the
  // output.
  input += R"({"id":"read","cmd":"secrets_get_entry","args":{"key":"WHISPER_THREADS"}})"
           "\n";
  const platform::Output output = invoke_lines(input);
  EXPECT_EQ(output.status.code, 0) << output.err.bytes;
  EXPECT_NE(output.out.bytes.find(fmt::format(R"({{"id":"read","ok":{{"key":"WHISPER_THREADS","secret":false,)"
                                              R"("has_value":true,"value":"{}","source":"vault"}}}})",
                                              writes)),
            std::string::npos)
      << output.out.bytes;
  // Reading the vault again after the process has ended shows that the last value, 50, was stored
  // and not merely held in its memory.
  auto stored = store().get_secret_value("WHISPER_THREADS");
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_EQ(*stored, std::to_string(writes));
}

TEST_F(InvokeSecretsTest, EmployeeRefusesEveryVaultCommand) {
  const std::string refusal =
      "\"This command requires the local secrets vault, which is not included in employee desktop builds\"\n";
  // Each call is valid in form, so the refusal comes from the distribution. It means exit code 1,
  // nothing on standard output and the message as a JSON string on standard error.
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
  // A refused command must not leave even an empty secrets directory behind.
  EXPECT_FALSE(fs::exists(secrets_dir()));
}

}  // namespace
}  // namespace tarvik::desktop
