#pragma once
// The outside programs of the text extraction (pdftotext, ocrmypdf, python3):
// where they are looked for, how one is started and how its run is captured.
//
// A program is looked for in the absolute directories of PATH, then in
// /opt/homebrew/bin, /usr/local/bin, /usr/bin and /bin; an empty or relative
// PATH entry is skipped, so a file planted in the working directory never
// runs on the user's documents. The path found is the one started: nothing
// is looked up again at spawn time.
//
// Every failure's message is the text the user is finally shown.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/cancellation.h"
#include "platform/process.h"

namespace tarvik::desktop::local::document_text {

// The directories searched after PATH, in order.
std::vector<std::filesystem::path> fixed_tool_directories();

// Where the programs are looked for and what ends their runs early.
struct ToolEnvironment {
  // PATH's text: directories separated by ':'.
  std::string search_path;
  std::vector<std::filesystem::path> fixed_directories = fixed_tool_directories();
  // Ends a run early (the application's exit); none: only its time-out.
  std::optional<platform::CancellationToken> cancel = std::nullopt;

  // This process's PATH (none when unset) and the fixed directories.
  static ToolEnvironment of_this_process(std::optional<platform::CancellationToken> cancel = std::nullopt);
};

// The first candidate directory/name that is a regular file (links
// followed) with an execute bit and more than zero bytes; none when there is
// no such file.
std::optional<std::filesystem::path> resolve_tool_binary(std::string_view name, const ToolEnvironment& tools);

// Starts the program found for `name` with stdout and stderr piped and stdin
// from /dev/null (the desktop's own stdin may be its command stream). A
// program found nowhere, or one that cannot start, fails with
// "{spawn_failure}: {reason}".
Result<platform::Child> spawn_tool(std::string_view name, const std::vector<std::string>& arguments,
                                   const ToolEnvironment& tools, std::string_view spawn_failure);

inline constexpr std::size_t tool_stderr_limit = 65536;

// One finished run: stdout whole (within the cap), the first 65536 bytes of
// stderr.
struct CapturedRun {
  platform::ExitStatus status;
  std::string out;
  std::string err;
};

// Drains both pipes of `child` at once until it ends. More than `cap` bytes
// on stdout fails with "{label} output exceeds {cap} bytes" after at most
// cap + 1 bytes were read; the time-out fails with "{label} timed out". The
// child is killed on every early end. A non-zero exit is no failure here.
Result<CapturedRun> run_tool_capturing(platform::Child& child, std::optional<std::size_t> cap,
                                       std::chrono::nanoseconds timeout, std::string_view label,
                                       const ToolEnvironment& tools);

// "{label} error (exit {status}): {stderr}" for a run that did not exit 0,
// the status in the platform's words ("exit status: 1", "signal: 9 (SIGKILL)").
Status require_success(const CapturedRun& run, std::string_view label);

}  // namespace tarvik::desktop::local::document_text
