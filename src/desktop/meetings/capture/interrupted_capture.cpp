#include "desktop/meetings/capture/interrupted_capture.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "base/time.h"
#include "desktop/meetings/capture/audio.h"
#include "desktop/meetings/capture/chunk_writer.h"
#include "desktop/meetings/capture/layout.h"
#include "desktop/meetings/capture/line_reader.h"
#include "desktop/meetings/capture/manifest.h"
#include "json/json.h"
#include "platform/files.h"
#include "platform/log.h"

namespace tarvik::desktop::meetings::capture {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "tarvik_brenvic::meeting_capture::runtime";

// The keys of a manifest line that tell how far the capture got.
struct ProgressLine {
  std::string type;
  std::optional<std::string> capture_id;
  std::optional<std::string> meeting_id;
  std::optional<std::string> source;
  std::optional<std::uint64_t> sequence;
  std::optional<std::string> started_at;
  std::optional<std::string> ended_at;

  static json::RecordSchema json_schema() {
    using R = ProgressLine;
    return json::record<R>("ProgressLine")
        .field("type", &R::type)
        .field("capture_id", &R::capture_id)
        .field("meeting_id", &R::meeting_id)
        .field("source", &R::source)
        .field("sequence", &R::sequence)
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
  std::set<std::pair<std::string, std::uint64_t>> listed;  // (source, sequence)
  std::map<std::string, Timestamp> last_end_by_source;

  void note_chunk_end(const std::string& source, Timestamp end, std::string text) {
    if (!last_chunk_end || end > *last_chunk_end) {
      last_chunk_end = end;
      last_chunk_end_text = std::move(text);
    }
    auto [kept, added] = last_end_by_source.emplace(source, end);
    if (!added && end > kept->second) kept->second = end;
  }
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
        } else if (line->type == "audio_chunk") {
          const std::string source = line->source.value_or("");
          if (line->sequence) progress.listed.emplace(source, *line->sequence);
          const std::optional<Timestamp> end = line->ended_at ? parse_rfc3339(*line->ended_at) : std::nullopt;
          if (end) progress.note_chunk_end(source, *end, *line->ended_at);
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

// The sequence of "<digits><suffix>", else none.
std::optional<std::uint64_t> chunk_file_sequence(const std::string& name, std::string_view suffix) {
  if (!name.ends_with(suffix)) return std::nullopt;
  const std::string digits = name.substr(0, name.size() - suffix.size());
  if (digits.empty() || digits.size() > 19 || digits.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoull(digits);
}

// A file of samples a writer left: "<n>.wav.partial" (raw samples), or a
// "<n>.wav.tmp" it never published (a WAV header first).
struct LeftChunk {
  fs::path path;
  std::size_t header_bytes = 0;
};

// The files left in one chunk directory, by sequence: a partial where there
// is one, else a temporary chunk; links and other entries are passed over.
std::map<std::uint64_t, std::vector<LeftChunk>> left_chunks_in(const fs::path& folder) {
  const std::string partial_suffix = std::string(".wav") + std::string(partial_chunk_suffix);
  std::map<std::uint64_t, std::vector<LeftChunk>> found;
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (const auto sequence = chunk_file_sequence(name, partial_suffix))
      found[*sequence].insert(found[*sequence].begin(), LeftChunk{entry->path(), 0});
    else if (const auto temporary = chunk_file_sequence(name, ".wav.tmp"))
      found[*temporary].push_back(LeftChunk{entry->path(), wav_header_size});
  }
  return found;
}

Timestamp modification_time(const struct stat& st) {
  return Timestamp(std::chrono::sys_seconds(std::chrono::seconds(st.st_mtim.tv_sec)),
                   std::chrono::nanoseconds(st.st_mtim.tv_nsec));
}

// The chunk a dead recorder was cutting, from its partial file: the samples
// cut to whole frames, ending when the file was last written and starting
// their length before, though not before the source's previous chunk ended
// (or, for its first, the capture started).
Status list_partial_chunk(const LeftChunk& partial, std::uint64_t sequence, const ChunkDestination& destination,
                          std::optional<Timestamp> not_before, ManifestProgress& progress) {
  struct stat st = {};
  if (::lstat(partial.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return ok();
  std::string samples = TRY(platform::read_file(partial.path));
  samples.erase(0, std::min(samples.size(), partial.header_bytes));
  samples.resize(samples.size() & ~std::size_t{1});
  if (samples.empty()) return ok();
  const Timestamp ended = modification_time(st);
  const auto length = std::chrono::microseconds(samples.size() / 2 * 1000000 / 16000);
  Timestamp started = ended - length;
  if (not_before) started = std::clamp(started, *not_before, std::max(*not_before, ended));
  TRY(flush_audio_chunk(destination, sequence, started, ended, samples));
  progress.listed.emplace(destination.source, sequence);
  progress.note_chunk_end(destination.source, ended, manifest_time(ended));
  return ok();
}

// Every partial chunk (or, without one, an unpublished temporary chunk)
// becomes a listed chunk and goes; one whose chunk is listed already was left
// between the listing and its removal, and only goes.
Status list_partial_chunks(const meetings::MeetingCaptureOutput& output, const ProgressLine& start,
                           ManifestProgress& progress) {
  const fs::path directory(output.directory);
  const std::optional<Timestamp> capture_start =
      start.started_at ? parse_rfc3339(*start.started_at) : std::optional<Timestamp>();
  for (const auto& [source, folder] : {std::pair{microphone_source, microphone_chunk_directory},
                                       std::pair{system_audio_source, system_audio_chunk_directory}}) {
    const ChunkDestination destination{directory, fs::path(output.manifest_path), start.capture_id.value_or(""),
                                       start.meeting_id.value_or(""), std::string(source)};
    for (const auto& [sequence, files] : left_chunks_in(directory / folder)) {
      const LeftChunk& partial = files.front();
      if (!progress.listed.contains({destination.source, sequence})) {
        const auto previous = progress.last_end_by_source.find(destination.source);
        const std::optional<Timestamp> not_before =
            previous != progress.last_end_by_source.end() ? std::optional(previous->second) : capture_start;
        if (Status listed = list_partial_chunk(partial, sequence, destination, not_before, progress); !listed) {
          // A full disk: closed once space is back. Anything else would fail
          // every time: the partial stays beside a capture that closes.
          if (listed.error().is(ErrorKind::unavailable)) return listed;
          platform::log::warn(log_target, "keeping a partial meeting capture chunk that cannot be listed",
                              {{"path", partial.path.string()}, {"error", listed.error().message}});
          continue;
        }
      }
      for (const LeftChunk& file : files) {
        std::error_code ignored;
        fs::remove(file.path, ignored);
      }
    }
  }
  return ok();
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
  ManifestProgress progress = TRY(read_manifest_progress(manifest_path));
  if (!progress.last_start || progress.stopped) return false;
  const ProgressLine start = *progress.last_start;
  TRY(list_partial_chunks(output, start, progress));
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

}  // namespace tarvik::desktop::meetings::capture
