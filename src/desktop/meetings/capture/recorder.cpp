/*
 * Runs a meeting's microphone and system-audio recorders as child processes and reports on them
 * while they record. A start checks the programs and directories, locks the manifest, appends the
 * start line, and then gives each child's output pipe to a writer thread of its own. Writers and
 * callers meet in shared atomics and locked error slots, from which snapshots are built; the
 * recording itself lives in one optional session behind a lock. Ending a recording moves that
 * session out under the lock and finishes it outside. Finishing keeps a strict order: recorders
 * ended, writers joined, stop line appended, manifest lock released.
 */
#include "desktop/meetings/capture/recorder.h"

#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/lock.h"
#include "base/time.h"
#include "desktop/meetings/capture/chunk_writer.h"
#include "desktop/meetings/capture/interrupted_capture.h"
#include "desktop/meetings/capture/layout.h"
#include "desktop/meetings/capture/manifest.h"
#include "desktop/meetings/capture/private_files.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/process.h"

namespace tarvik::desktop::meetings::capture {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "tarvik_brenvic::meeting_capture::native::pipewire";
constexpr std::string_view state_unavailable = "PipeWire meeting capture state is unavailable.";
// These two only fill snapshots. The recorder gets its format from the literals in
// recorder_arguments, so a change of rate or channel count has to be made in both places.
constexpr std::uint32_t recorded_sample_rate = 16000;
constexpr std::uint32_t recorded_channel_count = 1;
// 40 checks, 50 ms apart, give a recorder about 2 s to end by itself before it is killed.
constexpr int stop_checks = 40;
constexpr auto stop_check_interval = std::chrono::milliseconds(50);
constexpr std::size_t help_limit = 64 * 1024;
constexpr auto help_time_limit = std::chrono::seconds(5);

using ErrorSlot = Locked<std::optional<std::string>>;

// The recording's flags, shared by the session and both writer threads.
struct RecordingFlags {
  // Goes from true to false once and is never set again here; each start makes a new set of flags,
  // so a writer of an earlier recording cannot be revived.
  std::atomic<bool> running{true};
  std::atomic<bool> paused{false};
};

// What one stream shares with its writer thread. `writer_failure` and
// `writer_panicked` are written by the thread only and read after joining it.
struct StreamShared {
  // The three meters are read with relaxed loads: each is a number of its own, and no other data
  // is published through them, so a snapshot may pair a new count with a slightly older level.
  std::atomic<std::uint64_t> frame_count{0};
  std::atomic<std::uint64_t> level{0};
  std::atomic<std::uint64_t> peak_level{0};
  ErrorSlot error{std::string(state_unavailable)};
  std::optional<std::string> writer_failure;
  bool writer_panicked = false;
};

// One running recorder. Its writer is joined (and its child reaped) by
// finish_session (or the snapshot that finds it exited) before the stream
// is dropped.
struct Stream {
  // Kept as a pointer, so the source must outlive the stream. Both callers of
  // start_pipewire_stream pass the namespace constants from recorder.h.
  const PipeWireCaptureSource* source;
  // Owned jointly with the writer thread, so the address the thread uses stays valid while the
  // Stream is moved into and out of a Session.
  std::shared_ptr<StreamShared> shared;
  std::thread writer;
  platform::Child child;
};

// While one of these is registered in Recorder::State, a recording exists. It is moved as a whole,
// to register it and to end it, so whatever a thread refers to sits behind a shared pointer.
struct Session {
  std::string capture_id;
  std::string meeting_id;
  fs::path manifest_path;
  std::shared_ptr<RecordingFlags> flags;
  Stream microphone;
  std::optional<Stream> system_audio;
  // Holds the system audio's error when there is no stream to hold it: the recorder could not
  // start, or it exited and its stream was dropped. The pointer keeps the slot in place when the
  // session moves.
  std::unique_ptr<ErrorSlot> system_audio_error;
  // Held from before "capture_started" until after "capture_stopped".
  std::optional<platform::FileLock> recording_lock;
};

// A slot whose lock cannot be had reads like one without an error.
std::optional<std::string> read_slot(ErrorSlot& slot) {
  if (auto guard = slot.lock()) return **guard;
  return std::nullopt;
}

// Whether `text` went into the empty slot.
bool fill_if_empty(ErrorSlot& slot, const std::string& text) {
  // Test and write happen under one lock, so the first error stays. A writer's own failure is
  // therefore not replaced by the more general text about its recorder's exit.
  auto guard = slot.lock();
  if (!guard || (*guard)->has_value()) return false;
  **guard = text;
  return true;
}

// Unlike platform::find_program, execute permission is not checked, and an
// empty entry is the working directory.
Status ensure_binary(std::string_view name) {
  // With PATH "/a:/b" this looks at "/a/name" and then "/b/name". After the last colon find gives
  // npos, and substr then takes all that is left. An unset PATH goes straight to the error.
  if (const char* search_path = ::getenv("PATH")) {
    std::string_view rest(search_path);
    for (;;) {
      const std::size_t colon = rest.find(':');
      std::error_code ignored;
      // The error code overload makes a directory that cannot be examined count as not holding the
      // program, where the other overload would throw.
      if (fs::is_regular_file(fs::path(rest.substr(0, colon)) / name, ignored)) return ok();
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return make_error(fmt::format("Required meeting capture binary `{}` was not found in PATH.", name));
}

// SIGINT to the groups setsid made (each id is its child's pid), then a kill
// of every recorder that has not ended after about 2 s. All are asked at
// once, so stopping both recorders takes no longer than stopping one.
std::vector<Status> stop_children(const std::vector<platform::Child*>& children) {
  for (platform::Child* child : children) (void)child->signal_group_it_leads(SIGINT);
  // An empty outcome means the child has not been seen to end. A failed check fills it too, so
  // that child is neither asked again nor killed below.
  std::vector<std::optional<Status>> outcomes(children.size());
  for (int check = 0; check < stop_checks; ++check) {
    bool waiting = false;
    for (std::size_t i = 0; i < children.size(); ++i) {
      if (outcomes[i]) continue;
      Result<std::optional<platform::ExitStatus>> exited = children[i]->try_wait();
      if (!exited)
        outcomes[i] = make_error(fmt::format("Failed to wait for PipeWire meeting capture: {}", exited.error().message));
      else if (exited->has_value())
        outcomes[i] = ok();
      else
        waiting = true;
    }
    // Leaves as soon as every child has an outcome; the full 2 s pass only when some recorder
    // ignores the signal.
    if (!waiting) break;
    std::this_thread::sleep_for(stop_check_interval);
  }
  std::vector<Status> stopped;
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (!outcomes[i]) {
      // The result of the kill is dropped because the wait after it decides the outcome. That wait
      // also reaps the child, so it does not stay behind as a zombie.
      [[maybe_unused]] Status killed = children[i]->signal(SIGKILL);
      Result<platform::ExitStatus> waited = children[i]->wait();
      outcomes[i] = waited ? ok()
                           : make_error(fmt::format("Failed to stop PipeWire meeting capture: {}", waited.error().message));
    }
    // Outcomes keep the order of `children`; stop_streams matches them to its streams by index.
    stopped.push_back(std::move(*outcomes[i]));
  }
  return stopped;
}

Status stop_child(platform::Child& child) { return std::move(stop_children({&child}).front()); }

// The writer thread's body: a failure goes to the stream's error slot.
void run_writer(platform::UniqueFd pipe, const ChunkDestination& destination, const std::shared_ptr<RecordingFlags>& flags,
                const std::shared_ptr<StreamShared>& shared) {
  // An exception that left a thread's function would end the whole program, so it is caught here
  // and turned into a flag that join_writer reports.
  try {
    const WriterMeters meters{flags->running, flags->paused, shared->frame_count, shared->level, shared->peak_level};
    Status written = recording_writer(std::move(pipe), destination, meters);
    if (written) return;
    // The message is copied here before the next line moves it away. This copy is for join_writer;
    // the one in the slot lets a snapshot show the failure while the recording is still
    // registered.
    shared->writer_failure = written.error().message;
    if (auto slot = shared->error.lock()) **slot = std::move(written).error().message;
  } catch (...) {
    shared->writer_panicked = true;
  }
}

// Once the child is started, each failure path stops it before returning, so an error never leaves
// a recorder running without a reader for its pipe.
Result<Stream> start_pipewire_stream(const PipeWireCaptureSource& source, const fs::path& capture_directory,
                                     const fs::path& manifest_path, std::string_view capture_id,
                                     std::string_view meeting_id, const std::shared_ptr<RecordingFlags>& flags,
                                     bool raw_option) {
  Result<platform::Child> child = start_recorder(source, raw_option);
  if (!child)
    return make_error(fmt::format("Failed to start PipeWire meeting {} capture: {}", source.label, child.error().message));
  const std::string no_stream = fmt::format("Failed to capture PipeWire meeting {} stream.", source.label);
  platform::UniqueFd pipe = child->take_stdout();
  if (!pipe) {
    [[maybe_unused]] Status stopped = stop_child(*child);
    return make_error(no_stream);
  }

  auto shared = std::make_shared<StreamShared>();
  // The views are copied into strings because the thread goes on after start has returned and its
  // arguments may be gone.
  ChunkDestination destination{capture_directory, manifest_path, std::string(capture_id), std::string(meeting_id),
                               std::string(source.name)};
  std::thread writer;
  try {
    // The lambda is mutable because the pipe, owned by the capture, is moved out of it into
    // run_writer.
    writer = std::thread([pipe = std::move(pipe), destination = std::move(destination), flags, shared]() mutable {
      run_writer(std::move(pipe), destination, flags, shared);
    });
  } catch (const std::system_error&) {
    // The pipe went with the thread that never ran.
    [[maybe_unused]] Status stopped = stop_child(*child);
    return make_error(no_stream);
  }
  return Stream{&source, std::move(shared), std::move(writer), std::move(*child)};
}

// Stops the recorders of `streams` together, each failure logged.
void stop_streams(const std::vector<Stream*>& streams) {
  std::vector<platform::Child*> children;
  for (Stream* stream : streams) children.push_back(&stream->child);
  const std::vector<Status> stopped = stop_children(children);
  for (std::size_t i = 0; i < streams.size(); ++i)
    if (!stopped[i])
      platform::log::warn(log_target, "failed to stop PipeWire meeting capture process",
                          {{"source", streams[i]->source->name}, {"error", stopped[i].error().message}});
}

// Both callers come here after exit_status has reported the end, so this does not wait for a
// recorder that is still recording.
void reap_exited(Stream& stream) {
  if (Result<platform::ExitStatus> waited = stream.child.wait(); !waited)
    platform::log::warn(log_target, "failed to wait for exited PipeWire meeting capture process",
                        {{"source", stream.source->name}, {"error", waited.error().message}});
}

// Once its recorder has ended: the writer's last chunk and its end; the
// writer's failure, if any.
std::optional<std::string> join_writer(Stream& stream) {
  const std::string_view source = stream.source->name;
  std::optional<std::string> failure;
  if (stream.writer.joinable()) {
    // The join comes before the two plain fields are read: it makes the thread's writes to them
    // visible and rules out later ones, so they need no lock.
    stream.writer.join();
    if (stream.shared->writer_panicked) {
      platform::log::warn(log_target, "PipeWire meeting capture writer panicked", {{"source", source}});
      failure = "PipeWire meeting capture writer panicked";
    } else if (stream.shared->writer_failure) {
      platform::log::warn(log_target, "PipeWire meeting capture writer failed",
                          {{"source", source}, {"error", *stream.shared->writer_failure}});
      failure = stream.shared->writer_failure;
    }
  }
  // Zeroed only after the join, since a running writer could store a new level over it. A snapshot
  // taken from an ended stream then shows silence.
  stream.shared->level.store(0, std::memory_order_relaxed);
  return failure;
}

// After a writer failed, its partial chunk holds samples no chunk lists: the
// capture is closed as an interrupted one is, which lists them first; on a
// disk still full that waits for the next reconcile.
void close_after_writer_failure(const fs::path& manifest_path) {
  Result<bool> closed = close_interrupted_capture(capture_output_for_directory(manifest_path.parent_path()));
  if (!closed)
    platform::log::warn(log_target, "failed to close PipeWire meeting capture after a writer failure",
                        {{"error", closed.error().message}});
}

// Stopping, both recorders are asked at once; after the microphone's own
// exit the system audio's recorder is stopped. Fails with the first
// writer's failure, else the stop line's.
Status finish_session(Session& session, bool stop) {
  // Cleared before any recorder is stopped, so the writers can see that the recording is ending
  // before their pipes close.
  session.flags->running.store(false);
  std::optional<Stream> system_audio = std::exchange(session.system_audio, std::nullopt);
  std::vector<Stream*> stopping;
  if (stop)
    stopping.push_back(&session.microphone);
  else
    reap_exited(session.microphone);
  if (system_audio) stopping.push_back(&*system_audio);
  // With `stop` and both streams present, both go into this one call and share the 2 s. When the
  // microphone's recorder has already exited, only the system audio's is left to stop.
  if (!stopping.empty()) stop_streams(stopping);
  // Both writers are joined before a failure is acted on: destroying a std::thread that is still
  // joinable ends the program. If both failed, the microphone's text is returned and the other is
  // only logged.
  std::optional<std::string> failure = join_writer(session.microphone);
  if (system_audio) {
    std::optional<std::string> system_audio_failure = join_writer(*system_audio);
    if (!failure) failure = std::move(system_audio_failure);
  }
  if (failure) {
    // Released before the closing: while this lock is held the capture counts as still being
    // recorded, not as an interrupted one.
    session.recording_lock.reset();
    close_after_writer_failure(session.manifest_path);
    return make_error(std::move(*failure));
  }
  CaptureStoppedRecord record;
  record.capture_id = session.capture_id;
  record.meeting_id = session.meeting_id;
  record.stopped_at = manifest_time(now_utc());
  // Appended only after both joins, so that the writers' last chunks are listed before the stop
  // line. If it cannot be written, the lock is released all the same and the caller gets the
  // failure.
  Status appended = append_manifest_record(session.manifest_path, record);
  if (!appended)
    platform::log::warn(log_target, "failed to write PipeWire meeting capture stop record",
                        {{"error", appended.error().message}});
  session.recording_lock.reset();
  return appended;
}

// Keeps the error twice: in the session's slot for snapshots, and in the manifest for later
// readers. A manifest that cannot be written is only logged, because the microphone goes on
// recording.
void record_system_audio_error(Session& session, const std::string& error) {
  if (auto slot = session.system_audio_error->lock()) **slot = error;
  if (Status appended = append_source_error_record(session.manifest_path, session.capture_id, session.meeting_id, error);
      !appended)
    platform::log::warn(log_target, "failed to write PipeWire system audio source error",
                        {{"error", appended.error().message}});
}

// A level of half level_scale gives 0.5, and one of twice level_scale is cut to 1.0.
double level_fraction(const std::atomic<std::uint64_t>& level) {
  return std::min(1.0, static_cast<double>(level.load(std::memory_order_relaxed)) / static_cast<double>(level_scale));
}

NativeSnapshot snapshot_for_session(Session& session) {
  const bool running = session.flags->running.load();
  const bool paused = session.flags->paused.load();
  NativeSnapshot snapshot;
  const StreamShared& microphone = *session.microphone.shared;
  snapshot.microphone_error = read_slot(session.microphone.shared->error);
  if (session.system_audio) snapshot.system_audio_error = read_slot(session.system_audio->shared->error);
  // The stream's own slot comes first; the session's slot answers when the stream is gone or has
  // no error.
  if (!snapshot.system_audio_error) snapshot.system_audio_error = read_slot(*session.system_audio_error);
  snapshot.error = snapshot.microphone_error;
  // Tested here as well as zeroed in pause, so a level that a writer stores just after the pause
  // does not show. The peak is kept through a pause.
  snapshot.microphone_level = paused ? 0.0 : level_fraction(microphone.level);
  snapshot.microphone_peak_level = level_fraction(microphone.peak_level);
  snapshot.microphone_frame_count = microphone.frame_count.load(std::memory_order_relaxed);
  if (session.system_audio) {
    const StreamShared& system_audio = *session.system_audio->shared;
    snapshot.system_audio_level = paused ? 0.0 : level_fraction(system_audio.level);
    snapshot.system_audio_peak_level = level_fraction(system_audio.peak_level);
    snapshot.system_audio_frame_count = system_audio.frame_count.load(std::memory_order_relaxed);
    snapshot.system_audio_sample_rate = recorded_sample_rate;
    snapshot.system_audio_channel_count = recorded_channel_count;
  }
  snapshot.running = running;
  snapshot.microphone_available = true;
  snapshot.microphone_recording = running && !paused;
  snapshot.system_audio_available = session.system_audio.has_value();
  // A stream whose writer failed is still available while its recorder runs, but it no longer
  // counts as recording.
  snapshot.system_audio_recording =
      session.system_audio.has_value() && !snapshot.system_audio_error && running && !paused;
  return snapshot;
}

NativeSnapshot inactive_snapshot(std::optional<std::string> error) {
  NativeSnapshot snapshot;
  // Copied before the next line moves the text away; the other order would leave this field
  // without it.
  snapshot.microphone_error = error;
  snapshot.error = std::move(error);
  snapshot.system_audio_sample_rate = recorded_sample_rate;
  snapshot.system_audio_channel_count = recorded_channel_count;
  return snapshot;
}

// A check that fails counts as not exited.
std::optional<platform::ExitStatus> exit_status(platform::Child& child) {
  Result<std::optional<platform::ExitStatus>> exited = child.try_wait();
  return exited ? *exited : std::nullopt;
}

// Even a successful exit is unexpected, since a recorder is meant to run until it is signalled;
// only the status is left out of the text then.
std::string unexpected_exit_text(std::string_view label, const platform::ExitStatus& status) {
  if (status.success()) return fmt::format("PipeWire meeting {} capture exited unexpectedly.", label);
  return fmt::format("PipeWire meeting {} capture exited unexpectedly with status {}.", label, status.describe());
}

// The snapshot of the registered session, reacting to recorders that exited.
// A recording that the microphone's exit ended is moved into `ended` for the
// caller to finish once the lock is released.
NativeSnapshot snapshot_of_session(std::optional<Session>& registered, std::optional<Session>& ended,
                                   ErrorSlot& terminal_error) {
  // The caller holds the session lock and has checked that a session is registered.
  Session& session = *registered;
  if (std::optional<platform::ExitStatus> status = exit_status(session.microphone.child)) {
    // Cleared before the snapshot is built, so that this same snapshot already says the recording
    // is not running.
    session.flags->running.store(false);
    const std::string message = unexpected_exit_text(session.microphone.source->label, *status);
    fill_if_empty(session.microphone.shared->error, message);
    NativeSnapshot snapshot = snapshot_for_session(session);
    // Covers a slot that could not be locked: the exit must still reach the caller as an error.
    if (!snapshot.error) {
      snapshot.error = message;
      snapshot.microphone_error = message;
    }
    // Saved outside the session, which leaves the registration on the next line; later snapshots
    // find the error here. `session` must not be used after that move.
    if (auto slot = terminal_error.lock()) **slot = snapshot.error;
    ended = std::exchange(registered, std::nullopt);
    return snapshot;
  }
  if (session.system_audio) {
    if (std::optional<platform::ExitStatus> status = exit_status(session.system_audio->child)) {
      const std::string message = unexpected_exit_text(session.system_audio->source->label, *status);
      if (fill_if_empty(session.system_audio->shared->error, message)) record_system_audio_error(session, message);
      // Only this stream is taken out. The shared running flag stays set, because clearing it
      // would also tell the microphone's writer that the recording is over.
      std::optional<Stream> system_audio = std::exchange(session.system_audio, std::nullopt);
      reap_exited(*system_audio);
      (void)join_writer(*system_audio);  // logged; the microphone records on
    }
  }
  return snapshot_for_session(session);
}

// What `program --help` says about "--raw"; nothing when it gave no answer.
std::optional<bool> ask_raw_option(const fs::path& program) {
  Result<platform::Output> help = platform::Command(program.string())
                                      .arg("--help")
                                      .stdin_mode(platform::Stdio::null)
                                      .run({.stdout_limit = help_limit, .stderr_limit = help_limit,
                                            .limits = {.timeout = help_time_limit}});
  if (!help) {
    platform::log::warn(log_target, "failed to ask PipeWire recorder for its options",
                        {{"program", program.string()}, {"error", help.error().message}});
    return std::nullopt;
  }
  // Both outputs are searched, as programs differ in which one they print their help to. Finding
  // the option counts even when the exit status is a failure.
  const auto lists_raw = [](const platform::Captured& text) { return text.bytes.find("--raw") != std::string::npos; };
  if (lists_raw(help->out) || lists_raw(help->err)) return true;
  // A recorder that failed to show its help has not said it lacks the option.
  if (!help->status.success()) return std::nullopt;
  return false;
}

}  // namespace

std::vector<std::string> recorder_arguments(const PipeWireCaptureSource& source, bool raw_option) {
  std::vector<std::string> arguments{"pw-record"};
  if (raw_option) arguments.emplace_back("--raw");
  // The samples carry no header that states their format, so these values must match what
  // snapshots report and what reads the chunks.
  for (const char* argument : {"--rate", "16000", "--channels", "1", "--format", "s16"}) arguments.emplace_back(argument);
  if (source.capture_sink) {
    arguments.emplace_back("-P");
    arguments.emplace_back("stream.capture.sink=true");
  }
  if (source.target) {
    arguments.emplace_back("--target");
    arguments.emplace_back(*source.target);
  }
  // The file name comes last; "-" sends the samples to standard output, which start_recorder makes
  // a pipe.
  arguments.emplace_back("-");
  return arguments;
}

bool recorder_takes_raw_option() {
  Result<fs::path> program = platform::find_program("pw-record");
  if (!program) return true;
  // No clear answer becomes true, the same as a missing program above; only a help text that was
  // shown without the option gives false.
  return ask_raw_option(*program).value_or(true);
}

// The meeting's own streams pass no `error_file`, so what their recorders print is dropped; their
// failures show only through the exit status and the writer.
Result<platform::Child> start_recorder(const PipeWireCaptureSource& source, bool raw_option,
                                       const fs::path& error_file) {
  platform::Command command("setsid");
  command.args(recorder_arguments(source, raw_option))
      .stdin_mode(platform::Stdio::null)
      .stdout_mode(platform::Stdio::piped);
  if (error_file.empty())
    command.stderr_mode(platform::Stdio::null);
  else
    command.stderr_append(error_file);
  return command.spawn();
}

// Each member has its own lock. Start and snapshot take the one of `terminal_error` while holding
// the session's, so code that holds `terminal_error` must not then ask for the session.
struct Recorder::State {
  Locked<std::optional<Session>> session{std::string(state_unavailable)};
  // The error a microphone recorder's own end left, for later snapshots.
  ErrorSlot terminal_error{std::string(state_unavailable)};

