// tarvik-stt, the project's own speech-to-text program, run as the runner
// runs it, on speech from flite's 16 kHz voice and on quiet noise.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/version.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/whisper_model_file.h"
#include "transcription/local_whisper.h"
#include "transcription/stt_fixtures.h"

namespace tarvik::transcription {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using test::write_file_or_fail;

// The speech tests look for single words of this, such as "discount", and not for the whole text,
// so a recogniser that mishears other words still passes.
constexpr std::string_view sentence =
    "The customer asked for a discount before signing the contract on Friday.";
constexpr std::string_view stock_model_dir = "/usr/share/pocketsphinx/model/en-us";
// Compared byte for byte as the middle of the program's error output, so it has to change together
// with the program's own usage text.
constexpr std::string_view usage =
    "usage: tarvik-stt -m MODEL -f WAV [-t N] [-l LANG] [-nt] [-otxt] [-of BASE] [-nth P]\n"
    "       tarvik-stt --download-model NAME\n";

class SttProgram : public ::testing::Test {
 protected:
  // A non-zero exit status is an ordinary result here and is left to the caller; what counts as a
  // failure is a program that could not be run. That is recorded without stopping the test, which
  // goes on with an empty Output.
  platform::Output run(std::vector<std::string> args) {
    Result<platform::Output> output = platform::Command(TARVIK_STT_PATH).args(args).run();
    EXPECT_TRUE(output) << output.error().message;
    return output ? std::move(output).value() : platform::Output{};
  }
  // These arguments are complete and valid, so a test can append one more option and know what
  // caused the outcome. An appended option may repeat one given here. -of takes the path without
  // its extension: with -otxt the text goes to base plus ".txt", which is text_file.
  std::vector<std::string> runner_args(const fs::path& wav, const fs::path& model_file) const {
    return {"-m", model_file.string(), "-f", wav.string(), "-t", "4", "-l", "en", "-nt", "-otxt", "-of", base.string()};
  }

