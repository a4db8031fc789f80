/*
 * Drives the local Whisper runner with small shell scripts in place of the real program, and
 * checks the arguments it passes, the text and errors it returns and the workspaces it leaves
 * behind. The base fixture points the environment at a temporary directory; a test installs a
 * stub, runs a transcription, then reads the stub's log of its arguments back from a file. Since
 * the runner takes its settings from the process environment, tests change them through scoped
 * overrides. The lookup fixture clears the configured program and model paths, so that the search
 * through directories, PATH and HOME is what gets tested. The last test checks the cleaning of
 * transcripts without a fixture.
 */
#include "transcription/local_whisper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "base/uuid.h"
#include "platform/files.h"
#include "support/scoped_env.h"
#include "transcription/stt_fixtures.h"

namespace tarvik::transcription {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using test::stub_program;
using test::write_file_or_fail;

// What the lookup takes for a whisper.cpp model: its magic number first.
constexpr std::string_view whisper_model = "lmgg and what follows";

// Parses the runner's arguments in a stub: $base, $nth, $audio.
constexpr std::string_view parse_arguments = R"(
base= nth= audio=
while [ $# -gt 0 ]; do
  case "$1" in -of) base=$2; shift ;; -nth) nth=$2; shift ;; -f) audio=$2; shift ;; esac
  shift
done)";

// A file that can't be read gives no lines, so a stub that never ran reads as no calls. A line
// counts once its newline is there: "a\nb" gives just "a".
std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> lines;
  const Result<std::string> text = platform::read_file(file);
  if (!text) return lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text->find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text->substr(start, end - start));
  return lines;
}

// Looks at direct children of `dir` and throws if `dir` doesn't exist, so an empty result means
// the directory was there and held no workspace.
std::vector<fs::path> workspaces_in(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().starts_with(workspace_prefix)) found.push_back(entry.path());
  return found;
}

// A private temporary directory as $TMPDIR, a stub program as the
// configured speech-to-text program, an empty model file, an audio file of
// one sample past a WAV header, and none of the run settings.
class LocalWhisper : public ::testing::Test {
 protected:
  // Member initialisers run before this body, so the paths exist when the environment is set. The
  // run settings are cleared because a value from the developer's shell would change the thread
  // count, time-out or model search that the tests expect.
  LocalWhisper() {
    env.set("TMPDIR", tmp.string())
        .set("TARVIK_WHISPER_MODEL_PATH", model.string())
        .set("TARVIK_WHISPER_THREADS", std::nullopt)
        .set("WHISPER_THREADS", std::nullopt)
        .set("TARVIK_WHISPER_TIMEOUT_SECS", std::nullopt)
        .set("TARVIK_WHISPER_RUNTIME_DIR", std::nullopt)
        .set("APPDIR", std::nullopt);
    // Workspaces are made beneath $TMPDIR, which has to exist by then;
    // FailsWhenNoWorkspaceCanBeMade shows what a run does without it.
    fs::create_directory(tmp);
    // Empty is enough: the stubs never open the model, and a configured model path is taken
    // without a look at its content.
    write_file_or_fail(model, "");
    // 45 bytes is the shortest recording that gets through; 44 is refused as a header without
    // samples.
    write_file_or_fail(audio, std::string(45, 'a'));
  }

  // Installs a stub whose body follows the argument parsing; every call
  // appends its arguments, one a line, and a "--" line to `calls`.
  void use_stub(std::string_view body) {
    // printf repeats its format for each argument, so "-m x" is logged as the lines "-m", "x" and
    // "--". The logging has to come before the parsing, which shifts the arguments away.
    const std::string script = "printf '%s\\n' \"$@\" -- >> " + calls.string() + "\n" + std::string(parse_arguments) +
                               "\n" + std::string(body);
    // Each call writes the same script path anew but leaves `calls` alone, so the log runs on
    // across several stubs in one test unless the test removes it.
    env.set("TARVIK_WHISPER_CLI_PATH", stub_program(dir.path(), "stub-stt", script).string());
  }

  // Calls the runner below the workspace layer with a fixed output base: the text file is always
  // `out.txt` in `dir`, and it outlives the run for a test to inspect.
  Result<LocalWhisperTranscriptOutput> run_once(std::optional<std::string_view> language = std::nullopt,
                                                std::optional<std::string_view> threshold = std::nullopt) {
    return run_whisper_transcription(audio, dir.path() / "out", model, language, threshold);
  }

  // The argument lists of the stub's calls so far.
  std::vector<std::vector<std::string>> stub_calls() const {
    // The last list is the one being filled; a "--" line closes it and opens the next. The lines
    // "-m", "x", "--" give {{"-m", "x"}, {}}, and the empty tail is dropped at the end, which also
    // turns a missing log into no calls. This relies on no argument being "--" or holding a
    // newline.
    std::vector<std::vector<std::string>> all(1);
    for (std::string& line : lines_of(calls)) {
      if (line == "--")
        all.emplace_back();
      else
        all.back().push_back(std::move(line));
    }
    all.pop_back();
    return all;
  }

  // Has to stay the first member: the paths below are built from it, and members are initialised
  // in the order of their declaration.
  platform::TempDir dir = std::move(platform::TempDir::create("local-whisper-test-")).value();
  fs::path tmp = dir.path() / "tmp";
  fs::path model = dir.path() / "empty.model";
  fs::path audio = dir.path() / "chunk.wav";
  fs::path calls = dir.path() / "calls";
  // Declared last, so it is destroyed first, before the directory that its values point into.
  test_support::ScopedEnv env;
};

