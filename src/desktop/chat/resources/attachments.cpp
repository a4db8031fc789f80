/*
 * Copies attached files into a private staging directory below the output directory and describes
 * each copy by a relative path and its original name. A source is inspected, checked for size and
 * name, and then copied under a fresh unique name; preparing the directory also clears out old
 * files. Screenshots take another path: a target name is made first, a desktop tool writes to it,
 * and the result is described afterwards. Inspection and copying run on the blocking pool while
 * the caller waits for them.
 */
#include "desktop/chat/resources/attachments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <ctime>
#include <functional>
#include <system_error>
#include <utility>

#include "base/text.h"
#include "base/uuid.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/runtime.h"

namespace tarvik::desktop::chat::resources {

namespace fs = std::filesystem;

namespace {

// Used both for the directory on disk and for the relative paths handed out, so the two change
// together.
constexpr std::string_view staging_folder = "chat-attachments";


std::string relative_attachment_path(std::string_view file_name) {
  return fmt::format("{}/{}", staging_folder, file_name);
}

// The last component of `path`; none for the root or a path ending in a dot
// segment, which name no file of their own.
std::optional<std::string> final_name(const fs::path& path) {
  // A path with a trailing slash, such as "/tmp/photos/", has an empty filename and so gives no
  // name either.
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return utf8_lossy(name.string());
}

// Every missing level is made private from the start; the staging
// directory itself is narrowed to its owner when it already existed wider.
Status create_private_staging_dir(const fs::path& staging) {
  if (const int error = platform::make_directories(staging, platform::private_directory_mode))
    return make_error(fmt::format("failed to create {}: {}", staging.string(), platform::errno_text(error)));
  // Any group or other bit triggers the chmod: 0755 & 077 is 055, so the mode becomes 0755 & 0700
  // = 0700. A directory already at 0700 is left alone.
  struct stat st = {};
  if (::stat(staging.c_str(), &st) == 0 && (st.st_mode & 077) != 0 && ::chmod(staging.c_str(), st.st_mode & 0700) != 0)
    return make_error(fmt::format("failed to create {}: {}", staging.string(), platform::errno_text(errno)));
  return ok();
}

std::chrono::system_clock::time_point modification_time(const struct stat& st) {
  const auto since_epoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

// Best effort: whatever cannot be listed, judged or removed stays.
void prune_stale_files(const fs::path& staging, std::chrono::system_clock::time_point now) {
  // The error_code forms keep a listing failure from throwing; the first one ends the loop.
  std::error_code failure;
  fs::directory_iterator entries(staging, failure);
  for (; !failure && entries != fs::directory_iterator(); entries.increment(failure)) {
    const fs::path& path = entries->path();
    // lstat does not follow links, so a symbolic link is not a regular file here and stays, as do
    // directories.
    struct stat st = {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto age = now - modification_time(st);
    // A file exactly at the limit stays, and so does one dated in the future, whose age is
    // negative.
    if (age > attachment_lifetime) ::unlink(path.c_str());
  }
}

// Runs `work` on the blocking pool; `task_failure` stands for its result
// when the task itself fails.
template <class T, class Work>
Result<T> on_blocking_pool(Work work, std::string task_failure) {
  // The wrapper keeps two failures apart: a failed join means the task itself broke, while an
  // error inside value comes from the work. Because join waits for the end, the work may refer to
  // the caller's locals.
  struct Outcome {
    Result<T> value;
  };
  auto joined = platform::spawn_blocking([work = std::move(work)]() { return Outcome{work()}; }).join();
  if (!joined) return make_error(std::move(task_failure));
  return std::move(joined->value);
}

struct SourceFacts {
  bool regular = false;
  std::uint64_t size = 0;
};

// Follows links: a dropped link to a file stages the file.
Result<SourceFacts> inspect_source(const fs::path& source) {
  struct stat st = {};
  if (::stat(source.c_str(), &st) != 0)
    return make_error(fmt::format("failed to inspect {}: {}", source.string(), platform::errno_text(errno)));
  return SourceFacts{S_ISREG(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
}


// 0 or the errno. The copy is the user's alone (0600) whatever the source's
// mode; a copy cut short is removed.
int copy_contents(int from, int to) {
  // A read may return less than the buffer holds, so only a return of 0 ends the copy; a read
  // interrupted by a signal is simply repeated.
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    if (const int error = platform::write_all(to, std::string_view(buffer, static_cast<std::size_t>(n)))) return error;
  }
}

int copy_private_file(const fs::path& source, const fs::path& destination) {
  const platform::UniqueFd from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!from) return errno;
  // O_EXCL refuses a name that already exists, even a link, so the unlink below can only remove a
  // file this call created.
  platform::UniqueFd to(
      ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, platform::private_file_mode));
  if (!to) return errno;
  // The mode given to open is narrowed by the umask; fchmod sets it exactly, before any content is
  // written.
  int error = ::fchmod(to.get(), platform::private_file_mode) == 0 ? copy_contents(from.get(), to.get()) : errno;
  // Some write errors surface only at close, so its result counts, but an earlier error is kept as
  // the cause. release() stops the descriptor from being closed a second time.
  if (::close(to.release()) != 0 && error == 0) error = errno;
  if (error != 0) ::unlink(destination.c_str());
  return error;
}

// The stamp has a fixed width of 15 characters and a resolution of one second, so it does not make
// a name unique by itself.
std::string utc_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc = {};
  ::gmtime_r(&now, &utc);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &utc);
  return std::string(text, length);
}

struct ScreenshotTool {
  std::string_view name;
  std::vector<std::string> arguments;
};

// The launcher's text names the program by its resolved path; only the
// operating system's reason is kept.
std::string launch_reason(const std::string& launcher_text, const fs::path& program) {
  // "failed to start `/usr/bin/spectacle`: Permission denied" is cut to "Permission denied"; a
  // text without this prefix is passed on whole.
  const std::string prefix = fmt::format("failed to start `{}`: ", program.string());
  return launcher_text.starts_with(prefix) ? launcher_text.substr(prefix.size()) : launcher_text;
}

Result<ScreenshotCaptureOutcome> run_screenshot_tool(const ScreenshotTool& tool, const fs::path& program) {
  auto child = platform::Command(program.string()).args(tool.arguments).spawn();
  if (!child)
    return make_error(fmt::format("failed to launch {}: {}", tool.name, launch_reason(child.error().message, program)));
  const platform::ExitStatus status = TRY(child->wait());
  // Exit status 0 does not prove that a picture exists, so take_screenshot checks the file itself.
  // Status 1 is treated as the user cancelling, not as an error.
  if (status.code == 0) return ScreenshotCaptureOutcome::captured;
  if (status.code == 1) return ScreenshotCaptureOutcome::cancelled;
  return make_error(fmt::format("{} exited with status {}", tool.name, status.describe()));
}

using ProgramLookup = std::function<Result<fs::path>(std::string_view name)>;

Result<ScreenshotCaptureOutcome> capture_with(const fs::path& target, const ProgramLookup& find) {
  const std::string path_text = utf8_lossy(target.string());
  const ScreenshotTool tools[] = {
      {"gnome-screenshot", {"-a", "-f", path_text}},
      {"spectacle", {"-r", "-b", "-n", "-o", path_text}},
  };
  // The first tool found decides the outcome; if it fails, the next one is not tried.
  for (const ScreenshotTool& tool : tools)
    if (auto program = find(tool.name)) return run_screenshot_tool(tool, *program);
  return make_error("interactive screenshot capture requires `gnome-screenshot` or `spectacle` on Linux");
}

// Bytes from 0x80 up pass, which keeps multi-byte UTF-8 characters whole. "a:b?.txt" becomes
// "a_b_.txt".
bool is_replaced_ascii(unsigned char c) {
  constexpr std::string_view replaced = "\"*/:<>?\\|";
  return c < 0x20 || c == 0x7f || replaced.find(static_cast<char>(c)) != std::string_view::npos;
}

// Only the ends are trimmed: "..a.b." gives first 2 and last 4, so three characters, "a.b". Text
// made only of dots becomes empty.
std::string_view trim_dots(std::string_view text) {
  const auto first = text.find_first_not_of('.');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of('.') - first + 1);
}

}  // namespace

