/*
 * Appends lines to a capture's manifest and reads the manifest back as a snapshot of its audio
 * chunks. Each append opens the file anew and closes it again. Reading streams the lines, parses
 * them into one record type with optional keys and hands the chunks that hold samples to a
 * validator, which lives for that one read and remembers the directories it has resolved. A line
 * that does not parse costs only itself, while a chunk whose path fails a check fails the whole
 * snapshot.
 */
#include "desktop/meetings/capture/manifest.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <memory>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "base/text.h"
#include "desktop/meetings/capture/layout.h"
#include "desktop/meetings/capture/line_reader.h"
#include "desktop/meetings/capture/private_files.h"
#include "json/format.h"
#include "platform/files.h"
#include "platform/log.h"

namespace tarvik::desktop::meetings::capture {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "tarvik_brenvic::meeting_capture::storage::manifest";


// The result serves twice: it names the folder a source's chunks must lie under, and none marks a
// source the snapshot does not accept.
std::optional<std::string_view> chunk_directory_of(std::string_view source) {
  if (source == microphone_source) return microphone_chunk_directory;
  if (source == system_audio_source) return system_audio_chunk_directory;
  return std::nullopt;
}

// The last name of a Unix path as its components give it ("a/b/" gives "b");
// none when there is none or it is "..".
std::optional<std::string_view> final_file_name(std::string_view path) {
  std::optional<std::string_view> last;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    // Skipping "." here makes "a/b/." give "b" as well, while ".." is kept so that "a/.." ends on
    // it and gives none rather than "a".
    if (!part.empty() && part != ".") last = part;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  if (!last || *last == "..") return std::nullopt;
  return last;
}

// The components of a relative Unix path, into `parts`: repeated and trailing
// slashes vanish, and so do "." components after the first.
void split_components(std::string_view path, std::vector<std::string_view>& parts) {
  parts.clear();
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    // "mic/./1.wav" becomes mic, 1.wav, but "./mic/1.wav" keeps its leading "." and so later fails
    // the test that the first component is the source's folder.
    if (!part.empty() && (part != "." || parts.empty())) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
}

bool is_plain_name(std::string_view part) { return part != "." && part != ".."; }

// Appends one component as fs::path's /= does on this system.
void append_component(std::string& path, std::string_view part) {
  // The part must not begin with a slash, since fs::path would then replace the whole path;
  // validate refuses absolute paths before it gets here.
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path.append(part);
}

// Whole components of `inner` begin with those of `outer`.
bool lies_inside(const fs::path& inner, const fs::path& outer) {
  // Comparing components rather than characters keeps "/a/mic2" from counting as inside "/a/mic".
  // Equal paths count as inside. Both sides should be canonical, as links and ".." are not
  // followed here.
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
    if (i == inner.end() || *i != *o) return false;
  return true;
}

// fs::canonical needs the path to exist, so a missing directory is an error here and not an
// unresolved path. `what` only words the message.
Result<fs::path> resolve(const fs::path& path, std::string_view what) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return make_error(fmt::format("failed to resolve {} {}: {}", what, path.string(), ec.message()));
  return resolved;
}

// Looks names up by view.
struct NameHash {
  using is_transparent = void;
  // Together with std::equal_to<> this lets a set of strings be asked for a string_view without
  // building a string for each chunk.
  std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};
using NameSet = std::unordered_set<std::string, NameHash, std::equal_to<>>;

// The names a directory lists as anything but a link; none when it cannot be
// listed. A name left out is only checked on its own.
NameSet names_listed_as_no_link(const fs::path& directory) {
  // The names come without their directory, as readdir gives them, and are compared with a chunk's
  // last component. File systems that report no entry type leave the set empty, which costs an
  // lstat per chunk but changes no result.
  NameSet names;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), &::closedir);
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir.get()))
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) names.emplace(entry->d_name);
  return names;
}

// Checks the chunks of one snapshot. The capture directory and each chunk
// directory are resolved once per snapshot, and each chunk directory is
// listed once, so a chunk it lists as a plain file needs no call of its own.
class ChunkValidator {
 public:
  explicit ChunkValidator(fs::path capture_directory) : capture_directory_(std::move(capture_directory)) {}

