#pragma once
// Child processes: looking programs up on the search path, starting them
// with exactly the arguments, environment and standard streams asked for
// (never through a shell), feeding and draining their pipes, signalling and
// waiting for them within a time limit or until a token fires, and ending
// them with this process. And this process's own limit of open files and
// standard streams.
//
// Failure texts name the program as the caller gave it, never its arguments,
// environment or input, which may carry secrets.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/files.h"

namespace tarvik::platform {

// The executable that `name` runs: a name with a '/' in it is taken as a
// path; any other is looked for in each directory of the search path in
// turn. Empty and relative entries are skipped, so a search never falls back
// to the working directory. Only regular files we may execute count.
Result<std::filesystem::path> find_program(std::string_view name);
Result<std::filesystem::path> find_program(std::string_view name, std::string_view search_path);

enum class Stdio { inherit, null, piped };

// How a child ended: exactly one of `code` (it exited) and `signal` (a signal
// terminated it) is set; `core_dumped` only with a signal.
struct ExitStatus {
  std::optional<int> code = {};
  std::optional<int> signal = {};
  bool core_dumped = false;

  bool success() const { return code == 0; }
  // The one text of the program for how a child ended: "exit status: 3",
  // "signal: 9 (SIGKILL)", "signal: 11 (SIGSEGV) (core dumped)"; a signal
  // without a name is its number alone.
  std::string describe() const;

  bool operator==(const ExitStatus&) const = default;
};

// What was kept of one output stream: at most the limit's bytes; the rest was
// read and thrown away.
struct Captured {
  std::string bytes;
  bool truncated = false;
};

struct Output {
  ExitStatus status;
  Captured out;
  Captured err;
};

struct RunOptions {
  // Written to the child's stdin, which is then closed. A child that stops
  // reading early is not an error.
  std::string_view input = {};
  std::size_t stdout_limit = 16 * 1024 * 1024;
  std::size_t stderr_limit = 1024 * 1024;
  // Ends the run as soon as stdout passes its limit instead of reading the
  // rest: at most limit + 1 bytes are read, `out.truncated` is set and the
  // child is killed (its status is then how it ended, usually SIGKILL).
  bool stop_past_stdout_limit = false;
  // A time-out fails with ErrorKind::timeout, a fired token with
  // ErrorKind::cancelled; the child is killed when its handle is dropped.
  WaitLimits limits = {};
};

class Child;

// What to start and how. The environment is the parent's unless cleared;
// set and remove apply on top of it in the order given (env_clear() also
// drops those made before it).
class Command {
 public:
  explicit Command(std::string program);

  Command& arg(std::string argument);
  Command& args(const std::vector<std::string>& arguments);

  Command& env_clear();
  Command& env(std::string name, std::string value);
  Command& env_remove(std::string name);

  // A relative program path is still taken from our working directory.
  Command& current_dir(std::filesystem::path dir);

  // Each stream is inherited unless set (run() pipes stdout and stderr).
  Command& stdin_mode(Stdio mode);
  Command& stdout_mode(Stdio mode);
  Command& stderr_mode(Stdio mode);
  // Appends the stream to `file` instead, which the child opens for
  // appending (creating it with mode 0600 when missing); overrides the mode.
  Command& stdout_append(std::filesystem::path file);
  Command& stderr_append(std::filesystem::path file);

  // The child leads a new process group, so signal_group() reaches everything
  // it starts and dropping the handle kills all of them.
  Command& own_process_group();

  // The child gets `signal` when this process ends, however it ends (even
  // by SIGKILL), and exits at once when this process ended before the child
  // could ask for it. Such a child is forked from a thread that lives as
  // long as the process, since the kernel sends the signal when the
  // starting thread ends.
  Command& end_with_this_process(int signal);

  // The child leads a new session whose controlling terminal is `terminal`
  // (the terminal side of a pseudo-terminal, platform/pty.h), opened as its
  // standard input, output and error in place of the modes above. It leads
  // its own process group too, as with own_process_group().
  Command& controlling_terminal(std::filesystem::path terminal);

  // Starts the child. A program without a '/' is looked up on the PATH of the
  // child's environment when it sets one, else on ours.
  Result<Child> spawn() const;

  // Starts the child with stdout and stderr piped (unless set otherwise) and
  // stdin piped for `options.input` (else null unless set), and drains it to
  // the end. On time-out or cancellation the child is killed.
  Result<Output> run(const RunOptions& options = {}) const;

