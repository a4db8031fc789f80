/*
 * Finds the outside programs, starts them and collects what they print. The usual path is
 * resolve_tool_binary inside spawn_tool, then run_tool_capturing on the child, then
 * require_success on the captured run. A ToolEnvironment carries the search directories and the
 * cancellation token through these steps. Both output streams are pipes, so a started child has to
 * be drained, or it can block once a pipe is full.
 */
#include "desktop/local/document_text/tools.h"

#include <sys/stat.h>

#include <cerrno>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "base/env.h"
#include "base/text.h"
#include "platform/files.h"

namespace tarvik::desktop::local::document_text {

namespace fs = std::filesystem;

namespace {

// The directories of a PATH text that may be searched: absolute ones only.
std::vector<fs::path> absolute_entries(std::string_view search_path) {
  std::vector<fs::path> dirs;
  while (!search_path.empty()) {
    // The last entry has no ':' after it, so npos is cut down to the end of the text.
    const std::size_t end = std::min(search_path.find(':'), search_path.size());
    const std::string_view dir = search_path.substr(0, end);
    // Steps over the ':' as well, clamped for the last entry. "/a::b:/c" yields "/a", "", "b" and
    // "/c", of which "/a" and "/c" are kept.
    search_path.remove_prefix(std::min(end + 1, search_path.size()));
    if (!dir.empty() && dir.front() == '/') dirs.emplace_back(dir);
  }
  return dirs;
}

// The program check beyond find_program's: an execute bit of its own and
// some content, so an empty placeholder file is passed over.
bool has_execute_bit_and_content(const fs::path& path) {
  struct stat st = {};
  // Any one of the three execute bits is enough, so this does not prove that the current user may
  // run the file.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0 && st.st_size > 0;
}

}  // namespace

std::vector<fs::path> fixed_tool_directories() { return {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin"}; }

ToolEnvironment ToolEnvironment::of_this_process(std::optional<platform::CancellationToken> cancel) {
  // An unset PATH becomes an empty text, which leaves only the fixed directories.
  return {.search_path = env_raw("PATH").value_or(""), .cancel = std::move(cancel)};
}

std::optional<fs::path> resolve_tool_binary(std::string_view name, const ToolEnvironment& tools) {
  // PATH entries go in first and so win over the fixed directories. A directory in both is merely
  // looked at twice.
  std::vector<fs::path> dirs = absolute_entries(tools.search_path);
  for (const fs::path& dir : tools.fixed_directories)
    if (dir.is_absolute()) dirs.push_back(dir);
  for (const fs::path& dir : dirs) {
    // One directory at a time, so that a candidate failing our own check
    // does not hide a good one further on.
    Result<fs::path> found = platform::find_program(name, dir.string());
    if (found && has_execute_bit_and_content(*found)) return std::move(*found);
  }
  return std::nullopt;
}

Result<platform::Child> spawn_tool(std::string_view name, const std::vector<std::string>& arguments,
                                   const ToolEnvironment& tools, std::string_view spawn_failure) {
  const std::optional<fs::path> program = resolve_tool_binary(name, tools);
  // Uses the system's own wording for a missing file, so this reads like a failed start.
  if (!program) return make_error(fmt::format("{}: {}", spawn_failure, platform::errno_text(ENOENT)));
  platform::Command command(program->string());
  command.args(arguments)
      .stdin_mode(platform::Stdio::null)
      .stdout_mode(platform::Stdio::piped)
      .stderr_mode(platform::Stdio::piped);
  auto child = command.spawn();
  if (!child) return make_error(fmt::format("{}: {}", spawn_failure, child.error().message));
  return std::move(*child);
}

Result<CapturedRun> run_tool_capturing(platform::Child& child, std::optional<std::size_t> cap,
                                       std::chrono::nanoseconds timeout, std::string_view label,
                                       const ToolEnvironment& tools) {
  platform::RunOptions options{
      .stdout_limit = cap.value_or(std::numeric_limits<std::size_t>::max()),
      .stderr_limit = tool_stderr_limit,
      .stop_past_stdout_limit = cap.has_value(),
      .limits = {.timeout = timeout, .token = tools.cancel},
  };
  auto output = child.communicate(options);
  if (!output) {
    // Rebuilt to name the program, with the error kind kept for callers that test it. Other
    // failures pass through unchanged.
    if (output.error().is(ErrorKind::timeout)) return make_error(fmt::format("{} timed out", label), ErrorKind::timeout);
    return std::move(output).error();
  }
  // Truncation means the limit was passed, which in practice needs a cap, so `*cap` has a value
  // here. Cut-off stderr is accepted, as it only feeds the error message.
  if (output->out.truncated) return make_error(fmt::format("{} output exceeds {} bytes", label, *cap));
  return CapturedRun{output->status, std::move(output->out.bytes), std::move(output->err.bytes)};
}

Status require_success(const CapturedRun& run, std::string_view label) {
  if (run.status.success()) return ok();
  // A program may print bytes that are not UTF-8, so stderr is converted before it goes into the
  // message.
  return make_error(fmt::format("{} error (exit {}): {}", label, run.status.describe(), utf8_lossy(run.err)));
}

}  // namespace tarvik::desktop::local::document_text
