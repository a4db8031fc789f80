#include "desktop/meetings/store/capture_rebuild.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "desktop/meetings/capture/interrupted_capture.h"
#include "desktop/meetings/capture/layout.h"
#include "desktop/meetings/capture/line_reader.h"
#include "desktop/meetings/capture/transcript.h"
#include "desktop/meetings/store/artifact_store.h"
#include "desktop/meetings/store/capture_recovery.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/parallel.h"

namespace tarvik::desktop::meetings::store {

namespace fs = std::filesystem;

namespace {

// Enough directories to a run that a thread's start is worth it; a few runs
// only, as the machine is shared.
constexpr std::size_t directories_per_run = 64;
constexpr std::size_t max_parallel_runs = 4;

bool is_regular_file(const std::string& path) {
  struct stat st = {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The lifecycle records in file order; a line that is not UTF-8 or no
// record (torn by a crash, say) is dropped with a warning, and the others
// still tell whether the capture ended. A second read of the same manifest
// need not repeat the warnings.
enum class BadLines { warn, quiet };
Result<std::vector<MeetingCaptureManifestLifecycleRecord>> read_manifest_lifecycle_records(
    const std::string& manifest_path, BadLines bad_lines) {
  platform::UniqueFd fd(::open(manifest_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return make_error(fmt::format("failed to read capture manifest {}: {}", manifest_path, platform::errno_text(errno)));

  std::vector<MeetingCaptureManifestLifecycleRecord> records;
  const auto drop = [&](std::size_t number, std::string_view error) {
    if (bad_lines == BadLines::quiet) return;
    platform::log::warn(capture_rebuild_log_target, "dropping invalid capture lifecycle manifest record",
                        {{"manifest_path", manifest_path}, {"line", number}, {"error", error}});
  };
  std::size_t failed_line = 0;
  const int read_error = meetings::capture::detail::for_each_line(
      fd.get(),
      [&](std::size_t number, std::string_view raw) {
        if (!is_valid_utf8(raw)) return drop(number, "stream did not contain valid UTF-8");
        const std::string_view line = trim_whitespace(raw);
        if (line.empty()) return;
        Result<MeetingCaptureManifestLifecycleRecord> record = read_manifest_lifecycle_record(line);
        if (!record) return drop(number, record.error().message);
        records.push_back(std::move(record).value());
      },
      failed_line);
  if (read_error != 0)
    return make_error(fmt::format("failed to read capture manifest {} at line {}: {}", manifest_path, failed_line,
                                  platform::errno_text(read_error)));
  return records;
}

bool has_record_of_type(const std::vector<MeetingCaptureManifestLifecycleRecord>& records, std::string_view type) {
  return std::ranges::any_of(records, [&](const auto& record) { return record.type == type; });
}

// Whether a source folder of the capture holds a chunk WAV: audio that a
// manifest without a capture record would leave unnamed.
bool holds_audio_chunks(const MeetingCaptureOutput& output) {
  for (const std::string& folder : {output.microphone_directory, output.system_audio_directory}) {
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
      if (entry->path().extension() == ".wav") return true;
  }
  return false;
}

// A later stop replaces the kept capture; one without a stop time never does.
bool replaces(const RecoveredCaptureStatus& found, const RecoveredCaptureStatus& kept) {
  return found.stopped_at && (!kept.stopped_at || *found.stopped_at > *kept.stopped_at);
}

}  // namespace

Result<std::optional<RecoveredCaptureStatus>> recover_completed_status(const MeetingCaptureOutput& output) {
  using Recovered = std::optional<RecoveredCaptureStatus>;
  if (!is_regular_file(output.manifest_path)) return Recovered();
  auto records = TRY(read_manifest_lifecycle_records(output.manifest_path, BadLines::warn));
  // An empty or garbled manifest would make the capture vanish without a
  // word while its audio stays on disk.
  if (!has_record_of_type(records, "capture_started") && holds_audio_chunks(output))
    return make_error(fmt::format("the capture manifest {} is damaged: it names no capture, yet the capture's audio "
                                  "chunks are in {}; the chunks are kept",
                                  output.manifest_path, output.directory));
  // A capture started but never stopped, whose recorder is gone, is closed
  // at its last whole chunk and recovered like any ended one.
  if (has_record_of_type(records, "capture_started") && !has_record_of_type(records, "capture_stopped") &&
      TRY(meetings::capture::close_interrupted_capture(output)))
    records = TRY(read_manifest_lifecycle_records(output.manifest_path, BadLines::quiet));
  std::optional<CompletedCaptureManifestSummary> summary = completed_capture_manifest_summary(records);
  if (!summary) return Recovered();

  CompletedCaptureRecovery recovery;
  recovery.capture_id = recovered_capture_id(summary->capture_id, output);
  const std::string& capture_id = *recovery.capture_id;
  const std::string& meeting_id = summary->meeting_id;
  recovery.transcription =
      TRY(meetings::capture::recover_transcription_status(capture_id, meeting_id, output, summary->stopped_at));
  recovery.diarization = recover_diarization_status_from_output(capture_id, meeting_id, output);
  recovery.rolling_summary = recover_rolling_summary_status(capture_id, meeting_id, output);
  recovery.notes = TRY(recover_notes_status_from_output(capture_id, meeting_id, output));

  RecoveredCaptureStatus recovered;
  recovered.stopped_at = parse_rfc3339(summary->stopped_at);
  recovery.meeting_id = std::move(summary->meeting_id);
  recovery.stopped_at = std::move(summary->stopped_at);
  recovery.started_at = std::move(summary->started_at);
  recovery.output = output;
  recovered.status = completed_capture_status_from_recovery(std::move(recovery));
  return Recovered(std::move(recovered));
}

Result<std::vector<ScannedDirectory>> scan_capture_directories(const fs::path& captures_root,
                                                               meetings::capture::CaptureScanCache* cache) {
  std::vector<ScannedDirectory> scanned;
  std::error_code error;
  if (!fs::is_directory(captures_root, error)) {
    if (cache) cache->keep_only({});
    return scanned;
  }
  // What changed since the last scan, told before any directory is read.
  if (cache) cache->refresh(captures_root);
  fs::directory_iterator entries(captures_root, error);
  if (error)
    return make_error(
        fmt::format("failed to read meeting capture directory {}: {}", captures_root.string(), error.message()));

  std::vector<fs::path> directories;
  bool listed_whole = true;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) {
      listed_whole = false;
      break;  // the listing cannot go on past an unreadable entry
    }
    // The entry's type as the listing gave it, where it did: no lookup.
    std::error_code type_error;
    if (entries->is_symlink(type_error) || type_error || !entries->is_directory(type_error) || type_error) continue;
    directories.push_back(entries->path());
  }

  using Shared = meetings::capture::CaptureScanCache::Shared;
  using Found = Result<Shared>;
  const auto rebuild = [](const fs::path& directory) {
    return recover_completed_status(meetings::capture::capture_output_for_directory(directory));
  };
  // A run must not throw: a directory's exception is that directory's failure.
  const auto read = [&](const fs::path& directory) -> Found {
    try {
      if (cache) return cache->read(directory, rebuild);
      auto found = TRY(rebuild(directory));
      if (!found) return Shared();
      return std::make_shared<const RecoveredCaptureStatus>(std::move(*found));
    } catch (const std::exception& e) {
      return make_error(e.what());
    }
  };
  // The directories no event named since their read are answered here at
  // once, the others read side by side.
  const std::vector<Shared> unchanged = cache ? cache->unchanged(directories) : std::vector<Shared>(directories.size());
  std::vector<std::optional<Found>> found(directories.size());
  std::vector<std::size_t> to_read;
  for (std::size_t i = 0; i < directories.size(); ++i) {
    if (unchanged[i])
      found[i].emplace(unchanged[i]);
    else
      to_read.push_back(i);
  }
  platform::for_each_run(to_read.size(), directories_per_run, max_parallel_runs,
                         [&](std::size_t begin, std::size_t end) {
                           for (std::size_t k = begin; k < end; ++k)
                             found[to_read[k]].emplace(read(directories[to_read[k]]));
                         });

  if (cache && listed_whole) cache->keep_only(directories);
  scanned.reserve(directories.size());
  for (std::size_t i = 0; i < directories.size(); ++i)
    scanned.push_back({std::move(directories[i]), std::move(*found[i])});
  return scanned;
}

std::map<std::string, MeetingCaptureStatus> completed_statuses_of_scan(
    const std::vector<ScannedDirectory>& scanned, const std::function<bool(std::string_view meeting_id)>& wanted) {
  // The directory of each meeting's latest stop, in listing order on a tie.
  std::map<std::string_view, const RecoveredCaptureStatus*> kept;
  for (const ScannedDirectory& one : scanned) {
    if (!one.found) {
      platform::log::warn(capture_rebuild_log_target, "failed to recover meeting capture status",
                          {{"capture_directory", one.directory.string()}, {"error", one.found.error().message}});
      continue;
    }
    const RecoveredCaptureStatus* recovered = one.found->get();
    if (!recovered || !wanted(recovered->status.meeting_id)) continue;
    const auto [slot, inserted] = kept.try_emplace(recovered->status.meeting_id, recovered);
    if (!inserted && replaces(*recovered, *slot->second)) slot->second = recovered;
  }
  std::map<std::string, MeetingCaptureStatus> statuses;
  for (const auto& [meeting_id, recovered] : kept) statuses.emplace(meeting_id, recovered->status);
  return statuses;
}

ScannedStatusIndex scanned_status_index(const std::vector<ScannedDirectory>& scanned) {
  boost::unordered_flat_map<std::string_view, const RecoveredCaptureStatus*> kept;
  kept.reserve(scanned.size());
  for (const ScannedDirectory& one : scanned) {
    const RecoveredCaptureStatus* recovered = one.found ? one.found->get() : nullptr;
    if (!recovered) continue;
    const auto [slot, inserted] = kept.try_emplace(recovered->status.meeting_id, recovered);
    if (!inserted && replaces(*recovered, *slot->second)) slot->second = recovered;
  }
  ScannedStatusIndex index;
  index.reserve(kept.size());
  for (const auto& [meeting_id, recovered] : kept) index.emplace(meeting_id, &recovered->status);
  return index;
}

Result<std::map<std::string, MeetingCaptureStatus>> recover_completed_statuses_matching(
    const fs::path& captures_root, const std::function<bool(std::string_view meeting_id)>& wanted,
    meetings::capture::CaptureScanCache* cache) {
  // Named rather than passed through TRY: g++ 12 warns falsely
  // (-Wfree-nonheap-object) about the destroyed temporary.
  Result<std::vector<ScannedDirectory>> scanned = scan_capture_directories(captures_root, cache);
  if (!scanned) return std::move(scanned).error();
  return completed_statuses_of_scan(*scanned, wanted);
}

Result<std::map<std::string, MeetingCaptureStatus>> recover_completed_statuses_for(
    const std::set<std::string>& meeting_ids, const fs::path& captures_root, meetings::capture::CaptureScanCache* cache) {
  if (meeting_ids.empty()) return std::map<std::string, MeetingCaptureStatus>();
  return recover_completed_statuses_matching(
      captures_root, [&](std::string_view meeting_id) { return meeting_ids.contains(std::string(meeting_id)); },
      cache);
}

}  // namespace tarvik::desktop::meetings
