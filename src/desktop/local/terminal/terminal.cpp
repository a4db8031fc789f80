/*
 * Runs the command-line program on a pseudo-terminal and connects it to the page. The command
 * functions at the end fetch the shared TerminalState and call it; spawn reserves the slot, starts
 * the program without holding the lock, hands its output to a detached reader thread and stores
 * the process. Writes, resizes and kills then work on the stored process under the slot's lock.
 * The reader never takes that lock: it turns output into events and signs off through its own
 * counter, on which shut_down waits.
 */
#include "desktop/local/terminal/terminal.h"

#include <signal.h>
#include <sys/stat.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/encoding.h"
#include "desktop/core/common/paths.h"
#include "desktop/core/secrets/user_secrets.h"
#include "platform/log.h"

namespace tarvik::desktop::local::terminal {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "tarvik_brenvic::terminal";

// The format is chosen at run time, so the compiler does not check it: it needs one "{}" for the
// cause, and a malformed one throws.
Error failure(std::string_view format, const Error& cause) {
  return make_error(fmt::format(fmt::runtime(format), cause.message));
}

bool metadata_readable(const fs::path& path) {
  struct stat st = {};
  return ::stat(path.c_str(), &st) == 0;
}

// The overrides of the program's environment: where the workspace and the
// content lie, and which control plane to talk to. (Unordered maps inside
// Result: GCC 12 warns falsely about a std::map there.)
Result<secrets::Environment> program_overrides(const AppState& state) {
  // Looked up first: a return from inside the braces would leak what they
  // had made so far.
  std::string base_url = TRY(state.control_plane_base_url());
  return secrets::Environment{
      {"ORRIX_BOT_WORKSPACE", state.output_dir().string()},
      {"TARVIK_CONTENT_DIR", paths::content_dir(paths::user_data_dir()).string()},
      {"TARVIK_CONTROL_PLANE_URL", std::move(base_url)},
  };
}

// Passes on just the message of the store's error, without the prefix the later steps of a start
// add.
Result<secrets::Environment> child_environment(const secrets::Environment& overrides) {
  auto environment = secrets::user_secrets_store().child_env(overrides);
  if (!environment) return make_error(std::move(environment).error().message);
  return environment;
}

// Forwards the program's output until its end. The payload is written by
// hand: base64 needs no escaping.
void forward_output(platform::PtyReader& reader, EventSink& events) {
  std::array<char, read_buffer_bytes> buffer;
  for (;;) {
    // A read can end in the middle of a multi-byte character. Base64 carries the raw bytes, so the
    // page can join the pieces. Each read is encoded by itself: 4096 bytes give 1366 groups, or
    // 5464 characters, plus the two quotes.
    Result<std::size_t> n = reader.read(buffer);
    // A read error ends the terminal just as the end of output does. The results of the emits are
    // ignored, so a failed event does not stop the reading; a program whose output nobody reads
    // would block once the terminal's buffer is full.
    if (!n || *n == 0) {
      (void)events.emit(exit_event, "null");
      return;
    }
    std::string payload = base64_encode(std::string_view(buffer.data(), *n));
    payload.insert(payload.begin(), '"');
    payload.push_back('"');
    (void)events.emit(output_event, std::move(payload));
  }
}

}  // namespace

// Members are destroyed in reverse order: the writer, then the master, then the child.
struct TerminalProcess {
  platform::Child child;
  platform::UniqueFd master;
  platform::PtyWriter writer;
};

// Guarded by the lock around it. A terminal counts as taken when either a process is held or a
// start is under way; closed is set at exit and never cleared.
struct TerminalState::Slot {
  std::optional<TerminalProcess> process;
  bool starting = false;  // a start is between its check and its store
  bool closed = false;    // the application is exiting
};

// The reader threads still running. Shared with each thread, so that one
// left behind at exit never reaches a state that is gone.
struct TerminalState::Readers {
  // Separate from the slot's lock, which a write may hold for long, so a reader can sign off
  // meanwhile.
  std::mutex mutex;
  std::condition_variable idle;
  int running = 0;

  void leave() {
    std::lock_guard lock(mutex);
    if (--running == 0) idle.notify_all();
  }
};

Result<fs::path> current_executable_dir() {
  std::error_code ec;
  // The link's text is taken as it is. If the executable was deleted while running, Linux adds "
  // (deleted)" to the file name, which leaves the parent directory right.
  const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return make_error(fmt::format("Failed to get current exe path: {}", ec.message()));
  if (!executable.has_parent_path()) return make_error("Failed to get exe parent directory");
  return executable.parent_path();
}

