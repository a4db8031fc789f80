// The composer's attachment commands through the application's router (the
// dialog replaced, the trusted drops fed by hand, the clock driven by the
// test) and chat_take_screenshot end to end through tarvik-invoke with
// stand-in screenshot tools.

#include "desktop/chat/resources/attachment_commands.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/app/commands/command_table.h"
#include "desktop/core/trusted_paths/trusted_paths.h"
#include "desktop/core/control_plane/fixtures.h"
#include "json/json.h"
#include "platform/desktop_services.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/command_support.h"

namespace tarvik::desktop::chat::resources::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::test::call;

// Answers pick_files with the paths it was given and counts its calls.
class ScriptedDialogs final : public platform::FileDialogs {
 public:
  explicit ScriptedDialogs(std::vector<fs::path> picked) : picked_(std::move(picked)) {}

  // This and `save_file` return an error, so a command that opened the wrong dialog would fail
  // instead of passing unnoticed.
  Result<std::optional<fs::path>> pick_file(const std::vector<platform::FileFilter>&, std::string_view) override {
    return make_error("not used");
  }
  Result<std::vector<fs::path>> pick_files(std::string_view title) override {
    std::lock_guard lock(mutex_);
    titles_.emplace_back(title);
    return picked_;
  }
  Result<std::optional<fs::path>> save_file(const platform::SaveFileDialog&) override { return make_error("not used"); }

  std::vector<std::string> titles() const {
    std::lock_guard lock(mutex_);
    return titles_;
  }

 private:
  std::vector<fs::path> picked_;
  // Guards `titles_` alone; `picked_` does not change after construction. It is mutable so that
  // the const `titles` can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> titles_;
};

class AttachmentCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = platform::TempDir::create("chat-attach-");
    ASSERT_TRUE(made);
    root_ = std::move(*made);
    sources_ = root_->path() / "dropped";
    ASSERT_TRUE(platform::create_private_directory(sources_));
  }

  // A fresh state and router of the distribution, on the test's clock.
  void open(DesktopDistribution distribution) {
    // The router's context refers to `*state_`, so the old router has to go before the state is
    // replaced.
    router_.reset();
    state_ = std::make_unique<AppState>(root_->path() / "output", distribution,
                                        [this] { return platform::Clock::time_point(elapsed_.load()); });
    router_ = std::make_unique<Router>(application_commands(), CommandContext{*state_, events_});
  }

  // The same instance that the router's commands use, so a test can feed in drops and see
  // afterwards what a command has taken.
  TrustedPaths& trusted_paths() { return router_->families().get<TrustedPaths>(); }

  fs::path source(std::string_view name, std::string_view contents = "x") {
    const fs::path path = sources_ / name;
    EXPECT_TRUE(platform::write_file(path, contents));
    return path;
  }

  // Sends the paths unchanged, with their blanks and empty entries, so that the command's own
  // trimming is what gets tested.
  CommandReply stage(const std::vector<std::string>& paths) {
    json::Array list;
    for (const std::string& path : paths) list.emplace_back(path);
    return call(*router_, "chat_stage_local_attachments", json::Value::object({{"paths", json::Value(list)}}));
  }

  fs::path staging() const { return root_->path() / "output" / "tarvik-assistant" / "chat-attachments"; }
  std::size_t staged_count() const {
    // The directory may not exist before the first file is staged, and iterating over a missing
    // directory would throw.
    if (!fs::exists(staging())) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(staging()), fs::directory_iterator()));
  }

  // Declared first and so destroyed last: the router goes before the state it refers to, and both
  // go before the temporary directory.
  std::optional<platform::TempDir> root_;
  fs::path sources_;
  std::atomic<platform::Clock::duration> elapsed_{std::chrono::hours(1)};
  RecordingEventSink events_;
  std::unique_ptr<AppState> state_;
  std::unique_ptr<Router> router_;
};

// A missing member and one that is not a string both give `<missing>`, so the comparison fails
// with a readable text instead of a null dereference.
std::string text_of(const json::Value& record, std::string_view key) {
  const json::Value* member = record.find(key);
  return member != nullptr && member->is_string() ? member->as_string() : "<missing>";
}

// Encoded as a JSON string, with its quotes, because a reply's `json` holds the error in that
// form.
std::string refused_json() { return json::to_string(std::string(attachment_commands_refused_text)); }