TEST_F(LocalWhisper, PassesTheArgumentsInOrderAndRemovesItsWorkspace) {
  // The workspace is gone once the call returns, so the stub itself records the directory's mode
  // while the run is under way.
  use_stub(R"sh(stat -c %a "$(dirname "$base")" > )sh" + (dir.path() / "workspace-mode").string() + R"sh(
echo ' heard it ' > "$base.txt")sh");
  Result<std::string> text = transcribe_wav_path(audio, " fr ", false);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, "heard it");

  const auto runs = stub_calls();
  ASSERT_EQ(runs.size(), 1u);
  const std::vector<std::string>& args = runs[0];
  // An ASSERT, since the next line reads the twelfth argument. The output base holds a random
  // name, so it is taken from the call and its parts are checked one by one.
  ASSERT_EQ(args.size(), 12u);
  const fs::path base = args[11];
  EXPECT_THAT(args, ElementsAre("-m", model.string(), "-f", audio.string(), "-t", "4", "-l", "fr", "-nt", "-otxt",
                                "-of", base.string()));
  // "<tmp>/tarvik-local-whisper-XXXXXX/<uuid>-transcript", mode 0700, gone now.
  EXPECT_EQ(base.parent_path().parent_path(), tmp);
  const std::string workspace = base.parent_path().filename().string();
  // The 6 is the length of the random suffix that stands as XXXXXX in the pattern above.
  EXPECT_EQ(workspace.size(), workspace_prefix.size() + 6);
  EXPECT_TRUE(workspace.starts_with(workspace_prefix));
  const std::string name = base.filename().string();
  ASSERT_TRUE(name.ends_with("-transcript")) << name;
  EXPECT_TRUE(parse_uuid(name.substr(0, name.size() - std::string_view("-transcript").size())).has_value()) << name;
  EXPECT_EQ(platform::read_file(dir.path() / "workspace-mode").value(), "700\n");
  EXPECT_TRUE(workspaces_in(tmp).empty());
  EXPECT_TRUE(fs::exists(audio));
}

TEST_F(LocalWhisper, ReadsTheThreadCountAndLanguageAnewForEveryRun) {
  // With an empty body the stub still logs its arguments and exits with 0, and a run that prints
  // nothing and writes no file is a success with an empty transcript.
  use_stub("");
  struct Case {
    std::optional<std::string> own, generic;
    std::string threads;
  };
  // The program's own variable decides as soon as it is set, even to something unusable:
  // "letters", "0" and "" give the default 4 although the generic one says 8. The exception is a
  // value that isn't UTF-8, which counts as unset, so "\xff" falls through to the generic 3.
  // Blanks around a number and one leading plus are accepted; a number too large to hold gives 4.
  for (const Case& c : {Case{std::nullopt, std::nullopt, "4"}, Case{"letters", "8", "4"},
                        Case{std::nullopt, " 8 ", "8"}, Case{"+6", "8", "6"}, Case{"0", "8", "4"},
                        Case{"", "8", "4"}, Case{"\xff", "3", "3"}, Case{"99999999999999999999999", std::nullopt, "4"}}) {
    test_support::ScopedEnv threads;
    threads.set("TARVIK_WHISPER_THREADS", c.own).set("WHISPER_THREADS", c.generic);
    ASSERT_TRUE(run_once());
    // The arguments start -m, model, -f, audio, -t, threads, -l, language, which puts the thread
    // count at index 5 and the language at index 7.
    EXPECT_EQ(stub_calls().back()[5], c.threads) << c.own.value_or("(unset)") << " / " << c.generic.value_or("(unset)");
  }
  struct LanguageCase {
    std::optional<std::string_view> given;
    std::string passed;
  };
  // The language is trimmed, the no-break space U+00A0 included, and what is blank after that
  // becomes "en".
  for (const LanguageCase& c : {LanguageCase{std::nullopt, "en"}, LanguageCase{"  \t", "en"},
                                LanguageCase{"", "en"}, LanguageCase{" de\u00a0", "de"}}) {
    ASSERT_TRUE(run_once(c.given));
    EXPECT_EQ(stub_calls().back()[7], c.passed);
  }
}

TEST_F(LocalWhisper, TakesTheTextFileElseStandardOutputCleaned) {
  // Lies outside the workspace as the target of a symbolic link. The link must neither be read as
  // a transcript nor lead to a change of its target, which the last check of this test covers.
  const fs::path outside = write_file_or_fail(dir.path() / "outside.txt", "from a link");
  struct Case {
    std::string name, body, expected;
  };
  // The text file wins if something is left of it after cleaning: "one", "[Pause]" and "  two  "
  // become "one two", and standard output is ignored. A file of nothing but markers cleans to
  // nothing, so standard output is used, as it is when the name is a link or a directory. Octal
  // 351 is the byte 0xE9, invalid by itself in UTF-8, and comes out as U+FFFD.
  for (const Case& c : {
           Case{"file", R"(printf 'one\r\n[Pause]\n\n  two  \n' > "$base.txt"; echo ignored)", "one two"},
           Case{"stdout only", "echo '  two words  '", "two words"},
           Case{"markers in the file", R"(echo '[BLANK_AUDIO]' > "$base.txt"; echo 'said anyway')", "said anyway"},
           Case{"invalid UTF-8 on stdout", R"(printf 'caf\351 ok')", "caf\uFFFD ok"},
           Case{"a link is no transcript", "ln -s " + outside.string() + R"( "$base.txt"; echo aside)", "aside"},
           Case{"a directory is no transcript", R"(mkdir "$base.txt"; echo aside)", "aside"},
           Case{"nothing", "true", ""},
       }) {
    SCOPED_TRACE(c.name);
    use_stub(c.body);
    Result<std::string> text = transcribe_wav_path(audio, std::nullopt, false);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, c.expected);
  }
  EXPECT_EQ(platform::read_file(outside).value(), "from a link");
}

