#include "platform/files.h"
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "base/env.h"

extern char** environ;

namespace tarvik::platform {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

std::atomic<bool> wait_by_polling{false};

// Without process descriptors the wait polls at this pace.
constexpr int polling_step_ms = 10;


// Through syscall(): the C library's own wrappers are missing or unusable
// from C++ in the versions we build with.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfd_signal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// 0 when `path` is a regular file we may execute, else the errno that
// execve() would give.
int check_executable(const fs::path& path) {
  struct stat st = {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EACCES;
  if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) return errno;
  return 0;
}

// The executable for `name`, or the errno explaining why there is none.
std::variant<fs::path, int> locate(std::string_view name, std::string_view search_path) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return ENOENT;
  if (name.find('/') != std::string_view::npos) {
    fs::path path(name);
    if (const int error = check_executable(path)) return error;
    return path;
  }
  // Like execvp: a file found but not executable is reported when nothing
  // better turns up.
  int error = ENOENT;
  while (!search_path.empty()) {
    const std::size_t end = std::min(search_path.find(':'), search_path.size());
    const std::string_view dir = search_path.substr(0, end);
    search_path.remove_prefix(std::min(end + 1, search_path.size()));
    if (dir.empty() || dir.front() != '/') continue;  // never the working directory
    fs::path candidate = fs::path(dir) / name;
    const int found = check_executable(candidate);
    if (found == 0) return candidate;
    if (found == EACCES) error = EACCES;
  }
  return error;
}

std::string default_search_path() {
  if (std::optional<std::string> path = env_raw("PATH")) return *path;
  std::string path(::confstr(_CS_PATH, nullptr, 0), '\0');
  ::confstr(_CS_PATH, path.data(), path.size());
  path.resize(path.find('\0'));
  return path;
}

Result<fs::path> find_or_error(std::string_view name, std::string_view search_path) {
  auto found = locate(name, search_path);
  if (const int* error = std::get_if<int>(&found))
    return make_error(fmt::format("failed to find program `{}`: {}", name, errno_text(*error)));
  return std::get<fs::path>(std::move(found));
}

ExitStatus decode_status(int status) {
  ExitStatus decoded;
  if (WIFEXITED(status))
    decoded.code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) {
    decoded.signal = WTERMSIG(status);
    decoded.core_dumped = WCOREDUMP(status);
  }
  return decoded;
}

// Keeps the descriptors of a pipe off 0, 1 and 2, so that setting up the
// child's standard streams can never overwrite one end with another.
int above_stdio(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  ::close(fd);
  return moved;
}

struct Pipe {
  UniqueFd read, write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return make_error(fmt::format("failed to create a pipe: {}", errno_text(errno)));
  Pipe pipe{UniqueFd(above_stdio(fds[0])), UniqueFd(above_stdio(fds[1]))};
  if (!pipe.read || !pipe.write) return make_error(fmt::format("failed to create a pipe: {}", errno_text(errno)));
  return pipe;
}

Status set_nonblocking(const UniqueFd& fd) {
  if (!fd) return ok();
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0)
    return make_error(fmt::format("failed to set up a pipe: {}", errno_text(errno)));
  return ok();
}

