/*
 * Turns a capture's manifest into one mono track. The chunks are ordered by start time, the
 * earliest fixes sample 0, and each is then decoded, resampled and added into the shared sample
 * vector at its offset. Problems with a single chunk become warnings and the mix goes on, while
 * the length limit and a failed allocation end the whole preparation. The WAV file is written only
 * after the last chunk is mixed, so a failed mix writes none.
 */
#include "desktop/meetings/diarization/input.h"

#include <algorithm>
#include <limits>
#include <new>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/env.h"
#include "base/text.h"
#include "desktop/meetings/capture/manifest.h"
#include "desktop/meetings/diarization/audio.h"
#include "desktop/meetings/diarization/time_line.h"
#include "desktop/meetings/store/json_files.h"

namespace tarvik::desktop::meetings::diarization {

namespace {

using meetings::capture::CaptureAudioChunk;

// Points into the snapshot's chunk vector, which must stay alive and must not be reordered or
// resized while these are in use.
struct TimedChunk {
  Timestamp started_at;
  const CaptureAudioChunk* chunk;
};

// The minutes come from the constants: 115,200,000 / 16,000 / 60 = 120.
std::string limit_text(const CaptureAudioChunk& chunk) {
  return fmt::format(
      "Meeting speaker labeling input exceeds the {} minute safety limit before processing {}; skipping diarization.",
      max_input_samples / diarization_sample_rate / 60, chunk.relative_path);
}

// The chunks in start-time text order (byte by byte, stable), each with its
// parsed start; those whose start does not parse become warnings.
std::vector<TimedChunk> timed_chunks(std::vector<CaptureAudioChunk>& chunks, std::vector<std::string>& warnings) {
  // This order fixes the sequence of the warnings and, through the stable sort below, of chunks
  // that start at the same instant. It has to finish before pointers to the chunks are taken.
  std::stable_sort(chunks.begin(), chunks.end(),
                   [](const CaptureAudioChunk& a, const CaptureAudioChunk& b) { return a.started_at < b.started_at; });
  std::vector<TimedChunk> timed;
  for (const CaptureAudioChunk& chunk : chunks) {
    if (const std::optional<Timestamp> started_at = parse_rfc3339(chunk.started_at))
      timed.push_back({*started_at, &chunk});
    else
      warnings.push_back(fmt::format("Skipped {} because it has an invalid start timestamp.", chunk.relative_path));
  }
  // Text order is not time order when UTC offsets differ: 10:00:00+02:00 sorts after 09:00:00Z as
  // text but is an hour earlier. The caller takes the front element as the origin, so the order
  // must be by instant.
  std::stable_sort(timed.begin(), timed.end(),
                   [](const TimedChunk& a, const TimedChunk& b) { return a.started_at < b.started_at; });
  return timed;
}

// Sample `offset` microseconds after sample 0, halves rounded up.
__int128 start_sample(Timestamp origin, Timestamp started_at) {
  // A difference with no value becomes the largest offset, which lands far beyond the track limit
  // and so ends in the limit error. The product needs 128 bits for such offsets. For ordinary
  // ones, 32 microseconds give (512,000 + 500,000) / 1,000,000 = sample 1, and 31 give sample 0.
  const std::int64_t offset =
      microseconds_between(origin, started_at).value_or(std::numeric_limits<std::int64_t>::max());
  return (static_cast<__int128>(offset) * diarization_sample_rate + 500'000) / 1'000'000;
}

// The chunk's length at 16 kHz, halves rounded up.
__int128 resampled_length(std::size_t count, std::uint32_t rate) {
  if (rate == diarization_sample_rate) return count;
  // For example, 100 samples at 44,100 Hz give (1,600,000 + 22,050) / 44,100 = 36.
  return (static_cast<__int128>(count) * diarization_sample_rate + rate / 2) / rate;
}

Result<DecodedWavAudio> read_chunk_audio(const CaptureAudioChunk& chunk) {
  Result<std::string> bytes = meetings::store::read_file_text(chunk.chunk_path);
  if (!bytes)
    return make_error(fmt::format("failed to read audio chunk {}: {}", chunk.chunk_path.string(), bytes.error().message));
  return read_wav_pcm16_audio(*bytes);
}

// Adds one chunk into the track at its place, extending the track with
// silence; the chunk is left out with a warning when it cannot be read.
Status mix_chunk(std::vector<float>& track, const TimedChunk& timed, Timestamp origin,
                 std::vector<std::string>& warnings) {
  const CaptureAudioChunk& chunk = *timed.chunk;
  const __int128 start = start_sample(origin, timed.started_at);
  // Checked before the file is read, so a chunk that starts too late fails even if its audio is
  // unreadable. The start is never negative, because the origin is the earliest chunk.
  if (start > max_input_samples) return make_error(limit_text(chunk));
  Result<DecodedWavAudio> audio = read_chunk_audio(chunk);
  if (!audio) {
    warnings.push_back(fmt::format("Skipped {}: {}", chunk.relative_path, audio.error().message));
    return ok();
  }
  if (audio->samples.empty()) return ok();
  const __int128 length = resampled_length(audio->samples.size(), audio->sample_rate);
  if (length > std::numeric_limits<std::uint64_t>::max())
    return make_error("Meeting speaker labeling input sample count is too large.");
  const __int128 end = start + length;
  // Checked before resampling and growing the track, so an overlong chunk costs neither
  // allocation.
  if (end > max_input_samples) return make_error(limit_text(chunk));
  const std::vector<float> resampled = resample_linear(audio->samples, audio->sample_rate, diarization_sample_rate);
  audio->samples = {};  // only one chunk's audio is held besides the track
  // The track only grows. A chunk lying inside audio already mixed, such as one from the other
  // source, is added onto the existing samples.
  if (track.size() < static_cast<std::size_t>(end)) {
    try {
      track.resize(static_cast<std::size_t>(end), 0.0F);
    } catch (const std::exception& failure) {
      return make_error(fmt::format("Meeting speaker labeling input exceeded available memory before processing {}: {}",
                                    chunk.relative_path, failure.what()));
    }
  }
  const auto first = static_cast<std::size_t>(start);
  // The rounded length and the resampler's own count may differ, so the smaller one bounds the
  // loop and keeps it inside both vectors.
  const std::size_t count = std::min(static_cast<std::size_t>(length), resampled.size());
  // Clipping happens after every addition, so the order of chunks can matter: 0.8 + 0.5 is cut to
  // 1.0, and adding -0.3 then gives 0.7 instead of 1.0.
  for (std::size_t j = 0; j < count; ++j)
    track[first + j] = std::clamp(track[first + j] + resampled[j], -1.0F, 1.0F);
  return ok();
}

}  // namespace

MeetingDiarizationMode meeting_diarization_mode_setting() {
  const std::optional<std::string> raw = env_raw("TARVIK_MEETING_DIARIZATION_MODE");
  if (!raw || !is_valid_utf8(*raw)) return MeetingDiarizationMode::disabled;
  const std::string value = ascii_lowercase(trim_whitespace(*raw));
  if (value == "off" || value == "false" || value == "disabled") return MeetingDiarizationMode::disabled;
  if (value == "cpu") return MeetingDiarizationMode::cpu;
  if (value == "coreml") return MeetingDiarizationMode::core_ml;
  return MeetingDiarizationMode::auto_select;
}

// Automatic and disabled both give an empty list, so a caller that must tell them apart has to
// look at the mode itself.
std::vector<std::string> diarization_execution_modes(MeetingDiarizationMode mode) {
  switch (mode) {
    case MeetingDiarizationMode::cpu: return {"cpu"};
    case MeetingDiarizationMode::core_ml: return {"coreml"};
    case MeetingDiarizationMode::auto_select:
    case MeetingDiarizationMode::disabled: return {};
  }
  return {};
}

Result<MeetingDiarizationInput> prepare_meeting_diarization_input(const meetings::MeetingCaptureTranscriptionTarget& target) {
  meetings::capture::CaptureManifestSnapshot snapshot = TRY(meetings::capture::capture_manifest_snapshot(target.output));
  if (snapshot.chunks.empty()) return make_error("No captured audio chunks are available for speaker labeling.");
  MeetingDiarizationInput input;
  const std::vector<TimedChunk> timed = timed_chunks(snapshot.chunks, input.warnings);
  if (timed.empty()) return make_error("No timestamped audio chunks are available for speaker labeling.");
  // This stays the origin even if that first chunk turns out to be unreadable. The track then
  // opens with silence, and the times of later chunks still hold.
  input.origin_started_at = timed.front().started_at;
  for (const TimedChunk& chunk : timed) TRY(mix_chunk(input.samples, chunk, input.origin_started_at, input.warnings));
  // Reached with an empty track when every timed chunk was skipped or had no samples.
  if (input.samples.empty()) return make_error("No readable audio is available for speaker labeling.");
  TRY(write_wav_pcm16_mono(target.output.diarization_input_path, diarization_sample_rate, input.samples));
  // Counts the silence between chunks too: 24,000 samples are 1.5 seconds.
  input.duration_seconds = static_cast<double>(input.samples.size()) / static_cast<double>(diarization_sample_rate);
  return input;
}

}  // namespace tarvik::desktop::meetings::diarization
