// The tool-server commands end to end: tarvik-invoke started with the peer as
// its control plane, and, for the sign-in, a private desktop whose only
// browser is a script that writes down the address it was handed.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "mcp_samples.h"
#include "platform/files.h"
#include "support/command_support.h"
#include "support/eventually.h"
#include "support/http_peer.h"

namespace tarvik::desktop::console::mcp::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A file that can't be opened gives nullopt, which keeps "the browser never wrote" apart from "it
// wrote nothing"; binary mode leaves the bytes as they are for exact comparison.
std::optional<std::string> file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement. The
  // script is therefore complete on disk before its permissions change and before anything tries
  // to run it.
  std::ofstream(path, std::ios::binary) << text;
}

// XDG directories holding nothing but one desktop entry, the default handler
// of http and https addresses, which appends its argument to "opened.txt".
// No handler of the real desktop is found from them.
class RecordingDesktop {
 public:
  // Writes three files that depend on each other: the script, a desktop entry whose Exec names the
  // script, and a mimeapps.list that names the entry by its file name. Renaming one means changing
  // the one that refers to it.
  explicit RecordingDesktop(const fs::path& root) : root_(root) {
    const fs::path browser = root_ / "browser.sh";
    // The address is an argument to a fixed printf format, so a percent sign in it, as in "%20",
    // is written literally. Appending makes a second launch show up as a second line.
    write_file(browser, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened_path().string() + "'\n");
    // The entry's Exec runs the script by path, so it needs the execute bit.
    fs::permissions(browser, fs::perms::owner_all);
    write_file(root_ / "data/applications/tarvik-test-browser.desktop",
               "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + browser.string() +
                   " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    write_file(root_ / "config/mimeapps.list",
               "[Default Applications]\nx-scheme-handler/http=tarvik-test-browser.desktop\n"
               "x-scheme-handler/https=tarvik-test-browser.desktop\n");
  }

  fs::path opened_path() const { return root_ / "opened.txt"; }

  // The two search lists point at a directory that is not created here. Left unset, they would
  // fall back to the system defaults, where real browsers are registered.
  test_support::InvokeEnv env() const {
    return {{"HOME", root_.string()},
            {"XDG_CONFIG_HOME", (root_ / "config").string()},
            {"XDG_DATA_HOME", (root_ / "data").string()},
            {"XDG_CONFIG_DIRS", (root_ / "none").string()},
            {"XDG_DATA_DIRS", (root_ / "none").string()}};
  }

 private:
  fs::path root_;
};

class McpInvoke : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = platform::TempDir::create();
    // A fatal failure in SetUp keeps the test body from running, so invoke() can dereference
    // desktop_ without a check.
    ASSERT_TRUE(made);
    home_.emplace(std::move(*made));
    desktop_.emplace(home_->path() / "desktop");
  }

  // Runs the command against the peer with the private desktop's environment, even for commands
  // that open nothing, so an unexpected launch would also end up in opened.txt.
  platform::Output invoke(std::string_view command, std::string_view arguments) {
    return test_support::invoke_command(TARVIK_INVOKE_PATH, peer_.url(""), command, arguments, desktop_->env());
  }

  test_support::HttpPeer peer_;
  // Optional because the directory is made in SetUp, where failure can be reported. desktop_ only
  // holds paths below it, so home_ has to be filled first.
  std::optional<platform::TempDir> home_;
  std::optional<RecordingDesktop> desktop_;
};

TEST_F(McpInvoke, ListPrintsTheServers) {
  peer_.on("GET", "/v2/mcp/servers", test_support::reply_json(200, R"({"servers":[)" + summary_json + "]}"));
  const platform::Output run = invoke("mcp_servers_list", "{}");
  EXPECT_EQ(run.status.code, 0) << run.err.bytes;
  // The sample already has its keys in the written order, so the output equals the reply plus one
  // newline.
  EXPECT_EQ(run.out.bytes, R"({"servers":[)" + summary_json + "]}\n");
  const auto requests = peer_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/v2/mcp/servers");
  EXPECT_EQ(requests[0].header("x-tarvik-requested-by"), "tarvik-desktop");
}

// Follows one address along two routes: stdout repeats it exactly as the server sent it, while the
// browser gets the normalised form, with scheme and host in lower case and the space in "s 1" as
// "%20".
TEST_F(McpInvoke, StartOpensTheCheckedUrlInTheDesktopsBrowser) {
  peer_.on("POST", "/v2/mcp/servers/files/oauth/start",
           test_support::reply_json(200, R"({"flow_id":")" + flow_id +
                                             R"(","authorize_url":"HTTPS://Auth.Example/authorize?state=s 1"})"));
  const platform::Output run = invoke("mcp_oauth_start", R"({"name":"files"})");
  EXPECT_EQ(run.status.code, 0) << run.err.bytes;
  EXPECT_EQ(run.out.bytes,
            R"({"flow_id":")" + flow_id + R"(","authorize_url":"HTTPS://Auth.Example/authorize?state=s 1"})" "\n");
  const fs::path opened = desktop_->opened_path();
  // The browser is a separate process and may write after the command has exited, so the file is
  // polled. Waiting for the final newline avoids reading a half-written line; a file not yet there
  // counts as empty.
  EXPECT_TRUE(test_support::eventually([&] { return file_text(opened).value_or("").ends_with('\n'); }, 10s));
  EXPECT_EQ(file_text(opened), "https://auth.example/authorize?state=s%201\n");
  const auto requests = peer_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The server name travels in the path, so the POST has an empty body.
  EXPECT_EQ(requests[0].header("content-length"), "0");
}

TEST_F(McpInvoke, StartRefusesAPlainHttpUrlAndStartsNoBrowser) {
  peer_.on("POST", "/v2/mcp/servers/files/oauth/start",
           test_support::reply_json(200, R"({"flow_id":"f","authorize_url":"http://auth.example/authorize"})"));
  const platform::Output run = invoke("mcp_oauth_start", R"({"name":"files"})");
  EXPECT_EQ(run.status.code, 1);
  EXPECT_EQ(run.out.bytes, "");
  EXPECT_NE(run.err.bytes.find("refusing to open the sign-in URL: only https (or loopback http) authorization URLs are "
                         "allowed"),
            std::string::npos)
      << run.err.bytes;
  // The quotes are part of the search because a bare f already occurs in "refusing".
  EXPECT_EQ(run.err.bytes.find("\"f\""), std::string::npos) << "no flow id reaches the caller";
  // Absence can't be polled for, so a fixed pause gives a wrongly started browser time to leave
  // its file.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(fs::exists(desktop_->opened_path()));
  // The refusal comes after the server's reply, so the start request itself has been made, and no
  // further request follows it.
  EXPECT_EQ(peer_.requests().size(), 1u);
}

}  // namespace
}  // namespace tarvik::desktop::console::mcp::test