class SpawnActions {
 public:
  SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// A child starts with no signal blocked and every signal at its default: an
// ignored SIGPIPE or a blocked SIGTERM of ours would otherwise carry over.
// A new session (setsid, before the file actions open its terminal) also
// makes the child lead its own process group.
int set_clean_signals(posix_spawnattr_t* attributes, bool own_group, bool new_session) {
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (new_session)
    flags |= POSIX_SPAWN_SETSID;
  else if (own_group)
    flags |= POSIX_SPAWN_SETPGROUP;  // group id 0: the child's own id
  if (const int error = ::posix_spawnattr_setsigmask(attributes, &none)) return error;
  if (const int error = ::posix_spawnattr_setsigdefault(attributes, &all)) return error;
  return ::posix_spawnattr_setflags(attributes, flags);
}

// Blocks SIGPIPE on this thread while we write to a child's stdin: a child
// that stops reading must give us EPIPE, not end our process.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    was_pending_ = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    ::pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~SigpipeBlocked() {
    if (!was_pending_) {
      // Swallow the SIGPIPE our writes raised before unblocking it.
      const timespec no_wait{};
      while (::sigtimedwait(&pipe_, nullptr, &no_wait) == SIGPIPE) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

 private:
  sigset_t pipe_, previous_;
  bool was_pending_ = false;
};

int poll_timeout_ms(SteadyClock::duration left) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

// Appends what fits under `limit` and marks the rest as dropped.
void keep(Captured& sink, std::size_t limit, const char* data, std::size_t size) {
  const std::size_t room = limit - std::min(limit, sink.bytes.size());
  sink.bytes.append(data, std::min(room, size));
  if (size > room) sink.truncated = true;
}

// Null-terminated pointers into `strings`, as exec takes them.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// How the child gets one standard stream: left as ours, opened from a path,
// or copied from a descriptor (a pipe's child end, the terminal at 0).
struct StreamSetup {
  enum class Kind { inherit, open, copy } kind = Kind::inherit;
  const char* path = nullptr;
  int flags = 0;
  int fd = -1;
};

// Everything the child does between its start and the program, made before
// it starts: the child may only make system calls.
struct ChildSetup {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  StreamSetup streams[3];
  const char* dir = nullptr;
  bool own_group = false;
  bool new_session = false;
  std::optional<int> death_signal;
  pid_t parent = -1;
};

// One standard stream of the child; a pipe's ends are made here.
Result<StreamSetup> stream_setup(int stream, Stdio mode, UniqueFd& parent_end, UniqueFd& child_end) {
  if (mode == Stdio::inherit) return StreamSetup{};
  if (mode == Stdio::null)
    return StreamSetup{StreamSetup::Kind::open, "/dev/null", stream == 0 ? O_RDONLY : O_WRONLY};
  Pipe pipe = TRY(make_pipe());
  parent_end = std::move(stream == 0 ? pipe.write : pipe.read);
  child_end = std::move(stream == 0 ? pipe.read : pipe.write);  // closed in the parent once the child runs
  return StreamSetup{StreamSetup::Kind::copy, nullptr, 0, child_end.get()};
}

// The setup as the C library's spawn runs it; the errno of a failed call, or 0.
int add_spawn_actions(const ChildSetup& setup, posix_spawn_file_actions_t* actions, posix_spawnattr_t* attributes) {
  for (int stream = 0; stream < 3; ++stream) {
    const StreamSetup& s = setup.streams[stream];
    int error = 0;
    if (s.kind == StreamSetup::Kind::open)
      error = ::posix_spawn_file_actions_addopen(actions, stream, s.path, s.flags, private_file_mode);
    else if (s.kind == StreamSetup::Kind::copy)
      error = ::posix_spawn_file_actions_adddup2(actions, s.fd, stream);
    if (error != 0) return error;
  }
  // Descriptors opened elsewhere without close-on-exec must not leak either.
  if (const int error = ::posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1)) return error;
  if (setup.dir != nullptr)
    if (const int error = ::posix_spawn_file_actions_addchdir_np(actions, setup.dir)) return error;
  return set_clean_signals(attributes, setup.own_group, setup.new_session);
}

// Each way of starting gives the child's id in `pid`, or the errno of why not.
int start_by_spawn(const ChildSetup& setup, pid_t& pid) {
  SpawnActions actions;
  SpawnAttributes attributes;
  if (const int error = add_spawn_actions(setup, actions.get(), attributes.get())) return error;
  return ::posix_spawn(&pid, setup.program, actions.get(), attributes.get(), setup.argv, setup.envp);
}

[[noreturn]] void report_and_exit(int report, int error) {
  [[maybe_unused]] const auto written = ::write(report, &error, sizeof error);
  ::_exit(127);
}