Result<platform::Command> build_repl_command(const fs::path& executable_dir, std::string_view workspace,
                                             const EnvironmentMap& child_env) {
  const fs::path first = executable_dir / program_names[0];
  const fs::path second = executable_dir / program_names[1];
  // A dangling link counts as absent, since stat follows it, and the second name is tried.
  const fs::path* program = metadata_readable(first) ? &first : metadata_readable(second) ? &second : nullptr;
  if (program == nullptr)
    return make_error(fmt::format("Sidecar binary not found at {} or {}", first.string(), second.string()));
  platform::Command command(program->string());
  command.arg("chat").arg("shell");
  command.env("ORRIX_BOT_WORKSPACE", std::string(workspace));
  for (const auto& [key, value] : child_env) command.env(key, value);
  return command;
}

TerminalState::TerminalState(ExecutableDirectory executable_dir)
    : executable_dir_(std::move(executable_dir)),
      readers_(std::make_shared<Readers>()),
      slot_(std::make_unique<Locked<Slot>>(std::string(poisoned_lock_text))) {}

// Also covers a state destroyed without an earlier shut_down; after one, the slot is already
// empty.
TerminalState::~TerminalState() { shut_down(); }

// Works without the slot's lock. The settings, environment and program are found before the
// pseudo-terminal is opened, so a failure there leaves the caller's pair untouched.
Result<platform::Child> TerminalState::start_program(const AppState& state, platform::PtyPair& pair) const {
  const secrets::Environment overrides = TRY(program_overrides(state));
  const secrets::Environment environment = TRY(child_environment(overrides));
  const fs::path executable_dir = TRY(executable_dir_());
  platform::Command command = TRY(build_repl_command(executable_dir, state.output_dir().string(),
                                                     EnvironmentMap(environment.begin(), environment.end())));
  auto opened = platform::open_pty(start_size);
  if (!opened) return failure("Failed to open PTY: {}", opened.error());
  pair = std::move(*opened);
  auto child = platform::spawn_on_pty(std::move(command), pair);
  if (!child) return failure("Failed to spawn REPL: {}", child.error());
  return child;
}

// Works in three stages: reserve under the lock, start without it, store under it again. While the
// start runs, the other commands are not held up and see no terminal.
Status TerminalState::spawn(const AppState& state, EventSink& events) {
  {
    auto guard = TRY(slot_->lock());
    if (guard->closed) return make_error(std::string(shutting_down_text));
    if (guard->process || guard->starting) return make_error(std::string(already_running_text));
    guard->starting = true;
  }
  // Clears the reservation on each early return below; otherwise one failed start would have later
  // ones refused as already running.
  struct Reservation {
    TerminalState* owner;
    ~Reservation() {
      if (owner != nullptr) owner->release_reservation();
    }
  } reservation{this};

  platform::PtyPair pair;
  // From here on a failure drops the child, which kills the program.
  platform::Child child = TRY(start_program(state, pair));
  // The writer and the reader share one stop token, so a single cancel in shut_down reaches both.
  auto writer = platform::PtyWriter::open(pair.master, stop_);
  if (!writer) return failure("Failed to get PTY writer: {}", writer.error());
  auto reader = platform::PtyReader::open(pair.master, stop_);
  if (!reader) return failure("Failed to get PTY reader: {}", reader.error());

  {
    // Counted before the thread exists: counted inside it, shut_down could see 0 and stop waiting
    // while a reader is just starting.
    std::lock_guard lock(readers_->mutex);
    ++readers_->running;
  }
  try {
    // The thread owns its reader and a share of the counter, but holds the event sink by
    // reference, so the sink has to outlive it.
    std::thread([reader = std::move(*reader), &events, readers = readers_]() mutable {
      forward_output(reader, events);
      readers->leave();
    }).detach();
  } catch (const std::system_error& error) {
    // No thread runs that could sign off, so the count is taken back here. Returning then drops
    // the child and clears the reservation.
    readers_->leave();
    return make_error(fmt::format("Failed to start the terminal reader: {}", error.what()));
  }
  // From here store clears the flag itself. A reservation still armed would clear it once more
  // after store has let go of the lock, and could by then wipe out the reservation of a newer
  // start that followed a kill.
  reservation.owner = nullptr;
  return store({std::move(child), std::move(pair.master), std::move(*writer)});
}

Status TerminalState::store(TerminalProcess process) {
  auto guard = slot_->lock();
  if (!guard) return std::move(guard).error();  // the process is dropped: killed
  (*guard)->starting = false;
  // The application may have begun to exit during the start, when shut_down found no process to
  // kill. Refusing here drops the new one, which ends it.
  if ((*guard)->closed) return make_error(std::string(shutting_down_text));
  (*guard)->process = std::move(process);
  return ok();
}