TEST_F(AttachmentCommands, EmployeeBuildsRefuseBeforeTouchingAnything) {
  open(DesktopDistribution::employee);
  auto dialogs = std::make_shared<ScriptedDialogs>(std::vector<fs::path>{source("a.txt")});
  state_->install_file_dialogs(dialogs);
  // The file is made a valid drop, so the distribution is the one reason left for refusing it.
  trusted_paths().trust_chat_drop_paths({sources_ / "a.txt"});

  EXPECT_EQ(call(*router_, "chat_pick_local_attachments").json, refused_json());
  EXPECT_EQ(stage({(sources_ / "a.txt").string()}).json, refused_json());
  EXPECT_EQ(call(*router_, "chat_take_screenshot").json, refused_json());
  // The argument is read first.
  EXPECT_EQ(call(*router_, "chat_stage_local_attachments").json,
            R"("invalid args `paths` for command `chat_stage_local_attachments`: command )"
            R"(chat_stage_local_attachments missing required key paths")");
  EXPECT_TRUE(dialogs->titles().empty());
  // Taking the path succeeds, which shows that the refused call did not use up the drop.
  EXPECT_TRUE(trusted_paths().take_trusted_chat_drop_path(sources_ / "a.txt"));  // still there
  EXPECT_FALSE(fs::exists(root_->path() / "output" / "tarvik-assistant"));
}

TEST_F(AttachmentCommands, DroppedFilesAreStagedInOrder) {
  open(DesktopDistribution::local_dev);
  const fs::path first = source("first.txt", "one");
  const fs::path second = source("b:2.md", "two");
  // The folder is trusted as well, so it passes the check on drops and is then skipped for being a
  // folder.
  trusted_paths().trust_chat_drop_paths({first, second, sources_});
  // Covers the forms a path may take: blanks around it are trimmed, an empty entry is dropped, and
  // `dropped/./first.txt` is resolved to the path that was trusted. The result keeps the order of
  // this list, not that of the drop.
  const CommandReply reply = stage({"  " + second.string() + " ", "", (sources_ / "." / "first.txt").string(), sources_.string()});
  ASSERT_TRUE(reply.ok) << reply.json;
  const json::Array staged = json::parse(reply.json).value().as_array();
  ASSERT_EQ(staged.size(), 2u);  // the folder is skipped
  EXPECT_EQ(text_of(staged[0], "name"), "b:2.md");
  EXPECT_EQ(text_of(staged[1], "name"), "first.txt");
  for (const json::Value& entry : staged) {
    EXPECT_EQ(text_of(entry, "kind"), "local_file");
    // The returned path is relative to the `tarvik-assistant` directory, so it has to be joined to
    // that before the copy can be found.
    const fs::path copy = root_->path() / "output" / "tarvik-assistant" / text_of(entry, "path");
    EXPECT_TRUE(fs::is_regular_file(copy)) << copy;
  }
  // The name shown to the user keeps its colon, while the stored file has it replaced by an
  // underscore and a prefix put before it.
  EXPECT_THAT(text_of(staged[0], "path"), ::testing::EndsWith("-b_2.md"));
  // Each drop is taken once.
  EXPECT_EQ(stage({first.string()}).json, R"("dropped files must come from the current OS drag-and-drop event")");
}