Result<fs::path> chat_attachment_dir(const fs::path& output_dir) {
  return chat_attachment_dir(output_dir, std::chrono::system_clock::now());
}

Result<fs::path> chat_attachment_dir(const fs::path& output_dir, std::chrono::system_clock::time_point now) {
  fs::path staging = output_dir / "tarvik-assistant" / staging_folder;
  TRY(create_private_staging_dir(staging));
  // Pruning happens whenever the directory is requested, before the new file is written; its
  // failures do not stop the staging.
  prune_stale_files(staging, now);
  return staging;
}

std::string sanitize_attachment_filename(std::string_view name) {
  std::string replaced;
  replaced.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    // U+0080 to U+009F, the C1 controls, are 0xC2 0x80 to 0xC2 0x9F.
    if (c == 0xc2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9f &&
        static_cast<unsigned char>(name[i + 1]) >= 0x80) {
      // The two bytes of a C1 control become one underscore, and the extra step skips the second
      // byte.
      replaced.push_back('_');
      ++i;
    } else {
      replaced.push_back(is_replaced_ascii(c) ? '_' : name[i]);
    }
  }
  // Whitespace goes before dots, so " .env " ends as "env". Tabs and line breaks were already
  // turned into underscores and are not trimmed.
  const std::string_view cleaned = trim_dots(trim_whitespace(replaced));
  return cleaned.empty() ? std::string("attachment") : std::string(cleaned);
}