TEST_F(LocalWhisper, DeletesAStaleTextFileAndHardensTheNewOne) {
  // The name is run_once()'s output base with ".txt" added, so the runner meets this file where it
  // expects its own.
  const fs::path file = dir.path() / "out.txt";
  write_file_or_fail(file, "stale");
  // This stub writes no file, so a transcript of "stale" would be the words of an earlier
  // recording. Deleting the file before the program starts is what prevents that.
  use_stub("true");
  Result<LocalWhisperTranscriptOutput> stale = run_once();
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->transcript, "");
  EXPECT_FALSE(fs::exists(file));

  // The stub opens the mode up to 644 itself, so the 0600 checked below has to be set after the
  // program has written the file.
  use_stub(R"(echo fresh > "$base.txt"; chmod 644 "$base.txt"; printf 'raw\377')");
  Result<LocalWhisperTranscriptOutput> fresh = run_once();
  ASSERT_TRUE(fresh) << fresh.error().message;
  // Both outputs come back raw at this level: the newline is kept and the byte 0xFF is not
  // replaced. Cleaning belongs to the step that turns them into a transcript.
  EXPECT_EQ(fresh->transcript, "fresh\n");
  EXPECT_EQ(fresh->stdout_bytes, "raw\377");
  struct stat st = {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LocalWhisper, RefusesATextFileThatIsNotUtf8) {
  // Octal 377 is the byte 0xFF, which never occurs in UTF-8. The text file is read strictly and
  // fails the run, whereas the same kind of byte on standard output is replaced.
  use_stub(R"(printf 'bad \377' > "$base.txt")");
  Result<LocalWhisperTranscriptOutput> run = run_once();
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().message,
            "Failed to read local Whisper transcript " + (dir.path() / "out.txt").string() +
                ": stream did not contain valid UTF-8");
}

TEST_F(LocalWhisper, FailsWithTheStatusAndTheTrimmedErrorOutput) {
  struct Case {
    std::string body, expected;
  };
  // The first stub prints "text" as well, which must not rescue a run that exits with 1. The
  // second kills its own shell and says nothing, so its message ends right after the colon and the
  // space.
  for (const Case& c : {
           Case{R"(printf '\n  model broke  \n' >&2; echo text; exit 1)",
                "Local whisper-cli transcription failed with status exit status: 1: model broke"},
           Case{"kill -9 $$", "Local whisper-cli transcription failed with status signal: 9 (SIGKILL): "},
       }) {
    use_stub(c.body);
    // Retrying is switched on here, so that a second attempt after a failure would show in the
    // final count, which spans both stubs.
    Result<std::string> text = transcribe_wav_path(audio, std::nullopt, true);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, c.expected);
    EXPECT_TRUE(workspaces_in(tmp).empty());
  }
  EXPECT_EQ(stub_calls().size(), 2u);  // a failing run is never retried
}

TEST_F(LocalWhisper, StopsARunAtItsTimeOutWithWhatItSaidOnStandardError) {
  // Not exec'd: the sleep, a child of the stub, holds the output pipes too.
  use_stub("echo ' still thinking ' >&2; sleep 30; echo never");
  const test_support::ScopedEnv timeout("TARVIK_WHISPER_TIMEOUT_SECS", "1");
  const auto started = std::chrono::steady_clock::now();
  Result<std::string> text = transcribe_wav_path(audio, std::nullopt, true);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message, "Local whisper-cli transcription timed out after 1s and was stopped: still thinking");
  // The lower bound shows that the run was given its full second. The upper one shows that the
  // runner didn't wait for the output pipes to close, which the sleeping child would hold open for
  // 30 seconds.
  EXPECT_GE(elapsed, 1s);
  EXPECT_LT(elapsed, 3s);
  EXPECT_TRUE(workspaces_in(tmp).empty());
}

TEST_F(LocalWhisper, ReadsTimeOutsAndCountsWithOneRule) {
  struct Case {
    std::optional<std::string_view> text;
    std::uint64_t seconds;
  };
  // A value counts if, once trimmed, it is a positive whole number with at most one leading plus;
  // otherwise the time-out is 120 seconds. Trimming knows Unicode blanks such as U+3000, but a
  // unit ("3s") or a blank inside ("1 2") spoils the value. The largest 64-bit number is still
  // accepted, and one more falls back to 120 instead of wrapping round.
  for (const Case& c : {Case{std::nullopt, 120}, Case{"0", 120}, Case{"-5", 120}, Case{"soon", 120}, Case{"", 120},
                        Case{" 7 ", 7}, Case{"+30", 30}, Case{"++3", 120}, Case{"3s", 120}, Case{"1 2", 120},
                        Case{"\u3000" "45\u00a0", 45}, Case{"18446744073709551615", 18446744073709551615u},
                        Case{"18446744073709551616", 120}}) {
    EXPECT_EQ(parse_whisper_timeout_secs(c.text), c.seconds) << c.text.value_or("(unset)");
  }
  // The second argument is the fallback: "0" is not positive, so the 1 here comes from there and
  // not from the text.
  EXPECT_EQ(parse_positive_usize("0", 1), 1u);
  EXPECT_EQ(parse_positive_usize("3", 1), 3u);
}

