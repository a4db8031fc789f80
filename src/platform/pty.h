#pragma once
// Pseudo-terminals: a pair opened at a given size, a program started on its
// terminal side (leading a new session with that terminal as its controlling
// terminal), and the master side read, written and resized by us.
//
// Once the program and everything it started have closed the terminal side,
// reading the master gives EIO; so our own copy of the terminal side is
// closed as soon as the program runs, else that end would never come.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "base/result.h"
#include "platform/cancellation.h"
#include "platform/files.h"
#include "platform/process.h"

namespace tarvik::platform {

struct TerminalSize {
  std::uint16_t rows = 0;
  std::uint16_t cols = 0;
  std::uint16_t pixel_width = 0;
  std::uint16_t pixel_height = 0;

  bool operator==(const TerminalSize&) const = default;
};

// One pseudo-terminal. The master is close-on-exec and non-blocking (the
// reader and writer below wait for it with poll()); the terminal side is
// close-on-exec, so no child but the one started on it inherits it.
struct PtyPair {
  UniqueFd master;
  UniqueFd terminal;
  std::filesystem::path terminal_path;  // "/dev/pts/N"
};

// openpty() at `size`; failures carry the system's text.
Result<PtyPair> open_pty(TerminalSize size);

// Starts `command` on the pair's terminal side (Command::controlling_terminal)
// and then closes our copy of that side, also when the start failed.
Result<Child> spawn_on_pty(Command command, PtyPair& pair);

// The size of the terminal that `fd` (either side) belongs to.
Result<TerminalSize> terminal_size(int fd);
Status set_terminal_size(int master, TerminalSize size);

// Reads the master side on a descriptor of its own.
class PtyReader {
 public:
  // Duplicates `master`; `stop` ends a wait for output.
  static Result<PtyReader> open(const UniqueFd& master, CancellationToken stop);

  // Up to `buffer.size()` bytes, waiting for at least one. 0 at the end of
  // the output; a failure (EIO once every holder of the terminal side has
  // closed it, or the stop token fired) otherwise.
  Result<std::size_t> read(std::span<char> buffer);

 private:
  PtyReader(UniqueFd fd, CancellationToken stop) : fd_(std::move(fd)), stop_(std::move(stop)) {}

  UniqueFd fd_;
  CancellationToken stop_;
};

// Writes to the master side on a descriptor of its own. Writes are not
// buffered here: each returns once the terminal has taken every byte.
class PtyWriter {
 public:
  static Result<PtyWriter> open(const UniqueFd& master, CancellationToken stop);

  // Waits while the terminal's input is full, until `stop` fires.
  Status write_all(std::string_view bytes);

 private:
  PtyWriter(UniqueFd fd, CancellationToken stop) : fd_(std::move(fd)), stop_(std::move(stop)) {}

  UniqueFd fd_;
  CancellationToken stop_;
};

}  // namespace tarvik::platform
