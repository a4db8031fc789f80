// Staging local files and screenshots: names, modes, limits, the pruning of
// the staging directory, and the screenshot tools played by stand-in
// scripts on a search path of the test's own.

#include "support/file_modes.h"
#include "desktop/chat/resources/attachments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "base/uuid.h"
#include "json/json.h"
#include "platform/files.h"

namespace tarvik::desktop::chat::resources::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test_support::mode_of;

// A failed assertion here returns from this helper alone; the calling test records the failure and
// runs on. The default mode 0644 is wider than the 0600 expected of staged copies, so a copy that
// merely inherited its source's mode would be noticed.
void write(const fs::path& path, std::string_view contents, mode_t mode = 0644) {
  ASSERT_TRUE(platform::write_file(path, contents, mode)) << path;
}

// Stand-in programs: shell scripts made executable in `dir`.
void write_program(const fs::path& dir, std::string_view name, std::string_view script) {
  // The interpreter line lets the file be executed directly, and 0755 sets the execute bits that
  // the tool search looks for.
  write(dir / name, "#!/bin/sh\n" + std::string(script) + "\n", 0755);
}

class Staging : public ::testing::Test {
 protected:
  // The two folders are kept apart so that a test can tell a source file from what staging wrote.
  // The temporary root comes first, since both paths are built from it.
  void SetUp() override {
    auto made = platform::TempDir::create("chat-staging-");
    ASSERT_TRUE(made);
    root_ = std::move(*made);
    output_ = root_->path() / "output";
    sources_ = root_->path() / "sources";
    ASSERT_TRUE(platform::create_private_directory(output_));
    ASSERT_TRUE(platform::create_private_directory(sources_));
  }

  // Composes the path without creating it, so a test can also use it to show that nothing was
  // made. Attachments carry paths relative to the parent of this folder, which is why tests join
  // `output_ / "tarvik-assistant"` with them.
  fs::path staging() const { return output_ / "tarvik-assistant" / "chat-attachments"; }

  // Optional because creating the directory can fail and is checked in SetUp; the tests
  // dereference it freely after that.
  std::optional<platform::TempDir> root_;
  fs::path output_;
  fs::path sources_;
};

TEST(SanitizeAttachmentFilename, ReplacesTrimsAndFallsBack) {
  // The cases fix the order of steps: replace forbidden and control characters, trim white space,
  // then strip dots. So " . . " is trimmed to ". ." and stripped to a single space, which stays
  // because no second trim follows. Replacement counts characters and not bytes: the two-byte
  // U+0085 gives one underscore. White space includes U+00A0 and U+3000, and a name left empty
  // becomes "attachment".
  const std::pair<std::string, std::string> cases[] = {
      {"a:b?c.txt", "a_b_c.txt"},
      {"\"*/<>|\\.md", "_______.md"},
      {"tab\there\x7f\x01", "tab_here__"},
      {"c1\xc2\x85\xc2\x9f" "end", "c1__end"},
      {"\xc2\xa0 r\xc3\xa9sum\xc3\xa9.pdf \xe3\x80\x80", "r\xc3\xa9sum\xc3\xa9.pdf"},
      {".. report.pdf", " report.pdf"},
      {".hidden", "hidden"},
      {"archive.tar.", "archive.tar"},
      {" . . ", " "},
      {"...", "attachment"},
      {" \t ", "_"},  // a tab is a control character, replaced before the trim
      {" \xe3\x80\x80 ", "attachment"},
      {"", "attachment"},
  };
  for (const auto& [name, cleaned] : cases) EXPECT_EQ(sanitize_attachment_filename(name), cleaned) << name;
}

