// The output commands in a temporary workspace, through the router, with an
// opener and save dialogs that record what they were asked: reading images
// and assets as data URLs (from the control plane for "gs://" paths), saving
// an image, opening mail links and export targets; every way a path could
// lead out of the workspace ("..", absolute paths, links) refused alike,
// whether what it names exists or not; and files too large, growing,
// shrinking or no regular file at all refused without a stall.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/encoding.h"
#include "desktop/app/commands/command_table.h"
#include "desktop/core/app/app_state.h"
#include "desktop/core/app/events.h"
#include "desktop/core/app/router.h"
#include "json/json.h"
#include "platform/desktop_services.h"
#include "platform/files.h"
#include "support/command_support.h"
#include "support/http_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarvik::desktop::local::outputs::test {
namespace {

namespace fs = std::filesystem;
using test_support::reply_json;
using test_support::reply_text;

// Keeps every request instead of opening anything; fails with `failure`
// when it is set.
class RecordingOpener final : public platform::Opener {
 public:
  // The three requests share one list, and the leading word tells them apart, so a test can
  // compare kind, argument and order at once.
  Status open_url(std::string_view url) override { return record("url " + std::string(url)); }
  Status open_path(const fs::path& path) override { return record("path " + path.string()); }
  Status reveal(const fs::path& path) override { return record("reveal " + path.string()); }

  std::vector<std::string> calls;
  // The text of the error returned by later requests; while it is empty, each request succeeds.
  std::optional<std::string> failure;

 private:
  // The request is stored before the failure is returned, so a failed attempt still counts in
  // `calls`.
  Status record(std::string call) {
    calls.push_back(std::move(call));
    if (failure) return make_error(*failure);
    return ok();
  }
};

// Answers every save with `answer` and keeps what it showed.
class RecordingDialogs final : public platform::FileDialogs {
 public:
  // The output commands tested here only save, so both pickers answer with an error that would
  // show up in a reply if one were used.
  Result<std::optional<fs::path>> pick_file(const std::vector<platform::FileFilter>&, std::string_view) override {
    return make_error("not used");
  }
  Result<std::vector<fs::path>> pick_files(std::string_view) override { return make_error("not used"); }
  // An empty `answer` stands for a dialog the user cancelled. The request is kept first, so
  // cancelled dialogs are counted as well.
  Result<std::optional<fs::path>> save_file(const platform::SaveFileDialog& dialog) override {
    shown.push_back(dialog);
    return answer;
  }

  std::vector<platform::SaveFileDialog> shown;
  std::optional<fs::path> answer;
};

using test_support::args;

// Replies are compared as JSON text, so an expected string needs its quotes and escapes. Error
// texts arrive as JSON strings too.
std::string as_json(std::string_view text) { return json::to_string(std::string(text)); }

// Builds a one-key argument object; both parts are escaped, so a path with quotes or backslashes
// still gives valid JSON.
std::string path_args(std::string_view key, const std::string& path) {
  return "{" + as_json(key) + ":" + as_json(path) + "}";
}

// Missing parent folders are made first. An ASSERT in a helper returns from the helper alone: the
// failure is recorded, but the calling test goes on.
void write(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(platform::write_file(file, bytes));
}

// A file of `size` bytes that takes no room: a hole.
void write_sparse(const fs::path& file, off_t size) {
  write(file, "");
  ASSERT_EQ(::truncate(file.c_str(), size), 0);
}

// Holds each read of one file until the kernel lets it through, through a
// fanotify permission mark (which needs CAP_SYS_ADMIN), and runs `first`
// before the first read goes on: a file that changes at a known point while
// it is read. Counts the reads.
class ReadGate {
 public:
  // A step that fails returns before the thread starts, and watching() then reports false. The
  // file must exist by now and must not be replaced later, since the mark is tied to the inode
  // rather than to the name.
  ReadGate(const fs::path& file, std::function<void()> first) : first_(std::move(first)) {
    // Permission events need a content class group. O_RDONLY is the mode of the descriptors that
    // arrive with the events.
    fan_.reset(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY));
    if (!fan_ || ::pipe2(stop_, O_CLOEXEC) != 0) return;
    if (::fanotify_mark(fan_.get(), FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, file.c_str()) != 0) return;
    // The thread starts last, when the group, the pipe and the mark are ready for it.
    listener_ = std::thread([this] { listen(); });
  }
  // The byte in the pipe wakes the listener out of its endless poll. It is joined before the pipe
  // ends are closed, so it cannot poll a closed descriptor; the fanotify group closes after that,
  // with the members.
  ~ReadGate() {
    if (listener_.joinable()) {
      (void)::write(stop_[1], "x", 1);
      listener_.join();
    }
    // An end still at -1 was not opened, because the constructor returned early.
    for (const int end : stop_)
      if (end >= 0) ::close(end);
  }

  // A test must ask this before relying on the gate: without the needed capability the file is
  // read with nothing held back or counted.
  bool watching() const { return listener_.joinable(); }
  int reads() const { return reads_; }