  // The members below build their paths from dir, so it has to stay the first of them.
  platform::TempDir dir = std::move(platform::TempDir::create("stt-program-test-")).value();
  // The program takes an empty model file for the stock en-US pocketsphinx model, so tests that
  // use this member need that model installed on the machine.
  fs::path model = write_file_or_fail(dir.path() / "empty.model", "");
  fs::path base = dir.path() / "out";
  fs::path text_file = dir.path() / "out.txt";
};

TEST_F(SttProgram, TranscribesFliteSpeechIntoTheTextFileAndStandardOutput) {
  // Runs the flite program, which has to be installed. A failure there is recorded but does not
  // stop the test, so errors about the audio further down may start here.
  const fs::path wav = test::flite_wav(dir.path() / "speech.wav", sentence);
  const platform::Output out = run(runner_args(wav, model));
  ASSERT_EQ(out.status.code, 0) << out.err.bytes;
  EXPECT_THAT(out.out.bytes, AllOf(HasSubstr("customer"), HasSubstr("discount"), HasSubstr("contract")));
  // The file and standard output have to agree to the byte, the final newline included.
  EXPECT_EQ(platform::read_file(text_file).value(), out.out.bytes);
  EXPECT_EQ(out.err.bytes, "");
}

TEST_F(SttProgram, HearsNothingInQuietNoiseAtEitherThreshold) {
  // Ten seconds are 160,000 samples. At -56 dBFS their standard deviation is 32768 * 10^(-56/20),
  // about 52 steps of the 16-bit range. The generator has a fixed seed, so the noise is the same
  // in each run.
  const fs::path wav =
      write_file_or_fail(dir.path() / "noise.wav", test::wav_bytes({}, test::noise_samples(10, -56)));
  for (const std::vector<std::string>& extra : {std::vector<std::string>{}, std::vector<std::string>{"-nth", "0.95"}}) {
    std::vector<std::string> args = runner_args(wav, model);
    args.insert(args.end(), extra.begin(), extra.end());
    const platform::Output out = run(args);
    ASSERT_EQ(out.status.code, 0) << out.err.bytes;
    // Silence is a success with a marker for its text; the runner turns this marker into an empty
    // string, as a later test shows.
    EXPECT_EQ(out.out.bytes, "[BLANK_AUDIO]\n");
    EXPECT_EQ(platform::read_file(text_file).value(), "[BLANK_AUDIO]\n");
  }
}

TEST_F(SttProgram, RefusesAudioThatIsNot16BitMono16kHzPcm) {
  // 3,200 bytes are 1,600 samples, a tenth of a second in the accepted format. In the other
  // formats the same bytes serve, as the header alone is meant to cause the refusal.
  const std::string samples(3200, '\0');
  struct Case {
    std::string name, bytes;
  };
  // The first four cases start from an accepted header and change what their name says; the float
  // case needs 32 bits as well. In the last one 36 bytes are the RIFF header and the whole "fmt "
  // section (12 + 24), so the file ends just where "data" would begin.
  for (const Case& c : {
           Case{"stereo", test::wav_bytes({.channels = 2}, samples)},
           Case{"8 kHz", test::wav_bytes({.rate = 8000}, samples)},
           Case{"8-bit", test::wav_bytes({.bits = 8}, samples)},
           Case{"float", test::wav_bytes({.format = 3, .bits = 32}, samples)},
           Case{"no RIFF", std::string(100, 'x')},
           Case{"no data", test::wav_bytes({}, "").substr(0, 36)},
       }) {
    SCOPED_TRACE(c.name);
    const fs::path wav = write_file_or_fail(dir.path() / "bad.wav", c.bytes);
    const platform::Output out = run(runner_args(wav, model));
    EXPECT_EQ(out.status.code, 1);
    EXPECT_EQ(out.err.bytes, "tarvik-stt: audio must be a 16-bit mono 16 kHz PCM WAV file\n");
    EXPECT_EQ(out.out.bytes, "");
    // The audio is refused before any output file is made, so a caller never finds an empty
    // transcript beside an error.
    EXPECT_FALSE(fs::exists(text_file));
  }
}

TEST_F(SttProgram, ExitsTwoOnArgumentsItDoesNotTake) {
  const fs::path wav = write_file_or_fail(dir.path() / "a.wav", test::wav_bytes({}, std::string(3200, '\0')));
  struct Case {
    std::vector<std::string> extra;
    std::string message;
  };
  // Each list goes after a full set of valid arguments, so the fault lies in the list alone. "-of"
  // has to come last on the command line, since anything after it would be taken as its value. "-t
  // zero" and "-nth 1.5" show that values are checked as well as names.
  for (const Case& c : {Case{{"-ml", "1"}, "unknown option -ml"},
                        Case{{"--threads"}, "unknown option --threads"},
                        Case{{"stray"}, "unknown option stray"},
                        Case{{"-t", "zero"}, "-t needs a positive thread count, not zero"},
                        Case{{"-nth", "1.5"}, "-nth needs a number from 0 to 1, not 1.5"},
                        Case{{"-of"}, "option -of needs a value"}}) {
    std::vector<std::string> args = runner_args(wav, model);
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const platform::Output out = run(args);
    EXPECT_EQ(out.status.code, 2);
    // Three parts in a fixed order: one line with the reason, the usage text, and the hint about
    // --help.
    EXPECT_EQ(out.err.bytes, "tarvik-stt: " + c.message + "\n" + std::string(usage) +
                                 "Try 'tarvik-stt --help' for more.\n");
  }
  // Without -m the command line is incomplete, which also counts as a wrong call and not as a
  // failed transcription.
  EXPECT_EQ(run({"-f", wav.string()}).status.code, 2);
  EXPECT_FALSE(fs::exists(text_file));
}

TEST_F(SttProgram, HelpAndVersionGoToStandardOutputBeforeAnyCheck) {
  const platform::Output help = run({"--help"});
  EXPECT_EQ(help.status.code, 0);
  EXPECT_EQ(help.err.bytes, "");
  EXPECT_THAT(help.out.bytes, StartsWith("usage: tarvik-stt -m MODEL -f WAV"));
  // The two leading spaces make these match the option's own line in the help: in the usage text a
  // single space or a bracket stands before an option.
  for (const char* flag : {"  -m MODEL", "  -f WAV", "  -t N", "  -l LANG", "  -nt", "  -otxt", "  -of BASE",
                           "  -nth P", "  --download-model NAME", "  -h, --help", "  --version"})
    EXPECT_THAT(help.out.bytes, HasSubstr(flag));
  // Whatever else is given, a bad option included.
  EXPECT_EQ(run({"-ml", "1", "-h"}).out.bytes, help.out.bytes);

  // There is no model and the audio file does not exist, yet the version is printed with status 0,
  // so neither is looked at first.
  const platform::Output version = run({"-f", "missing.wav", "--version"});
  EXPECT_EQ(version.status.code, 0);
  // Both engines' versions.
  EXPECT_THAT(version.out.bytes, AllOf(StartsWith("tarvik-stt " + std::string(project_version) + " (whisper.cpp 1."),
                                      HasSubstr(", pocketsphinx "), ::testing::EndsWith(")\n")));

  // As an option's value it is only a name.
  const platform::Output named = run({"-m", model.string(), "-f", "-h"});
  // The command line is well formed, so the status is 1 for a file that cannot be read, and
  // neither 0 for the help nor 2 for a wrong call.
  EXPECT_EQ(named.status.code, 1);
  EXPECT_THAT(named.err.bytes, StartsWith("tarvik-stt: cannot read the audio file"));
}

TEST_F(SttProgram, ReadsAnotherModelFromItsLines) {
  const fs::path wav = test::flite_wav(dir.path() / "speech.wav", sentence);
  // A std::string because the paths below are joined with +, which a string_view does not offer
  // with a literal.
  const std::string stock(stock_model_dir);
  // Relative paths are taken from the model file's directory.
  fs::create_symlink(stock + "/en-us", dir.path() / "acoustic");
  // One file covers what the format allows: a comment line, a blank line, spaces around the equals
  // sign or none, and a relative path beside absolute ones.
  const fs::path other = write_file_or_fail(dir.path() / "other.model",
                                            "# the stock parts, named\nhmm = acoustic\n\nlm=" + stock +
                                                "/en-us.lm.bin\ndict=" + stock + "/cmudict-en-us.dict\n");
  // Language de is accepted for a model named this way, although the audio is English; the stock
  // model refuses the same option further down.
  const platform::Output heard = run({"-m", other.string(), "-f", wav.string(), "-l", "de"});
  ASSERT_EQ(heard.status.code, 0) << heard.err.bytes;
  EXPECT_THAT(heard.out.bytes, HasSubstr("discount"));

  struct Case {
    std::string name, model_text, error;
  };
  for (const Case& c : {
           Case{"unknown setting", "beam=1e-20\n",
                "tarvik-stt: " + (dir.path() / "m").string() +
                    " is not a model: neither in whisper.cpp's format nor a pointer file (line 1 is no hmm=, lm= or "
                    "dict= line)\n"},
           Case{"a file of no model", std::string("\x7f" "ELF\x02\x01\0\0", 8),
                "tarvik-stt: " + (dir.path() / "m").string() +
                    " is not a model: neither in whisper.cpp's format nor a pointer file (line 1 is no hmm=, lm= or "
                    "dict= line)\n"},
           Case{"missing acoustic model", "hmm=/nonexistent\n",
                "tarvik-stt: speech recognition failed (exit status: 1); check the model\n"},
       }) {
    SCOPED_TRACE(c.name);
    // The cases share the file name "m", which is the path written into the expected errors.
    const fs::path bad = write_file_or_fail(dir.path() / "m", c.model_text);
    const platform::Output out = run({"-m", bad.string(), "-f", wav.string()});
    EXPECT_EQ(out.status.code, 1);
    EXPECT_EQ(out.err.bytes, c.error);
  }
  const platform::Output unreadable = run({"-m", (dir.path() / "absent").string(), "-f", wav.string()});
  EXPECT_EQ(unreadable.status.code, 1);
  EXPECT_THAT(unreadable.err.bytes, StartsWith("tarvik-stt: cannot read the model file: "));
  // An empty MODEL is the stock model, as the help says.
  const platform::Output stock_model = run({"-m", "", "-f", wav.string()});
  ASSERT_EQ(stock_model.status.code, 0) << stock_model.err.bytes;
  EXPECT_THAT(stock_model.out.bytes, HasSubstr("discount"));
  // The fixture's model is the empty file, so this reaches the stock model and its refusal of de.
  const platform::Output german = run({"-m", model.string(), "-f", wav.string(), "-l", "de"});
  EXPECT_EQ(german.status.code, 1);
  EXPECT_EQ(german.err.bytes, "tarvik-stt: the stock en-US model cannot transcribe language de\n");
}

// A file in whisper.cpp's format goes to whisper.cpp: the generated model
// hears its one word in anything, where pocketsphinx hears the sentence; a
// model without weights hears nothing.
TEST_F(SttProgram, TranscribesWithWhisperCppForAModelInItsFormat) {
  const fs::path wav = test::flite_wav(dir.path() / "speech.wav", sentence);
  const fs::path whisper_model = test_support::write_whisper_model(dir.path() / "ggml-test.bin", {}, "whispered");
  // The second list repeats -l and -t with other values after those from runner_args; the repeats
  // have to be accepted and must not change the text.
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{}, std::vector<std::string>{"-nth", "0.95", "-l", "de", "-t", "2"}}) {
    std::vector<std::string> args = runner_args(wav, whisper_model);
    args.insert(args.end(), extra.begin(), extra.end());
    const platform::Output out = run(args);
    ASSERT_EQ(out.status.code, 0) << out.err.bytes;
    EXPECT_EQ(out.out.bytes, "whispered\n");
    EXPECT_EQ(platform::read_file(text_file).value(), "whispered\n");
    EXPECT_EQ(out.err.bytes, "");
  }
  // Written without a word to say, this model is loaded and run like the other but yields the
  // marker for silence.
  const fs::path weightless = test_support::write_whisper_model(dir.path() / "ggml-empty.bin");
  const platform::Output nothing = run(runner_args(wav, weightless));
  ASSERT_EQ(nothing.status.code, 0) << nothing.err.bytes;
  EXPECT_EQ(nothing.out.bytes, "[BLANK_AUDIO]\n");

  const platform::Output unknown_language = run({"-m", whisper_model.string(), "-f", wav.string(), "-l", "xx"});
  // Status 1, as for the language the stock model refuses: an unknown language is not treated as a
  // wrong command line.
  EXPECT_EQ(unknown_language.status.code, 1);
  EXPECT_EQ(unknown_language.err.bytes, "tarvik-stt: whisper.cpp does not know the language xx\n");

  // The first 30 bytes keep the start of the format, so the file still goes to whisper.cpp and
  // fails in its loader, not in the check that reports "is not a model".
  const fs::path cut = write_file_or_fail(dir.path() / "cut.bin", platform::read_file(whisper_model).value().substr(0, 30));
  const platform::Output broken = run({"-m", cut.string(), "-f", wav.string()});
  EXPECT_EQ(broken.status.code, 1);
  EXPECT_THAT(broken.err.bytes, StartsWith("tarvik-stt: whisper.cpp cannot load the model " + cut.string() + ": "));
}