TEST_F(LocalWhisper, RetriesAnEmptyRunOnceWithTheStricterThreshold) {
  struct Case {
    std::string name, body;
    bool retry;
    std::optional<std::string> text;  // nullopt: the second run's failure
    std::size_t runs;
  };
  // The stubs tell the runs apart by $nth, which stays empty unless -nth was passed. A run whose
  // output is just a marker counts as empty and so leads to the retry. In the last case the
  // closing `true` lets the first run succeed with nothing, while the second exits with 3 before
  // reaching it.
  for (const Case& c : {
           Case{"heard on the retry", R"([ -n "$nth" ] && echo second || echo '[BLANK_AUDIO]')", true, "second", 2},
           Case{"not asked to retry", R"([ -n "$nth" ] && echo second || echo '[BLANK_AUDIO]')", false, "", 1},
           Case{"heard at once", "echo first", true, "first", 1},
           Case{"empty twice", "true", true, "", 2},
           Case{"retry fails", R"([ -n "$nth" ] && { echo 'no good' >&2; exit 3; }; true)", true, std::nullopt, 2},
       }) {
    SCOPED_TRACE(c.name);
    // Starts the log afresh, because the number of runs is checked for each case by itself.
    fs::remove(calls);
    use_stub(c.body);
    Result<std::string> text = transcribe_wav_path(audio, "en", c.retry);
    if (c.text) {
      ASSERT_TRUE(text) << text.error().message;
      EXPECT_EQ(*text, *c.text);
    } else {
      ASSERT_FALSE(text);
      // The retry's failure is what the caller gets; the first run's empty success is not returned
      // in its place.
      EXPECT_EQ(text.error().message, "Local whisper-cli transcription failed with status exit status: 3: no good");
    }
    const auto runs = stub_calls();
    // An ASSERT, as the lines below index into the runs.
    ASSERT_EQ(runs.size(), c.runs);
    EXPECT_EQ(runs[0].size(), 12u);
    if (c.runs == 2) {
      // The same arguments, the same output base, and the threshold.
      std::vector<std::string> expected = runs[0];
      expected.insert(expected.end(), {"-nth", "0.95"});
      EXPECT_EQ(runs[1], expected);
    }
  }
}

TEST_F(LocalWhisper, ChecksAudioModelAndProgramBeforeAnyRun) {
  use_stub("echo ran");
  struct Case {
    std::string name;
    std::string audio_bytes;
    std::optional<std::string> expected_error;
  };
  // Length alone decides here, and the bytes needn't form a WAV header: nothing at all and exactly
  // 44 bytes get different messages, and 45 bytes are passed on to the program.
  for (const Case& c : {Case{"empty", "", "Audio file did not capture any audio."},
                        Case{"a header", std::string(44, 'h'), "Audio file did not capture any audio samples."},
                        Case{"one byte past a header", std::string(45, 'h'), std::nullopt}}) {
    SCOPED_TRACE(c.name);
    write_file_or_fail(audio, c.audio_bytes);
    Result<std::string> text = transcribe_wav_path(audio, std::nullopt, true);
    if (c.expected_error) {
      ASSERT_FALSE(text);
      EXPECT_EQ(text.error().message, *c.expected_error);
    } else {
      EXPECT_EQ(text.value(), "ran");
    }
  }
  // Of the three recordings one reached the stub, so the other two were turned away before a
  // program was started.
  EXPECT_EQ(stub_calls().size(), 1u);

  const fs::path missing = dir.path() / "missing.wav";
  EXPECT_EQ(transcribe_wav_path(missing, std::nullopt, true).error().message,
            "Audio file is unavailable at " + missing.string() + ": No such file or directory");
  {
    // The audio file holds 45 bytes again by now and the stub is in place, so the model is the one
    // thing wrong.
    const test_support::ScopedEnv no_model("TARVIK_WHISPER_MODEL_PATH", missing.string());
    EXPECT_EQ(transcribe_wav_path(audio, std::nullopt, true).error().message,
              "Required local Whisper model is missing or unreadable at " + missing.string() +
                  ": No such file or directory");
  }
  const fs::path plain = write_file_or_fail(dir.path() / "not-executable", "#!/bin/sh\n", 0644);
  {
    const test_support::ScopedEnv no_program("TARVIK_WHISPER_CLI_PATH", plain.string());
    EXPECT_EQ(transcribe_wav_path(audio, std::nullopt, true).error().message,
              "TARVIK_WHISPER_CLI_PATH points to a missing or non-executable whisper-cli: " + plain.string());
    // The entry point that takes bytes reports the same problem; 100 bytes are long enough to get
    // past the check for samples.
    EXPECT_EQ(transcribe_wav_bytes_with_model(std::string(100, 'x'), "local/whisper", std::nullopt, true)
                  .error()
                  .message,
              "TARVIK_WHISPER_CLI_PATH points to a missing or non-executable whisper-cli: " + plain.string());
  }
  // Still the one run from the loop above: a missing recording, a missing model and an unusable
  // program are each found before anything is started.
  EXPECT_EQ(stub_calls().size(), 1u);
  EXPECT_TRUE(workspaces_in(tmp).empty());
}

