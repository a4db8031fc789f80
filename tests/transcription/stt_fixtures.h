#pragma once
// Audio and stand-in programs for the speech-to-text tests: WAV files of
// given formats, quiet noise, flite's 16 kHz speech, and small shell scripts
// that play the speech-to-text program.

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/process.h"

namespace tarvik::transcription::test {

struct WavFormat {
  std::uint16_t format = 1;  // 1: integer PCM, 3: float
  std::uint16_t channels = 1;
  std::uint32_t rate = 16000;
  std::uint16_t bits = 16;
};

inline void put_le(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// A RIFF/WAVE file: a "fmt " section and a "data" section holding `data`.
inline std::string wav_bytes(const WavFormat& f, std::string_view data) {
  std::string out = "RIFF";
  put_le(out, static_cast<std::uint32_t>(36 + data.size()), 4);
  out += "WAVEfmt ";
  put_le(out, 16, 4);
  put_le(out, f.format, 2);
  put_le(out, f.channels, 2);
  put_le(out, f.rate, 4);
  put_le(out, f.rate * f.channels * f.bits / 8, 4);
  put_le(out, static_cast<std::uint32_t>(f.channels * f.bits / 8), 2);
  put_le(out, f.bits, 2);
  out += "data";
  put_le(out, static_cast<std::uint32_t>(data.size()), 4);
  out.append(data);
  return out;
}

// Gaussian noise at `rms_dbfs`, 16 kHz mono 16-bit samples.
inline std::string noise_samples(double seconds, double rms_dbfs) {
  std::mt19937 random(7);
  std::normal_distribution<double> gauss(0.0, 32768.0 * std::pow(10.0, rms_dbfs / 20.0));
  std::string out;
  const auto count = static_cast<std::size_t>(seconds * 16000);
  for (std::size_t i = 0; i < count; ++i) {
    const long sample = std::lround(std::clamp(gauss(random), -32768.0, 32767.0));
    put_le(out, static_cast<std::uint32_t>(static_cast<std::int16_t>(sample)) & 0xffff, 2);
  }
  return out;
}

inline std::filesystem::path write_file_or_fail(const std::filesystem::path& file, std::string_view contents,
                                                mode_t mode = 0600) {
  const Status written = platform::write_file(file, contents, mode);
  EXPECT_TRUE(written) << written.error().message;
  ::chmod(file.c_str(), mode);
  return file;
}

// `sentence` spoken by flite's 16 kHz voice into `file`.
inline std::filesystem::path flite_wav(const std::filesystem::path& file, std::string_view sentence) {
  const Result<platform::Output> spoken =
      platform::Command("flite").args({"-voice", "kal16", "-t", std::string(sentence), "-o", file.string()}).run();
  EXPECT_TRUE(spoken && spoken->status.success()) << (spoken ? spoken->err.bytes : spoken.error().message);
  return file;
}

// An executable shell script with `body` after its "#!/bin/sh" line.
inline std::filesystem::path stub_program(const std::filesystem::path& dir, std::string_view name,
                                          std::string_view body) {
  return write_file_or_fail(dir / name, "#!/bin/sh\n" + std::string(body) + "\n", 0755);
}

}  // namespace tarvik::transcription::test
