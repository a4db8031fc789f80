/*
 * Runs a table of model ids through the check for local ids and the lookup of the model file name,
 * so both answers for one id are held side by side.
 */
#include "transcription/whisper_models.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvik::transcription {
namespace {

struct ModelCase {
  std::string id;
  bool local;
  std::string file;
};

TEST(WhisperModels, TableOfIds) {
  const ModelCase cases[] = {
      {"whisper-cli", true, "ggml-base.en-q5_1.bin"},
      {"local/whisper", true, "ggml-base.en-q5_1.bin"},
      {"local/whisper-cli", true, "ggml-base.en-q5_1.bin"},
      {"local/whisper-tiny.en-q5_1", true, "ggml-tiny.en-q5_1.bin"},
      {"local/whisper-base.en-q5_1", true, "ggml-base.en-q5_1.bin"},
      {"local/whisper-small.en-q5_1", true, "ggml-small.en-q5_1.bin"},
      // Trimmed with Unicode white space (here U+00A0 and U+3000).
      {"  local/whisper-small.en-q5_1\t", true, "ggml-small.en-q5_1.bin"},
      {"\u00a0local/whisper-tiny.en-q5_1\u3000", true, "ggml-tiny.en-q5_1.bin"},
      // Letter case counts; other ids are remote and read the default file.
      {"Local/Whisper", false, "ggml-base.en-q5_1.bin"},
      {"local/whisper-medium", false, "ggml-base.en-q5_1.bin"},
      {"openai/whisper-1", false, "ggml-base.en-q5_1.bin"},
      {"", false, "ggml-base.en-q5_1.bin"},
  };
  for (const ModelCase& c : cases) {
    // The id doubles as the failure label, so a failure for the empty id shows a blank label.
    EXPECT_EQ(is_local_whisper_model(c.id), c.local) << c.id;
    EXPECT_EQ(model_filename_for_model(c.id), c.file) << c.id;
  }
  // Ties the default constant to the id check: a default changed to something like
  // local/whisper-medium, which the table lists as not local, would fail here.
  EXPECT_TRUE(is_local_whisper_model(default_local_whisper_model));
}

}  // namespace
}  // namespace tarvik::transcription