TEST_F(AttachmentCommands, OneUntrustedPathCopiesNothing) {
  open(DesktopDistribution::local_dev);
  const fs::path trusted = source("trusted.txt");
  const fs::path stranger = source("stranger.txt");
  trusted_paths().trust_chat_drop_paths({trusted});

  const std::string untrusted = R"("dropped files must come from the current OS drag-and-drop event")";
  // The trusted file comes first in the list, so an empty staging directory shows that all paths
  // are checked before the first copy is made.
  EXPECT_EQ(stage({trusted.string(), stranger.string()}).json, untrusted);
  EXPECT_EQ(staged_count(), 0u);
  EXPECT_FALSE(trusted_paths().take_trusted_chat_drop_path(trusted));  // spent by the failed call

  trusted_paths().trust_chat_drop_paths({trusted});
  // The first mention takes the trust, and the second finds none left, so a duplicate in the list
  // fails the whole call.
  EXPECT_EQ(stage({trusted.string(), trusted.string()}).json, untrusted);
  EXPECT_EQ(staged_count(), 0u);

  trusted_paths().trust_chat_drop_paths({trusted});
  // Moves the test's clock and does not sleep. After 31 s the drop no longer counts as current.
  elapsed_.store(elapsed_.load() + 31s);
  EXPECT_EQ(stage({trusted.string()}).json, untrusted);

  // A path that cannot be resolved is reported as such, before the question of trust comes up.
  EXPECT_THAT(stage({(sources_ / "missing.txt").string()}).json,
              ::testing::StartsWith(R"("failed to resolve dropped file path: )"));
}

TEST_F(AttachmentCommands, BlankListsAndTheTenFileLimit) {
  open(DesktopDistribution::local_dev);
  EXPECT_EQ(stage({}).json, "[]");
  // Entries of white space alone are removed before the list is looked at, so this equals an empty
  // list and is no error.
  EXPECT_EQ(stage({" ", "\t\n"}).json, "[]");

  std::vector<fs::path> files;
  std::vector<std::string> paths;
  for (int i = 0; i < 11; ++i) {
    files.push_back(source("f" + std::to_string(i)));
    paths.push_back(files.back().string());
  }
  trusted_paths().trust_chat_drop_paths(files);
  // The number of files is checked before any trust is taken, so the user could try again with
  // fewer files from the same drop.
  EXPECT_EQ(stage(paths).json, R"("attach up to 10 files at a time")");
  EXPECT_EQ(staged_count(), 0u);
  // This check itself uses up the trust in the first file. The call below still works because that
  // entry is replaced by blanks.
  EXPECT_TRUE(trusted_paths().take_trusted_chat_drop_path(files[0]));  // nothing was taken

  // Eleven entries of which one is blank are ten.
  paths[0] = "   ";
  const CommandReply ten = stage(paths);
  ASSERT_TRUE(ten.ok) << ten.json;
  EXPECT_EQ(json::parse(ten.json).value().as_array().size(), 10u);
}

TEST_F(AttachmentCommands, PickedFilesNeedNoTrustAndFoldersAreSkipped) {
  open(DesktopDistribution::local_dev);
  // No dialogs have been installed in the fresh state yet, so this has to come before
  // `install_file_dialogs`.
  EXPECT_EQ(call(*router_, "chat_pick_local_attachments").json,
            R"("file dialogs are not available without the application window")");

  // No drop is trusted in this test: a choice made in the dialog is enough by itself. The folder
  // in the answer is skipped, as it is for drops.
  auto dialogs = std::make_shared<ScriptedDialogs>(std::vector<fs::path>{source("photo.jpg"), sources_});
  state_->install_file_dialogs(dialogs);
  const CommandReply picked = call(*router_, "chat_pick_local_attachments");
  ASSERT_TRUE(picked.ok) << picked.json;
  const json::Array staged = json::parse(picked.json).value().as_array();
  ASSERT_EQ(staged.size(), 1u);
  EXPECT_EQ(text_of(staged[0], "name"), "photo.jpg");
  EXPECT_EQ(dialogs->titles(), std::vector<std::string>{"Choose files or photos for chat"});

  state_->install_file_dialogs(std::make_shared<ScriptedDialogs>(std::vector<fs::path>{}));
  // An empty choice gives an empty list and not an error.
  EXPECT_EQ(call(*router_, "chat_pick_local_attachments").json, "[]");

  // One file named eleven times still exceeds the limit, which counts entries and not distinct
  // files.
  std::vector<fs::path> eleven(11, sources_ / "photo.jpg");
  state_->install_file_dialogs(std::make_shared<ScriptedDialogs>(eleven));
  // The photo staged above is still there, so the count is compared with the one before the call
  // and not with zero.
  const std::size_t before = staged_count();
  EXPECT_EQ(call(*router_, "chat_pick_local_attachments").json, R"("attach up to 10 files at a time")");
  EXPECT_EQ(staged_count(), before);
}

// ---- chat_take_screenshot through tarvik-invoke ----------------------------------------------

class ScreenshotInvoke : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = platform::TempDir::create("chat-shot-");
    ASSERT_TRUE(made);
    root_ = std::move(*made);
    ASSERT_TRUE(platform::create_private_directory(bin()));
  }

  fs::path bin() const { return root_->path() / "bin"; }
  fs::path staging() const {
    return root_->path() / "home" / "output" / "tarvik-assistant" / "chat-attachments";
  }
  std::vector<fs::path> staged_files() const {
    std::vector<fs::path> files;
    if (fs::exists(staging()))
      for (const auto& entry : fs::directory_iterator(staging())) files.push_back(entry.path());
    return files;
  }

  // Writes an executable shell script under the name of a screenshot tool. A second call with the
  // same name replaces the first script, which the tests use to change a tool's behaviour.
  void tool(std::string_view name, std::string_view script) {
    ASSERT_TRUE(platform::write_file(bin() / name, "#!/bin/sh\n" + std::string(script) + "\n", 0755));
  }

  platform::Output take_screenshot(std::string_view distribution = "local-dev") {
    test_support::InvokeEnv env = test_support::home_env(root_->path(), "http://127.0.0.1:9");
    // The search path is the test's own directory, so tools installed on the machine are not
    // picked up. The scripts therefore keep to commands built into the shell.
    env.emplace_back("PATH", bin().string());
    return test_support::run_invoke(TARVIK_INVOKE_PATH,
                                    {"--distribution", std::string(distribution), "chat_take_screenshot"},
                                    root_->path(), env);
  }

  std::optional<platform::TempDir> root_;
};

