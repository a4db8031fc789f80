/*
 * Cuts a PCM stream read from a pipe into WAV chunks of at most `chunk_bytes` of samples and lists
 * each in the capture's manifest. The read loop gathers whole 16-bit samples in memory, mirrors
 * them into a partial file, updates the shared meters, and flushes a chunk once it is full or the
 * stream ends. A flush writes a temporary file, renames it into place and only then appends the
 * manifest record; the partial file is removed last. With that order the samples of an unfinished
 * chunk stay on disk until the manifest names a complete file, provided the partial file could be
 * written.
 */
#include "desktop/meetings/capture/chunk_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "desktop/meetings/capture/audio.h"
#include "desktop/meetings/capture/layout.h"
#include "desktop/meetings/capture/manifest.h"
#include "desktop/meetings/capture/private_files.h"
#include "desktop/meetings/capture/recorder_output.h"
#include "desktop/meetings/records/transcript.h"
#include "platform/log.h"

namespace tarvik::desktop::meetings::capture {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "tarvik_brenvic::meeting_capture::native::pipewire";

// Any source other than the microphone goes to the system audio directory.
std::string_view chunk_directory_for(std::string_view source) {
  return source == microphone_source ? microphone_chunk_directory : system_audio_chunk_directory;
}

// The largest sample magnitude (-32768 counting as 32768) of whole samples.
int peak_magnitude(std::string_view samples) {
  int peak = 0;
  // Samples are little-endian pairs; a lone last byte is ignored, and no samples give 0.
  for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
    // Bytes 00 80 make 0x8000, which is -32768. Widening to int before `abs` lets the result be
    // 32768, which an int16 cannot hold.
    const auto sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(
        static_cast<unsigned char>(samples[i]) | static_cast<unsigned char>(samples[i + 1]) << 8));
    peak = std::max(peak, std::abs(static_cast<int>(sample)));
  }
  return peak;
}

// Raises the target without ever lowering it. A failed exchange reloads `current`: raising 300 to
// 500 while another thread stores 600 ends the loop with 600 kept.
void raise_to(std::atomic<std::uint64_t>& target, std::uint64_t value) {
  std::uint64_t current = target.load(std::memory_order_relaxed);
  while (current < value && !target.compare_exchange_weak(current, value, std::memory_order_relaxed)) {
  }
}

// The level is that of the latest samples and is overwritten each time, while the peak only rises.
// A peak of 16384 gives about half of `level_scale`. Relaxed order is enough because each meter is
// a value of its own and no other data is published through it.
void meter(std::string_view samples, const WriterMeters& meters) {
  const double ratio = peak_magnitude(samples) / 32767.0;
  const auto level = static_cast<std::uint64_t>(std::lround(ratio * static_cast<double>(level_scale)));
  meters.frame_count.fetch_add(samples.size() / 2, std::memory_order_relaxed);
  meters.level.store(level, std::memory_order_relaxed);
  raise_to(meters.peak_level, level);
}

// The chunk being cut, on disk as its samples come. A failure to write it is
// logged and costs only this safety for the rest of that chunk: the chunk
// itself is still written whole from memory, and what the file holds so far
// stays. Only a chunk that was listed (or the writer's clean end) removes the
// file; a writer that fails leaves it for the close of the capture
// (interrupted_capture.h), which lists what it holds.
class PartialChunk {
 public:
  // Keeps a reference, so the destination must outlive this object.
  explicit PartialChunk(const ChunkDestination& destination) : destination_(destination) {}
  PartialChunk(const PartialChunk&) = delete;
  PartialChunk& operator=(const PartialChunk&) = delete;

  // `sequence` matters only when the file is opened, at the first samples of a chunk; later calls
  // write to the open file until `discard`. The file holds bare samples with no WAV header.
  void append(std::uint64_t sequence, std::string_view samples) {
    if (failed_) return;
    if (!fd_) {
      path_ = partial_chunk_path(destination_.capture_directory, destination_.source, sequence);
      Result<platform::UniqueFd> file = create_private_file(path_);
      if (!file) return fail(file.error().message);
      fd_ = std::move(*file);
    }
    if (const int error = platform::write_all(fd_.get(), samples)) fail(platform::errno_text(error));
  }