TEST_F(LocalWhisper, WritesBytesToAPrivateFileInTheWorkspace) {
  // The audio file is deleted with the workspace, so the stub reports its mode, size and name
  // while it exists. Cleaning joins the two printed lines with a space, which gives three words
  // such as "600 100 <uuid>-audio.wav".
  use_stub(R"(stat -c '%a %s' "$audio"; basename "$audio")");
  Result<std::string> text = transcribe_wav_bytes_with_model(std::string(100, 'x'), " local/whisper-small.en-q5_1 ",
                                                             std::nullopt, false);
  ASSERT_TRUE(text) << text.error().message;
  // Copies the words into strings of their own, so that they don't depend on views into the
  // transcript.
  const std::vector<std::string> words = [&] {
    std::vector<std::string> out;
    for (std::string_view w : split_whitespace(*text)) out.emplace_back(w);
    return out;
  }();
  ASSERT_EQ(words.size(), 3u) << *text;
  EXPECT_EQ(words[0], "600");
  EXPECT_EQ(words[1], "100");
  ASSERT_TRUE(words[2].ends_with("-audio.wav"));
  EXPECT_TRUE(parse_uuid(words[2].substr(0, words[2].size() - std::string_view("-audio.wav").size())).has_value());
  // Index 3 is the value of -f. One parent up is the workspace and two up is $TMPDIR.
  EXPECT_EQ(fs::path(stub_calls()[0][3]).parent_path().parent_path(), tmp);
  EXPECT_TRUE(workspaces_in(tmp).empty());

  // The samples check covers bytes as well as files: it leaves no workspace behind and adds no run
  // to the log.
  Result<std::string> header_only = transcribe_wav_bytes_with_model(std::string(44, 'x'), "x", std::nullopt, false);
  ASSERT_FALSE(header_only);
  EXPECT_EQ(header_only.error().message, "Audio file did not capture any audio samples.");
  EXPECT_TRUE(workspaces_in(tmp).empty());
  EXPECT_EQ(stub_calls().size(), 1u);
}

TEST_F(LocalWhisper, FailsWhenNoWorkspaceCanBeMade) {
  use_stub("echo ran");
  // Replaces the fixture's $TMPDIR with a path that nobody creates, so the workspace has no parent
  // directory to go into.
  const test_support::ScopedEnv gone("TMPDIR", (dir.path() / "gone").string());
  Result<std::string> text = transcribe_wav_path(audio, std::nullopt, false);
  ASSERT_FALSE(text);
  EXPECT_THAT(text.error().message, ::testing::StartsWith("Failed to create private local Whisper workspace: "));
  EXPECT_THAT(text.error().message, HasSubstr("No such file or directory"));
}

// ---- The run limiter. Each test runs in a process of its own (ctest runs
// every case alone), so the limiter is created by the first run here. ----

// A stub that notes whether another run was in progress when it started.
std::string overlap_probe(const fs::path& dir) {
  // mkdir either creates the directory or fails, in one step, so of several stubs started together
  // just one gets it. That one holds it for 0.3 seconds and removes it; a stub that starts
  // meanwhile prints "overlap" and leaves the directory to its owner. Runs that don't overlap
  // print nothing.
  const std::string running = (dir / "running").string();
  return "if mkdir " + running + " 2>/dev/null; then sleep 0.3; rmdir " + running + "; else echo overlap; sleep 0.3; fi";
}

std::vector<Result<std::string>> transcribe_at_once(const fs::path& audio, int count) {
  // Has its full size before a thread starts, so nothing moves while the threads write, and each
  // fills its own slot without a lock. The optional lets a slot exist before its result does.
  std::vector<std::optional<Result<std::string>>> results(count);
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i)
    threads.emplace_back([&, i] { results[i].emplace(transcribe_wav_path(audio, std::nullopt, false)); });
  // The results may be read only after every thread has been joined.
  for (std::thread& t : threads) t.join();
  std::vector<Result<std::string>> out;
  for (auto& r : results) out.push_back(std::move(*r));
  return out;
}

TEST_F(LocalWhisper, RunsOneProgramAtATimeByDefault) {
  // A value that isn't a number leaves the limit at one, so three simultaneous calls must follow
  // one another and none may report an overlap.
  const test_support::ScopedEnv unset("TARVIK_WHISPER_MAX_CONCURRENCY", "not a number");
  use_stub(overlap_probe(dir.path()));
  for (const Result<std::string>& result : transcribe_at_once(audio, 3)) EXPECT_EQ(result.value(), "");
  EXPECT_EQ(stub_calls().size(), 3u);
}

TEST_F(LocalWhisper, ReadsItsPermitCountOnceAtTheFirstRun) {
  use_stub(overlap_probe(dir.path()));
  {
    const test_support::ScopedEnv two("TARVIK_WHISPER_MAX_CONCURRENCY", " 2 ");
    const auto results = transcribe_at_once(audio, 2);
    // With two permits the runs meet, and the one that started second prints the word. Which
    // thread that is isn't fixed, so the two texts are joined before comparing.
    EXPECT_EQ(results[0].value() + results[1].value(), "overlap");
  }
  // The limiter already exists with two permits, so the 1 comes too late and the runs overlap as
  // before. Reading the variable at each run would give an empty text here.
  const test_support::ScopedEnv one("TARVIK_WHISPER_MAX_CONCURRENCY", "1");
  const auto results = transcribe_at_once(audio, 2);
  EXPECT_EQ(results[0].value() + results[1].value(), "overlap");
}

// ---- Finding the program and the model ----