 private:
  // Runs on the listener thread: waits for held reads or the stop byte, and answers each event so
  // that its reader can go on.
  void listen() {
    for (;;) {
      pollfd waits[2] = {{fan_.get(), POLLIN, 0}, {stop_[0], POLLIN, 0}};
      // An interrupted poll leaves nothing to handle, so the wait starts again.
      if (::poll(waits, 2, -1) < 0) continue;
      // The stop pipe is looked at before the events, so a stop ends the loop even when both are
      // ready.
      if (waits[1].revents != 0) return;
      // The buffer is read as event structures, which need their alignment.
      alignas(fanotify_event_metadata) char buffer[4096];
      ssize_t got = ::read(fan_.get(), buffer, sizeof buffer);
      const auto* event = reinterpret_cast<const fanotify_event_metadata*>(buffer);
      // One read can deliver several events. A failed read gives a negative length, which
      // FAN_EVENT_OK rejects, so the loop body is skipped.
      for (; FAN_EVENT_OK(event, got); event = FAN_EVENT_NEXT(event, got)) {
        // The reader is still held here because its answer has not been written, so whatever
        // `first_` changes is in place before the first read returns data. The old count is
        // tested, so this happens for event 0 alone.
        if (reads_++ == 0) first_();
        // The kernel matches the answer to the waiting read by the event's descriptor, so that is
        // closed after the answer is written. Each event brings its own descriptor, and leaving
        // them open would use them up.
        const fanotify_response allow{.fd = event->fd, .response = FAN_ALLOW};
        (void)::write(fan_.get(), &allow, sizeof allow);
        ::close(event->fd);
      }
    }
  }

  std::function<void()> first_;
  platform::UniqueFd fan_;
  int stop_[2] = {-1, -1};
  // Written by the listener and read by the test thread, hence atomic.
  std::atomic<int> reads_ = 0;
  std::thread listener_;
};

// Gives each test a fresh workspace at "output", with "elsewhere" beside it for files that must
// stay out of reach. Commands go through the real command table and router; the HTTP peer plays
// the control plane.
class Outputs : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared: the paths need temp_, and the router
  // is given the state, the events and the opener. Keep router_ last so that it is also destroyed
  // first.
  Outputs()
      : temp_(std::move(platform::TempDir::create("tarvik-outputs-test-").value())),
        root_(temp_.path() / "output"),
        outside_(temp_.path() / "elsewhere"),
        state_(root_, DesktopDistribution::local_dev),
        router_(application_commands(), {state_, events_, &opener_}) {}

  void SetUp() override {
    fs::create_directories(root_ / "tarvik-assistant");
    fs::create_directories(outside_);
    ASSERT_TRUE(state_.set_control_plane_base_url(peer_.url("/")));
    ASSERT_TRUE(state_.store_auth_session({.access_token = "desk-token"}));
    state_.install_file_dialogs(dialogs_);
  }
  // The router stops while the state, the sink and the opener it was given still exist.
  void TearDown() override { router_.shut_down(); }

  CommandReply call(std::string_view name, std::string_view arguments) {
    return test_support::call(router_, name, args(arguments));
  }
  CommandReply read_image(const std::string& path) { return call("read_workspace_image", path_args("path", path)); }
  CommandReply open_export(const std::string& target) {
    return call("open_document_export_target", path_args("target", target));
  }
  // The opener is handed paths with their links resolved, so expected calls are built from this
  // form in case the temporary folder itself lies behind a link.
  fs::path canonical_root() const { return fs::canonical(root_); }

  test_support::HttpPeer peer_;
  platform::TempDir temp_;
  fs::path root_;
  fs::path outside_;
  RecordingEventSink events_;
  RecordingOpener opener_;
  std::shared_ptr<RecordingDialogs> dialogs_ = std::make_shared<RecordingDialogs>();
  AppState state_;
  Router router_;
};

TEST_F(Outputs, ImagesAndAssetsAreDataUrlsTypedByTheirExtension) {
  // The length is given because the bytes contain a zero, at which a plain C string would end
  // after four bytes.
  const std::string bytes("\x89PNG\0\xff\x01", 7);
  struct Case {
    std::string_view name;
    std::string_view image_type;
    std::string_view asset_type;
  };
  // Extensions match in either case. For an unknown or missing one the image reader falls back to
  // image/png and the asset reader to application/octet-stream. ".png" is a hidden file's name
  // without an extension, and "h." has an empty one, so both take the fallback.
  const Case cases[] = {
      {"a.JPG", "image/jpeg", "image/jpeg"},
      {"b.jpeg", "image/jpeg", "image/jpeg"},
      {"c.webp", "image/webp", "image/webp"},
      {"d.Gif", "image/gif", "image/gif"},
      {"e.svg", "image/svg+xml", "image/svg+xml"},
      {"f.png", "image/png", "image/png"},
      {"g.txt", "image/png", "application/octet-stream"},
      {"noextension", "image/png", "application/octet-stream"},
      {".png", "image/png", "application/octet-stream"},
      {"h.", "image/png", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    write(root_ / c.name, bytes);
    const std::string encoded = base64_encode(bytes);
    EXPECT_EQ(read_image(std::string(c.name)).json, as_json("data:" + std::string(c.image_type) + ";base64," + encoded))
        << c.name;
    EXPECT_EQ(call("read_document_asset", path_args("path", std::string(c.name))).json,
              as_json("data:" + std::string(c.asset_type) + ";base64," + encoded))
        << c.name;
  }
  // Path and type are both trimmed, line breaks included, and a given type wins over the one from
  // the extension.
  EXPECT_EQ(call("read_document_asset", R"({"path":" g.txt\n","mimeType":"  text/plain "})").json,
            as_json("data:text/plain;base64," + base64_encode(bytes)));
  // The type is put into the URL as it stands, apart from the trimmed line break; its quote and
  // backslash are escaped once, by the JSON of the reply.
  EXPECT_EQ(call("read_document_asset", R"({"path":"g.txt","mimeType":"a\"b\\c\n"})").json,
            as_json("data:a\"b\\c;base64," + base64_encode(bytes)));
  // A blank type counts as none, so the extension decides again; for .txt that gives the fallback.
  EXPECT_EQ(call("read_document_asset", R"({"path":"g.txt","mimeType":" "})").json,
            as_json("data:application/octet-stream;base64," + base64_encode(bytes)));
  // An empty file is a valid result, a data URL with nothing after the comma, and not an error.
  write(root_ / "empty.png", "");
  EXPECT_EQ(read_image("empty.png").json, as_json("data:image/png;base64,"));
}

