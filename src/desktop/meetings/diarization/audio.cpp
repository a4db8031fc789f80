/*
 * Turns WAV bytes into mono float samples, changes their sample rate and writes such samples back
 * as a mono 16-bit WAV file. Reading walks the RIFF chunks, remembers the format and decodes the
 * first data chunk, averaging its channels. Writing goes to a temporary file that is renamed onto
 * the target once complete. The functions keep no state between calls, and a caller joins them by
 * passing samples and rate along.
 */
#include "desktop/meetings/diarization/audio.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "desktop/meetings/capture/private_files.h"
#include "platform/files.h"

namespace tarvik::desktop::meetings::diarization {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t riff_header_size = 12;
constexpr std::size_t chunk_header_size = 8;
// The most samples whose data size and RIFF size still fit in 32 bits.
constexpr std::uint64_t max_encodable_samples = 2'147'483'629;
// One fixed name per directory, so two writes into the same directory would share this temporary
// file.
constexpr std::string_view input_temporary_name = "speaker_diarization_input.wav.tmp";

// The casts to unsigned char keep bytes from 0x80 up from being sign-extended where char is
// signed. The caller must make sure that two bytes exist at the offset.
std::uint16_t le16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

std::uint32_t le32(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(le16(bytes, at)) | (static_cast<std::uint32_t>(le16(bytes, at + 2)) << 16);
}

struct WavFormat {
  std::uint16_t format_tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits_per_sample = 0;
};

Status check_format(const std::optional<WavFormat>& format) {
  // The format is still empty when no fmt chunk came before the data, and that gets the same
  // message.
  if (!format || format->format_tag != 1 || format->bits_per_sample != 16)
    return make_error("audio chunk WAV must be 16-bit PCM");
  // decode_pcm16 divides by the channel count, so zero must be refused here.
  if (format->channels == 0 || format->sample_rate == 0) return make_error("audio chunk WAV has an invalid format");
  return ok();
}

DecodedWavAudio decode_pcm16(std::string_view data, const WavFormat& format) {
  const std::size_t channels = format.channels;
  // Whole frames only: 10 bytes of stereo make 10 / 2 / 2 = 2 frames, and the last 2 bytes are
  // dropped.
  const std::size_t frames = data.size() / 2 / channels;
  DecodedWavAudio audio{.samples = std::vector<float>(frames), .sample_rate = format.sample_rate};
  for (std::size_t frame = 0; frame < frames; ++frame) {
    float sum = 0.0F;
    for (std::size_t channel = 0; channel < channels; ++channel) {
      // The cast to a signed type restores negative values: bytes 00 80 read as 0x8000, become
      // -32768 and scale to -1.0.
      const auto sample = static_cast<std::int16_t>(le16(data, (frame * channels + channel) * 2));
      sum += static_cast<float>(sample) / 32768.0F;
    }
    audio.samples[frame] = sum / static_cast<float>(channels);
  }
  return audio;
}

void put_le16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

void put_le32(std::string& out, std::uint32_t value) {
  put_le16(out, static_cast<std::uint16_t>(value & 0xFFFF));
  put_le16(out, static_cast<std::uint16_t>(value >> 16));
}

// The RIFF size leaves out its own first 8 bytes, hence 36 plus the data: 3 samples give 6 data
// bytes and a RIFF size of 42. The caller's sample limit keeps both sums within 32 bits.
std::string mono_pcm16_header(std::uint32_t sample_rate, std::uint32_t sample_count) {
  const std::uint32_t data_bytes = 2 * sample_count;
  std::string header = "RIFF";
  put_le32(header, 36 + data_bytes);
  header += "WAVEfmt ";
  put_le32(header, 16);
  put_le16(header, 1);  // PCM
  put_le16(header, 1);  // mono
  put_le32(header, sample_rate);
  put_le32(header, 2 * sample_rate);
  put_le16(header, 2);
  put_le16(header, 16);
  header += "data";
  put_le32(header, data_bytes);
  return header;
}

std::int16_t pcm16_sample(float sample) {
  const double clamped = std::clamp(static_cast<double>(sample), -1.0, 1.0);
  return static_cast<std::int16_t>(std::clamp(std::round(clamped * 32767.0), -32768.0, 32767.0));
}

// The header then the samples, in blocks; 0 or the errno of the failed write.
int write_samples(int fd, std::uint32_t sample_rate, std::span<const float> samples) {
  if (const int error = platform::write_all(fd, mono_pcm16_header(sample_rate, static_cast<std::uint32_t>(samples.size()))))
    return error;
  // Blocks of 65536 bytes keep memory use small however long the audio is; the last one may be
  // shorter.
  constexpr std::size_t block_samples = 32768;
  std::string block;
  for (std::size_t at = 0; at < samples.size(); at += block_samples) {
    block.clear();
    for (const float sample : samples.subspan(at, std::min(block_samples, samples.size() - at)))
      put_le16(block, static_cast<std::uint16_t>(pcm16_sample(sample)));
    if (const int error = platform::write_all(fd, block)) return error;
  }
  return 0;
}

}  // namespace