// In the forked child, system calls only; a failure is reported on `report`.
[[noreturn]] void run_child(const ChildSetup& setup, int report) {
  const auto fail = [report](int error) { report_and_exit(report, error); };
  if (setup.death_signal) {
    if (::prctl(PR_SET_PDEATHSIG, *setup.death_signal) != 0) fail(errno);
    // The parent ended before the signal was asked for: nobody is left to
    // stop this child, so it does not start.
    if (::getppid() != setup.parent) ::_exit(127);
  }
  if (setup.new_session ? ::setsid() < 0 : setup.own_group && ::setpgid(0, 0) != 0) fail(errno);
  struct sigaction by_default = {};
  by_default.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal)
    (void)::sigaction(signal, &by_default, nullptr);  // SIGKILL, SIGSTOP and the library's own refuse
  for (int stream = 0; stream < 3; ++stream) {
    const StreamSetup& s = setup.streams[stream];
    int fd = s.fd;
    if (s.kind == StreamSetup::Kind::open && (fd = ::open(s.path, s.flags, private_file_mode)) < 0) fail(errno);
    if (s.kind != StreamSetup::Kind::inherit && fd != stream) {
      if (::dup2(fd, stream) < 0) fail(errno);
      if (s.kind == StreamSetup::Kind::open) ::close(fd);
    }
  }
  // All but the report, which closes itself once the program runs.
  ::syscall(SYS_close_range, STDERR_FILENO + 1, report - 1, 0);
  ::syscall(SYS_close_range, report + 1, ~0U, 0);
  if (setup.dir != nullptr && ::chdir(setup.dir) != 0) fail(errno);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(setup.program, setup.argv, setup.envp);
  report_and_exit(report, errno);
}

// Forks the child and waits until it runs its program or reports why not.
int start_by_fork(const ChildSetup& setup, pid_t& pid) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
  Pipe report{UniqueFd(above_stdio(ends[0])), UniqueFd(above_stdio(ends[1]))};
  if (!report.read || !report.write) return errno;
  pid = ::fork();
  if (pid < 0) return errno;
  if (pid == 0) run_child(setup, report.write.get());
  report.write.reset();
  int error = 0;
  ssize_t got;
  do got = ::read(report.read.get(), &error, sizeof error);
  while (got < 0 && errno == EINTR);
  if (got <= 0) return 0;  // the program runs: the report closed with it
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return error != 0 ? error : ECHILD;
}

// The kernel sends a child its parent-death signal when the thread that
// started it ends, not the process: such children are started from this
// thread, which lives as long as the process, with every signal blocked so
// that no handler of ours runs in a child before its program does.
class LifelongThread {
 public:
  // None when no thread could be started.
  static LifelongThread* get() {
    static LifelongThread* const thread = start();  // never freed: it runs until the process ends
    return thread;
  }

  void run(const std::function<void()>& job) {
    Job queued{&job};
    std::unique_lock lock(mutex_);
    jobs_.push_back(&queued);
    changed_.notify_all();
    changed_.wait(lock, [&] { return queued.done; });
  }

 private:
  struct Job {
    const std::function<void()>* work;
    bool done = false;
  };

  static LifelongThread* start() {
    auto* lifelong = new LifelongThread;
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);  // the new thread takes the mask
    try {
      std::thread([lifelong] { lifelong->serve(); }).detach();
    } catch (const std::system_error&) {
      delete lifelong;
      lifelong = nullptr;
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return lifelong;
  }

  [[noreturn]] void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return !jobs_.empty(); });
      Job* job = jobs_.front();
      jobs_.pop_front();
      lock.unlock();
      (*job->work)();
      lock.lock();
      job->done = true;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job*> jobs_;
};

int start_ending_with_this_process(const ChildSetup& setup, pid_t& pid) {
  LifelongThread* thread = LifelongThread::get();
  if (thread == nullptr) return EAGAIN;  // no thread to start it from
  int error = 0;
  thread->run([&] { error = start_by_fork(setup, pid); });
  return error;
}

enum class ReadOutcome { data, nothing, failed };

// Reads once from a pipe and closes it at its end. With `stop_past_limit`
// it reads no further than one byte past the limit.
ReadOutcome read_some(UniqueFd& fd, Captured& sink, std::size_t limit, bool stop_past_limit = false) {
  char buffer[64 * 1024];
  std::size_t wanted = sizeof buffer;
  const std::size_t room = limit - std::min(limit, sink.bytes.size());
  if (stop_past_limit && room < wanted) wanted = room + 1;
  ssize_t n;
  do n = ::read(fd.get(), buffer, wanted);
  while (n < 0 && errno == EINTR);
  if (n > 0) {
    keep(sink, limit, buffer, static_cast<std::size_t>(n));
    return ReadOutcome::data;
  }
  if (n == 0) fd.reset();
  return n == 0 || errno == EAGAIN ? ReadOutcome::nothing : ReadOutcome::failed;
}