TEST_F(Staging, CopiesAPrivateFileUnderAFreshNameAndKeepsTheSourceName) {
  const fs::path source = sources_ / "a:b?c.txt";
  write(source, "hello", 0644);
  // The result has two layers: an error when staging fails, and an empty optional when there is
  // nothing to attach, as for a folder. Hence the double dereference to reach the attachment.
  const auto staged = stage_local_attachment(source, output_);
  ASSERT_TRUE(staged) << staged.error().message;
  ASSERT_TRUE(staged->has_value());
  const auto& file = std::get<chat_contract::LocalFileAttachment>(**staged);
  // The shown name keeps the characters that the stored file name has to replace.
  EXPECT_EQ(file.name, "a:b?c.txt");
  EXPECT_EQ(file.id, file.path);
  std::smatch parts;
  // The 36 captured characters are the length of a hyphenated UUID, 32 hex digits and 4 hyphens.
  // The fresh prefix keeps equal source names from colliding.
  ASSERT_TRUE(std::regex_match(file.path, parts, std::regex("chat-attachments/(.{36})-a_b_c\\.txt"))) << file.path;
  const auto uuid = parse_uuid(parts[1].str());
  ASSERT_TRUE(uuid);
  // Parsing and printing again must give the same text, which rules out an upper-case or otherwise
  // unusual spelling.
  EXPECT_EQ(uuid->to_string(), parts[1].str());  // lower-case, hyphenated
  EXPECT_EQ(uuid->version(), 4);
  // Compared as text, so the order of the keys counts as well as their values.
  EXPECT_EQ(json::to_string(**staged),
            R"({"kind":"local_file","id":")" + file.path + R"(","name":"a:b?c.txt","path":")" + file.path + R"("})");

  const fs::path copy = output_ / "tarvik-assistant" / file.path;
  EXPECT_EQ(platform::read_file(copy).value(), "hello");
  // The source was written with 0644, so this mode was set by staging and not copied.
  EXPECT_EQ(mode_of(copy), 0600u);
  EXPECT_EQ(mode_of(staging()), 0700u);
  EXPECT_EQ(mode_of(output_ / "tarvik-assistant"), 0700u);

  // The same name again is a different file.
  const auto again = stage_local_attachment(source, output_);
  ASSERT_TRUE(again && again->has_value());
  EXPECT_NE(std::get<chat_contract::LocalFileAttachment>(**again).path, file.path);
}

TEST_F(Staging, NamesMadeOnlyOfDotsAndHiddenFiles) {
  // Stripping the dots from "..." leaves nothing, so the fallback name is stored, while ".env"
  // keeps "env". The reported name stays as the user had it in both cases.
  for (const auto& [name, stored] : {std::pair<std::string, std::string>{"...", "attachment"}, {".env", "env"}}) {
    write(sources_ / name, "x");
    const auto staged = stage_local_attachment(sources_ / name, output_);
    ASSERT_TRUE(staged && staged->has_value()) << name;
    const auto& file = std::get<chat_contract::LocalFileAttachment>(**staged);
    EXPECT_EQ(file.name, name);
    // The hyphen before the name matters: "-env" would not match a stored "-.env".
    EXPECT_THAT(file.path, ::testing::EndsWith("-" + stored));
  }
}

TEST_F(Staging, SizeLimitIsFiftyMegabytes) {
  const fs::path exact = sources_ / "exact.bin";
  const fs::path over = sources_ / "over.bin";
  // One file sits exactly on the limit and one a single byte above it, which shows the limit to be
  // inclusive.
  for (const auto& [path, size] : {std::pair{exact, max_attachment_bytes}, {over, max_attachment_bytes + 1}}) {
    const platform::UniqueFd fd(::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd);
    // Extending an empty file sets its size without writing fifty megabytes of data.
    ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(size)), 0);
  }
  // The oversized file goes first: once the exact one is staged the directory exists, and the
  // check that a refusal creates nothing would be lost.
  const auto refused = stage_local_attachment(over, output_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, over.string() + " is too large to attach (max 50 MB)");
  EXPECT_FALSE(fs::exists(staging()));  // refused before anything is created

  const auto staged = stage_local_attachment(exact, output_);
  ASSERT_TRUE(staged && staged->has_value()) << (staged ? "" : staged.error().message);
  EXPECT_EQ(fs::file_size(output_ / "tarvik-assistant" / std::get<chat_contract::LocalFileAttachment>(**staged).path),
            max_attachment_bytes);
}

TEST_F(Staging, FoldersAreSkippedLinksFollowedAndMissingFilesRefused) {
  // A folder is a success without an attachment, not an error. This runs before the link is
  // staged, while the staging directory can still be shown not to exist.
  const auto folder = stage_local_attachment(sources_, output_);
  ASSERT_TRUE(folder);
  EXPECT_FALSE(folder->has_value());
  EXPECT_FALSE(fs::exists(staging()));

  write(sources_ / "real.txt", "linked");
  fs::create_symlink(sources_ / "real.txt", sources_ / "link.txt");
  const auto linked = stage_local_attachment(sources_ / "link.txt", output_);
  ASSERT_TRUE(linked && linked->has_value());
  const auto& file = std::get<chat_contract::LocalFileAttachment>(**linked);
  // The name is that of the link, while the content comes from the file it points to.
  EXPECT_EQ(file.name, "link.txt");
  EXPECT_EQ(platform::read_file(output_ / "tarvik-assistant" / file.path).value(), "linked");

  const auto missing = stage_local_attachment(sources_ / "gone.txt", output_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "failed to inspect " + (sources_ / "gone.txt").string() + ": No such file or directory");
}

