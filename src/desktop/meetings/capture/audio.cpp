/*
 * Builds the header of the capture's WAV chunks and measures the loudness of a WAV file's bytes.
 * The reader walks the RIFF chunks, gathers the format from "fmt " and passes the first "data"
 * body to measure, which turns samples into dBFS and seconds. Header numbers and samples are put
 * together byte by byte in little-endian order, so the result does not depend on the host's byte
 * order.
 */
#include "desktop/meetings/capture/audio.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace tarvik::desktop::meetings::capture {

namespace {

constexpr double floor_dbfs = -240.0;

void put_u16(char* at, std::uint16_t v) {
  at[0] = static_cast<char>(v & 0xff);
  at[1] = static_cast<char>(v >> 8);
}
void put_u32(char* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
// The casts to unsigned char keep a byte such as 0xff from being sign-extended and spilling ones
// into the upper bits.
std::uint16_t get_u16(const char* at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(at[0]) | static_cast<unsigned char>(at[1]) << 8);
}
std::uint32_t get_u32(const char* at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(at[i]);
  return v;
}

double to_dbfs(double ratio) {
  // log10 has no finite value at zero, so silence is mapped to the floor.
  if (ratio <= 0.0) return floor_dbfs;
  return std::max(20.0 * std::log10(ratio), floor_dbfs);
}

AudioChunkLevel measure(std::string_view data, std::uint16_t channels, std::uint32_t sample_rate) {
  // An odd last byte is half a sample and is ignored.
  const std::size_t n = data.size() / 2;
  if (n == 0) return {floor_dbfs, floor_dbfs, 0.0};
  double sum = 0.0;
  int peak = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto sample = static_cast<std::int16_t>(get_u16(data.data() + 2 * i));
    const double x = sample / 32768.0;
    sum += x * x;
    // The most negative sample is clamped to 32767, so the peak stays just under 0 dBFS. A peak of
    // 16384 gives a ratio of 0.5, about -6.02 dBFS.
    peak = std::max(peak, sample == -32768 ? 32767 : std::abs(static_cast<int>(sample)));
  }
  const double mean_square = sum / static_cast<double>(n);
  // n counts the samples of all channels together: 32000 samples in stereo at 16000 Hz last 32000
  // / 2 / 16000 = 1 second.
  return {
      .rms_dbfs = mean_square == 0.0 ? floor_dbfs : to_dbfs(std::sqrt(mean_square)),
      .peak_dbfs = to_dbfs(peak / 32768.0),
      .duration_seconds = static_cast<double>(n) / channels / sample_rate,
  };
}

}  // namespace

std::array<char, wav_header_size> wav_pcm16_mono_header(std::uint32_t data_bytes) {
  std::array<char, wav_header_size> h{};
  std::memcpy(h.data(), "RIFF", 4);
  // The RIFF size leaves out the first 8 bytes of the file: 44 - 8 = 36, so 32000 bytes of samples
  // give 32036.
  put_u32(h.data() + 4, 36 + data_bytes);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  put_u32(h.data() + 16, 16);
  put_u16(h.data() + 20, 1);  // integer PCM
  put_u16(h.data() + 22, 1);  // mono
  put_u32(h.data() + 24, capture_sample_rate);
  put_u32(h.data() + 28, capture_sample_rate * 2);
  put_u16(h.data() + 32, 2);
  put_u16(h.data() + 34, 16);
  std::memcpy(h.data() + 36, "data", 4);
  put_u32(h.data() + 40, data_bytes);
  return h;
}

Result<AudioChunkLevel> wav_pcm16_audio_level(std::string_view bytes) {
  if (bytes.size() < 44 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE")
    return make_error("audio chunk is not a readable WAV file");
  std::uint16_t format = 0, channels = 0, bits = 0;
  std::uint32_t sample_rate = 0;
  // Run once the data chunk is reached, so a "data" before any "fmt " finds format 0 and is
  // refused as not 16-bit PCM.
  const auto format_error = [&]() -> std::optional<Error> {
    if (format != 1 || bits != 16) return make_error("audio chunk WAV must be 16-bit PCM");
    if (channels == 0 || sample_rate == 0) return make_error("audio chunk WAV has an invalid format");
    return std::nullopt;
  };
  std::size_t p = 12;
  // p starts at 12 and is never moved past the end, so the unsigned subtraction cannot wrap.
  while (bytes.size() - p >= 8) {
    const std::string_view id = bytes.substr(p, 4);
    const std::uint64_t size = get_u32(bytes.data() + p + 4);
    const std::size_t start = p + 8;
    if (size > bytes.size() - start) return make_error("audio chunk WAV data is truncated");
    const std::string_view body = bytes.substr(start, size);
    if (id == "fmt ") {
      if (size < 16) return make_error("audio chunk WAV fmt section is too short");
      format = get_u16(body.data());
      channels = get_u16(body.data() + 2);
      sample_rate = get_u32(body.data() + 4);
      bits = get_u16(body.data() + 14);
    } else if (id == "data") {
      if (auto error = format_error()) return *error;
      return measure(body, channels, sample_rate);
    }
    // RIFF pads odd-sized chunks to an even length: a 5-byte body at 20 puts the next chunk at 26.
    const std::uint64_t next = start + size + (size % 2);
    if (next > bytes.size()) break;
    p = static_cast<std::size_t>(next);
  }
  if (auto error = format_error()) return *error;
  return make_error("audio chunk WAV is missing data");
}

}  // namespace tarvik::desktop::meetings::capture
