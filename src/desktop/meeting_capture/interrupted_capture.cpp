#include "desktop/meeting_capture/interrupted_capture.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/text.h"
#include "base/time.h"
#include "desktop/meeting_capture/line_reader.h"
#include "desktop/meeting_capture/manifest.h"
#include "json/json.h"
#include "platform/files.h"
#include "platform/log.h"

namespace tarvik::desktop::meeting_capture {

namespace {

constexpr std::string_view log_target = "tarvik_brenvic::meeting_capture::runtime";

// The keys of a manifest line that tell how far the capture got.
struct ProgressLine {
  std::string type;
  std::optional<std::string> capture_id;
  std::optional<std::string> meeting_id;
  std::optional<std::string> started_at;
  std::optional<std::string> ended_at;

  static json::RecordSchema json_schema() {
    using R = ProgressLine;
    return json::record<R>("ProgressLine")
        .field("type", &R::type)
        .field("capture_id", &R::capture_id)
        .field("meeting_id", &R::meeting_id)
        .field("started_at", &R::started_at)
        .field("ended_at", &R::ended_at);
  }
};

struct ManifestProgress {
  std::optional<ProgressLine> last_start;
  bool stopped = false;
  // The chunk that ends last, by time; its text as written.
  std::optional<Timestamp> last_chunk_end;
  std::string last_chunk_end_text;
};

// Lines that are no record (torn by the crash, not UTF-8) say nothing and
// are passed over; the rebuild that calls this warns about them itself.
Result<ManifestProgress> read_manifest_progress(const std::string& manifest_path) {
  platform::UniqueFd fd(::open(manifest_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd)
    return make_error(fmt::format("failed to read capture manifest {}: {}", manifest_path, platform::errno_text(errno)));
  ManifestProgress progress;
  std::size_t failed_line = 0;
  const int read_error = detail::for_each_line(
      fd.get(),
      [&](std::size_t, std::string_view raw) {
        const std::string_view text = trim_whitespace(raw);
        if (text.empty() || !is_valid_utf8(text)) return;
        Result<ProgressLine> line = json::from_text<ProgressLine>(text);
        if (!line) return;
        if (line->type == "capture_started") {
          progress.last_start = std::move(line).value();
        } else if (line->type == "capture_stopped") {
          progress.stopped = true;
        } else if (line->type == "audio_chunk" && line->ended_at) {
          const std::optional<Timestamp> end = parse_rfc3339(*line->ended_at);
          if (end && (!progress.last_chunk_end || *end > *progress.last_chunk_end)) {
            progress.last_chunk_end = end;
            progress.last_chunk_end_text = *line->ended_at;
          }
        }
      },
      failed_line);
  if (read_error != 0)
    return make_error(fmt::format("failed to read capture manifest {} at line {}: {}", manifest_path, failed_line,
                                  platform::errno_text(read_error)));
  return progress;
}

bool is_regular_file_here(const std::string& path) {
  struct stat st = {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

Result<bool> close_interrupted_capture(const meetings::MeetingCaptureOutput& output) {
  const std::string& manifest_path = output.manifest_path;
  // The lock would create a missing manifest, and a link could lead the
  // stop line elsewhere.
  if (!is_regular_file_here(manifest_path)) return false;
  const std::optional<platform::FileLock> lock =
      TRY(platform::FileLock::try_lock(manifest_path, platform::LockKind::exclusive));
  if (!lock) return false;

  // Read again under the lock: the recorder may have ended properly since
  // the caller looked.
  const ManifestProgress progress = TRY(read_manifest_progress(manifest_path));
  if (!progress.last_start || progress.stopped) return false;
  const ProgressLine& start = *progress.last_start;
  // A start line without its time and no chunk leaves nothing to date the
  // end by; the recorder always writes the time.
  if (!progress.last_chunk_end && !start.started_at) return false;

  CaptureStoppedRecord stop;
  stop.capture_id = start.capture_id.value_or("");
  stop.meeting_id = start.meeting_id.value_or("");
  stop.stopped_at = progress.last_chunk_end ? progress.last_chunk_end_text : *start.started_at;
  stop.reason = std::string(recording_interrupted_reason);
  TRY(append_manifest_record(manifest_path, stop));
  platform::log::warn(log_target, "closing interrupted meeting capture",
                      {{"manifest_path", manifest_path}, {"stopped_at", stop.stopped_at}});
  return true;
}

}  // namespace tarvik::desktop::meeting_capture
