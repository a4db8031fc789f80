/*
 * Fixes the .env syntax and the way its entries reach the process environment. parse_dotenv is
 * tested on text alone, with one table for accepted forms and another for errors that carry a line
 * number. load_dotenv_file is tested on real files and real environment variables, and has three
 * outcomes: true for a file loaded, false for no file, and an error. In the file tests, variable()
 * must be called before the load, so that each name starts in a known state.
 */
#include "platform/dotenv.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/env.h"
#include "support/scoped_env.h"

namespace tarvik::platform {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

struct ParseCase {
  std::string name;
  std::string text;
  // A list of pairs rather than a map, so that a name given twice, as in "V=1\nW=x\nV=2", shows up
  // twice and in file order.
  Entries expected;
};

// Keeps failure output to the row's name, as the texts may span several lines.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class DotenvSyntax : public testing::TestWithParam<ParseCase> {};

TEST_P(DotenvSyntax, ReadsEachForm) {
  const Result<Entries> entries = parse_dotenv(GetParam().text);
  ASSERT_TRUE(entries.has_value()) << entries.error().message;
  EXPECT_EQ(*entries, GetParam().expected);
}

// Unquoted values lose their outer blanks and keep the inner ones. A # opens a comment only after
// a blank, so "val#ue" and "#kept" stay whole while "value # comment" ends at "value". Single
// quotes take their content literally; double quotes decode known escapes and leave an unknown
// one, such as \q, with its backslash. `export` is a prefix only when a name follows it: "export
// =2" sets a variable called export. A CRLF within double quotes is read as a plain newline.
INSTANTIATE_TEST_SUITE_P(
    Table, DotenvSyntax,
    testing::Values(
        ParseCase{"plain", "A=1", {{"A", "1"}}}, ParseCase{"export", "export B=2\n", {{"B", "2"}}},
        ParseCase{"blanks_around", "export   C = 3 \t\n", {{"C", "3"}}},
        ParseCase{"inner_spaces_kept", "  D=  spaced   value  ", {{"D", "spaced   value"}}},
        ParseCase{"comments_and_blank_lines", "# comment\n\n  \nE=5\n   # indented comment\n", {{"E", "5"}}},
        ParseCase{"trailing_comment", "F=value # comment", {{"F", "value"}}},
        ParseCase{"trailing_comment_after_tab", "F=value\t# comment", {{"F", "value"}}},
        ParseCase{"hash_inside_value", "G=val#ue", {{"G", "val#ue"}}},
        ParseCase{"hash_first", "H=#kept", {{"H", "#kept"}}}, ParseCase{"comment_only", "I= # nothing", {{"I", ""}}},
        ParseCase{"empty", "J=\nK=", {{"J", ""}, {"K", ""}}}, ParseCase{"equals_in_value", "X=a=b", {{"X", "a=b"}}},
        ParseCase{"quotes_inside_unquoted", "S=it's \"so\"", {{"S", "it's \"so\""}}},
        ParseCase{"single_quotes_literal", "K='single $X \\n # kept' # comment", {{"K", "single $X \\n # kept"}}},
        ParseCase{"single_quotes_padding", "AA = ' padded ' ", {{"AA", " padded "}}},
        ParseCase{
            "double_quote_escapes", "L=\"a\\nb\\tc\\rd\\\"e\\\\f\\$g\\'h\\`i\"", {{"L", "a\nb\tc\rd\"e\\f$g'h`i"}}},
        ParseCase{"unknown_escape_kept", "M=\"x \\q \\u00e9\"", {{"M", "x \\q \\u00e9"}}},
        ParseCase{"double_quoted_hash", "R=\"#not a comment\" # but this is", {{"R", "#not a comment"}}},
        ParseCase{"multi_line_double", "N=\"line1\nline2\n\"\nO=after", {{"N", "line1\nline2\n"}, {"O", "after"}}},
        ParseCase{"multi_line_single", "P='multi\nline'\nQ=next", {{"P", "multi\nline"}, {"Q", "next"}}},
        ParseCase{"empty_quotes", "Y=\"\"\nZ=''", {{"Y", ""}, {"Z", ""}}},
        ParseCase{"crlf", "T=1\r\nU=\"a\r\nb\"\r\n# c\r\nV='x' \r\n", {{"T", "1"}, {"U", "a\nb"}, {"V", "x"}}},
        ParseCase{"variable_named_export", "export=1\nexport =2", {{"export", "1"}, {"export", "2"}}},
        ParseCase{"name_starting_with_export", "exported=1", {{"exported", "1"}}},
        ParseCase{"repeats_kept_in_order", "V=1\nW=x\nV=2", {{"V", "1"}, {"W", "x"}, {"V", "2"}}},
        ParseCase{"underscores_and_digits", "_W9=x", {{"_W9", "x"}}}, ParseCase{"nothing", "", {}},
        ParseCase{"utf8", "NAME=caf\xc3\xa9", {{"NAME", "caf\xc3\xa9"}}}),
    [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

TEST(DotenvSyntax, NamesTheLineOfMalformedInputButNeverItsText) {
  // "NOVALUE" is a good name that lacks its '=', while "sk-live-secret" already fails as a name
  // because of the hyphens. The last input states its length, 9, since a plain literal would end
  // at the NUL byte and parse without an error.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"A=1\nsk-live-secret\n", "line 2: invalid variable name"},
      {"A=1\nNOVALUE\n", "line 2: expected '=' after the variable name"},
      {"export NAME", "line 1: expected '=' after the variable name"},
      {"1ABC=x", "line 1: invalid variable name"},
      {"A-B=x", "line 1: invalid variable name"},
      {"=x", "line 1: invalid variable name"},
      {"A=1\n\nB=\"open\nsk-live-secret\n", "line 3: unterminated double-quoted value"},
      {"A=\"ends with an escaped quote\\\"", "line 1: unterminated double-quoted value"},
      {"A='sk-live-secret", "line 1: unterminated single-quoted value"},
      {"A=\"x\"y", "line 1: unexpected text after the closing quote"},
      {"A=\"x\ny\" z\n", "line 2: unexpected text after the closing quote"},
      {std::string("A=1\nB=a\0b", 9), "line 2: contains a NUL byte"},
  };
  for (const auto& [text, message] : cases) {
    const Result<Entries> entries = parse_dotenv(text);
    ASSERT_FALSE(entries.has_value()) << text;
    // Compared whole, so a message that quoted any of the input would not match.
    EXPECT_EQ(entries.error().message, message) << text;
  }
}

// A .env file in a fresh folder, and variable names no other test uses.
class DotenvFile : public testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests that run at the same time in separate processes
    // out of each other's folder.
    folder_ =
        std::filesystem::path(testing::TempDir()) / ("tarvik_dotenv_" + std::to_string(::getpid()) + "_" +
                                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path write(const std::string& text) {
    const std::filesystem::path path = folder_ / ".env";
    // Binary mode keeps line ends as given. The temporary stream closes at the end of this
    // statement, so the text is written out before the path is handed to the loader.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // The variable's name for this test; unset now and restored afterwards.
  std::string variable(const std::string& suffix, const std::optional<std::string>& value = std::nullopt) {
    const std::string name = "TARVIK_DOTENV_TEST_" + std::to_string(::getpid()) + "_" + suffix;
    // Held by the fixture, not by this call, so the old value returns only when the fixture is
    // destroyed, after the test body has made its checks.
    scoped_.push_back(std::make_unique<test_support::ScopedEnv>(name, value));
    return name;
  }

  std::filesystem::path folder_;
  std::vector<std::unique_ptr<test_support::ScopedEnv>> scoped_;
};

TEST_F(DotenvFile, LeavesVariablesSetBeforeAndLetsLaterLinesWinAmongTheOthers) {
  const std::string preset = variable("PRESET", "from the environment");
  // Set but empty still counts as set, so the file must not fill it.
  const std::string empty = variable("EMPTY", "");
  const std::string fresh = variable("FRESH");
  const std::string repeated = variable("REPEATED");
  // Both `preset` and `repeated` stand twice in the file, yet only `repeated` may change on its
  // second line. The loader therefore has to tell names that were set before the load from names
  // it has set itself.
  const std::filesystem::path path = write(preset + "=file\n" + empty + "=file\n" + fresh + "='from the file'\n" +
                                           repeated + "=first\n" + preset + "=again\n" + repeated + "=second\n");

  const Result<bool> loaded = load_dotenv_file(path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  EXPECT_TRUE(*loaded);
  EXPECT_EQ(env_raw(preset), "from the environment");
  EXPECT_EQ(env_raw(empty), "");
  EXPECT_EQ(env_raw(fresh), "from the file");
  EXPECT_EQ(env_raw(repeated), "second");
}

TEST_F(DotenvFile, AMissingFileIsNoFile) {
  const Result<bool> loaded = load_dotenv_file(folder_ / "absent.env");
  // Two separate answers: the result holds a value, meaning no error, and that value is false,
  // meaning no file.
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  EXPECT_FALSE(*loaded);
}

TEST_F(DotenvFile, AMalformedFileSetsNothing) {
  const std::string first = variable("FIRST");
  const std::filesystem::path path = write(first + "=1\n\n" + "BROKEN\n");
  const Result<bool> loaded = load_dotenv_file(path);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message,
            "failed to load " + path.string() + ": line 3: expected '=' after the variable name");
  EXPECT_EQ(env_raw(first), std::nullopt);
}

TEST_F(DotenvFile, AnUnreadablePathIsAnError) {
  // A folder exists but cannot be read as a file, so it must not pass for a missing one. The
  // system's reason after the colon is left open.
  const Result<bool> loaded = load_dotenv_file(folder_);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_THAT(loaded.error().message, testing::StartsWith("failed to read " + folder_.string() + ": "));
}

}  // namespace
}  // namespace tarvik::platform