  // Closes and removes the file of a chunk that is listed; the next append
  // starts the next chunk's.
  void discard() {
    if (!path_.empty()) {
      fd_.reset();
      std::error_code ignored;
      fs::remove(path_, ignored);
      path_.clear();
    }
    // A failure lasts for one chunk only: the next one tries a file again.
    failed_ = false;
  }

 private:
  void fail(const std::string& error) {
    platform::log::warn(log_target, "failed to keep PipeWire meeting capture partial chunk",
                        {{"path", path_.string()}, {"error", error}});
    // `path_` is kept, so `discard` still removes what was written before the failure.
    fd_.reset();
    failed_ = true;
  }

  const ChunkDestination& destination_;
  fs::path path_;
  platform::UniqueFd fd_;
  bool failed_ = false;
};

// A chunk's write failure; a full disk or quota is ErrorKind::unavailable,
// something that passes once space is freed.
Error chunk_write_error(std::string text, int error) {
  const bool no_space = error == ENOSPC || error == EDQUOT;
  return no_space ? make_error(std::move(text), ErrorKind::unavailable) : make_error(std::move(text));
}

// The chunk's temporary file, removed unless it was published.
class TemporaryChunk {
 public:
  explicit TemporaryChunk(fs::path path) : path_(std::move(path)) {}
  TemporaryChunk(const TemporaryChunk&) = delete;
  TemporaryChunk& operator=(const TemporaryChunk&) = delete;
  ~TemporaryChunk() {
    if (published_) return;
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  // To be called only after the rename; until then every return removes the temporary file.
  void published() { published_ = true; }

 private:
  fs::path path_;
  bool published_ = false;
};

}  // namespace

fs::path partial_chunk_path(const fs::path& capture_directory, std::string_view source, std::uint64_t sequence) {
  fs::path path = capture_directory / meetings::chunk_relative_path(chunk_directory_for(source), sequence);
  // `+=` extends the file name itself, where `/=` would add a path component, so the partial file
  // lies beside its chunk.
  path += partial_chunk_suffix;
  return path;
}

Status flush_audio_chunk(const ChunkDestination& destination, std::uint64_t sequence, Timestamp started_at,
                         Timestamp ended_at, std::string_view bytes) {
  const std::string relative_path = meetings::chunk_relative_path(chunk_directory_for(destination.source), sequence);
  const fs::path full_path = destination.capture_directory / relative_path;
  TRY(ensure_private_directory(full_path.parent_path()));
  // Declared before the descriptor, so on an early return the file is closed first and removed
  // after. Being in the chunk's own directory, it can be renamed into place in one step, and a
  // half-written chunk never appears under the final name.
  TemporaryChunk temporary_file(fs::path(full_path).replace_extension(".wav.tmp"));
  const fs::path& temporary = temporary_file.path();

  Result<platform::UniqueFd> file = create_private_file(temporary);
  if (!file)
    return make_error(fmt::format("failed to create PipeWire meeting capture chunk {}: {}", temporary.string(),
                                  file.error().message));
  const auto header = wav_pcm16_mono_header(static_cast<std::uint32_t>(bytes.size()));
  if (const int error = platform::write_all(file->get(), std::string_view(header.data(), header.size())))
    return chunk_write_error(fmt::format("failed to create PipeWire meeting capture chunk {}: {}", temporary.string(),
                                         platform::errno_text(error)),
                             error);
  if (const int error = platform::write_all(file->get(), bytes))
    return chunk_write_error(fmt::format("failed to write PipeWire meeting capture sample {}: {}", temporary.string(),
                                         platform::errno_text(error)),
                             error);
  // `release` gives up ownership before the close, so the descriptor is not closed a second time.
  // The result is checked because a delayed write error may only show here; after EINTR Linux has
  // already freed the descriptor.
  if (::close(file->release()) != 0 && errno != EINTR)
    return chunk_write_error(fmt::format("failed to finalize PipeWire meeting capture chunk {}: {}",
                                         temporary.string(), platform::errno_text(errno)),
                             errno);
  if (::rename(temporary.c_str(), full_path.c_str()) != 0)
    return make_error(fmt::format("failed to publish PipeWire meeting capture chunk {}: {}", full_path.string(),
                                  platform::errno_text(errno)));
  temporary_file.published();

  AudioChunkRecord record;
  record.capture_id = destination.capture_id;
  record.meeting_id = destination.meeting_id;
  record.source = destination.source;
  record.sequence = sequence;
  record.path = utf8_lossy(full_path.native());
  record.relative_path = relative_path;
  record.started_at = manifest_time(started_at);
  record.ended_at = manifest_time(ended_at);
  // Mono 16-bit audio has two bytes a frame: 32000 bytes are 16000 frames.
  record.frame_count = bytes.size() / 2;
  record.byte_count = bytes.size();
  // Comes after the rename, so a listed chunk has its file. If the append fails, the chunk stays
  // on disk unlisted and the error goes to the writer.
  return append_manifest_record(destination.manifest_path, record);
}

