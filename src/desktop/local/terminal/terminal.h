#pragma once
// The embedded terminal of the local-dev distribution: the product's
// command-line program ("tarvik chat shell", beside our executable) runs on
// a pseudo-terminal of 36 rows by 120 columns; every read of its output (at
// most 4096 bytes) goes to the page as a "terminal-output" event carrying
// the bytes in padded base64, and the end of the output (end of file, or EIO
// once the program has left) as one "terminal-exit" with a null payload.
// The commands spawn_terminal, write_terminal (data), resize_terminal (cols,
// rows) and kill_terminal drive it; the employee distribution refuses each
// of them before anything else, arguments included.
//
// At most one terminal is held. A start reserves the slot from its check to
// its store, so an overlapping start is refused with "Terminal already
// running"; a failure after the program started stops it again. The
// program's own exit leaves the slot held (and starts refused) until
// kill_terminal empties it. The exit of the application kills the program
// and waits (up to 1 s) for the output readers to end.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/lock.h"
#include "base/result.h"
#include "desktop/core/app/families.h"
#include "desktop/core/app/router.h"
#include "platform/cancellation.h"
#include "platform/process.h"
#include "platform/pty.h"
#include "platform/timer.h"

namespace tarvik::desktop::local::terminal {

inline constexpr std::string_view employee_refusal_text =
    "This command requires the local process runtime, which is not included in employee desktop builds";
inline constexpr std::string_view poisoned_lock_text = "poisoned lock: another task failed inside";
inline constexpr std::string_view already_running_text = "Terminal already running";
inline constexpr std::string_view not_running_text = "No terminal running";
inline constexpr std::string_view output_event = "terminal-output";
inline constexpr std::string_view exit_event = "terminal-exit";
inline constexpr platform::TerminalSize start_size{36, 120, 0, 0};
inline constexpr std::size_t read_buffer_bytes = 4096;

// The program's names beside our executable, in the order tried.
inline constexpr std::string_view program_names[] = {"tarvik-x86_64-unknown-linux-gnu", "tarvik"};

using EnvironmentMap = std::map<std::string, std::string>;
// Where our executable lies.
using ExecutableDirectory = std::function<Result<std::filesystem::path>()>;

// The directory of /proc/self/exe: "Failed to get current exe path: {}", or
// "Failed to get exe parent directory".
Result<std::filesystem::path> current_executable_dir();

// The program to start: the first of program_names in `executable_dir` whose
// metadata can be read (links followed, any file type), with the arguments
// "chat" "shell"; else "Sidecar binary not found at {} or {}". Its
// environment is ours with ORRIX_BOT_WORKSPACE set to `workspace`, then
// every entry of `child_env` in key order over it.
Result<platform::Command> build_repl_command(const std::filesystem::path& executable_dir, std::string_view workspace,
                                             const EnvironmentMap& child_env);

// The held terminal: the program, the master side and its writer.
struct TerminalProcess;

class TerminalState final : public FamilyState {
 public:
  static constexpr platform::Clock::duration reader_stop_wait = std::chrono::seconds(1);

  explicit TerminalState(ExecutableDirectory executable_dir);
  ~TerminalState() override;

  // The command bodies' work, in the texts of terminal.cpp.
  Status spawn(const AppState& state, EventSink& events);
  Status write(std::string_view data);
  Status resize(std::uint16_t rows, std::uint16_t cols);
  Status kill();

  // Kills a held program, ends every wait of a write or a reader, refuses
  // later starts and waits up to reader_stop_wait for the readers.
  void shut_down() override;

 private:
  struct Readers;
  struct Slot;

  Result<platform::Child> start_program(const AppState& state, platform::PtyPair& pair) const;
  Status store(TerminalProcess process);
  void release_reservation();

  ExecutableDirectory executable_dir_;
  platform::CancellationToken stop_;
  std::shared_ptr<Readers> readers_;
  std::unique_ptr<Locked<Slot>> slot_;
};

// The four commands, with TerminalState registered at install.
CommandFamily terminal_family(ExecutableDirectory executable_dir = &current_executable_dir);

}  // namespace tarvik::desktop::local::terminal