// The runner over the real program, as meeting transcription and dictation
// use it.
class SttThroughRunner : public SttProgram {
 protected:
  // The base fixture is complete when this body runs, so model and dir can be used. The runner
  // works in this same process and reads the variables there, which is why they are set here and
  // not passed to a child.
  SttThroughRunner() {
    env.set("TARVIK_WHISPER_CLI_PATH", TARVIK_STT_PATH)
        .set("TARVIK_WHISPER_MODEL_PATH", model.string())
        .set("TMPDIR", dir.path().string());
  }
  test_support::ScopedEnv env;
};

TEST_F(SttThroughRunner, TranscribesSpeechFromAFileAndFromBytes) {
  const fs::path wav = test::flite_wav(dir.path() / "speech.wav", sentence);
  Result<std::string> from_file = transcribe_wav_path(wav, "en", true);
  ASSERT_TRUE(from_file) << from_file.error().message;
  EXPECT_THAT(*from_file, AllOf(HasSubstr("customer"), HasSubstr("discount"), HasSubstr("contract")));

  Result<std::string> from_bytes =
      transcribe_wav_bytes_with_model(platform::read_file(wav).value(), "local/whisper-base.en-q5_1", std::nullopt, true);
  ASSERT_TRUE(from_bytes) << from_bytes.error().message;
  // Compared whole and not by single words: the same audio has to give the same text by either way
  // in.
  EXPECT_EQ(*from_bytes, *from_file);
}

