// The local speech-to-text program on a 10 s chunk of flite speech: its time
// against the chunk's length (target: at most half), and what the runner adds
// per run over starting the bare program with the same arguments, side by
// side (target: at most 100 ms), on the chunk and on a program that does
// nothing (the runner's own cost alone). Then both engines on the same chunk,
// alternated: pocketsphinx (the stock pointer) and whisper.cpp with a model of
// base.en's dimensions and no weights (its cost does not depend on their
// values), as processing seconds per second of audio.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/process.h"
#include "support/whisper_model_file.h"
#include "transcription/local_whisper.h"

namespace tarvik::bench {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t chunk_samples = 160000;  // 10 s at 16 kHz
constexpr double chunk_seconds = 10.0;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "stt_bench: %s\n", what.c_str());
  std::exit(1);
}

void put_le(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// flite's speech cut or padded with silence to exactly ten seconds.
fs::path ten_second_chunk(const fs::path& dir) {
  const fs::path spoken = dir / "spoken.wav";
  const Result<platform::Output> flite =
      platform::Command("flite")
          .args({"-voice", "kal16", "-t",
                 "Good morning everyone. The customer asked about the budget for next quarter. We offered a small "
                 "discount if they sign the contract by Friday. Please send the summary to the team.",
                 "-o", spoken.string()})
          .run();
  if (!flite || !flite->status.success()) fail("flite did not run");
  const std::string wav = platform::read_file(spoken).value();
  std::string samples = wav.substr(44, 2 * chunk_samples);
  samples.resize(2 * chunk_samples, '\0');
  std::string out = "RIFF";
  put_le(out, static_cast<std::uint32_t>(36 + samples.size()), 4);
  out += "WAVEfmt ";
  for (const auto& [value, bytes] : std::vector<std::pair<std::uint32_t, int>>{
           {16, 4}, {1, 2}, {1, 2}, {16000, 4}, {32000, 4}, {2, 2}, {16, 2}})
    put_le(out, value, bytes);
  out += "data";
  put_le(out, static_cast<std::uint32_t>(samples.size()), 4);
  out += samples;
  const fs::path chunk = dir / "chunk.wav";
  platform::write_file(chunk, out, 0600).value();
  return chunk;
}

double seconds_of(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void run_bare(const fs::path& program, const fs::path& chunk, const fs::path& model, const fs::path& base) {
  const Result<platform::Output> out = platform::Command(program.string())
                                           .args({"-m", model.string(), "-f", chunk.string(), "-t", "4", "-l", "en",
                                                  "-nt", "-otxt", "-of", base.string()})
                                           .stdin_mode(platform::Stdio::null)
                                           .run();
  if (!out || !out->status.success()) fail("the bare program failed");
}

void run_through_runner(const fs::path& chunk) {
  if (Result<std::string> text = tarvik::transcription::transcribe_wav_path(chunk, "en", false); !text)
    fail(text.error().message);
}

struct SideBySide {
  double bare;
  double runner;
};

// Alternates the two so that load on the machine falls on both alike.
SideBySide side_by_side(const fs::path& program, const fs::path& chunk, const fs::path& model, const fs::path& base,
                        int pairs) {
  std::vector<double> bare, runner;
  for (int i = 0; i < pairs; ++i) {
    bare.push_back(seconds_of([&] { run_bare(program, chunk, model, base); }));
    runner.push_back(seconds_of([&] { run_through_runner(chunk); }));
  }
  return {median(bare), median(runner)};
}

struct Engines {
  double pocketsphinx;
  double whisper;
};

Engines engines_side_by_side(const fs::path& program, const fs::path& chunk, const fs::path& pointer,
                             const fs::path& whisper_model, const fs::path& base, int pairs) {
  std::vector<double> pocketsphinx, whisper;
  for (int i = 0; i < pairs; ++i) {
    pocketsphinx.push_back(seconds_of([&] { run_bare(program, chunk, pointer, base); }));
    whisper.push_back(seconds_of([&] { run_bare(program, chunk, whisper_model, base); }));
  }
  return {median(pocketsphinx), median(whisper)};
}

}  // namespace
}  // namespace tarvik::bench

int main() {
  using namespace tarvik;
  namespace fs = std::filesystem;
  const platform::TempDir dir = platform::TempDir::create("stt-bench-").value();
  const fs::path model = dir.path() / "empty.model";
  platform::write_file(model, "", 0600).value();
  const fs::path chunk = bench::ten_second_chunk(dir.path());
  const fs::path noop = dir.path() / "noop-stt";
  platform::write_file(noop, "#!/bin/sh\necho words\n", 0755).value();
  ::setenv("TARVIK_WHISPER_MODEL_PATH", model.c_str(), 1);

  ::setenv("TARVIK_WHISPER_CLI_PATH", TARVIK_STT_PATH, 1);
  const bench::SideBySide stt = bench::side_by_side(TARVIK_STT_PATH, chunk, model, dir.path() / "bare", 5);
  ::setenv("TARVIK_WHISPER_CLI_PATH", noop.c_str(), 1);
  const bench::SideBySide bare_cost = bench::side_by_side(noop, chunk, model, dir.path() / "bare", 41);

  std::printf("local speech-to-text, 10 s flite chunk: %.2f s, ratio %.2f of the chunk's length (target 0.50)\n",
              stt.bare, stt.bare / bench::chunk_seconds);
  std::printf("runner over the bare program: %.0f ms on the chunk (%.2f s vs %.2f s), %.1f ms on a program doing "
              "nothing (target 100 ms)\n",
              (stt.runner - stt.bare) * 1e3, stt.runner, stt.bare, (bare_cost.runner - bare_cost.bare) * 1e3);

  const fs::path base_en = test_support::write_whisper_model(dir.path() / "ggml-base-dimensions.bin",
                                                            test_support::whisper_base_en_size);
  const bench::Engines engines =
      bench::engines_side_by_side(TARVIK_STT_PATH, chunk, model, base_en, dir.path() / "engines", 5);
  std::printf("engines on the 10 s chunk, 4 threads: pocketsphinx %.3f s, whisper.cpp (base.en dimensions) %.3f s "
              "per second of audio; whisper.cpp/pocketsphinx %.2f\n",
              engines.pocketsphinx / bench::chunk_seconds, engines.whisper / bench::chunk_seconds,
              engines.whisper / engines.pocketsphinx);
  return 0;
}