  void set_terminal_error(std::optional<std::string> error) {
    if (auto guard = terminal_error.lock()) **guard = std::move(error);
  }
};

Recorder::Recorder() : state_(std::make_unique<State>()) {}

// A recording still running is ended, so that no writer thread outlives it.
Recorder::~Recorder() { (void)stop(); }

Status Recorder::start(std::string_view capture_id, std::string_view meeting_id, const fs::path& capture_directory) {
  TRY(ensure_binary("setsid"));
  TRY(ensure_binary("pw-record"));
  TRY(ensure_private_directory(capture_directory));
  TRY(ensure_private_directory(capture_directory / microphone_capture_source.directory));
  TRY(ensure_private_directory(capture_directory / system_audio_capture_source.directory));
  const fs::path manifest_path = capture_directory / manifest_file_name;

  // Held until start returns: a second start waits here and then finds the recording registered,
  // and a snapshot never sees one that is half set up.
  auto guard = state_->session.lock();
  if (!guard) return make_error(std::string(state_unavailable));
  std::optional<Session>& registered = **guard;
  if (registered) return make_error("Meeting audio capture is already running.");
  state_->set_terminal_error(std::nullopt);

  Result<platform::FileLock> recording_lock = platform::FileLock::lock(manifest_path, platform::LockKind::exclusive);
  if (!recording_lock) return std::move(recording_lock).error();
  CaptureStartedRecord started;
  started.capture_id = capture_id;
  started.meeting_id = meeting_id;
  started.started_at = manifest_time(now_utc());
  TRY(append_manifest_record(manifest_path, started));

  auto flags = std::make_shared<RecordingFlags>();
  // Asked once for both recorders, before either is started, so that a slow answer does not delay
  // the second recorder behind the first.
  const bool raw_option = recorder_takes_raw_option();
  Result<Stream> microphone = start_pipewire_stream(microphone_capture_source, capture_directory, manifest_path,
                                                    capture_id, meeting_id, flags, raw_option);
  // The microphone is required, so its failure ends the start with nothing registered. The system
  // audio below may fail and the recording goes on.
  if (!microphone) return std::move(microphone).error();
  Session session{std::string(capture_id),
                  std::string(meeting_id),
                  manifest_path,
                  flags,
                  std::move(*microphone),
                  std::nullopt,
                  std::make_unique<ErrorSlot>(std::string(state_unavailable)),
                  std::move(*recording_lock)};
  Result<Stream> system_audio = start_pipewire_stream(system_audio_capture_source, capture_directory, manifest_path,
                                                      capture_id, meeting_id, flags, raw_option);
  if (system_audio) {
    session.system_audio = std::move(*system_audio);
  } else {
    const std::string& error = system_audio.error().message;
    platform::log::warn(log_target, "PipeWire meeting system audio capture unavailable", {{"error", error}});
    record_system_audio_error(session, error);
  }
  // Registered last, once both streams are settled; from here on stop and snapshot can find the
  // recording and end it.
  registered = std::move(session);
  return ok();
}

void Recorder::pause() {
  auto guard = state_->session.lock();
  if (!guard || !(*guard)->has_value()) return;
  Session& session = ***guard;
  session.flags->paused.store(true);
  // Zeroed here so that the meter drops at once, without waiting for the writer's next update.
  session.microphone.shared->level.store(0, std::memory_order_relaxed);
  if (session.system_audio) session.system_audio->shared->level.store(0, std::memory_order_relaxed);
}

void Recorder::resume() {
  auto guard = state_->session.lock();
  if (!guard || !(*guard)->has_value()) return;
  (***guard).flags->paused.store(false);
}

Status Recorder::stop() {
  state_->set_terminal_error(std::nullopt);
  std::optional<Session> session;
  {
    auto guard = state_->session.lock();
    if (!guard) return ok();
    // Taken out under the lock, finished after it is released: finishing can take seconds, and
    // other calls must not wait for it. A second stop finds nothing and succeeds, even while the
    // first is still finishing.
    session = std::exchange(**guard, std::nullopt);
  }
  if (!session) return ok();
  session->flags->running.store(false);
  return finish_session(*session, true);
}

NativeSnapshot Recorder::snapshot() {
  std::optional<Session> ended;
  NativeSnapshot result;
  {
    auto guard = state_->session.lock();
    if (!guard) return inactive_snapshot(std::string(state_unavailable));
    if (!(*guard)->has_value()) return inactive_snapshot(read_slot(state_->terminal_error));
    result = snapshot_of_session(**guard, ended, state_->terminal_error);
  }
  // Finished outside the lock, as in stop. Passing false makes finish_session reap the
  // microphone's recorder, which has already exited, instead of signalling it.
  if (ended) (void)finish_session(*ended, false);  // its failure is the snapshot's error already
  return result;
}

}  // namespace tarvik::desktop::meetings::capture