TEST_F(SttThroughRunner, GivesEmptyTextForQuietNoiseAfterTheRetry) {
  const fs::path wav =
      write_file_or_fail(dir.path() / "noise.wav", test::wav_bytes({}, test::noise_samples(10, -56)));
  Result<std::string> text = transcribe_wav_path(wav, "en", true);
  ASSERT_TRUE(text) << text.error().message;
  // The program prints [BLANK_AUDIO] for this same noise. Callers of the runner get a success with
  // no text, so they need not know the marker.
  EXPECT_EQ(*text, "");
}

TEST_F(SttThroughRunner, LogsWhichEngineListensOncePerModel) {
  const fs::path wav = test::flite_wav(dir.path() / "speech.wav", sentence);
  const fs::path whisper_model = test_support::write_whisper_model(dir.path() / "ggml-test.bin");
  // Has to exist before the first run, as the lines are logged during the runs.
  const test_support::LogCapture log("info");
  // The whisper model is used twice in a row and the pocketsphinx one once; each has to leave one
  // line, so the second use must stay silent. Both paths lie in this test's own temporary
  // directory, which keeps them apart from models used by other tests in the same process.
  for (const fs::path& used : {whisper_model, whisper_model, model}) {
    env.set("TARVIK_WHISPER_MODEL_PATH", used.string());
    ASSERT_TRUE(transcribe_wav_path(wav, "en", true));
  }
  const std::vector<std::string> whisper_lines = log.with("speech-to-text runs whisper.cpp");
  ASSERT_EQ(whisper_lines.size(), 1u);
  EXPECT_THAT(whisper_lines[0], HasSubstr(whisper_model.string()));
  const std::vector<std::string> fallback_lines = log.with("speech-to-text runs the pocketsphinx fallback");
  ASSERT_EQ(fallback_lines.size(), 1u);
  // The fallback's line also carries the command that fetches a whisper model, so the log itself
  // tells the user how to leave the fallback.
  EXPECT_THAT(fallback_lines[0], AllOf(HasSubstr(model.string()), HasSubstr("--download-model base.en-q5_1")));
}