class LocalWhisperLookup : public LocalWhisper {
 protected:
  // The base constructor has run by now and configured both a program and a model, either of which
  // would bypass the search, so they are cleared again.
  LocalWhisperLookup() {
    fs::create_directories(exe / "binaries");
    fs::create_directories(on_path);
    env.set("TARVIK_WHISPER_CLI_PATH", std::nullopt).set("TARVIK_WHISPER_MODEL_PATH", std::nullopt);
    // PATH holds a single directory, which starts out empty, and HOME one that isn't created here,
    // so a whisper-cli or a model installed on the machine can't be found by accident.
    env.set("PATH", on_path.string()).set("HOME", home.string());
  }
  fs::path program(const fs::path& where, mode_t mode = 0755) {
    return write_file_or_fail(where, "#!/bin/sh\n", mode);
  }

  fs::path exe = dir.path() / "app" / "bin";
  fs::path on_path = dir.path() / "path";
  fs::path home = dir.path() / "home";
};

TEST_F(LocalWhisperLookup, FindsTheProgramInItsOrder) {
  const std::string triple_name = std::string(whisper_cli_name) + "-" + TARVIK_TARGET_TRIPLE;
  EXPECT_THAT(cli_search_directories(exe), ElementsAre(exe, exe / "binaries"));
  EXPECT_TRUE(cli_search_directories(std::nullopt).empty());

  const std::string not_found = "Required local binary `whisper-cli` was not found in the app bundle or PATH.";
  EXPECT_EQ(required_cli_path_from(exe).error().message, not_found);
  // Neither the working directory nor its "whisper-runtime" counts.
  fs::create_directories(dir.path() / "whisper-runtime");
  program(dir.path() / "whisper-cli");
  program(dir.path() / "whisper-runtime" / "whisper-cli");
  const fs::path old_cwd = fs::current_path();
  // The working directory belongs to the whole process. The check in between is an EXPECT, which
  // carries on after a failure, so the old directory is put back either way.
  fs::current_path(dir.path());
  EXPECT_EQ(required_cli_path_from(exe).error().message, not_found);
  fs::current_path(old_cwd);

  // From here on the candidates are added from the lowest rank to the highest, and each new one
  // must win over those already there: PATH, then "binaries", then the application's own
  // directory, then the name with the target triple. Creating them in another order would prove
  // nothing about their rank.
  const fs::path path_one = program(on_path / "whisper-cli");
  EXPECT_EQ(required_cli_path_from(exe).value(), path_one);
  EXPECT_EQ(required_cli_path_from(std::nullopt).value(), path_one);
  program(exe / "binaries" / "whisper-cli", 0644);  // not executable: passed over
  EXPECT_EQ(required_cli_path_from(exe).value(), path_one);
  const fs::path in_binaries = program(exe / "binaries" / "whisper-cli");
  EXPECT_EQ(required_cli_path_from(exe).value(), in_binaries);
  const fs::path beside = program(exe / "whisper-cli");
  EXPECT_EQ(required_cli_path_from(exe).value(), beside);
  const fs::path sidecar = program(exe / triple_name);
  EXPECT_EQ(required_cli_path_from(exe).value(), sidecar);

  // The configured path wins, and only it is tried when set.
  const fs::path configured = program(dir.path() / "mine");
  {
    const test_support::ScopedEnv set("TARVIK_WHISPER_CLI_PATH", configured.string());
    EXPECT_EQ(required_cli_path_from(exe).value(), configured);
  }
  {
    // An empty setting counts as none, so the search goes on and finds the sidecar.
    const test_support::ScopedEnv empty("TARVIK_WHISPER_CLI_PATH", "");
    EXPECT_EQ(required_cli_path_from(exe).value(), sidecar);
  }
  // A path that doesn't exist, a file without the execute bit and a directory. The sidecar is
  // still in place, so an error here also shows that a bad setting doesn't fall back to the
  // search.
  for (const fs::path& bad : {dir.path() / "absent", program(dir.path() / "plain", 0644), dir.path() / "app"}) {
    const test_support::ScopedEnv set("TARVIK_WHISPER_CLI_PATH", bad.string());
    EXPECT_EQ(required_cli_path_from(exe).error().message,
              "TARVIK_WHISPER_CLI_PATH points to a missing or non-executable whisper-cli: " + bad.string());
  }
}

TEST_F(LocalWhisperLookup, FindsTheBuiltProgramBesideTheApplication) {
  const fs::path program_dir = fs::path(TARVIK_STT_PATH).parent_path();
  // The program is to be found from its own directory and also from one two levels further down.
  for (const fs::path& app_dir : {program_dir, program_dir / "app" / "invoke"}) {
    Result<fs::path> found = required_cli_path_from(app_dir);
    ASSERT_TRUE(found) << found.error().message;
    // Compared in canonical form, because the same file can be reached by differently spelled
    // paths.
    EXPECT_EQ(fs::canonical(*found), fs::canonical(TARVIK_STT_PATH));
  }
}