TEST_F(Outputs, RelativePathsAreLookedForInTheRootThenTheAssistantFolder) {
  // One-letter contents show which copy was read: "A" encodes to QQ== and "R" to Ug==.
  write(root_ / "tarvik-assistant" / "only-assistant.png", "A");
  write(root_ / "both.png", "R");
  write(root_ / "tarvik-assistant" / "both.png", "A");
  EXPECT_EQ(read_image(" only-assistant.png ").json, as_json("data:image/png;base64,QQ=="));
  EXPECT_EQ(read_image("both.png").json, as_json("data:image/png;base64,Ug=="));
  // An absolute path names its file directly, so the assistant folder's copy is read although the
  // root has one of the same name.
  EXPECT_EQ(read_image((root_ / "tarvik-assistant" / "both.png").string()).json, as_json("data:image/png;base64,QQ=="));
}

TEST_F(Outputs, NoPathLeadsOutOfTheWorkspace) {
  write(outside_ / "secret.png", "S");
  // This folder's name begins with the root's own name. Comparing paths as plain text prefixes
  // would take it for part of the workspace; they have to be compared by whole components.
  write(temp_.path() / "output-sibling" / "x.png", "S");
  // A link in the root alone and one in both folders give different answers. A relative candidate
  // that leads out of the root is passed over and the assistant folder is tried next, so the last
  // candidate decides: "link.png" is missing there, while "both-link.png" leads out again.
  fs::create_symlink(outside_ / "secret.png", root_ / "link.png");
  fs::create_symlink(outside_ / "secret.png", root_ / "both-link.png");
  fs::create_symlink(outside_ / "secret.png", root_ / "tarvik-assistant" / "both-link.png");
  fs::create_symlink(outside_, root_ / "tarvik-assistant" / "dir-link");
  const std::string missing = "Cannot resolve path: No such file or directory";
  const std::string outside = "Path is outside the workspace";
  // Outside by its text: the same answer whether the file exists or not.
  const std::pair<std::string, std::string> cases[] = {
      {(outside_ / "secret.png").string(), outside},
      {(outside_ / "missing.png").string(), outside},
      {(temp_.path() / "no-such-folder" / "x.png").string(), outside},
      {(temp_.path() / "output-sibling" / "x.png").string(), outside},
      {(root_ / ".." / "elsewhere" / "secret.png").string(), outside},
      {(root_ / ".." / "elsewhere" / "missing.png").string(), outside},
      {(root_ / "tarvik-assistant" / ".." / ".." / "elsewhere" / "secret.png").string(), outside},
      {"/", outside},
      {"../elsewhere/secret.png", missing},  // the assistant folder's "../elsewhere" does not exist
      {"../../elsewhere/secret.png", outside},
      {"../../elsewhere/missing.png", outside},
      {"../../../../../../../../etc/nonexistent", outside},
      {"link.png", missing},
      {"both-link.png", outside},
      {"dir-link/secret.png", outside},
      {"nothing.png", missing},
      {"GS://bucket/x.png", missing},
  };
  // For example, "../elsewhere/secret.png" leaves the workspace from the root, but from the
  // assistant folder it means output/elsewhere, which is missing. With "../../" both candidates
  // lead out, so the answer is "outside".
  for (const auto& [path, text] : cases) {
    const CommandReply reply = read_image(path);
    EXPECT_FALSE(reply.ok) << path;
    EXPECT_EQ(reply.json, as_json(text)) << path;
  }
  EXPECT_TRUE(peer_.requests().empty());
}

TEST(OutputsRootBehindALink, PathsInsideAreReadInTheRootsHeldAndCanonicalForm) {
  const auto temp = platform::TempDir::create("tarvik-outputs-alias-");
  ASSERT_TRUE(temp);
  // fs::canonical needs an existing path, so it is applied to the temporary folder and "output",
  // made by the write below, is appended.
  const fs::path real_root = fs::canonical(temp->path()) / "output";
  const fs::path alias = temp->path() / "alias";
  write(real_root / "a.png", "A");
  fs::create_directory_symlink(real_root, alias);
  RecordingEventSink events;
  // The state holds the link as its root, so a file inside can be named through the link or
  // through the real folder, and both must be accepted.
  AppState state(alias, DesktopDistribution::local_dev);
  Router router(application_commands(), {state, events});
  const auto read = [&](const fs::path& path) {
    return test_support::call(router, "read_workspace_image", args(path_args("path", path.string()))).json;
  };
  EXPECT_EQ(read(alias / "a.png"), as_json("data:image/png;base64,QQ=="));
  EXPECT_EQ(read(real_root / "a.png"), as_json("data:image/png;base64,QQ=="));
  // "sub" does not exist, so opening this path as written would fail. It can be read because ".."
  // is folded in the text first, leaving alias/a.png.
  EXPECT_EQ(read(alias / "sub" / ".." / "a.png"), as_json("data:image/png;base64,QQ=="));
  // This leaves the link by its text and comes back in through the real folder's name, so it is
  // inside again.
  EXPECT_EQ(read(alias / ".." / "output" / "a.png"), as_json("data:image/png;base64,QQ=="));
  write(temp->path() / "beside.png", "B");
  // Folding gives the temporary folder's beside.png, which lies under neither form of the root.
  EXPECT_EQ(read(alias / ".." / "beside.png"), as_json("Path is outside the workspace"));
  router.shut_down();
}