void TerminalState::release_reservation() {
  if (auto guard = slot_->lock()) (*guard)->starting = false;
}

// The lock is held for the whole write, so that kill cannot close the writer in the middle of it
// and the bytes of two writes do not mix.
Status TerminalState::write(std::string_view data) {
  auto guard = TRY(slot_->lock());
  if (!guard->process) return make_error(std::string(not_running_text));
  // The writer keeps no buffer of its own, so there is nothing to flush.
  if (Status written = guard->process->writer.write_all(data); !written)
    return failure("Failed to write to terminal: {}", written.error());
  return ok();
}

Status TerminalState::resize(std::uint16_t rows, std::uint16_t cols) {
  auto guard = TRY(slot_->lock());
  if (!guard->process) return make_error(std::string(not_running_text));
  if (Status resized = platform::set_terminal_size(guard->process->master.get(), {rows, cols, 0, 0}); !resized)
    return failure("Failed to resize terminal: {}", resized.error());
  return ok();
}

Status TerminalState::kill() {
  auto guard = TRY(slot_->lock());
  // An empty slot counts as success, so a kill can be repeated.
  if (!guard->process) return ok();
  // Signals the process group, which includes children the program started in it. On failure the
  // process stays in the slot and another kill can be tried.
  if (Status killed = guard->process->child.signal_group(SIGKILL); !killed)
    return failure("Failed to kill terminal: {}", killed.error());
  guard->process.reset();  // reaps the program, closes the master and the writer
  return ok();
}

void TerminalState::shut_down() {
  // First, so that a write waiting under the lock lets go of it.
  stop_.cancel();
  // Marking the slot closed and dropping the process happen under one lock, so no start can slip
  // in between. The lock is released before the wait below.
  if (auto guard = slot_->lock()) {
    (*guard)->closed = true;
    (*guard)->process.reset();
  }
  std::unique_lock lock(readers_->mutex);
  // The condition is checked before waiting, so with no readers this returns at once. Running out
  // of time is only logged, and the exit goes on.
  if (!readers_->idle.wait_for(lock, reader_stop_wait, [&] { return readers_->running == 0; }))
    platform::log::warn(log_target, "terminal output readers still running at exit");
}

namespace {

Status spawn_terminal(const CommandContext& context) {
  return context.family<TerminalState>().spawn(context.state, context.events);
}

Status write_terminal(const CommandContext& context, std::string data) {
  return context.family<TerminalState>().write(data);
}

// The page's order is columns then rows, while resize takes rows first. Both have the same type,
// so the compiler would not notice a swap.
Status resize_terminal(const CommandContext& context, std::uint16_t cols, std::uint16_t rows) {
  return context.family<TerminalState>().resize(rows, cols);
}

Status kill_terminal(const CommandContext& context) { return context.family<TerminalState>().kill(); }

// Refuses in the employee distribution before the arguments are read.
CommandEntry local_runtime_only(CommandEntry entry) {
  // The original function moves into the wrapper, which checks the distribution on each call and
  // not when the table is built.
  entry.run = [run = std::move(entry.run)](const CommandContext& context, const json::Value& args) -> CommandReply {
    if (context.state.distribution() == DesktopDistribution::employee)
      return {false, rejection_json(make_error(std::string(employee_refusal_text)))};
    return run(context, args);
  };
  return entry;
}

}  // namespace

CommandFamily terminal_family(ExecutableDirectory executable_dir) {
  using enum DispatchMode;
  // Each entry is wrapped by itself, so a new command needs the wrapper too if the employee
  // distribution is to refuse it.
  std::vector<CommandEntry> commands{
      local_runtime_only(command("spawn_terminal", async, &spawn_terminal)),
      local_runtime_only(command("write_terminal", async, &write_terminal, arg<std::string>("data"))),
      local_runtime_only(command("resize_terminal", async, &resize_terminal, arg<std::uint16_t>("cols"),
                                 arg<std::uint16_t>("rows"))),
      local_runtime_only(command("kill_terminal", async, &kill_terminal)),
  };
  // Installing only hands over the directory function. It is called at each start, so a missing
  // program shows up as a failure of spawn_terminal and not of the installation.
  return {std::move(commands), [executable_dir = std::move(executable_dir)](FamilyStates& families, AppState&) {
            families.ensure<TerminalState>(executable_dir);
          }};
}

}  // namespace tarvik::desktop::local::terminal