Result<std::optional<ChatComposerAttachment>> stage_local_attachment(const fs::path& source,
                                                                     const fs::path& output_dir) {
  const SourceFacts facts = TRY(on_blocking_pool<SourceFacts>(
      [source] { return inspect_source(source); },
      fmt::format("failed to inspect {}: background task failed", source.string())));
  // This comes before the size check, so a directory is skipped without an error whatever size it
  // reports.
  if (!facts.regular) return std::optional<ChatComposerAttachment>();
  if (facts.size > max_attachment_bytes)
    return make_error(fmt::format("{} is too large to attach (max {} MB)", cut_for_text(source.string()),
                                  max_attachment_bytes / (1024 * 1024)));
  const std::optional<std::string> name = final_name(source);
  if (!name) return make_error(fmt::format("invalid attachment path: {}", cut_for_text(source.string())));

  // The random prefix keeps two files of the same name apart, and with slashes replaced the result
  // stays a single path component.
  const std::string stored = fmt::format("{}-{}", Uuid::new_v4().to_string(), sanitize_attachment_filename(*name));
  const fs::path destination = TRY(chat_attachment_dir(output_dir)) / stored;
  const std::string failure = fmt::format("failed to stage attachment {} to {}: ", source.string(), destination.string());
  TRY(on_blocking_pool<void>(
      [&] {
        const int error = copy_private_file(source, destination);
        return error == 0 ? ok() : Status(make_error(failure + platform::errno_text(error)));
      },
      failure + "background task failed"));
  const std::string relative = relative_attachment_path(stored);
  // The original name goes along unsanitized, while the paths use the stored one.
  return std::optional<ChatComposerAttachment>(chat_contract::LocalFileAttachment{relative, *name, relative});
}

Result<fs::path> chat_screenshot_path(const fs::path& output_dir) {
  const fs::path staging = TRY(chat_attachment_dir(output_dir));
  // Only the name is made here; the file appears when the capture tool writes it.
  return staging / fmt::format("chat-screenshot-{}-{}.png", utc_stamp(), Uuid::new_v4().to_string());
}

Result<ScreenshotCaptureOutcome> capture_interactive_screenshot(const fs::path& target) {
  return capture_with(target, [](std::string_view name) { return platform::find_program(name); });
}

Result<ScreenshotCaptureOutcome> capture_interactive_screenshot(const fs::path& target, std::string_view search_path) {
  return capture_with(target, [search_path](std::string_view name) { return platform::find_program(name, search_path); });
}

Result<ChatComposerAttachment> screenshot_attachment_from_path(const fs::path& path) {
  const std::optional<std::string> name = final_name(path);
  if (!name) return make_error(fmt::format("invalid screenshot path: {}", path.string()));
  // Only the last component is used, so the path is right only for a file lying directly in the
  // staging directory.
  const std::string relative = relative_attachment_path(*name);
  return ChatComposerAttachment(chat_contract::ScreenshotAttachment{relative, *name, relative});
}

std::vector<std::string> clean_attachment_paths(const std::vector<std::string>& paths) {
  // Order and duplicates are kept: " /a ", "" and "/a" give "/a" twice.
  std::vector<std::string> cleaned;
  for (const std::string& path : paths)
    if (const std::string_view trimmed = trim_whitespace(path); !trimmed.empty()) cleaned.emplace_back(trimmed);
  return cleaned;
}

}  // namespace tarvik::desktop::chat::resources
