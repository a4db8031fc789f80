/*
 * Carries the lease rules over to a ledger file that threads and processes share. Acquiring,
 * renewing and releasing each lock a sibling file, read the whole ledger, apply one rule and put a
 * new file in place by rename, so a reader without the lock finds either the old ledger or the new
 * one, complete. Before a stage is taken, the age of its present entry is measured, and an owner
 * that /proc shows to be gone makes the entry stale at once. A holder keeps the lease it was
 * given, because renewing, checking and releasing match against its token.
 */
#include "desktop/meetings/store/processing_lease_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "base/text.h"
#include "base/time.h"
#include "base/uuid.h"
#include "desktop/meetings/capture/private_files.h"
#include "desktop/meetings/store/capture_layout.h"
#include "desktop/meetings/store/json_files.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/runtime.h"
#include "platform/timer.h"

namespace tarvik::desktop::meetings::store {

namespace fs = std::filesystem;
namespace log = platform::log;
using platform::UniqueFd;
using Lease = MeetingCaptureProcessingLease;
using Ledger = MeetingCaptureProcessingLeaseLedger;

namespace {

// Bounds for the derived interval only; start_stage_lease_heartbeat_every uses the interval it is
// given as it stands.
constexpr auto min_heartbeat_interval = std::chrono::milliseconds(250);
constexpr auto max_heartbeat_interval = std::chrono::milliseconds(60'000);


std::string now_rfc3339() { return format_rfc3339_utc(now_utc(), UtcSuffix::zero_offset); }

// The sibling "<ledger name><suffix>"; the fixed name when the ledger's own
// cannot serve as the base.
fs::path ledger_sibling(const fs::path& ledger, std::string_view suffix) {
  std::string base = ledger.filename().string();
  if (base.empty() || !is_valid_utf8(base)) base = std::string(processing_leases_file_name);
  // Staying in the ledger's directory keeps the renames within one file system, which rename
  // needs.
  return fs::path(ledger).replace_filename(base + std::string(suffix));
}

// ---- the file lock ----

Result<UniqueFd> lock_ledger_file(const fs::path& ledger) {
  // The lock file cannot be created without its directory, so this comes first, even for a renewal
  // or release.
  if (ledger.has_parent_path()) TRY(meetings::capture::ensure_private_directory(ledger.parent_path()));
  // The lock needs a file of its own: the ledger is replaced by rename, and a lock on it would
  // stay with the replaced file while others lock the new one.
  const fs::path lock_path = ledger_sibling(ledger, ".lock");
  Result<UniqueFd> fd = meetings::capture::open_private_read_write_file(lock_path);
  if (!fd)
    return make_error(fmt::format("failed to open processing leases lock {}: {}", lock_path.string(),
                                  fd.error().message));
  // Waits without a time limit until the present holder lets go; a signal that interrupts the wait
  // only leads to another try.
  while (::flock(fd->get(), LOCK_EX) != 0) {
    if (errno != EINTR)
      return make_error(fmt::format("failed to lock processing leases {}: {}", lock_path.string(), platform::errno_text(errno)));
  }
  // The lock lasts as long as this descriptor is open, so the caller holds it by keeping the
  // returned object.
  return std::move(fd).value();
}

// ---- reading ----

struct LedgerRead {
  Ledger ledger;
  // Set when the file is there but is no ledger: the text of the read error.
  std::optional<std::string> unreadable;
};

// Tells apart a file that cannot be read, which is an error, and one whose text does not parse,
// which is a result with `unreadable` set. Only the second may lead to the ledger being set aside.
Result<LedgerRead> read_ledger(const fs::path& ledger) {
  // The state before the first lease is written counts as an empty ledger, not as an error.
  if (!names_regular_file(ledger)) return LedgerRead{};
  Result<std::string> text = read_file_text(ledger);
  if (!text)
    return make_error(fmt::format("failed to open processing leases {}: {}", ledger.string(), text.error().message));
  Result<Ledger> parsed = json::from_text<Ledger>(*text);
  if (!parsed)
    return LedgerRead{{}, fmt::format("failed to read processing leases {}: {}", ledger.string(),
                                      parsed.error().message)};
  return LedgerRead{std::move(parsed).value(), std::nullopt};
}

// A damaged ledger would block the stage for good: under both locks it is
// renamed aside (kept for a look later) and the change starts afresh.
Status set_aside_unreadable_ledger(const fs::path& ledger, const std::string& error) {
  // The fresh UUID keeps a second damaged ledger from replacing one set aside earlier.
  const fs::path damaged = ledger_sibling(ledger, ".damaged." + Uuid::new_v4().to_string());
  if (::rename(ledger.c_str(), damaged.c_str()) != 0)
    return make_error(fmt::format("failed to set aside unreadable processing leases {}: {}", ledger.string(),
                                  platform::errno_text(errno)));
  log::warn(processing_lease_log_target, "set aside unreadable meeting capture processing leases",
            {{"path", ledger.string()}, {"error", error}, {"damaged_path", damaged.string()}});
  return ok();
}

// ---- writing ----


// Writes, syncs and closes; 0 or the errno of the failed step.
int fill_synced(UniqueFd fd, std::string_view text) {
  if (const int error = platform::write_all(fd.get(), text)) return error;
  // The data must be on disk before the rename, or a crash could leave the ledger's name on an
  // incomplete file.
  if (::fsync(fd.get()) != 0) return errno;
  // release() gives up ownership first, so the destructor does not close the same number again.
  // Linux has freed the descriptor even when close reports EINTR, so that counts as done.
  if (::close(fd.release()) != 0 && errno != EINTR) return errno;
  return 0;
}

int sync_directory(const fs::path& directory) {
  // The parent path is empty for a ledger named relative to the working directory, which is then
  // the directory to sync.
  UniqueFd fd(::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return errno;
  // Some file systems cannot sync a directory; that is no failure.
  return ::fsync(fd.get()) == 0 || errno == EINVAL ? 0 : errno;
}

Status write_ledger(const fs::path& ledger, const Ledger& value) {
  // A locked change has already done this in lock_ledger_file, but
  // write_processing_leases_unlocked comes here directly.
  if (ledger.has_parent_path()) TRY(meetings::capture::ensure_private_directory(ledger.parent_path()));
  // A name of its own for every write keeps two writers without a common lock from filling the
  // same temporary file.
  const fs::path temporary = ledger_sibling(ledger, ".tmp." + Uuid::new_v4().to_string());
  Result<UniqueFd> file = meetings::capture::create_private_file(temporary);
  if (!file)
    return make_error(fmt::format("failed to create temp JSON file {}: {}", temporary.string(), file.error().message));
  if (const int error = fill_synced(std::move(file).value(), json::to_string_pretty(value))) {
    ::unlink(temporary.c_str());
    return make_error(fmt::format("failed to write temp JSON file {}: {}", temporary.string(), platform::errno_text(error)));
  }
  if (::rename(temporary.c_str(), ledger.c_str()) != 0) {
    // Saved first, because the unlink may overwrite errno.
    const int error = errno;
    ::unlink(temporary.c_str());
    return make_error(fmt::format("failed to publish JSON file {}: {}", ledger.string(), platform::errno_text(error)));
  }
  // Makes the rename itself last through a crash. When this fails, the new ledger already stands
  // under its name although an error is returned.
  if (const int error = sync_directory(ledger.parent_path()))
    return make_error(fmt::format("failed to sync the directory of JSON file {}: {}", ledger.string(),
                                  platform::errno_text(error)));
  return ok();
}

// ---- the locked change ----

// Runs rule(ledger) under both locks between a read and a write of the whole
// ledger; the write happens whatever the rule decided.
template <class Rule>
auto locked_change(const MeetingCaptureOutput& output, Rule&& rule) -> Result<std::invoke_result_t<Rule, Ledger&>> {
  const fs::path ledger = meeting_processing_leases_path(output);
  // The flock serves the threads of this process as well: each change opens
  // the lock file anew, and locks of separate opens exclude each other.
  const UniqueFd file_lock = TRY(lock_ledger_file(ledger));

  // Reading must wait for the lock; a ledger read earlier could miss another holder's change, and
  // the write below would undo it.
  LedgerRead read = TRY(read_ledger(ledger));
  // The rule then works on an empty ledger: an acquire starts at attempt 1, while a renewal or
  // release finds no match.
  if (read.unreadable) TRY(set_aside_unreadable_ledger(ledger, *read.unreadable));
  auto result = rule(read.ledger);
  // The result goes back only after the write has succeeded, so no caller is told of a lease whose
  // write failed.
  TRY(write_ledger(ledger, read.ledger));
  return result;
}

std::chrono::nanoseconds elapsed_between(Timestamp earlier, Timestamp later) {
  // Ages beyond what nanoseconds hold are stale (or in the future) anyway.
  const auto seconds = later.seconds() - earlier.seconds();
  // 9,223,372,035 seconds, one less than the whole seconds that fit, which leaves room for the
  // subsecond difference added below.
  constexpr auto limit = std::chrono::seconds(std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1);
  if (seconds > limit) return std::chrono::nanoseconds::max();
  if (seconds < -limit) return std::chrono::nanoseconds::min();
  // The subsecond difference may be negative: from 10.9 s to 12.1 s is 2 s plus -0.8 s, which
  // makes 1.2 s.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(seconds) + (later.subsecond() - earlier.subsecond());
}

// The age of the stage's first entry, none (with a warning) when it cannot
// be measured.
std::optional<std::chrono::nanoseconds> existing_age(const Ledger& ledger, MeetingCaptureProcessingStage stage,
                                                     Timestamp now) {
  const Lease* existing = processing_lease_for_stage(ledger, stage);
  // No warning here, as a free stage is the normal case and acquire_processing_lease does not look
  // at the age without an entry.
  if (existing == nullptr) return std::nullopt;
  const auto warn = [&](std::string_view message, std::string_view error) {
    log::warn(processing_lease_log_target, message,
              {{"stage", diagnostic_name(existing->stage)}, {"owner", existing->owner},
               {"attempt", existing->attempt}, {"heartbeat_at", existing->heartbeat_at}, {"error", error}});
  };
  // Checked before the heartbeat, so that a stage whose owner has exited is free at once and need
  // not wait out its stale time.
  if (lease_owner_is_gone(*existing)) {
    warn("treating meeting capture processing lease of an exited owner as stale", "the owner process no longer runs");
    return std::nullopt;
  }
  const std::optional<Timestamp> heartbeat = parse_rfc3339(existing->heartbeat_at);
  if (!heartbeat) {
    warn("treating invalid meeting capture processing lease heartbeat as stale", "not an RFC 3339 date-time");
    return std::nullopt;
  }
  const std::chrono::nanoseconds age = elapsed_between(*heartbeat, now);
  // A negative age would pass as younger than the stale time and keep the stage blocked until the
  // clock caught up with the heartbeat.
  if (age.count() < 0) {
    warn("treating future meeting capture processing lease heartbeat as stale", "the heartbeat lies in the future");
    return std::nullopt;
  }
  return age;
}

// ---- the owner's process ----

constexpr std::string_view owner_prefix = "tarvik-brenvic:";
// How far the start time read from /proc may lie after the true one: the
// boot time there is whole seconds.
constexpr auto process_start_slack = std::chrono::seconds(1);

std::optional<pid_t> owner_pid(std::string_view owner) {
  if (!owner.starts_with(owner_prefix)) return std::nullopt;
  const std::string_view digits = owner.substr(owner_prefix.size());
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // The whole rest must be a positive number: "4312" gives 4312, while "4312x", "-5", "0" and an
  // empty rest give none. Zero and negative values are not ids of a single process.
  if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
  return pid;
}

// The text of a /proc file, or the errno of the failed open.
struct ProcRead {
  std::string text;
  int error = 0;
};

// Reads until the end instead of asking for the size first, since /proc files generally report a
// size of 0.
ProcRead read_proc_file(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return {{}, errno};
  ProcRead read;
  std::array<char, 4096> buffer;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    // A read can fail after a good open, with ESRCH when the process ends in between. The partial
    // text is dropped and the errno passed on.
    if (n < 0) return {{}, errno};
    if (n == 0) return read;
    read.text.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

std::optional<std::int64_t> boot_time_seconds() {
  const ProcRead stat = read_proc_file("/proc/stat");
  // The newline in the search text ties the match to the start of a line. A failed read leaves the
  // text empty and ends here too.
  const std::size_t at = stat.text.find("\nbtime ");
  if (at == std::string::npos) return std::nullopt;
  // Skips the 7 characters of the search text, up to the first digit.
  const char* begin = stat.text.data() + at + 7;
  std::int64_t seconds = 0;
  const auto [end, error] = std::from_chars(begin, stat.text.data() + stat.text.size(), seconds);
  if (error != std::errc() || end == begin) return std::nullopt;
  return seconds;
}

// The defaults stand for doubt: an owner about which /proc gives no clear answer counts as
// running, so its lease is not taken early.
struct OwnerProcess {
  bool running = true;
  std::optional<Timestamp> started;  // none when it cannot be told
};

// What /proc/{pid}/stat tells: its state (third field) and start time in
// clock ticks after boot (22nd), both after the parenthesised command name.
OwnerProcess owner_process(pid_t pid) {
  const ProcRead stat = read_proc_file(fmt::format("/proc/{}/stat", pid));
  // Only these two errors show that the process is gone. Others, such as a refused open, fall
  // through to the doubtful case below.
  if (stat.error == ENOENT || stat.error == ESRCH) return {false, std::nullopt};
  // The command name may itself contain spaces and parentheses, so the last ")" ends it: in "4312
  // (a) b) S 1" the fields begin at "S".
  const std::size_t name_end = stat.text.rfind(')');
  if (stat.error != 0 || name_end == std::string::npos) return {};
  const std::vector<std::string_view> fields = split_whitespace(std::string_view(stat.text).substr(name_end + 1));
  if (fields.empty()) return {};
  // A zombie has exited and merely waits for its parent to collect it, so it can do no more work
  // on the stage.
  if (fields[0] == "Z" || fields[0] == "X") return {false, std::nullopt};
  // The state, third in the file, is index 0 here, so the 22nd field is index 19.
  constexpr std::size_t start_time_field = 22 - 3;
  std::uint64_t ticks = 0;
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  const std::optional<std::int64_t> boot = boot_time_seconds();
  if (fields.size() <= start_time_field || ticks_per_second <= 0 || !boot) return {};
  const std::string_view start = fields[start_time_field];
  if (std::from_chars(start.data(), start.data() + start.size(), ticks).ec != std::errc()) return {};
  const auto hz = static_cast<std::uint64_t>(ticks_per_second);
  // Whole seconds and the rest are converted apart, because multiplying all ticks by a billion
  // could overflow. At 100 ticks a second, 12,345 ticks give 123 s and 450,000,000 ns.
  const auto after_boot = std::chrono::seconds(static_cast<std::int64_t>(ticks / hz)) +
                          std::chrono::nanoseconds(static_cast<std::int64_t>((ticks % hz) * 1'000'000'000 / hz));
  return {true, Timestamp(std::chrono::sys_seconds(std::chrono::seconds(*boot)),
                          std::chrono::duration_cast<std::chrono::nanoseconds>(after_boot))};
}

void run_heartbeat(const MeetingCaptureOutput& output, const Lease& held, std::chrono::milliseconds interval,
                   const platform::CancellationToken& stop) {
  platform::Interval ticks(interval);
  // The first tick is due at once.
  do {
    // Tested before every renewal, so a stop that arrives before the task first runs leaves the
    // ledger untouched.
    if (stop.is_cancelled()) return;
    Result<std::optional<Lease>> renewed = heartbeat_stage_lease(output, held);
    // A failed renewal does not end the loop: the entry may still be ours, and the next tick tries
    // again.
    if (!renewed) {
      log::warn(processing_lease_log_target, "meeting capture processing lease heartbeat failed",
                {{"stage", diagnostic_name(held.stage)}, {"owner", held.owner}, {"attempt", held.attempt},
                 {"error", renewed.error().message}});
    } else if (!*renewed) {
      // After the stop signal the holder may have given the lease up itself.
      if (stop.is_cancelled()) return;
      log::warn(processing_lease_log_target, "meeting capture processing lease heartbeat stopped after losing ownership",
                {{"stage", diagnostic_name(held.stage)}, {"owner", held.owner}, {"attempt", held.attempt}});
      // No entry matches the token any more, so there is nothing left to renew. The holder itself
      // learns of the loss from ensure_stage_lease_active.
      return;
    }
  } while (ticks.wait_next(stop));
}

}  // namespace

// All threads of a process share this owner, so a second acquire from the same process retakes the
// stage with a new attempt and is not refused as held.
std::string processing_lease_owner() { return fmt::format("{}{}", owner_prefix, ::getpid()); }

bool lease_owner_is_gone(const Lease& lease) {
  const std::optional<pid_t> pid = owner_pid(lease.owner);
  // An owner text of another form cannot be checked and this process is plainly running; for both,
  // the heartbeat's age decides.
  if (!pid || *pid == ::getpid()) return false;
  const OwnerProcess process = owner_process(*pid);
  if (!process.running) return true;
  const std::optional<Timestamp> heartbeat = parse_rfc3339(lease.heartbeat_at);
  // Without both times a reused process id cannot be told from the true owner, so the lease is
  // left to age.
  if (!process.started || !heartbeat) return false;
  // Process ids are reused, and a process that started after the last heartbeat cannot have
  // written it. For a heartbeat at 12:00:10.2 the limit is 12:00:11.2: a start at 12:00:11.5 means
  // the owner is gone, one at 12:00:11.0 does not.
  const Timestamp latest_owner_start(heartbeat->seconds() + process_start_slack, heartbeat->subsecond());
  return *process.started > latest_owner_start;
}

Result<std::optional<Lease>> acquire_stage_lease(const MeetingCaptureOutput& output,
                                                 MeetingCaptureProcessingStage stage,
                                                 std::chrono::nanoseconds stale_after,
                                                 MeetingCaptureProcessingRecoveryAction recovery_action) {
  ProcessingLeaseAcquisition acquisition =
      TRY(acquire_stage_lease_or_holder(output, stage, stale_after, recovery_action));
  // An empty result means that another owner holds the stage; errors of the ledger file have
  // already been returned by TRY.
  if (!acquisition.acquired()) return std::optional<Lease>();
  return std::optional<Lease>(std::move(acquisition.lease));
}

std::string waiting_for_stage_lease_text(std::string_view refusal, const Lease& holder) {
  // Only a space follows `refusal`, so it has to bring its own closing punctuation.
  return fmt::format("{} Waiting for stage={} owner={} attempt={} heartbeat_at={}", refusal,
                     diagnostic_name(holder.stage), holder.owner, holder.attempt, holder.heartbeat_at);
}

Result<ProcessingLeaseAcquisition> acquire_stage_lease_or_holder(
    const MeetingCaptureOutput& output, MeetingCaptureProcessingStage stage, std::chrono::nanoseconds stale_after,
    MeetingCaptureProcessingRecoveryAction recovery_action) {
  // Read before the locks: a long wait for them ages the new lease too.
  const Timestamp now = now_utc();
  std::string started_at = format_rfc3339_utc(now, UtcSuffix::zero_offset);
  const ProcessingLeaseAcquisition acquisition = TRY(locked_change(output, [&](Ledger& ledger) {
    // Measured inside the locked change, so the age belongs to the very entry that the rule then
    // judges.
    const std::optional<std::chrono::nanoseconds> age = existing_age(ledger, stage, now);
    // started_at is moved away here, which is sound because locked_change runs the rule once.
    return acquire_processing_lease(ledger, stage, processing_lease_owner(), std::move(started_at), stale_after,
                                    recovery_action, age);
  }));
  if (acquisition.acquired()) return acquisition;
  const Lease& holder = acquisition.lease;
  log::debug(processing_lease_log_target, "meeting capture processing lease is already held",
             {{"stage", diagnostic_name(holder.stage)}, {"owner", holder.owner}, {"attempt", holder.attempt},
              {"heartbeat_at", holder.heartbeat_at}});
  return acquisition;
}

Result<std::optional<Lease>> heartbeat_stage_lease(const MeetingCaptureOutput& output, const Lease& held) {
  const MeetingCaptureProcessingLeaseToken token = held.token();
  // The time is taken inside the rule, once the lock is held, so waiting for the lock does not age
  // the renewed heartbeat.
  return locked_change(output,
                       [&](Ledger& ledger) { return heartbeat_processing_lease(ledger, token, now_rfc3339()); });
}

Result<Lease> ensure_stage_lease_active(const MeetingCaptureOutput& output, const Lease& held, std::string_view step) {
  // Checks by renewing, so the step that follows also starts with a fresh heartbeat. Failures of
  // the ledger file pass through unchanged, while a lost lease becomes an error of kind aborted.
  std::optional<Lease> renewed = TRY(heartbeat_stage_lease(output, held));
  if (!renewed)
    return make_error(fmt::format("{} before {}: stage={} owner={} attempt={}", lost_processing_lease_text, step,
                                  diagnostic_name(held.stage), held.owner, held.attempt),
                      ErrorKind::aborted);
  return std::move(*renewed);
}

Result<std::optional<Lease>> release_stage_lease(const MeetingCaptureOutput& output, const Lease& held) {
  const MeetingCaptureProcessingLeaseToken token = held.token();
  // When the stage has gone to another holder the token matches nothing, and that holder's entry
  // stays; the result is then empty.
  return locked_change(output, [&](Ledger& ledger) { return clear_processing_lease(ledger, token); });
}

Result<std::optional<Lease>> current_stage_lease(const MeetingCaptureOutput& output,
                                                 MeetingCaptureProcessingStage stage) {
  // Read without the lock, so the entry may be out of date on return, and it is given back even
  // when its heartbeat is stale.
  const Ledger ledger = TRY(read_processing_leases(output));
  const Lease* entry = processing_lease_for_stage(ledger, stage);
  return entry == nullptr ? std::optional<Lease>() : std::optional<Lease>(*entry);
}

Result<Ledger> read_processing_leases(const MeetingCaptureOutput& output) {
  LedgerRead read = TRY(read_ledger(meeting_processing_leases_path(output)));
  // A plain reader reports a damaged ledger and leaves it in place. Renaming it without the lock
  // could move away a good ledger written in the meantime.
  if (read.unreadable) return make_error(std::move(*read.unreadable));
  return std::move(read.ledger);
}

Status write_processing_leases_unlocked(const MeetingCaptureOutput& output, const Ledger& ledger) {
  // Replaces the whole ledger. Without the lock, a change made by another holder at the same time
  // can be lost, so the caller must rule that out.
  return write_ledger(meeting_processing_leases_path(output), ledger);
}

std::chrono::milliseconds stage_lease_heartbeat_interval(std::uint64_t stale_after_ms) {
  // A third of the stale time leaves room for a missed renewal. 90,000 ms gives 30,000; 300 gives
  // 100, raised to 250; 600,000 gives 200,000, lowered to 60,000. Comparing before the cast keeps
  // huge values from turning negative.
  const std::uint64_t third = stale_after_ms / 3;
  if (third < static_cast<std::uint64_t>(min_heartbeat_interval.count())) return min_heartbeat_interval;
  if (third > static_cast<std::uint64_t>(max_heartbeat_interval.count())) return max_heartbeat_interval;
  return std::chrono::milliseconds(static_cast<std::int64_t>(third));
}

StageLeaseHeartbeat start_stage_lease_heartbeat(const MeetingCaptureOutput& output, const Lease& held) {
  // Uses the stale time stored in the lease, the same value by which other owners judge it.
  return start_stage_lease_heartbeat_every(output, held, stage_lease_heartbeat_interval(held.stale_after_ms));
}

StageLeaseHeartbeat start_stage_lease_heartbeat_every(const MeetingCaptureOutput& output, const Lease& held,
                                                      std::chrono::milliseconds interval) {
  platform::CancellationToken stop;
  // Captures copies, because the task runs on after this call returns and the caller's output and
  // lease may be gone by then.
  auto task = platform::spawn([output, held, interval, stop] { run_heartbeat(output, held, interval, stop); });
  return StageLeaseHeartbeat(std::move(stop), std::move(task));
}

}  // namespace tarvik::desktop::meetings