// Reads whatever a non-blocking pipe holds right now (with `stop_past_limit`,
// until the limit is passed); false on a read error.
bool read_available(UniqueFd& fd, Captured& sink, std::size_t limit, bool stop_past_limit = false) {
  ReadOutcome outcome = ReadOutcome::nothing;
  while (fd && !(stop_past_limit && sink.truncated) &&
         (outcome = read_some(fd, sink, limit, stop_past_limit)) == ReadOutcome::data) {
  }
  return outcome != ReadOutcome::failed;
}

}  // namespace

namespace detail {
void wait_by_polling_for_testing(bool enabled) { wait_by_polling = enabled; }
}  // namespace detail

// ---- Looking programs up ----

Result<fs::path> find_program(std::string_view name) { return find_or_error(name, default_search_path()); }

Result<fs::path> find_program(std::string_view name, std::string_view search_path) {
  return find_or_error(name, search_path);
}

std::string ExitStatus::describe() const {
  if (code) return fmt::format("exit status: {}", *code);
  if (signal) {
    const char* name = ::sigabbrev_np(*signal);
    std::string text = name ? fmt::format("signal: {} (SIG{})", *signal, name) : fmt::format("signal: {}", *signal);
    if (core_dumped) text += " (core dumped)";
    return text;
  }
  return "unknown status";
}

// ---- Command ----

Command::Command(std::string program) : program_(std::move(program)) {}

Command& Command::arg(std::string argument) {
  args_.push_back(std::move(argument));
  return *this;
}

Command& Command::args(const std::vector<std::string>& arguments) {
  args_.insert(args_.end(), arguments.begin(), arguments.end());
  return *this;
}

Command& Command::env_clear() {
  clear_env_ = true;
  env_changes_.clear();
  return *this;
}

Command& Command::env(std::string name, std::string value) {
  env_changes_.push_back({std::move(name), std::move(value)});
  return *this;
}

Command& Command::env_remove(std::string name) {
  env_changes_.push_back({std::move(name), std::nullopt});
  return *this;
}

Command& Command::current_dir(fs::path dir) {
  dir_ = std::move(dir);
  return *this;
}

Command& Command::stdin_mode(Stdio mode) {
  stdin_ = mode;
  return *this;
}

Command& Command::stdout_mode(Stdio mode) {
  stdout_ = mode;
  return *this;
}

Command& Command::stderr_mode(Stdio mode) {
  stderr_ = mode;
  return *this;
}

Command& Command::stdout_append(fs::path file) {
  stdout_file_ = std::move(file);
  return *this;
}

Command& Command::stderr_append(fs::path file) {
  stderr_file_ = std::move(file);
  return *this;
}

Command& Command::own_process_group() {
  own_group_ = true;
  return *this;
}

Command& Command::end_with_this_process(int signal) {
  death_signal_ = signal;
  return *this;
}

Command& Command::controlling_terminal(fs::path terminal) {
  terminal_ = std::move(terminal);
  return *this;
}

std::vector<std::string> Command::environment() const {
  std::vector<std::string> entries;
  if (!clear_env_)
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  for (const EnvChange& change : env_changes_) {
    const std::string prefix = change.name + "=";
    std::erase_if(entries, [&](const std::string& entry) { return entry.starts_with(prefix); });
    if (change.value) entries.push_back(prefix + *change.value);
  }
  return entries;
}

Result<fs::path> Command::resolve_program() const {
  std::optional<std::string> search_path;
  for (const std::string& entry : environment())
    if (entry.starts_with("PATH=")) search_path = entry.substr(5);
  auto found = locate(program_, search_path ? *search_path : default_search_path());
  if (const int* error = std::get_if<int>(&found))
    return make_error(fmt::format("failed to start `{}`: {}", program_, errno_text(*error)));
  std::error_code ec;
  fs::path absolute = fs::absolute(std::get<fs::path>(found), ec);
  if (ec) return make_error(fmt::format("failed to start `{}`: {}", program_, ec.message()));
  return absolute;
}

Result<Child> Command::spawn() const {
  return spawn_with(stdin_.value_or(Stdio::inherit), stdout_.value_or(Stdio::inherit),
                    stderr_.value_or(Stdio::inherit));
}

Result<Output> Command::run(const RunOptions& options) const {
  const Stdio in = options.input.empty() ? stdin_.value_or(Stdio::null) : Stdio::piped;
  Child child = TRY(spawn_with(in, stdout_.value_or(Stdio::piped), stderr_.value_or(Stdio::piped)));
  return child.communicate(options);
}

