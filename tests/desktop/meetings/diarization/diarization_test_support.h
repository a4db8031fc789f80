#pragma once
// Helpers of the diarization tests: a capture directory whose chunks are
// written by the recorder's own chunk writer, and WAV files built byte by
// byte for the formats the recorder never writes.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "desktop/meetings/capture/chunk_writer.h"
#include "desktop/meetings/capture/layout.h"
#include "desktop/meetings/capture/manifest.h"
#include "desktop/meetings/records/capture_status.h"
#include "desktop/meetings/records/transcript.h"
#include "platform/files.h"

namespace tarvik::desktop::meetings::diarization::testing {

inline void put16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}
inline void put32(std::string& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(value >> 16));
}

// Little-endian signed 16-bit samples.
inline std::string pcm16(const std::vector<std::int16_t>& samples) {
  std::string bytes;
  for (const std::int16_t sample : samples) put16(bytes, static_cast<std::uint16_t>(sample));
  return bytes;
}
inline std::string pcm16_repeated(std::int16_t sample, std::size_t count) {
  return pcm16(std::vector<std::int16_t>(count, sample));
}

// A RIFF chunk: id, size, data and the pad byte of an odd size.
inline std::string riff_chunk(std::string_view id, std::string_view data) {
  std::string chunk(id);
  put32(chunk, static_cast<std::uint32_t>(data.size()));
  chunk += data;
  if (data.size() % 2 == 1) chunk += '\0';
  return chunk;
}

inline std::string fmt_data(std::uint16_t format_tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  std::string data;
  put16(data, format_tag);
  put16(data, channels);
  put32(data, rate);
  put32(data, rate * channels * bits / 8);
  put16(data, static_cast<std::uint16_t>(channels * bits / 8));
  put16(data, bits);
  return data;
}

// "RIFF", the size, "WAVE" and the chunks as given.
inline std::string riff_wave(std::string_view chunks) {
  std::string bytes = "RIFF";
  put32(bytes, static_cast<std::uint32_t>(4 + chunks.size()));
  bytes += "WAVE";
  bytes += chunks;
  return bytes;
}

inline std::string pcm_wav(std::uint16_t channels, std::uint32_t rate, std::string_view samples) {
  return riff_wave(riff_chunk("fmt ", fmt_data(1, channels, rate, 16)) + riff_chunk("data", samples));
}

inline const Timestamp meeting_start = parse_rfc3339("2025-03-04T09:00:00Z").value();

inline Timestamp after(std::chrono::nanoseconds offset) { return meeting_start + offset; }

// A capture directory "meeting-capture-1" of meeting "m-1" in a fresh
// temporary directory.
struct CaptureFixture {
  platform::TempDir temp = platform::TempDir::create("diarization-test-").value();
  std::filesystem::path directory = temp.path() / "meeting-capture-1";
  meetings::MeetingCaptureOutput output = meetings::capture::capture_output_for_directory(directory);
  meetings::MeetingCaptureTranscriptionTarget target{.capture_id = "meeting-capture-1",
                                                     .meeting_id = "m-1",
                                                     .output = output,
                                                     .transcription_phase = std::nullopt};

  CaptureFixture() {
    std::filesystem::create_directories(directory / "mic");
    std::filesystem::create_directories(directory / "system");
    EXPECT_TRUE(meetings::capture::append_manifest_record(
        output.manifest_path, meetings::capture::CaptureStartedRecord{.capture_id = "meeting-capture-1",
                                                                    .meeting_id = "m-1",
                                                                    .started_at = meetings::capture::manifest_time(
                                                                        meeting_start)}));
  }

  meetings::capture::ChunkDestination destination(std::string_view source) const {
    return {directory, output.manifest_path, "meeting-capture-1", "m-1", std::string(source)};
  }

  // A 16 kHz mono chunk through the recorder's chunk writer; returns its file.
  std::filesystem::path chunk(std::string_view source, std::uint64_t sequence, Timestamp started_at,
                              std::string_view pcm) const {
    const std::chrono::nanoseconds length(static_cast<std::int64_t>(pcm.size() / 2) * 62'500);
    EXPECT_TRUE(meetings::capture::flush_audio_chunk(destination(source), sequence, started_at, started_at + length, pcm));
    return directory / meetings::chunk_relative_path(source == meetings::capture::microphone_source ? "mic" : "system",
                                                     sequence);
  }

  // A chunk listed like the writer lists it, whose file then gets `wav`.
  std::filesystem::path chunk_with_file(std::string_view source, std::uint64_t sequence, Timestamp started_at,
                                        std::string_view wav) const {
    const std::filesystem::path file = chunk(source, sequence, started_at, pcm16_repeated(0, 4));
    EXPECT_TRUE(platform::write_file(file, wav, 0600));
    return file;
  }

  // A manifest line with a start time text of the test's choosing.
  void listed_chunk(std::string_view relative_path, std::string started_at) const {
    meetings::capture::AudioChunkRecord record;
    record.capture_id = "meeting-capture-1";
    record.meeting_id = "m-1";
    record.source = "microphone";
    record.sequence = 9;
    record.path = (directory / relative_path).string();
    record.relative_path = std::string(relative_path);
    record.started_at = std::move(started_at);
    record.ended_at = meetings::capture::manifest_time(meeting_start);
    record.frame_count = 4;
    record.byte_count = 8;
    EXPECT_TRUE(meetings::capture::append_manifest_record(output.manifest_path, record));
  }
};

}  // namespace tarvik::desktop::meetings::diarization::testing