TEST_F(SttThroughRunner, PassesTheProgramsOneLineOfFailureOn) {
  const fs::path wav = write_file_or_fail(dir.path() / "stereo.wav", test::wav_bytes({.channels = 2}, std::string(3200, '\0')));
  Result<std::string> text = transcribe_wav_path(wav, "en", true);
  ASSERT_FALSE(text);
  // The program's error line ends in a newline, which is gone here, so the message stays on one
  // line behind the runner's own prefix and the exit status.
  EXPECT_EQ(text.error().message,
            "Local whisper-cli transcription failed with status exit status: 1: tarvik-stt: audio must be a 16-bit "
            "mono 16 kHz PCM WAV file");
}

// The build places a model for every local id beside both programs, so a
// fresh home with nothing configured transcribes.
class SttOutOfTheBox : public SttProgram {
 protected:
  // The variables are cleared because a value from the developer's own shell would steer the
  // search away from the files beside the program. The home directory is only named here and not
  // created, so the search has to cope with a missing one.
  SttOutOfTheBox() {
    env.set("TARVIK_WHISPER_CLI_PATH", std::nullopt)
        .set("TARVIK_WHISPER_MODEL_PATH", std::nullopt)
        .set("TARVIK_WHISPER_RUNTIME_DIR", std::nullopt)
        .set("APPDIR", std::nullopt)
        .set("HOME", (dir.path() / "fresh-home").string());
  }
  test_support::ScopedEnv env;
};