TEST_F(Staging, DirectoryIsNarrowedToItsOwnerAndItsCreationFailureIsReported) {
  ASSERT_TRUE(platform::create_private_directory(staging()));
  // Widened on purpose after creation, so the next call meets an existing directory with the wrong
  // mode and has to narrow it instead of making a new one.
  ASSERT_EQ(::chmod(staging().c_str(), 0755), 0);
  ASSERT_TRUE(chat_attachment_dir(output_));
  EXPECT_EQ(mode_of(staging()), 0700u);

  // A regular file where a parent folder is needed makes creation fail with "Not a directory", and
  // the text must name the full path that was wanted.
  write(root_->path() / "file", "not a folder");
  const auto blocked = chat_attachment_dir(root_->path() / "file");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message,
            "failed to create " + (root_->path() / "file" / "tarvik-assistant" / "chat-attachments").string() +
                ": Not a directory");
}

// Splits the time into whole seconds and a remainder, so 5.25 s becomes 5 and 250000000. This
// takes the clock's tick to be a nanosecond and the time to lie after 1970, since a negative
// remainder is not a valid timespec.
void set_mtime(const fs::path& path, std::chrono::system_clock::time_point when, bool follow = true) {
  const auto since = when.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  const timespec time{seconds.count(), static_cast<long>((since - seconds).count())};
  const timespec times[2] = {time, time};
  // Without the no-follow flag the call would go through a symbolic link and fail on one whose
  // target does not exist.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, follow ? 0 : AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST_F(Staging, PruningRemovesOnlyRegularFilesOlderThanSevenDays) {
  const fs::path dir = chat_attachment_dir(output_).value();
  const auto now = std::chrono::system_clock::now();
  const auto old = now - 8 * 24h;
  write(dir / "old.png", "o");
  write(dir / "boundary.png", "b");
  write(dir / "fresh.png", "f");
  write(dir / "future.png", "u");
  fs::create_directory(dir / "old-folder");
  // The link dangles, so its age has to be set and its presence checked on the link itself.
  fs::create_symlink(dir / "gone-target", dir / "old-link");
  set_mtime(dir / "old.png", old);
  // Exactly the lifetime old with respect to `now`, which is passed in below so that the
  // comparison does not depend on how long the test takes.
  set_mtime(dir / "boundary.png", now - attachment_lifetime);
  set_mtime(dir / "fresh.png", now - 6 * 24h);
  set_mtime(dir / "future.png", now + 24h);
  set_mtime(dir / "old-folder", old);
  set_mtime(dir / "old-link", old, false);

  // Pruning is part of obtaining the directory, so the same call both returns the path and removes
  // old files.
  ASSERT_TRUE(chat_attachment_dir(output_, now));
  EXPECT_FALSE(fs::exists(dir / "old.png"));
  for (const char* kept : {"boundary.png", "fresh.png", "future.png", "old-folder"})
    EXPECT_TRUE(fs::exists(dir / kept)) << kept;
  // `fs::exists` follows links and would report false here even though the link is still in place.
  EXPECT_TRUE(fs::is_symlink(dir / "old-link"));

  // One tick past the lifetime is too old.
  ASSERT_TRUE(chat_attachment_dir(output_, now + 1ns));
  EXPECT_FALSE(fs::exists(dir / "boundary.png"));
}

TEST_F(Staging, ScreenshotPathAndAttachment) {
  // Yields a path for a tool to write to; the file itself must not exist yet.
  const auto path = chat_screenshot_path(output_);
  ASSERT_TRUE(path);
  EXPECT_EQ(path->parent_path(), staging());
  EXPECT_TRUE(std::regex_match(path->filename().string(),
                               std::regex("chat-screenshot-20[0-9]{6}-[0-9]{6}-[0-9a-f-]{36}\\.png")))
      << *path;
  EXPECT_FALSE(fs::exists(*path));

  // The folder does not exist, which shows that the attachment is derived from the last path
  // component alone. That component is put behind "chat-attachments/" whatever directory it came
  // from.
  const auto attachment = screenshot_attachment_from_path("/nowhere/chat-screenshot-x.png");
  ASSERT_TRUE(attachment);
  EXPECT_EQ(json::to_string(*attachment),
            R"({"kind":"screenshot","id":"chat-attachments/chat-screenshot-x.png","name":"chat-screenshot-x.png",)"
            R"("path":"chat-attachments/chat-screenshot-x.png"})");
  // The byte 0xff is not valid UTF-8 and becomes U+FFFD, the three bytes ef bf bd, so the name can
  // be written as JSON.
  EXPECT_EQ(std::get<chat_contract::ScreenshotAttachment>(screenshot_attachment_from_path("/a/b\xff.png").value()).name,
            "b\xef\xbf\xbd.png");
  // Neither a bare root nor a path ending in ".." has a file name to take.
  EXPECT_EQ(screenshot_attachment_from_path("/").error().message, "invalid screenshot path: /");
  EXPECT_EQ(screenshot_attachment_from_path("/a/..").error().message, "invalid screenshot path: /a/..");
}