TEST_F(LocalWhisperLookup, ListsTheModelDirectoriesInOrder) {
  env.set("TARVIK_WHISPER_RUNTIME_DIR", "/opt/runtime").set("APPDIR", "/mnt/app");
  // The configured runtime directory comes first and is used as it stands, the others follow with
  // their "whisper-runtime" part, those under $APPDIR last. Paths are compared as spelled, with
  // ".." left in.
  EXPECT_THAT(model_runtime_directories(fs::path("/usr/bin")),
              ElementsAre("/opt/runtime", "/usr/bin/whisper-runtime", "/usr/bin/../share/tarvik/whisper-runtime",
                          "/usr/bin/../lib/tarvik/whisper-runtime", "/mnt/app/whisper-runtime",
                          "/mnt/app/usr/share/tarvik/whisper-runtime", "/mnt/app/usr/lib/tarvik/whisper-runtime"));
  // A directory that ends in "Contents/MacOS" adds the two places under "Contents/Resources",
  // after those relative to the program and before those of $APPDIR.
  EXPECT_THAT(model_runtime_directories(fs::path("/Apps/T.app/Contents/MacOS")),
              ElementsAre("/opt/runtime", "/Apps/T.app/Contents/MacOS/whisper-runtime",
                          "/Apps/T.app/Contents/MacOS/../share/tarvik/whisper-runtime",
                          "/Apps/T.app/Contents/MacOS/../lib/tarvik/whisper-runtime",
                          "/Apps/T.app/Contents/Resources/whisper-runtime",
                          "/Apps/T.app/Contents/Resources/_up/_up/whisper-runtime", "/mnt/app/whisper-runtime",
                          "/mnt/app/usr/share/tarvik/whisper-runtime", "/mnt/app/usr/lib/tarvik/whisper-runtime"));
  // Both variables are set but empty, which must not yield entries such as "/whisper-runtime".
  env.set("TARVIK_WHISPER_RUNTIME_DIR", "").set("APPDIR", "");
  EXPECT_TRUE(model_runtime_directories(std::nullopt).empty());
}

TEST_F(LocalWhisperLookup, FindsTheModelInItsOrder) {
  const std::string base = "ggml-base.en-q5_1.bin";
  const fs::path in_home = home / ".local/share/whisper-models" / base;
  EXPECT_EQ(required_model_path_for_home_and_model(home, "local/whisper-tiny.en-q5_1"),
            home / ".local/share/whisper-models" / "ggml-tiny.en-q5_1.bin");
  // Nothing bundled: the path under HOME, unchecked; never the working directory.
  fs::create_directories(dir.path() / "whisper-runtime" / "models");
  write_file_or_fail(dir.path() / "whisper-runtime" / "models" / base, "m");
  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir.path());
  EXPECT_EQ(required_model_path_for_model_from("local/whisper", exe).value(), in_home);
  fs::current_path(old_cwd);
  // The lookup returned this path without checking it; the absence of the file is reported here,
  // in a separate step.
  EXPECT_EQ(ensure_readable_model(in_home).error().message,
            "Required local Whisper model is missing or unreadable at " + in_home.string() +
                ": No such file or directory");

  const fs::path appdir = dir.path() / "appimage";
  // As with the program, the places are filled from the lowest rank up: $APPDIR beats HOME, the
  // share directory next to the program beats $APPDIR, and the configured runtime directory beats
  // both.
  env.set("APPDIR", appdir.string());
  const fs::path in_appdir = appdir / "usr/lib/tarvik/whisper-runtime/models" / base;
  fs::create_directories(in_appdir.parent_path());
  write_file_or_fail(in_appdir, whisper_model);
  EXPECT_EQ(required_model_path_for_model_from("whisper-cli", exe).value(), in_appdir);
  const fs::path in_share = exe / "../share/tarvik/whisper-runtime/models" / base;
  fs::create_directories(in_share.parent_path());
  write_file_or_fail(in_share, whisper_model);
  EXPECT_EQ(required_model_path_for_model_from("whisper-cli", exe).value(), in_share);
  // Another model's file is looked for by its own name.
  EXPECT_EQ(required_model_path_for_model_from("local/whisper-small.en-q5_1", exe).value(),
            home / ".local/share/whisper-models" / "ggml-small.en-q5_1.bin");

  // The runtime directory itself holds "models", not "whisper-runtime/models".
  const fs::path runtime = dir.path() / "runtime";
  fs::create_directories(runtime / "whisper-runtime" / "models");
  write_file_or_fail(runtime / "whisper-runtime" / "models" / base, whisper_model);
  env.set("TARVIK_WHISPER_RUNTIME_DIR", runtime.string());
  // The model just written sits one level too deep for the configured runtime directory, so the
  // earlier winner stays.
  EXPECT_EQ(required_model_path_for_model_from("whisper-cli", exe).value(), in_share);
  fs::create_directories(runtime / "models");
  write_file_or_fail(runtime / "models" / base, whisper_model);
  EXPECT_EQ(required_model_path_for_model_from("whisper-cli", exe).value(), runtime / "models" / base);

  // A configured model serves every id, unchecked.
  env.set("TARVIK_WHISPER_MODEL_PATH", "/nowhere/model.bin");
  for (std::string_view id : {"local/whisper-tiny.en-q5_1", "local/whisper-small.en-q5_1", "openai/whisper-1"})
    EXPECT_EQ(required_model_path_for_model_from(id, exe).value(), "/nowhere/model.bin");
}