// A file swapped for a link to an outside file, back and forth, while the
// readers read it: whatever they answer holds the inside bytes only.
TEST_F(Outputs, AFileSwappedForALinkWhileItIsReadNeverYieldsTheOutsideFile) {
  write(outside_ / "secret.png", "OUTSIDE");
  const fs::path target = root_ / "race.png";
  write(target, "INSIDE");
  const fs::path saved = temp_.path() / "saved.png";
  dialogs_->answer = saved;
  std::atomic<bool> stop = false;
  std::thread swapper([&] {
    // Both replacements are prepared under other names in the same folder and moved over the
    // target. A rename replaces its target in one step, so a reader finds either the link or the
    // complete file, without a gap between them.
    const fs::path link = root_ / ".swap-link";
    const fs::path file = root_ / ".swap-file";
    while (!stop) {
      ::symlink((outside_ / "secret.png").c_str(), link.c_str());
      ::rename(link.c_str(), target.c_str());
      // The previous file was moved away under the target's name, so this makes a new one,
      // complete and closed before it is moved.
      if (FILE* f = std::fopen(file.c_str(), "w")) {
        std::fputs("INSIDE", f);
        std::fclose(f);
      }
      ::rename(file.c_str(), target.c_str());
    }
  });
  const std::string inside_image = as_json("data:image/png;base64," + base64_encode("INSIDE"));
  // Wrong answers are counted instead of asserted in the loop: an ASSERT would leave the test
  // while the swapper still runs, and destroying a joinable thread ends the process.
  int leaks = 0;
  for (int attempt = 0; attempt < 1500; ++attempt) {
    const CommandReply image = read_image("race.png");
    // A refusal is a correct answer when the link was in place; what counts is a success with
    // other bytes.
    if (image.ok && image.json != inside_image) ++leaks;
    const CommandReply asset = call("read_document_asset", path_args("path", "race.png"));
    if (asset.ok && asset.json != inside_image) ++leaks;
    // Saving is tried on every tenth round, 150 times in all. The old copy is removed first, so
    // the bytes checked come from this round's save.
    if (attempt % 10 == 0) {
      std::error_code ignored;
      fs::remove(saved, ignored);
      const CommandReply download = call("download_image_artifact", path_args("path", "race.png"));
      if (!download.ok) continue;
      const auto bytes = platform::read_file(saved);
      if (!bytes || *bytes != "INSIDE") ++leaks;
    }
  }
  // The swapper loops until it sees this flag, so it has to be set before the join.
  stop = true;
  swapper.join();
  EXPECT_EQ(leaks, 0);
}

TEST_F(Outputs, AFileWithASecondHardLinkIsNotRead) {
  write(outside_ / "secret.png", "OUTSIDE");
  // A hard link has no target that could be resolved: by its path it is a regular file inside the
  // workspace. What sets it apart is its link count of 2.
  ASSERT_EQ(::link((outside_ / "secret.png").c_str(), (root_ / "hard.png").c_str()), 0);
  EXPECT_EQ(read_image("hard.png").json, as_json("Path is outside the workspace"));
  EXPECT_EQ(call("read_document_asset", path_args("path", "hard.png")).json, as_json("Path is outside the workspace"));
  EXPECT_EQ(call("download_image_artifact", path_args("path", "hard.png")).json,
            as_json("Path is outside the workspace"));
  // The refusal comes before the user is asked for a place to save.
  EXPECT_TRUE(dialogs_->shown.empty());
}

// A file above the limit is refused by its size before anything is read,
// and never reaches the save dialog.
TEST_F(Outputs, FilesAboveTheLimitAreRefusedBeforeTheyAreRead) {
  // 64 << 20 is 67108864 bytes, so "over.png" exceeds the limit by the smallest possible amount,
  // one byte.
  constexpr off_t limit = off_t{64} << 20;
  write_sparse(root_ / "huge.png", off_t{2} << 30);
  write_sparse(root_ / "over.png", limit + 1);
  // This gate changes nothing and just counts reads of the 2 GiB file.
  ReadGate gate(root_ / "huge.png", [] {});
  const std::pair<std::string, std::string> cases[] = {
      {"huge.png", "file is 2147483648 bytes; maximum is 67108864 bytes"},
      {"over.png", "file is 67108865 bytes; maximum is 67108864 bytes"},
  };
  for (const auto& [name, text] : cases) {
    EXPECT_EQ(read_image(name).json, as_json("Failed to read image: " + text));
    EXPECT_EQ(call("read_document_asset", path_args("path", name)).json,
              as_json("Failed to read document asset: " + text));
    EXPECT_EQ(call("download_image_artifact", path_args("path", name)).json,
              as_json("Failed to read image artifact: " + text));
  }
  EXPECT_TRUE(dialogs_->shown.empty());
  // Where the gate could not be set up the count would be 0 in any case, so it is checked only
  // while watching; the replies above are checked either way.
  if (gate.watching()) {
    EXPECT_EQ(gate.reads(), 0);
  }
}