TEST(CleanAttachmentPaths, TrimsAndDropsBlanksInOrder) {
  // Only the ends are trimmed, so the space inside "/a b.txt" survives, and entries that are blank
  // after trimming vanish.
  EXPECT_EQ(clean_attachment_paths({"  /a b.txt ", "", " \t", "/c", "\xe3\x80\x80/d"}),
            (std::vector<std::string>{"/a b.txt", "/c", "/d"}));
}

class ScreenshotTools : public Staging {
 protected:
  void SetUp() override {
    // The base set-up has to run first, since `bin_` and `target_` are built on its directories.
    Staging::SetUp();
    bin_ = root_->path() / "bin";
    ASSERT_TRUE(platform::create_private_directory(bin_));
    target_ = output_ / "shot.png";
  }

  // A stand-in that records its arguments, one a line, then runs `then`.
  void stand_in(std::string_view name, std::string_view then) {
    // The arguments are recorded before `then` runs, so they are kept even if the script fails or
    // kills itself. The redirection truncates, so a later run replaces the earlier record.
    write_program(bin_, name, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + (root_->path() / name).string() +
                                  ".args\"\n" + std::string(then));
  }
  // The marker tells a tool that was never started from one started without arguments, whose
  // record would be empty.
  std::string arguments_of(std::string_view name) const {
    auto recorded = platform::read_file(root_->path() / (std::string(name) + ".args"));
    return recorded ? *recorded : "<not run>";
  }
  // `bin_` is the whole search path, so screenshot tools installed on the machine cannot take
  // part.
  Result<ScreenshotCaptureOutcome> capture() const { return capture_interactive_screenshot(target_, bin_.string()); }

  fs::path bin_;
  fs::path target_;
};

TEST_F(ScreenshotTools, GnomeScreenshotIsPreferredAndExitCodesDecideTheOutcome) {
  // The third argument is the target path, after "-a" and "-f", so the script writes its picture
  // where the caller asked.
  stand_in("gnome-screenshot", "printf png > \"$3\"; exit 0");
  stand_in("spectacle", "exit 0");
  EXPECT_EQ(capture().value(), ScreenshotCaptureOutcome::captured);
  EXPECT_EQ(arguments_of("gnome-screenshot"), "-a\n-f\n" + target_.string() + "\n");
  EXPECT_EQ(arguments_of("spectacle"), "<not run>");
  EXPECT_EQ(platform::read_file(target_).value(), "png");

  stand_in("gnome-screenshot", "exit 1");
  EXPECT_EQ(capture().value(), ScreenshotCaptureOutcome::cancelled);
  stand_in("gnome-screenshot", "exit 2");
  // The repeated "status" is expected: the message is followed by the description of the exit
  // status, which has its own wording.
  EXPECT_EQ(capture().error().message, "gnome-screenshot exited with status exit status: 2");
}

TEST_F(ScreenshotTools, SpectacleWhenItIsTheOnlyOne) {
  stand_in("spectacle", "exit 1");
  EXPECT_EQ(capture().value(), ScreenshotCaptureOutcome::cancelled);
  EXPECT_EQ(arguments_of("spectacle"), "-r\n-b\n-n\n-o\n" + target_.string() + "\n");
  // The shell kills itself, so the process ends by a signal and has no exit code to judge.
  stand_in("spectacle", "kill -9 $$");
  EXPECT_EQ(capture().error().message, "spectacle exited with status signal: 9 (SIGKILL)");
}

TEST_F(ScreenshotTools, MissingAndUnstartableTools) {
  EXPECT_EQ(capture().error().message,
            "interactive screenshot capture requires `gnome-screenshot` or `spectacle` on Linux");
  // A file without execute permission is passed over in the search, so the text is the same as for
  // an empty directory.
  write(bin_ / "spectacle", "not executable", 0644);
  EXPECT_EQ(capture().error().message,
            "interactive screenshot capture requires `gnome-screenshot` or `spectacle` on Linux");
  // This file is executable and is chosen, but starting it fails because its interpreter is
  // missing. The system then reports "No such file or directory" although the script itself
  // exists.
  write(bin_ / "gnome-screenshot", "#!/nonexistent/interpreter\n", 0755);
  EXPECT_EQ(capture().error().message, "failed to launch gnome-screenshot: No such file or directory");
}

}  // namespace
}  // namespace tarvik::desktop::chat::resources::testing
