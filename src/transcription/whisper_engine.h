#pragma once
// The speech program's whisper.cpp engine: transcribes 16 kHz mono samples
// with a model file in whisper.cpp's format, in this process.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tarvik::transcription {

struct WhisperRun {
  std::filesystem::path model;
  std::span<const float> samples;  // 16 kHz mono, -1 to 1
  int threads = 4;
  std::string language = "en";  // a language whisper.cpp knows, or "auto"
  std::optional<float> no_speech_threshold;
};

// The text heard (empty for none), or what failed: a model whisper.cpp cannot
// load, a language it does not know, a failed run.
Result<std::string> transcribe_with_whisper(const WhisperRun& run);

// whisper.cpp's own version ("1.9.1").
std::string_view whisper_engine_version();

}  // namespace tarvik::transcription