  // Takes the record apart by moving its strings out. The textual checks come first and need no
  // file system; only a path that passes them is looked up on disk.
  Result<CaptureAudioChunk> validate(CaptureManifestRecord&& record) {
    std::string source = record.source ? std::move(*record.source) : std::string("unknown");
    const auto chunk_directory = chunk_directory_of(source);
    std::string relative_path;
    std::string_view checked;
    // A missing or blank relative path falls back to the last name of `path`:
    // "/old/place/mic/3.wav" from the microphone becomes "mic/3.wav", so the record still resolves
    // after its capture directory has moved.
    if (record.relative_path && !trim_whitespace(*record.relative_path).empty()) {
      relative_path = std::move(*record.relative_path);
      // The checks and the joined path use the trimmed view, while the returned relative_path
      // keeps the text as recorded. The view points into relative_path, which must stay unmoved
      // until the joined path is built.
      checked = trim_whitespace(relative_path);
    } else {
      const auto name = record.path ? final_file_name(*record.path) : std::nullopt;
      if (!chunk_directory || !name) return make_error("audio chunk record is missing a path");
      relative_path = fmt::format("{}/{}", *chunk_directory, utf8_lossy(*name));
      checked = relative_path;
    }
    if (!chunk_directory)
      return make_error(fmt::format("audio chunk source {} is not supported", json::quote_for_message(source)));
    if (checked.starts_with('/')) return make_error("audio chunk relative path must not be absolute");
    // The components are views into this call's relative_path, so parts_ means nothing once the
    // call returns; the next call clears it before use.
    split_components(checked, parts_);
    if (parts_.empty() || parts_.front() != *chunk_directory)
      return make_error(fmt::format("audio chunk path must be under {}/ for source {}", *chunk_directory, source));
    // The first component was just compared with the folder name, so the loop starts after it. It
    // refuses "mic/../system/1.wav" even though that would end up within the capture directory.
    for (std::size_t i = 1; i < parts_.size(); ++i)
      if (!is_plain_name(parts_[i])) return make_error("audio chunk path must stay inside the capture directory");

    TRY(check_on_disk());
    // As capture_directory_ / checked gives it, split into components once.
    std::string joined = capture_directory_.native();
    // This copy has to be made before the return below moves relative_path away, because `checked`
    // looks into it.
    append_component(joined, checked);
    return CaptureAudioChunk{
        .source = std::move(source),
        .chunk_path = fs::path(std::move(joined)),
        .relative_path = std::move(relative_path),
        .started_at = record.started_at ? std::move(*record.started_at) : std::string(),
        .ended_at = record.ended_at ? std::move(*record.ended_at) : std::string(),
        .sequence = record.sequence.value_or(0),
        .frame_count = record.frame_count.value_or(0),
        .byte_count = record.byte_count.value_or(0),
        .sample_rate = record.sample_rate.value_or(0),
        .channel_count = record.channel_count.value_or(0),
    };
  }

 private:
  // What one chunk directory showed when it was first met.
  struct CheckedDirectory {
    // Filled once and not refreshed: a file that appears later is not in the set and gets its own
    // lstat.
    NameSet names_without_link;
  };