Result<DecodedWavAudio> read_wav_pcm16_audio(std::string_view bytes) {
  if (bytes.size() < 44 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE")
    return make_error("audio chunk is not a readable WAV file");
  std::optional<WavFormat> format;
  std::size_t at = riff_header_size;
  // The offset never passes the end, as the step below is capped, so this unsigned subtraction
  // cannot wrap.
  while (bytes.size() - at >= chunk_header_size) {
    const std::string_view id = bytes.substr(at, 4);
    const std::uint32_t size = le32(bytes, at + 4);
    const std::size_t data_at = at + chunk_header_size;
    // Compared with the bytes left, so a huge size cannot overflow a sum. It applies to skipped
    // chunks too.
    if (size > bytes.size() - data_at) return make_error("audio chunk WAV data is truncated");
    const std::string_view data = bytes.substr(data_at, size);
    if (id == "fmt ") {
      // The last field read lies at bytes 14 and 15; longer sections are accepted and their rest
      // is ignored.
      if (size < 16) return make_error("audio chunk WAV fmt section is too short");
      format = WavFormat{.format_tag = le16(data, 0),
                         .channels = le16(data, 2),
                         .sample_rate = le32(data, 4),
                         .bits_per_sample = le16(data, 14)};
    } else if (id == "data") {
      TRY(check_format(format));
      return decode_pcm16(data, *format);
    }
    // The pad byte of an odd size may be missing at the very end.
    at = std::min(bytes.size(), data_at + size + (size % 2));
  }
  // A missing or unsuitable format is reported ahead of the missing data.
  TRY(check_format(format));
  return make_error("audio chunk WAV is missing data");
}

std::vector<float> resample_linear(std::span<const float> samples, std::uint32_t source_rate,
                                   std::uint32_t target_rate) {
  if (samples.empty() || source_rate == 0 || target_rate == 0) return {};
  if (source_rate == target_rate) return {samples.begin(), samples.end()};
  const double length =
      std::round(static_cast<double>(samples.size()) * static_cast<double>(target_rate) / source_rate);
  // One sample going from 48000 to 16000 rounds from 0.33 to 0, which gives an empty result.
  if (length <= 0.0) return {};
  const auto output_length = static_cast<std::size_t>(length);
  const double step = static_cast<double>(source_rate) / static_cast<double>(target_rate);
  const std::size_t last = samples.size() - 1;
  std::vector<float> output(output_length);
  for (std::size_t i = 0; i < output_length; ++i) {
    const double position = static_cast<double>(i) * step;
    const std::size_t k = std::min(static_cast<std::size_t>(position), last);
    // Past the last sample both neighbours are the same, so it is repeated. Three samples from
    // 8000 to 16000 give six with a step of 0.5: output 1 is halfway between samples 0 and 1,
    // output 5 at position 2.5 equals sample 2.
    const std::size_t next = std::min(k + 1, last);
    const auto t = static_cast<float>(position - static_cast<double>(k));
    output[i] = t * samples[next] + (1.0F - t) * samples[k];
  }
  return output;
}

Status write_wav_pcm16_mono(const fs::path& path, std::uint32_t sample_rate, std::span<const float> samples) {
  const fs::path directory = path.parent_path();
  if (!directory.empty()) TRY(meetings::capture::ensure_private_directory(directory));
  // Must precede write_samples, which narrows the count to 32 bits.
  if (samples.size() > max_encodable_samples) return make_error("diarization input WAV is too large to encode");
  const fs::path temporary = directory / input_temporary_name;
  Result<platform::UniqueFd> file = meetings::capture::create_private_file(temporary);
  if (!file)
    return make_error(
        fmt::format("failed to create diarization input WAV {}: {}", temporary.string(), file.error().message));
  int error = write_samples(file->get(), sample_rate, samples);
  // release() gives up ownership, so the descriptor is not closed twice. A close failure counts as
  // a write failure, except for an interrupted call.
  if (error == 0 && ::close(file->release()) != 0 && errno != EINTR) error = errno;
  if (error != 0) return make_error(platform::errno_text(error));
  // Both paths are in one directory, so the rename replaces the target in one step and readers see
  // the old file or the complete new one.
  if (::rename(temporary.c_str(), path.c_str()) != 0)
    return make_error(
        fmt::format("failed to publish diarization input WAV {}: {}", path.string(), platform::errno_text(errno)));
  return ok();
}

}  // namespace tarvik::desktop::meetings::diarization