 private:
  struct EnvChange {
    std::string name;
    std::optional<std::string> value;  // nullopt removes
  };

  Status check_strings() const;
  Result<Child> spawn_with(Stdio in, Stdio out, Stdio err) const;
  Result<std::filesystem::path> resolve_program() const;
  std::vector<std::string> environment() const;

  std::string program_;
  std::vector<std::string> args_;
  bool clear_env_ = false;
  std::vector<EnvChange> env_changes_;
  std::optional<std::filesystem::path> dir_;
  std::optional<Stdio> stdin_, stdout_, stderr_;
  std::optional<std::filesystem::path> stdout_file_, stderr_file_;
  std::optional<std::filesystem::path> terminal_;
  bool own_group_ = false;
  std::optional<int> death_signal_;
};

// A started child. Dropping the handle kills the child (its whole group when
// it leads one) and reaps it, unless it was detached or has been reaped.
// Not for use from several threads at once.
class Child {
 public:
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }

  // The parent's ends of the piped streams; empty when not piped or taken.
  UniqueFd take_stdin() { return std::move(stdin_); }
  UniqueFd take_stdout() { return std::move(stdout_); }
  UniqueFd take_stderr() { return std::move(stderr_); }

  // Sends `signal` to the child. Once it has ended this does nothing: after
  // reaping, its id may belong to an unrelated process.
  Status signal(int signal);
  // Sends `signal` to the child's process group (started with
  // own_process_group()), reaching the processes it started too, also after
  // the child itself has ended; nothing when the group is empty.
  Status signal_group(int signal);
  // Sends `signal` to the process group whose id is the child's pid, which
  // a child started without own_process_group() makes itself (`setsid`
  // running a program in place, setpgid). Fails when no such group exists
  // (not made yet, or gone). Once the child has been reaped this does
  // nothing: its id may be another's by then.
  Status signal_group_it_leads(int signal);
  // Whether any process of its own process group is still there (the child
  // itself until it is reaped, and what it started).
  bool group_has_members() const;

  // The status when the child has ended (reaping it), else nullopt.
  Result<std::optional<ExitStatus>> try_wait();
  // Waits for the child to end within `limits`; after a time-out or a
  // cancellation the child is still running.
  Result<ExitStatus> wait(const WaitLimits& limits = {});

  // Writes the input, drains stdout and stderr at the same time (each kept up
  // to its limit) and waits for the child to end. Once the child has ended,
  // what is already in the pipes is read and the rest left, so a process it
  // left behind holding the pipes cannot stall this.
  Result<Output> communicate(const RunOptions& options = {});

  // Lets the child outlive the handle; it is reaped in the background.
  void detach();

 private:
  friend class Command;
  Child(pid_t pid, UniqueFd pidfd, std::string program, bool own_group)
      : pid_(pid), pidfd_(std::move(pidfd)), program_(std::move(program)), own_group_(own_group) {}

  class WaitClock;

  bool running() const { return pid_ > 0 && !reaped_; }
  Result<bool> reap(bool block);
  Status wait_until_exit(const WaitClock& clock);
  Status pump_pipes(const WaitClock& clock, std::string_view& input, Output& output, const RunOptions& options);
  void kill_and_reap() noexcept;

  pid_t pid_ = -1;
  UniqueFd pidfd_;  // empty where the kernel has no process descriptors
  std::string program_;
  bool own_group_ = false;
  bool reaped_ = false;
  std::optional<ExitStatus> status_;
  UniqueFd stdin_, stdout_, stderr_;
};

// Raises this process's soft limit of open files to its hard limit (the
// kernel's nr_open when that is unlimited), as servers and browsers do: the
// usual soft limit of 1,024 is too few for hundreds of concurrent requests.
// Called once at the start of each program; a refusal leaves the limit as
// it was. Children inherit the raised limit.
void raise_open_file_limit();

// Opens /dev/null for reading on each of descriptors 0-2 that is not open,
// so that no descriptor opened later takes a standard stream's number (an
// internal pipe at 1 would take the answers meant for standard output); a
// write to a stream that was closed still fails, as it would have. Called
// first at the start of each program.
void hold_missing_standard_streams();

namespace detail {
// Makes children started from now on be waited for by polling, as on kernels
// without process descriptors, so tests cover both ways of waiting.
void wait_by_polling_for_testing(bool enabled);
}  // namespace detail

}  // namespace tarvik::platform