TEST_F(Outputs, AFileOfExactlyTheLimitIsRead) {
  constexpr off_t limit = off_t{64} << 20;
  write_sparse(root_ / "full.png", limit);
  const std::string reply = read_image("full.png").json;
  const std::string prefix = "\"data:image/png;base64,";
  // The limit itself is allowed. Base64 turns each started group of 3 bytes into 4 characters:
  // (67108864 + 2) / 3 = 22369622 groups, or 89478488 characters. The prefix already holds the
  // opening quote, and the 1 is the closing one.
  ASSERT_EQ(reply.size(), prefix.size() + (limit + 2) / 3 * 4 + 1);
  // A hole reads as zeros, and six zero bytes encode to eight letters A.
  EXPECT_EQ(reply.substr(0, prefix.size() + 8), prefix + "AAAAAAAA");
}

// The file changes after its size was taken, as its first read waits: one
// that grows past the limit stops there, one that grows within it is read
// to its end, one that shrinks is refused rather than answered in part.
TEST_F(Outputs, AFileThatChangesWhileItIsReadIsReadToTheLimitOrRefused) {
  const fs::path file = root_ / "changing.png";
  struct Case {
    off_t size;
    off_t changed_to;
    std::string_view image_reply;
  };
  // The first reply names the new size, 2 GiB, and not the 10 bytes found at first. In the last
  // case the 3 bytes present at the start would encode to AAAA; the eight letters prove that all 6
  // were read.
  const Case cases[] = {
      {10, off_t{2} << 30, "Failed to read image: file is 2147483648 bytes; maximum is 67108864 bytes"},
      {3 << 20, 1 << 20, "Failed to read image: file shrank from 3145728 to 1048576 bytes while it was read"},
      {3, 6, "data:image/png;base64,AAAAAAAA"},
  };
  for (const Case& c : cases) {
    write_sparse(file, c.size);
    // The gate is made after the file has its size, so that its mark is on the inode that will be
    // read. The callback runs on the listener thread, while the command waits in its first read.
    ReadGate gate(file, [&] { EXPECT_EQ(::truncate(file.c_str(), c.changed_to), 0); });
    if (!gate.watching()) GTEST_SKIP() << "fanotify permission marks need CAP_SYS_ADMIN";
    EXPECT_EQ(read_image("changing.png").json, as_json(c.image_reply)) << c.changed_to;
    // Shows that the read really passed through the gate, and so that the change happened during
    // it.
    EXPECT_GE(gate.reads(), 1);
  }
  // Saving an image reads the file in full before it asks where to put it, so a file that shrinks
  // from 3 MiB to 1 MiB ends the command without a dialog.
  write_sparse(file, 3 << 20);
  ReadGate gate(file, [&] { EXPECT_EQ(::truncate(file.c_str(), 1 << 20), 0); });
  EXPECT_EQ(call("download_image_artifact", path_args("path", "changing.png")).json,
            as_json("Failed to read image artifact: file shrank from 3145728 to 1048576 bytes while it was read"));
  EXPECT_TRUE(dialogs_->shown.empty());
}

// A FIFO, a device or a socket in the workspace is refused at once: nothing
// waits for a writer, and nothing is read from a device.
TEST_F(Outputs, WhatIsNoRegularFileIsRefusedWithoutWaiting) {
  // Nobody opens this FIFO for writing, so a plain blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo((root_ / "fifo.png").c_str(), 0644), 0);
  // A device node can be made as root only, and opened only off a "nodev" mount.
  const fs::path device = root_ / "null.png";
  // Both steps must work for the device case to mean anything; otherwise the loop below leaves it
  // out.
  const bool device_opens = ::mknod(device.c_str(), S_IFCHR | 0644, ::makedev(1, 3)) == 0 &&
                            platform::UniqueFd(::open(device.c_str(), O_RDONLY | O_CLOEXEC));
  const platform::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address = {.sun_family = AF_UNIX, .sun_path = {}};
  const std::string socket_path = (root_ / "socket.png").string();
  // The path must be shorter than the field, so that the zeros it was initialised with leave a
  // terminator after the copied text.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  socket_path.copy(address.sun_path, socket_path.size());
  // Binding is what creates the socket file in the workspace.
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  // A socket file cannot be opened by its path at all: open fails with ENXIO, so its text is the
  // system's, while the other two are refused by their file type.
  const std::pair<std::string, std::string> cases[] = {
      {"fifo.png", "not a regular file"},
      {"null.png", "not a regular file"},
      {"socket.png", "No such device or address"},
  };
  for (const auto& [name, text] : cases) {
    if (name == "null.png" && !device_opens) continue;
    EXPECT_EQ(read_image(name).json, as_json("Failed to read image: " + text));
    EXPECT_EQ(call("read_document_asset", path_args("path", name)).json,
              as_json("Failed to read document asset: " + text));
    EXPECT_EQ(call("download_image_artifact", path_args("path", name)).json,
              as_json("Failed to read image artifact: " + text));
  }
  EXPECT_TRUE(dialogs_->shown.empty());
}