Status Command::check_strings() const {
  const auto has_nul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
  if (std::any_of(args_.begin(), args_.end(), has_nul))
    return make_error(fmt::format("failed to start `{}`: an argument contains a NUL byte", program_));
  for (const EnvChange& change : env_changes_)
    if (change.name.empty() || change.name.find('=') != std::string::npos || has_nul(change.name) ||
        (change.value && has_nul(*change.value)))
      return make_error(fmt::format("failed to start `{}`: invalid environment variable `{}`", program_,
                                    change.name.substr(0, change.name.find('\0'))));
  return ok();
}

Result<Child> Command::spawn_with(Stdio in, Stdio out, Stdio err) const {
  TRY(check_strings());
  const fs::path path = TRY(resolve_program());
  std::vector<std::string> arguments = args_;
  arguments.insert(arguments.begin(), program_);
  std::vector<std::string> env = environment();
  const std::vector<char*> argv = c_strings(arguments), envp = c_strings(env);

  ChildSetup setup;
  setup.program = path.c_str();
  setup.argv = argv.data();
  setup.envp = envp.data();
  UniqueFd parent_ends[3], child_ends[3];
  const Stdio modes[3] = {in, out, err};
  const std::optional<fs::path>* files[3] = {nullptr, &stdout_file_, &stderr_file_};
  if (terminal_) {
    // Opened without O_NOCTTY by the leader of a session that has none, the
    // terminal becomes the session's controlling terminal.
    setup.streams[0] = {StreamSetup::Kind::open, terminal_->c_str(), O_RDWR};
    setup.streams[1] = setup.streams[2] = {StreamSetup::Kind::copy, nullptr, 0, STDIN_FILENO};
  }
  for (int stream = 0; stream < 3 && !terminal_; ++stream) {
    if (files[stream] != nullptr && files[stream]->has_value()) {
      setup.streams[stream] = {StreamSetup::Kind::open, (*files[stream])->c_str(), O_WRONLY | O_CREAT | O_APPEND};
    } else {
      auto made = stream_setup(stream, modes[stream], parent_ends[stream], child_ends[stream]);
      if (!made) return make_error(fmt::format("failed to start `{}`: {}", program_, made.error().message));
      setup.streams[stream] = *made;
    }
  }
  if (dir_) setup.dir = dir_->c_str();
  setup.new_session = terminal_.has_value();
  setup.own_group = own_group_ || setup.new_session;
  setup.death_signal = death_signal_;
  setup.parent = ::getpid();

  pid_t pid = -1;
  if (const int error =
          death_signal_ ? start_ending_with_this_process(setup, pid) : start_by_spawn(setup, pid))
    return make_error(dir_ ? fmt::format("failed to start `{}` in {}: {}", program_, dir_->string(), errno_text(error))
                           : fmt::format("failed to start `{}`: {}", program_, errno_text(error)));

  // The child is not reaped before its handle says so, so its id cannot be
  // reused in between and the descriptor is sure to be for this child.
  UniqueFd pidfd(wait_by_polling ? -1 : open_pidfd(pid));
  Child child(pid, std::move(pidfd), program_, setup.own_group);
  child.stdin_ = std::move(parent_ends[0]);
  child.stdout_ = std::move(parent_ends[1]);
  child.stderr_ = std::move(parent_ends[2]);
  return child;
}

// ---- Child ----

// The limits of one wait, measured from when it began.
class Child::WaitClock {
 public:
  WaitClock(const WaitLimits& limits, const std::string& program)
      : limits_(limits), program_(program), start_(SteadyClock::now()) {}

  // How long the next poll() may sleep (-1: no limit), or the failure once the
  // token has fired or the time is up.
  Result<int> next_timeout(bool polling) const {
    if (limits_.token && limits_.token->is_cancelled())
      return make_error(fmt::format("cancelled while waiting for `{}`", program_), ErrorKind::cancelled);
    int timeout = -1;
    if (limits_.timeout) {
      const auto left = *limits_.timeout - (SteadyClock::now() - start_);
      if (left <= left.zero())
        return make_error(fmt::format("`{}` did not exit within {} ms", program_,
                                      std::chrono::duration_cast<std::chrono::milliseconds>(*limits_.timeout).count()),
                          ErrorKind::timeout);
      timeout = poll_timeout_ms(left);
    }
    if (polling) timeout = timeout < 0 ? polling_step_ms : std::min(timeout, polling_step_ms);
    return timeout;
  }