TEST_F(LocalWhisperLookup, TakesTheUsersModelBeforeTheStockPointer) {
  env.set("TARVIK_WHISPER_RUNTIME_DIR", std::nullopt).set("APPDIR", std::nullopt);
  const std::string base = "ggml-base.en-q5_1.bin";
  const fs::path in_home = home / ".local/share/whisper-models" / base;
  const fs::path models = exe / "whisper-runtime" / "models";
  fs::create_directories(models);
  const fs::path pointer = write_file_or_fail(models / stock_model_pointer_filename(), "# the stock model\n");
  // An older build's pointer under the model's own name is no model.
  write_file_or_fail(models / base, "# the stock model\n");
  // Nothing is under HOME yet. The file with the model's own name is passed over because it
  // doesn't begin with the magic number, and the pointer is next in line.
  EXPECT_EQ(required_model_path_for_model_from("local/whisper", exe).value(), pointer);

  fs::create_directories(in_home.parent_path());
  // Under HOME the content makes no difference: even a saved web page is taken before the pointer,
  // whereas a file beside the program has to start like a model.
  for (std::string_view users_file : {whisper_model, std::string_view("<html>not found</html>")}) {
    write_file_or_fail(in_home, users_file);
    EXPECT_EQ(required_model_path_for_model_from("local/whisper", exe).value(), in_home) << users_file;
  }
  // Only for the id asked for.
  EXPECT_EQ(required_model_path_for_model_from("local/whisper-small.en-q5_1", exe).value(), pointer);
  // A whisper.cpp model beside the program comes before the user's.
  write_file_or_fail(models / base, whisper_model);
  EXPECT_EQ(required_model_path_for_model_from("local/whisper", exe).value(), models / base);

  // With a pointer at hand a missing HOME is no error; it becomes one when nothing is bundled, as
  // the next test shows.
  const test_support::ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(required_model_path_for_model_from("local/whisper-small.en-q5_1", exe).value(), pointer);
}

TEST_F(LocalWhisperLookup, NeedsAHomeWhenNothingIsBundled) {
  // Unset and empty HOME are treated alike. An empty one must not turn into a relative path for
  // the model.
  for (const std::optional<std::string>& unusable : {std::optional<std::string>(), std::optional<std::string>("")}) {
    const test_support::ScopedEnv no_home("HOME", unusable);
    EXPECT_EQ(required_model_path_for_model_from("local/whisper", exe).error().message,
              "HOME is not set and no bundled local Whisper model was found.");
  }
}

TEST_F(LocalWhisperLookup, ReportsModelReadinessAndFindsToolsOnThePath) {
  const fs::path file = write_file_or_fail(dir.path() / "ggml-small.bin", std::string(1234, 'm'));
  const fs::path link = dir.path() / "link.bin";
  fs::create_symlink(file, link);
  struct Case {
    fs::path path;
    bool present;
    std::optional<std::uint64_t> bytes;
    std::string text;
  };
  // A link is followed and reports the 1234 bytes of its target under its own path. A directory
  // counts as absent. A path with an invalid byte is shown with U+FFFD, since the text has to be
  // valid UTF-8.
  for (const Case& c : {Case{file, true, 1234, file.string()}, Case{link, true, 1234, link.string()},
                        Case{dir.path() / "absent", false, std::nullopt, (dir.path() / "absent").string()},
                        Case{dir.path(), false, std::nullopt, dir.path().string()},
                        Case{dir.path() / "bad\xff", false, std::nullopt, (dir.path() / "bad\uFFFD").string()}}) {
    // The name in the status stays "ggml-base.en-q5_1.bin" whichever path is given, even for the
    // file called ggml-small.bin.
    EXPECT_EQ(model_status_for_path(c.path),
              (LocalWhisperModelStatus{"ggml-base.en-q5_1.bin", c.text, c.present, c.bytes}))
        << c.path;
    EXPECT_EQ(is_readable_file(c.path), c.present);
  }
  EXPECT_TRUE(ensure_readable_model(file));

  program(on_path / "pw-record");
  // Has the right place but no execute bit, so it must be reported like a tool that isn't there.
  program(on_path / "setsid-lookalike", 0644);
  EXPECT_TRUE(ensure_binary("pw-record"));
  for (std::string_view missing : {"setsid-lookalike", "absent-tool", ""})
    EXPECT_EQ(ensure_binary(missing).error().message,
              fmt::format("Required local binary `{}` was not found in PATH.", missing));
  // A path is no name on the search path.
  EXPECT_FALSE(ensure_binary((on_path / "pw-record").string()));
}

TEST(CleanTranscript, DropsMarkersAndBlankSpace) {
  struct Case {
    std::string text, expected;
  };
  // Markers are matched by exact spelling: "[Pause]" and "(pause)" go, "[pause]" stays. A marker
  // leaves a gap behind, so "a[BLANK_AUDIO]b" becomes "a b" and not "ab". Runs of blanks,
  // including line ends, U+00A0 and U+3000, shrink to a single space, and none is left at either
  // end.
  for (const Case& c : {
           Case{"[BLANK_AUDIO]", ""},
           Case{"  first\r\n\r\n[Pause] second  \n\n   third \r", "first second third"},
           Case{"[pause] kept", "[pause] kept"},
           Case{"[Start speaking](silence)[ Silence ][Silence][ Pause ](Silence)(SILENCE)(pause)(Pause)(PAUSE)"
                "[no speech detected][No speech detected](no speech detected)(No speech detected)"
                "(NO SPEECH DETECTED)",
                ""},
           Case{"a[BLANK_AUDIO]b", "a b"},
           Case{"one\u00a0\u00a0two\u3000three\tfour", "one two three four"},
           Case{"", ""},
       }) {
    EXPECT_EQ(clean_transcript(c.text), c.expected) << c.text;
  }
  // The first argument is the text file's content. It cleans to nothing here, so standard output
  // is used, trimmed and with its invalid byte replaced; in the next check the file has words and
  // standard output is ignored.
  EXPECT_EQ(transcript_text_from_outputs("[Silence]", "  from stdout \xff "), "from stdout \uFFFD");
  EXPECT_EQ(transcript_text_from_outputs(" from file ", "stdout"), "from file");
}

}  // namespace
}  // namespace tarvik::transcription