TEST_F(Outputs, BlankPathsAndUnreadableFilesFail) {
  // The folder has an image's name, so nothing but its type can cause the refusal.
  fs::create_directories(root_ / "folder.png");
  // Paths are trimmed before the check, so blanks alone count as empty. Without that, an empty
  // path would be joined to the root and name the root itself.
  EXPECT_EQ(read_image(" \t ").json, as_json("Path must not be empty"));
  EXPECT_EQ(call("read_document_asset", R"({"path":""})").json, as_json("Path must not be empty"));
  EXPECT_EQ(call("download_image_artifact", R"({"path":"\n"})").json, as_json("Path must not be empty"));
  EXPECT_EQ(read_image("folder.png").json, as_json("Failed to read image: Is a directory"));
  EXPECT_EQ(call("read_document_asset", R"({"path":"folder.png"})").json,
            as_json("Failed to read document asset: Is a directory"));
  // A missing key is reported while the arguments are decoded, with a different text from that for
  // an empty path.
  EXPECT_EQ(call("read_workspace_image", "{}").json,
            as_json("invalid args `path` for command `read_workspace_image`: command read_workspace_image missing "
                    "required key path"));
}

TEST_F(Outputs, RemotePathsAreReadFromTheControlPlane) {
  // The reply's data_url is passed on unchanged, whether or not it is a data URL, and other fields
  // are ignored.
  peer_.on("GET", "/v1/artifacts/content", reply_json(200, R"({"other":1,"data_url":"not even a data url"})"));
  EXPECT_EQ(read_image(" gs://bucket/a b&c.png ").json, as_json("not even a data url"));
  // The bare prefix is enough to make a path remote, and the given type has no effect on the
  // answer.
  EXPECT_EQ(call("read_document_asset", R"({"path":"gs://","mimeType":"text/plain"})").json,
            as_json("not even a data url"));
  const auto requests = peer_.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The whole path travels as one query value after trimming: ":" and "/" become %3A and %2F, the
  // blank becomes "+", and "&" becomes %26, since it would otherwise begin another parameter.
  EXPECT_EQ(requests[0].target, "/v1/artifacts/content?uri=gs%3A%2F%2Fbucket%2Fa+b%26c.png");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer desk-token");
  EXPECT_EQ(requests[1].target, "/v1/artifacts/content?uri=gs%3A%2F%2F");

  // A missing data_url and one of the wrong type give the same decoding error, while an HTTP
  // failure carries the status and the body.
  const std::pair<test_support::Reply, std::string> failures[] = {
      {reply_json(200, "{}"), "invalid control-plane artifact content response: error decoding response body"},
      {reply_json(200, R"({"data_url":5})"),
       "invalid control-plane artifact content response: error decoding response body"},
      {reply_text(404, "no such object"), "control-plane read artifact content failed (404 Not Found): no such object"},
  };
  for (const auto& [reply, text] : failures) {
    peer_.on("GET", "/v1/artifacts/content", reply);
    EXPECT_EQ(read_image("gs://b/x").json, as_json(text));
  }
}

TEST(OutputsStarting, ARemoteReadWaitsForTheControlPlane) {
  RecordingEventSink events;
  AppState state("/nonexistent-workspace", DesktopDistribution::employee);
  Router router(application_commands(), {state, events});
  EXPECT_EQ(test_support::call(router, "read_workspace_image", args(R"({"path":"gs://b/x"})")).json,
            as_json(control_plane_starting_text));
  router.shut_down();
}

TEST_F(Outputs, AnImageIsSavedWhereTheUserChoosesUnderASafeName) {
  write(root_ / "tarvik-assistant" / "Chart 1.PNG", "chart bytes");
  write(root_ / "my photo.webp", "webp bytes");
  write(root_ / "raw", "raw bytes");
  const fs::path chosen = temp_.path() / "saved" / "chosen.png";
  fs::create_directories(chosen.parent_path());
  // The old file is longer than any of the new contents, so bytes left over from it would show in
  // the comparison.
  write(chosen, "old contents that are longer");
  dialogs_->answer = chosen;

  struct Case {
    std::string arguments;
    std::string suggested;
    std::string pattern;
    std::string bytes;
  };
  // The suggested name is cleaned: blanks become "_", other unsuitable characters "-", and leading
  // dots go, so "(final)" turns into "-final-" and each accented letter into one dash. If nothing
  // usable remains, as with "***", the source's name is used. The pattern follows the source's
  // extension in lower case, or *.png when it has none.
  const Case cases[] = {
      {R"({"path":"Chart 1.PNG","defaultName":"  Q3 report (final).PNG "})", "Q3_report_-final-.PNG", "*.png",
       "chart bytes"},
      {R"({"path":"my photo.webp","defaultName":"***"})", "my_photo.webp", "*.webp", "webp bytes"},
      {R"({"path":"my photo.webp","defaultName":" "})", "my_photo.webp", "*.webp", "webp bytes"},
      {R"({"path":"raw","defaultName":null})", "raw", "*.png", "raw bytes"},
      {R"({"path":"raw","defaultName":"..r\u00e9sum\u00e9.png"})", "r-sum-.png", "*.png", "raw bytes"},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so the count of 1 below belongs to this call.
    dialogs_->shown.clear();
    const CommandReply reply = call("download_image_artifact", c.arguments);
    // A successful save answers with the path the user chose, not with the name suggested.
    EXPECT_EQ(reply.json, as_json(chosen.string())) << c.arguments;
    ASSERT_EQ(dialogs_->shown.size(), 1u);
    const platform::SaveFileDialog& shown = dialogs_->shown[0];
    EXPECT_EQ(shown.title, "Save Image");
    EXPECT_EQ(shown.suggested_name, c.suggested) << c.arguments;
    ASSERT_TRUE(shown.filter);
    EXPECT_EQ(shown.filter->name, "Image");
    EXPECT_EQ(shown.filter->patterns, std::vector<std::string>{c.pattern}) << c.arguments;
    const auto saved = platform::read_file(chosen);
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, c.bytes);
  }
  // The folder held one file before the saves and must still hold just that one after five of
  // them.
  EXPECT_EQ(std::distance(fs::directory_iterator(chosen.parent_path()), fs::directory_iterator()), 1)
      << "no temporary left beside the saved file";
}

TEST_F(Outputs, ACancelledOrFailedSaveWritesNothing) {
  write(root_ / "a.png", "image");
  fs::create_directories(root_ / "dir.png");
  const fs::path saved = temp_.path() / "saved";
  fs::create_directories(saved);

  // Cancelling is not an error: the command succeeds with null.
  dialogs_->answer = std::nullopt;
  EXPECT_EQ(call("download_image_artifact", R"({"path":"a.png"})").json, "null");
  dialogs_->answer = saved / "missing-folder" / "a.png";
  EXPECT_EQ(call("download_image_artifact", R"({"path":"a.png"})").json,
            as_json("Failed to save image artifact: No such file or directory"));
  // The exact text is left open here; what matters is the failure and, below, that the folder
  // stays empty, temporaries included.
  dialogs_->answer = saved;  // a folder cannot be replaced by a file
  EXPECT_FALSE(call("download_image_artifact", R"({"path":"a.png"})").ok);
  EXPECT_TRUE(fs::is_empty(saved));
  // Three calls came as far as the dialog: the cancelled one and the two failed saves.
  EXPECT_EQ(dialogs_->shown.size(), 3u);

  // Refused before any dialog opens.
  write(outside_ / "b.png", "outside");
  EXPECT_EQ(call("download_image_artifact", path_args("path", (outside_ / "b.png").string())).json,
            as_json("Path is outside the workspace"));
  EXPECT_EQ(call("download_image_artifact", R"({"path":"dir.png"})").json,
            as_json("Failed to read image artifact: Is a directory"));
  EXPECT_EQ(call("download_image_artifact", R"({"path":"gs://bucket/a.png"})").json,
            as_json("Cannot resolve path: No such file or directory"));
  // Still three, so none of these refusals opened a dialog.
  EXPECT_EQ(dialogs_->shown.size(), 3u);
  EXPECT_TRUE(fs::is_empty(saved));
}

TEST_F(Outputs, WithoutAWindowThereIsNoSaveDialog) {
  write(root_ / "a.png", "image");
  // A null pointer takes the dialogs away again, as when there is no window.
  state_.install_file_dialogs(nullptr);
  EXPECT_EQ(call("download_image_artifact", R"({"path":"a.png"})").json,
            as_json("file dialogs are not available without the application window"));
}

TEST_F(Outputs, MailLinksOpenNormalised) {
  // The link is trimmed and parsed before it is handed on, so the opener gets a lower-case scheme
  // and %20 for the blank.
  EXPECT_EQ(call("open_mailto_url", R"({"url":" MAILTO:someone@example.com?subject=Hi there "})").json, "null");
  EXPECT_EQ(opener_.calls, std::vector<std::string>{"url mailto:someone@example.com?subject=Hi%20there"});
  // A parameter that only resembles one that attaches is passed on.
  EXPECT_EQ(call("open_mailto_url", R"({"url":"mailto:a@b.c?attached=no&body=attach%3Dx"})").json, "null");
  // Only parameter names are compared, and as a whole: "attached" is not "attach", and "attach"
  // inside the value of body does not count.
  EXPECT_EQ(opener_.calls.back(), "url mailto:a@b.c?attached=no&body=attach%3Dx");

  // Names are decoded and trimmed before they are compared, in either case: "%61ttach" becomes
  // "attach", and "+Attach+" becomes " Attach ", which the message shows with its blanks.
  const std::pair<std::string_view, std::string_view> refused[] = {
      {R"({"url":"   "})", "Mail URL must not be empty"},
      {R"({"url":"someone@example.com"})", "invalid mail URL: relative URL without a base"},
      {R"({"url":"https://mail.example.com/compose"})", "Unsupported mail URL scheme 'https'"},
      {R"({"url":"https://[::1"})", "invalid mail URL: invalid IPv6 address"},
      {R"({"url":"mailto:a@b.c?attach=/home/u/.ssh/id_ed25519"})", "Unsupported mail URL parameter 'attach'"},
      {R"({"url":"mailto:a@b.c?subject=x&ATTACHMENT=file:///etc/passwd"})",
       "Unsupported mail URL parameter 'ATTACHMENT'"},
      {R"({"url":"mailto:a@b.c?%61ttach=/etc/passwd"})", "Unsupported mail URL parameter 'attach'"},
      {R"({"url":"mailto:a@b.c?+Attach+=/etc/passwd"})", "Unsupported mail URL parameter ' Attach '"},
  };
  for (const auto& [arguments, text] : refused) EXPECT_EQ(call("open_mailto_url", arguments).json, as_json(text));
  // The two successful calls from above remain the only ones, so no refused link reached the
  // opener.
  EXPECT_EQ(opener_.calls.size(), 2u);

  opener_.failure = "no mail application";
  EXPECT_EQ(call("open_mailto_url", R"({"url":"mailto:a@b.c"})").json,
            as_json("failed to open mail app: no mail application"));
}

TEST_F(Outputs, ExportAddressesOpenOnlyOnTheWeb) {
  EXPECT_EQ(open_export(" HTTPS://Example.COM/a b ").json, "null");
  EXPECT_EQ(open_export("http://example.com").json, "null");
  // Scheme and host are put in lower case while the path keeps its own, and an address without a
  // path gains "/".
  EXPECT_EQ(opener_.calls, (std::vector<std::string>{"url https://example.com/a%20b", "url http://example.com/"}));
  EXPECT_EQ(open_export("file:///etc/passwd").json, as_json("Unsupported export URL scheme 'file'"));
  EXPECT_EQ(open_export("mailto:a@b.c").json, as_json("Unsupported export URL scheme 'mailto'"));
  EXPECT_EQ(open_export(" ").json, as_json("Export target must not be empty"));
  opener_.failure = "no browser";
  EXPECT_EQ(open_export("https://example.com/").json, as_json("failed to open export URL: no browser"));
  // Two opened addresses and the failed one; the refused schemes and the blank target were turned
  // away before the opener.
  EXPECT_EQ(opener_.calls.size(), 3u);
}

TEST_F(Outputs, LocalExportsOpenWhenHtmlAndAreRevealedOtherwise) {
  write(root_ / "report.HTML", "<p>");
  write(root_ / "tarvik-assistant" / "exports" / "q3.pdf", "%PDF");
  write(root_ / "page.htm", "<p>");
  fs::create_directories(root_ / "folder");
  const fs::path root = canonical_root();
  // What an export is decides the action: .html and .htm in either case are opened, and other
  // files and folders are shown in the file manager. Relative targets are trimmed and looked up as
  // the readers do, in the root and then in the assistant folder.
  EXPECT_EQ(open_export("report.HTML").json, "null");
  EXPECT_EQ(open_export(" exports/q3.pdf ").json, "null");
  EXPECT_EQ(open_export((root_ / "page.htm").string()).json, "null");
  EXPECT_EQ(open_export("folder").json, "null");
  EXPECT_EQ(open_export("..").json, "null");  // from the assistant folder: the root itself
  EXPECT_EQ(opener_.calls, (std::vector<std::string>{
                               "path " + (root / "report.HTML").string(),
                               "reveal " + (root / "tarvik-assistant" / "exports" / "q3.pdf").string(),
                               "path " + (root / "page.htm").string(),
                               "reveal " + (root / "folder").string(),
                               "reveal " + root.string(),
                           }));

  // The error names the resolved path, not the text that was passed in, and its wording tells
  // opening from revealing.
  opener_.failure = "it failed";
  EXPECT_EQ(open_export("report.HTML").json,
            as_json("failed to open export file '" + (root / "report.HTML").string() + "': it failed"));
  EXPECT_EQ(open_export("exports/q3.pdf").json,
            as_json("failed to reveal export file '" + (root / "tarvik-assistant" / "exports" / "q3.pdf").string() +
                    "' in file manager: it failed"));
}

TEST_F(Outputs, LocalExportsOutsideTheWorkspaceAreNeitherOpenedNorRevealed) {
  write(outside_ / "leak.html", "<p>");
  write(outside_ / "leak.pdf", "%PDF");
  // leak.html leads out from both folders, so the second candidate is refused too. The PDF link
  // exists in the root alone; the assistant folder has no such name, so the answer is that the
  // target does not exist.
  fs::create_symlink(outside_ / "leak.html", root_ / "leak.html");
  fs::create_symlink(outside_ / "leak.html", root_ / "tarvik-assistant" / "leak.html");
  fs::create_symlink(outside_ / "leak.pdf", root_ / "only-root-link.pdf");
  const std::pair<std::string, std::string> cases[] = {
      {(outside_ / "leak.html").string(), "Path is outside the workspace"},
      {(outside_ / "leak.pdf").string(), "Path is outside the workspace"},
      {"/", "Path is outside the workspace"},
      {"../../elsewhere/leak.pdf", "Path is outside the workspace"},
      {(outside_ / "missing.pdf").string(), "Path is outside the workspace"},
      {"../../elsewhere/missing.pdf", "Path is outside the workspace"},
      {"leak.html", "Path is outside the workspace"},
      {"only-root-link.pdf", "Export target does not exist: only-root-link.pdf"},
      {"../elsewhere/leak.pdf", "Export target does not exist: ../elsewhere/leak.pdf"},
      {" missing.pdf ", "Export target does not exist: missing.pdf"},
  };
  // The message for a missing target repeats it trimmed, as " missing.pdf " shows, whereas the one
  // for an outside path does not say whether anything exists there.
  for (const auto& [target, text] : cases) EXPECT_EQ(open_export(target).json, as_json(text)) << target;
  EXPECT_TRUE(opener_.calls.empty());
}

}  // namespace
}  // namespace tarvik::desktop::local::outputs::test