  // Adds the token's descriptor to a poll set; fails when the token can
  // get none.
  Status watch(std::vector<pollfd>& fds) const {
    if (!limits_.token) return ok();
    auto token_fd = limits_.token->poll_fd();
    if (!token_fd) return make_error(fmt::format("failed to wait for `{}`: {}", program_, token_fd.error().message));
    fds.push_back({*token_fd, POLLIN, 0});
    return ok();
  }

 private:
  const WaitLimits& limits_;
  const std::string& program_;
  SteadyClock::time_point start_;
};

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      program_(std::move(other.program_)),
      own_group_(other.own_group_),
      reaped_(other.reaped_),
      status_(std::move(other.status_)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    kill_and_reap();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::move(other.pidfd_);
    program_ = std::move(other.program_);
    own_group_ = other.own_group_;
    reaped_ = other.reaped_;
    status_ = std::move(other.status_);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

Child::~Child() { kill_and_reap(); }

void Child::kill_and_reap() noexcept {
  if (!running()) return;
  if (own_group_)
    ::killpg(pid_, SIGKILL);
  else
    ::kill(pid_, SIGKILL);
  [[maybe_unused]] Result<bool> reaped = reap(true);
}

Status Child::signal(int signal) {
  if (!running()) return ok();
  const int result = pidfd_ ? pidfd_signal(pidfd_.get(), signal) : ::kill(pid_, signal);
  if (result != 0 && errno != ESRCH)
    return make_error(fmt::format("failed to signal `{}`: {}", program_, errno_text(errno)));
  return ok();
}

Status Child::signal_group(int signal) {
  if (!own_group_)
    return make_error(fmt::format("failed to signal the group of `{}`: it has no process group of its own", program_));
  if (pid_ <= 0) return make_error(fmt::format("failed to signal the group of `{}`: it is no longer ours", program_));
  if (::killpg(pid_, signal) != 0 && errno != ESRCH)
    return make_error(fmt::format("failed to signal the group of `{}`: {}", program_, errno_text(errno)));
  return ok();
}

Status Child::signal_group_it_leads(int signal) {
  if (!running()) return ok();
  if (::killpg(pid_, signal) != 0)
    return make_error(fmt::format("failed to signal the group of `{}`: {}", program_, errno_text(errno)));
  return ok();
}

bool Child::group_has_members() const { return own_group_ && pid_ > 0 && ::killpg(pid_, 0) == 0; }

Result<bool> Child::reap(bool block) {
  int status = 0;
  pid_t result;
  do result = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  while (result < 0 && errno == EINTR);
  if (result == 0) return false;
  if (result < 0) {
    // Someone else reaped it (SIGCHLD ignored, a stray waitpid(-1)): its id
    // may be reused now, so it must never be signalled again.
    const int error = errno;
    reaped_ = true;
    pidfd_.reset();
    return make_error(fmt::format("failed to wait for `{}`: {}", program_, errno_text(error)));
  }
  reaped_ = true;
  status_ = decode_status(status);
  pidfd_.reset();
  return true;
}

Result<std::optional<ExitStatus>> Child::try_wait() {
  if (status_) return status_;
  if (!running()) return make_error(fmt::format("failed to wait for `{}`: it is no longer ours", program_));
  if (!TRY(reap(false))) return std::optional<ExitStatus>();
  return status_;
}

Result<ExitStatus> Child::wait(const WaitLimits& limits) {
  TRY(wait_until_exit(WaitClock(limits, program_)));
  return *status_;
}

Status Child::wait_until_exit(const WaitClock& clock) {
  for (;;) {
    if (status_) return ok();
    if (!running()) return make_error(fmt::format("failed to wait for `{}`: it is no longer ours", program_));
    if (TRY(reap(false))) return ok();
    const int timeout = TRY(clock.next_timeout(!pidfd_));
    std::vector<pollfd> fds;
    if (pidfd_) fds.push_back({pidfd_.get(), POLLIN, 0});
    TRY(clock.watch(fds));
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
      return make_error(fmt::format("failed to wait for `{}`: {}", program_, errno_text(errno)));
  }
}

Result<Output> Child::communicate(const RunOptions& options) {
  if (!options.input.empty() && !stdin_)
    return make_error(fmt::format("failed to write to `{}`: its stdin is not piped", program_));
  const WaitClock clock(options.limits, program_);
  std::string_view input = options.input;
  if (input.empty()) stdin_.reset();  // the child sees the end of its input at once
  TRY(set_nonblocking(stdin_));
  TRY(set_nonblocking(stdout_));
  TRY(set_nonblocking(stderr_));

  Output output;
  {
    const SigpipeBlocked sigpipe_blocked;
    TRY(pump_pipes(clock, input, output, options));
  }
  TRY(wait_until_exit(clock));
  output.status = *status_;
  return output;
}

// Moves data through the pipes until they are all closed or the child ends.
Status Child::pump_pipes(const WaitClock& clock, std::string_view& input, Output& output, const RunOptions& options) {
  const auto read_failed = [&] {
    return make_error(fmt::format("failed to read from `{}`: {}", program_, errno_text(errno)));
  };
  const bool stop = options.stop_past_stdout_limit;
  while (stdin_ || stdout_ || stderr_) {
    if (stop && output.out.truncated) {
      kill_and_reap();
      stdin_.reset();
      stdout_.reset();
      stderr_.reset();
      return ok();
    }
    if (status_ || (running() && TRY(reap(false)))) {
      stdin_.reset();
      if (!read_available(stdout_, output.out, options.stdout_limit, stop)) return read_failed();
      if (!read_available(stderr_, output.err, options.stderr_limit)) return read_failed();
      stdout_.reset();
      stderr_.reset();
      return ok();
    }
    const int timeout = TRY(clock.next_timeout(!pidfd_));
    std::vector<pollfd> fds;
    fds.push_back({stdin_.get(), POLLOUT, 0});  // poll() skips negative descriptors
    fds.push_back({stdout_.get(), POLLIN, 0});
    fds.push_back({stderr_.get(), POLLIN, 0});
    if (pidfd_) fds.push_back({pidfd_.get(), POLLIN, 0});
    TRY(clock.watch(fds));
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      return make_error(fmt::format("failed to wait for `{}`: {}", program_, errno_text(errno)));
    }
    if (fds[0].revents != 0) {
      const ssize_t n = ::write(stdin_.get(), input.data(), std::min<std::size_t>(input.size(), 64 * 1024));
      if (n > 0) input.remove_prefix(static_cast<std::size_t>(n));
      // EPIPE: the child stopped reading, which it may.
      if (input.empty() || (n < 0 && errno != EAGAIN && errno != EINTR)) stdin_.reset();
    }
    if (fds[1].revents != 0 && read_some(stdout_, output.out, options.stdout_limit, stop) == ReadOutcome::failed)
      return read_failed();
    if (fds[2].revents != 0 && read_some(stderr_, output.err, options.stderr_limit) == ReadOutcome::failed)
      return read_failed();
  }
  return ok();
}

void Child::detach() {
  if (!running()) return;
  const pid_t pid = std::exchange(pid_, -1);
  pidfd_.reset();
  try {
    // Reaped in the background so it never lingers as a zombie.
    std::thread([pid] {
      int status;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: it stays a zombie after it ends, which harms nothing else.
  }
}

namespace {

// The most descriptors the kernel lets one process have.
std::optional<rlim_t> kernel_open_file_ceiling() {
  std::ifstream file("/proc/sys/fs/nr_open");
  rlim_t ceiling = 0;
  if (file >> ceiling) return ceiling;
  return std::nullopt;
}

}  // namespace

void hold_missing_standard_streams() {
  for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
    if (::fcntl(stream, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is this one, as those below it are open.
    const int held = ::open("/dev/null", O_RDONLY);
    if (held >= 0 && held != stream) ::close(held);
  }
}

void raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  rlim_t wanted = limit.rlim_max;
  if (wanted == RLIM_INFINITY) {
    // Linux refuses a soft limit above nr_open.
    const std::optional<rlim_t> ceiling = kernel_open_file_ceiling();
    if (!ceiling || *ceiling <= limit.rlim_cur) return;
    wanted = *ceiling;
  }
  limit.rlim_cur = wanted;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace tarvik::platform