// Runs until the pipe ends, which is the clean finish, or until a read or flush fails. It owns the
// pipe, so returning closes it.
Status recording_writer(platform::UniqueFd pipe, const ChunkDestination& destination, const WriterMeters& meters) {
  const std::string_view label = destination.source == microphone_source ? "microphone" : "system audio";
  std::vector<char> read_buffer(writer_read_size + 1);  // one carried byte, then a read
  std::string chunk;
  chunk.reserve(chunk_bytes);
  PartialChunk partial(destination);
  std::optional<Timestamp> chunk_started;
  std::uint64_t sequence = 1;
  std::size_t carried = 0;  // 0 or 1 byte at the front of read_buffer
  bool first_read = true;

  for (;;) {
    const ssize_t n = ::read(pipe.get(), read_buffer.data() + carried, writer_read_size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(fmt::format("Failed to read PipeWire meeting {} stream: {}", label, platform::errno_text(errno)));
    }
    if (n == 0) break;
    // Only the first successful read is checked for a recorder message, and nothing is carried
    // yet, so the text starts at the buffer's front. A recognised message drops that whole read.
    if (std::exchange(first_read, false) &&
        skip_recorder_message(std::string_view(read_buffer.data(), static_cast<std::size_t>(n)), label))
      continue;
    const std::size_t total = carried + static_cast<std::size_t>(n);
    // Clears the lowest bit to keep whole samples. A read of 5 bytes uses 4 and carries 1; a
    // following read of 3 lands behind it and makes 4. Without the carry every later sample would
    // be split across the wrong bytes.
    const std::size_t whole = total & ~std::size_t{1};
    std::string_view samples(read_buffer.data(), whole);
    const bool odd = whole != total;
    const char left_over = odd ? read_buffer[whole] : 0;
    if (!samples.empty()) {
      // The pipe is still drained while paused, but the samples are dropped and not counted. An
      // unfinished chunk stays open and continues after the pause, so its start and end times can
      // span more than its frames.
      if (meters.paused.load(std::memory_order_relaxed)) {
        meters.level.store(0, std::memory_order_relaxed);
      } else {
        if (!chunk_started) chunk_started = now_utc();
        meter(samples, meters);
        // One read may complete a chunk and begin the next. With 2 bytes of room and 6 bytes of
        // samples, 2 finish this chunk and 4 open the following one.
        while (!samples.empty()) {
          const std::string_view part = samples.substr(0, chunk_bytes - chunk.size());
          samples.remove_prefix(part.size());
          chunk.append(part);
          partial.append(sequence, part);
          if (chunk.size() < chunk_bytes) break;
          const Timestamp started = chunk_started.value_or(now_utc());
          TRY(flush_audio_chunk(destination, sequence, started, now_utc(), chunk));
          // Only after the flush has listed the chunk; a failed flush returns above and leaves the
          // partial file.
          partial.discard();
          chunk.clear();
          // Samples left over start the next chunk now; otherwise its start waits for the next
          // unpaused samples.
          chunk_started = samples.empty() ? std::nullopt : std::optional<Timestamp>(now_utc());
          ++sequence;
        }
      }
    }
    carried = odd ? 1 : 0;
    if (odd) read_buffer[0] = left_over;
  }
  // The last chunk may be shorter than the others; a carried odd byte is dropped, and an empty
  // chunk writes nothing.
  if (!chunk.empty()) TRY(flush_audio_chunk(destination, sequence, chunk_started.value_or(now_utc()), now_utc(), chunk));
  partial.discard();
  // Only the microphone's clean end clears `running`; the end of system audio leaves it set. Error
  // returns reach neither this store nor the level reset.
  if (destination.source == microphone_source) meters.running.store(false, std::memory_order_relaxed);
  meters.level.store(0, std::memory_order_relaxed);
  return ok();
}

}  // namespace tarvik::desktop::meetings::capture