  // Checks the chunk at the capture directory joined with `parts_` (by
  // components, so "mic//1.wav/" is checked as mic/1.wav).
  Status check_on_disk() {
    // Resolved at the first chunk rather than in the constructor, so a manifest that lists no
    // chunk with samples can be read even when the directory cannot be resolved.
    if (!canonical_capture_directory_)
      canonical_capture_directory_ = TRY(resolve(capture_directory_, "capture directory"));
    normalized_ = capture_directory_.native();
    std::size_t parent_end = normalized_.size();
    for (const std::string_view part : parts_) {
      // Noting the length before each append leaves the end of the parent after the loop: for "/c"
      // with mic and 1.wav it goes 2, then 6, and the key is "/c/mic".
      parent_end = normalized_.size();
      append_component(normalized_, part);
    }
    const std::string_view parent_key = std::string_view(normalized_).substr(0, parent_end);
    auto known = directories_.find(parent_key);
    if (known == directories_.end()) {
      const fs::path parent = fs::path(normalized_).parent_path();
      if (parent.empty()) return make_error("audio chunk path is missing a parent directory");
      const fs::path canonical_parent = TRY(resolve(parent, "audio chunk directory"));
      // Catches a chunk folder that is itself a link leading elsewhere, which the check of the
      // written components cannot see.
      if (!lies_inside(canonical_parent, *canonical_capture_directory_))
        return make_error("audio chunk path escapes the capture directory");
      // The key is copied into a string of its own because parent_key looks into normalized_,
      // which the next chunk overwrites. Only a directory that passed is remembered.
      known = directories_.emplace(std::string(parent_key), CheckedDirectory{names_listed_as_no_link(parent)}).first;
    }
    if (known->second.names_without_link.contains(parts_.back())) return ok();
    // A plain file in a checked directory lies inside; only a link needs
    // resolving. A file that does not exist (yet) is accepted on the
    // strength of its directory.
    struct stat st = {};
    if (::lstat(normalized_.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return ok();
    // stat follows the link. One that leads to nothing is treated like a file that does not exist,
    // where resolving it would give an error.
    if (::stat(normalized_.c_str(), &st) != 0) return ok();
    const fs::path canonical_file = TRY(resolve(normalized_, "audio chunk path"));
    if (!lies_inside(canonical_file, *canonical_capture_directory_))
      return make_error("audio chunk path escapes the capture directory");
    return ok();
  }

  fs::path capture_directory_;
  std::optional<fs::path> canonical_capture_directory_;
  // Keyed by the parent's path as joined, not its canonical form; std::less<> allows the lookup by
  // view.
  std::map<std::string, CheckedDirectory, std::less<>> directories_;
  // Scratch reused from chunk to chunk.
  std::vector<std::string_view> parts_;
  std::string normalized_;
};

}  // namespace

// Recorded times should go through here, so that the text is alike whether a record is written
// live or when an interrupted capture is closed.
std::string manifest_time(Timestamp instant) { return format_rfc3339_utc(instant, UtcSuffix::zero_offset); }

json::RecordSchema CaptureStartedRecord::json_schema() {
  using R = CaptureStartedRecord;
  return json::record<R>("CaptureStartedRecord")
      .field("type", &R::type)
      .field("capture_id", &R::capture_id)
      .field("meeting_id", &R::meeting_id)
      .field("started_at", &R::started_at)
      .field("provider", &R::provider);
}

// The keys must match those CaptureManifestRecord reads. Were "frame_count" renamed on this side
// alone, the chunks written from then on would drop out of the snapshot.
json::RecordSchema AudioChunkRecord::json_schema() {
  using R = AudioChunkRecord;
  return json::record<R>("AudioChunkRecord")
      .field("type", &R::type)
      .field("capture_id", &R::capture_id)
      .field("meeting_id", &R::meeting_id)
      .field("source", &R::source)
      .field("sequence", &R::sequence)
      .field("path", &R::path)
      .field("relative_path", &R::relative_path)
      .field("started_at", &R::started_at)
      .field("ended_at", &R::ended_at)
      .field("sample_rate", &R::sample_rate)
      .field("channel_count", &R::channel_count)
      .field("frame_count", &R::frame_count)
      .field("byte_count", &R::byte_count);
}

json::RecordSchema SourceErrorRecord::json_schema() {
  using R = SourceErrorRecord;
  return json::record<R>("SourceErrorRecord")
      .field("type", &R::type)
      .field("capture_id", &R::capture_id)
      .field("meeting_id", &R::meeting_id)
      .field("source", &R::source)
      .field("recorded_at", &R::recorded_at)
      .field("error", &R::error);
}

json::RecordSchema CaptureStoppedRecord::json_schema() {
  using R = CaptureStoppedRecord;
  return json::record<R>("CaptureStoppedRecord")
      .field("type", &R::type)
      .field("capture_id", &R::capture_id)
      .field("meeting_id", &R::meeting_id)
      .field("stopped_at", &R::stopped_at)
      .field("provider", &R::provider)
      .field("reason", &R::reason);
}

// One record type reads lines of every kind, so `type` decides which of the other keys count. A
// chunk's optional keys that are absent get their defaults in ChunkValidator::validate.
json::RecordSchema CaptureManifestRecord::json_schema() {
  using R = CaptureManifestRecord;
  return json::record<R>("CaptureManifestRecord")
      .field("type", &R::type)
      .field("source", &R::source)
      .field("sequence", &R::sequence)
      .field("path", &R::path)
      .field("relative_path", &R::relative_path)
      .field("started_at", &R::started_at)
      .field("ended_at", &R::ended_at)
      .field("sample_rate", &R::sample_rate)
      .field("channel_count", &R::channel_count)
      .field("frame_count", &R::frame_count)
      .field("byte_count", &R::byte_count);
}

// The directory comes first because opening a file for append does not create its parent. A bare
// file name has no parent and skips that step.
Status append_manifest_line(const fs::path& manifest_path, std::string_view line) {
  if (manifest_path.has_parent_path()) TRY(ensure_private_directory(manifest_path.parent_path()));
  Result<platform::UniqueFd> file = open_private_append_file(manifest_path);
  if (!file)
    return make_error(fmt::format("failed to open PipeWire meeting capture manifest {}: {}", manifest_path.string(),
                                  file.error().message));
  // append_line_to reports failure as an errno value and success as 0, so the branch runs only on
  // an error.
  if (const int error = append_line_to(file->get(), line))
    return make_error(fmt::format("failed to write PipeWire meeting capture manifest {}: {}", manifest_path.string(),
                                  platform::errno_text(error)));
  return ok();
}

Status append_source_error_record(const fs::path& manifest_path, std::string_view capture_id,
                                  std::string_view meeting_id, std::string_view error) {
  // Only the ids, the time and the text are set here; the type and source stay as the record's own
  // defaults give them. The time is that of the append, not of the failure.
  SourceErrorRecord record;
  record.capture_id = capture_id;
  record.meeting_id = meeting_id;
  record.recorded_at = manifest_time(now_utc());
  record.error = error;
  return append_manifest_record(manifest_path, record);
}

// The encoding is tested before the JSON so that torn or foreign bytes get a message of their own.
// The snapshot reader turns either error into a warning.
Result<CaptureManifestRecord> parse_capture_manifest_record(std::string_view line) {
  if (!is_valid_utf8(line)) return make_error("stream did not contain valid UTF-8");
  return json::from_text<CaptureManifestRecord>(line);
}

Result<CaptureManifestSnapshot> capture_manifest_snapshot(const meetings::MeetingCaptureOutput& output) {
  const fs::path manifest_path = output.manifest_path;
  platform::UniqueFd fd(::open(manifest_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd)
    return make_error(fmt::format("failed to read capture manifest {}: {}", manifest_path.string(), platform::errno_text(errno)));

  CaptureManifestSnapshot snapshot;
  // One validator per snapshot: what it remembers about directories must not outlive this read,
  // since the folders may change between reads.
  ChunkValidator validator{fs::path(output.directory)};
  std::optional<Error> failure;
  std::size_t failed_line = 0;
  const int read_error = detail::for_each_line(
      fd.get(),
      [&](std::size_t number, std::string_view raw) {
        // for_each_line cannot be told to stop, so after the first failed chunk the remaining
        // lines are still read but ignored, and the first failure is the one kept.
        if (failure) return;
        const std::string_view line = trim_whitespace(raw);
        if (line.empty()) return;
        Result<CaptureManifestRecord> record = parse_capture_manifest_record(line);
        if (!record) {
          platform::log::warn(log_target, "dropping invalid capture manifest record",
                              {{"manifest_path", output.manifest_path}, {"line", number},
                               {"error", record.error().message}});
          return;
        }
        // The stop line sets a flag and does not end the reading, so chunks listed after it are
        // still collected.
        if (record->type == "capture_stopped") {
          snapshot.stopped = true;
          return;
        }
        // An absent count is taken as 0. Chunks without samples are passed over before validation,
        // so a bad path in one of them cannot fail the snapshot.
        if (record->type != "audio_chunk" || record->frame_count.value_or(0) == 0 ||
            record->byte_count.value_or(0) == 0)
          return;
        Result<CaptureAudioChunk> chunk = validator.validate(std::move(record).value());
        if (!chunk)
          failure = std::move(chunk).error();
        else
          snapshot.chunks.push_back(std::move(chunk).value());
      },
      failed_line);
  // A read error is reported ahead of a failed chunk, even if the chunk came first; either way the
  // chunks gathered so far are discarded.
  if (read_error != 0)
    return make_error(fmt::format("failed to read capture manifest {} at line {}: {}", manifest_path.string(),
                                  failed_line, platform::errno_text(read_error)));
  if (failure) return std::move(*failure);
  return snapshot;
}

}  // namespace tarvik::desktop::meetings::capture