TEST_F(SttOutOfTheBox, FindsAModelForEveryLocalIdBesideBothPrograms) {
  const fs::path program_dir = fs::path(TARVIK_STT_PATH).parent_path();
  const fs::path wav = test::flite_wav(dir.path() / "speech.wav", sentence);
  // The second directory is app/invoke below the first; the build has to have filled a
  // whisper-runtime folder in both.
  for (const fs::path& app_dir : {program_dir, program_dir / "app" / "invoke"}) {
    for (std::string_view id : {"whisper-cli", "local/whisper", "local/whisper-cli", "local/whisper-tiny.en-q5_1",
                                "local/whisper-base.en-q5_1", "local/whisper-small.en-q5_1"}) {
      Result<fs::path> found = required_model_path_for_model_from(id, app_dir);
      ASSERT_TRUE(found) << found.error().message;
      // With no whisper model in the home directory, all six ids end at the same stock pointer
      // file, even those that name a model of another size.
      EXPECT_EQ(*found, app_dir / "whisper-runtime" / "models" / stock_model_pointer_filename()) << id;
      EXPECT_TRUE(model_status_for_path(*found).model_present) << id;
    }
    // What the runner hands the program for the default model makes it transcribe.
    const fs::path found = required_model_path_for_model_from(default_local_whisper_model, app_dir).value();
    // A path that exists is not enough: the pointer's content also has to lead to a model the
    // program can load.
    const platform::Output output = run(runner_args(wav, found));
    EXPECT_EQ(output.status.code, 0) << output.err.bytes;
    EXPECT_THAT(output.out.bytes, AllOf(HasSubstr("customer"), HasSubstr("discount"), HasSubstr("contract")));
  }
}

TEST_F(SttOutOfTheBox, TakesAWhisperModelInTheUsersFolderBeforeTheStockOne) {
  const fs::path program_dir = fs::path(TARVIK_STT_PATH).parent_path();
  // The folder and file name are those that --download-model uses under HOME, so a downloaded
  // model is found without any setting.
  const fs::path users = test_support::write_whisper_model(dir.path() / "fresh-home/.local/share/whisper-models" /
                                                           "ggml-base.en-q5_1.bin",
                                                           {}, "whispered");
  const fs::path found = required_model_path_for_model_from(default_local_whisper_model, program_dir).value();
  // No id is spelled out here, so this also fixes that the default model is base.en-q5_1.
  EXPECT_EQ(found, users);
  // The size comes from the file itself. This small generated model is found and used although its
  // size differs from the published one.
  EXPECT_EQ(model_status_for_path(found).model_bytes, fs::file_size(users));
  // The small model is not there: its id still finds the stock pointer.
  EXPECT_EQ(required_model_path_for_model_from("local/whisper-small.en-q5_1", program_dir).value(),
            program_dir / "whisper-runtime" / "models" / stock_model_pointer_filename());

  const fs::path wav = test::flite_wav(dir.path() / "speech.wav", sentence);
  const platform::Output output = run(runner_args(wav, found));
  EXPECT_EQ(output.status.code, 0) << output.err.bytes;
  // The one word the generated model can say proves that whisper.cpp ran with it; the stock model
  // would have given words of the sentence.
  EXPECT_EQ(output.out.bytes, "whispered\n");
}

}  // namespace
}  // namespace tarvik::transcription
