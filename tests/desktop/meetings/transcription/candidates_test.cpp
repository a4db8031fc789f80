/*
 * Checks how a list of model ids is cleaned and which id counts as the primary one. Both cleaning
 * functions run over one table: the explicit one may return an empty list, where the other puts in
 * the local default.
 */
#include "desktop/meetings/transcription/candidates.h"

#include <gtest/gtest.h>

namespace tarvik::desktop::meetings::transcription {
namespace {

using Models = std::vector<std::string>;

TEST(TranscriptionCandidates, CleaningTrimsAndDropsBlanksAndRepeats) {
  // Repeats are found after trimming and the first place is kept, so "b", "a", " b", "a " becomes
  // "b", "a".
  const struct {
    std::string name;
    Models models;
    Models cleaned;
  } cases[] = {
      {"spaces, blank, repeat and local",
       {" openai/whisper-1 ", "", "openai/whisper-1", "local/whisper-base.en-q5_1"},
       {"openai/whisper-1", "local/whisper-base.en-q5_1"}},
      {"empty", {}, {}},
      {"all blank", {"", "  ", "\t\n"}, {}},
      {"letter case is kept",
       {"local/whisper-base.en-q5_1", "Local/Whisper-Base.en-q5_1"},
       {"local/whisper-base.en-q5_1", "Local/Whisper-Base.en-q5_1"}},
      {"first order", {"b", "a", " b", "a "}, {"b", "a"}},
      {"unicode white space", {"\u00a0openai/whisper-1\u3000"}, {"openai/whisper-1"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalized_explicit_candidates(c.models), c.cleaned) << c.name;
    const Models normalized = c.cleaned.empty() ? Models{"local/whisper-base.en-q5_1"} : c.cleaned;
    EXPECT_EQ(normalized_transcription_candidates(c.models), normalized) << c.name;
  }
}

TEST(TranscriptionCandidates, OnlyTheFirstIdIsThePrimaryModel) {
  // A blank first id is not skipped: the default is taken although a usable id follows.
  EXPECT_EQ(primary_transcription_model({"  ", "openai/whisper-1"}), "local/whisper-base.en-q5_1");
  EXPECT_EQ(primary_transcription_model({}), "local/whisper-base.en-q5_1");
  EXPECT_EQ(primary_transcription_model({" openai/whisper-1 ", "local/whisper-base.en-q5_1"}), "openai/whisper-1");
}

}  // namespace
}  // namespace tarvik::desktop::meetings::transcription
