#pragma once
// The writer thread's body for one recorder: reads 16 kHz mono signed 16-bit
// samples from the recorder's pipe, meters them, drops what arrives while
// paused and cuts the rest into ten-second WAV chunks, each written as
// "<n>.wav.tmp", renamed to "<n>.wav" and then listed in the manifest.
//
// The samples of the chunk being cut also go, read by read, to the private
// file "<n>.wav.partial" beside it (raw samples, no header), removed once the
// chunk is listed or the writer ends cleanly. A process that dies while
// recording, or a writer that fails (a full disk), leaves one behind; the
// close of an interrupted capture (interrupted_capture.h) is its one reader
// and turns it into a chunk, so a crash loses at most the last read and a
// full disk only what never reached it. A "<n>.wav.tmp" that was not
// published is removed at once.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/time.h"
#include "platform/files.h"

namespace tarvik::desktop::meetings::capture {

inline constexpr std::size_t writer_read_size = 16384;
inline constexpr std::size_t chunk_bytes = 320000;  // 160 000 samples, 10 s
inline constexpr std::uint64_t level_scale = 1000000;
inline constexpr std::string_view partial_chunk_suffix = ".partial";

// "<capture directory>/<mic|system>/<n>.wav.partial" for chunk `sequence`.
std::filesystem::path partial_chunk_path(const std::filesystem::path& capture_directory, std::string_view source,
                                         std::uint64_t sequence);

// Where one source's chunks go.
struct ChunkDestination {
  std::filesystem::path capture_directory;
  std::filesystem::path manifest_path;
  std::string capture_id;
  std::string meeting_id;
  std::string source;  // "microphone" or "system_audio"
};

// The counters the recorder shares with its writer; `running` and `paused`
// belong to the recording, the others to this source. Levels are in
// millionths of full scale.
struct WriterMeters {
  std::atomic<bool>& running;
  std::atomic<bool>& paused;
  std::atomic<std::uint64_t>& frame_count;
  std::atomic<std::uint64_t>& level;
  std::atomic<std::uint64_t>& peak_level;
};

// Reads until the pipe ends (then writes the shorter last chunk, and for the
// microphone clears `running`) or the first failure, whose text it returns
// ("Failed to read PipeWire meeting {microphone|system audio} stream: {}", or
// a chunk's). A first read that is the recorder's own message
// (recorder_output.h) is no sample and is dropped. Owns and closes the pipe.
Status recording_writer(platform::UniqueFd pipe, const ChunkDestination& destination, const WriterMeters& meters);

// Writes chunk `sequence` of the source and its "audio_chunk" line. A full
// disk fails with ErrorKind::unavailable; the temporary file goes.
Status flush_audio_chunk(const ChunkDestination& destination, std::uint64_t sequence, Timestamp started_at,
                         Timestamp ended_at, std::string_view bytes);

}  // namespace tarvik::desktop::meetings::capture