TEST_F(ScreenshotInvoke, ACaptureIsDescribedAndStaysInTheStagingDirectory) {
  // The tool checks that it is called with `-a -f` and writes to the file named third. Any other
  // arguments end in exit status 9, which would show up as a failed command.
  tool("gnome-screenshot", R"(test "$1 $2" = "-a -f" || exit 9; printf 'PNG' > "$3")");
  const platform::Output out = take_screenshot();
  ASSERT_EQ(out.status.code, 0) << out.err.bytes;
  const auto files = staged_files();
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  // The name is made of eight digits, six digits and 36 characters of hex and hyphens, the shape
  // of a UUID, before the extension.
  EXPECT_THAT(name, ::testing::MatchesRegex("chat-screenshot-[0-9]{8}-[0-9]{6}-[0-9a-f-]{36}\\.png"));
  // `id` and `path` are the same and relative, so the full path of the staging directory does not
  // appear in the output.
  EXPECT_EQ(out.out.bytes, R"({"kind":"screenshot","id":"chat-attachments/)" + name + R"(","name":")" + name +
                               R"(","path":"chat-attachments/)" + name + "\"}\n");
  EXPECT_EQ(platform::read_file(files[0]).value(), "PNG");
  struct stat st = {};
  ASSERT_EQ(::stat(staging().c_str(), &st), 0);
  // The directory is open to its owner alone, as a capture may show private content.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ScreenshotInvoke, CancelledOrEmptyCapturesResolveWithNullAndLeaveNoFile) {
  // The first script leaves a partial file and fails, the second succeeds with an empty file. Both
  // count as no capture, and the file must be removed in both cases. `spectacle` receives the
  // target as its fifth argument.
  for (const std::string_view script : {R"(printf 'half' > "$5"; exit 1)", R"(: > "$5"; exit 0)"}) {
    tool("spectacle", script);
    const platform::Output out = take_screenshot();
    EXPECT_EQ(out.status.code, 0) << script << out.err.bytes;
    EXPECT_EQ(out.out.bytes, "null\n") << script;
    EXPECT_TRUE(staged_files().empty()) << script;
  }
}

TEST_F(ScreenshotInvoke, FailuresReachStandardError) {
  // Checks what the failures have in common and returns standard error for the text. It uses
  // EXPECT because the ASSERT macros cannot be used in a function that returns a value.
  const auto rejection = [](const platform::Output& out) {
    EXPECT_EQ(out.status.code, 1);
    EXPECT_EQ(out.out.bytes, "");
    return out.err.bytes;
  };
  // Has to run before the first `tool` call, while the directory on the search path is still
  // empty.
  EXPECT_THAT(rejection(take_screenshot()),
              ::testing::HasSubstr(
                  R"("interactive screenshot capture requires `gnome-screenshot` or `spectacle` on Linux")"));
  EXPECT_TRUE(staged_files().empty());

  tool("gnome-screenshot", "exit 3");
  EXPECT_THAT(rejection(take_screenshot()),
              ::testing::HasSubstr(R"("gnome-screenshot exited with status exit status: 3")"));

  // The tool reports success but writes nothing. A missing file is an error, unlike the empty file
  // above, which resolves with null.
  tool("gnome-screenshot", "exit 0");
  EXPECT_THAT(rejection(take_screenshot()),
              ::testing::ContainsRegex(R"("screenshot capture finished but /.*/chat-screenshot-[^"]*\.png could not )"
                                       R"(be read: No such file or directory")"));

  // The tool is still in place, so the refusal comes from the distribution and not from a missing
  // program.
  EXPECT_THAT(rejection(take_screenshot("employee")), ::testing::HasSubstr(refused_json()));
}

}  // namespace
}  // namespace tarvik::desktop::chat::resources::testing
