#include "platform/log.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <regex>
#include <span>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "base/time.h"
#include "support/scoped_env.h"

namespace tarvik::platform {
namespace {

using log::Filter;
using log::Level;
using log::LevelFilter;

struct DirectiveCase {
  std::string directives;
  std::string target;
  LevelFilter expected;
};

void PrintTo(const DirectiveCase& c, std::ostream* os) {
  *os << testing::PrintToString(c.directives) << " for " << c.target;
}

class FilterDirectives : public testing::TestWithParam<DirectiveCase> {};

TEST_P(FilterDirectives, GiveTheLevelOfTheMostSpecificMatch) {
  const DirectiveCase& c = GetParam();
  EXPECT_EQ(Filter::parse(c.directives).level_for(c.target), c.expected)
      << "directives \"" << c.directives << "\", target " << c.target;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FilterDirectives,
    testing::Values(
        // Defaults.
        DirectiveCase{"", "tarvik_brenvic::commands::chat", LevelFilter::warn},
        DirectiveCase{"", "async_openai", LevelFilter::off},
        DirectiveCase{"", "async_openai::client", LevelFilter::off},
        DirectiveCase{"trace", "async_openai", LevelFilter::off},
        DirectiveCase{"async_openai=debug", "async_openai::client", LevelFilter::debug},
        // A bare level sets every target; names in any case; the last one wins.
        DirectiveCase{"info", "anything", LevelFilter::info}, DirectiveCase{"DeBuG", "anything", LevelFilter::debug},
        DirectiveCase{"error,info", "anything", LevelFilter::info}, DirectiveCase{"off", "anything", LevelFilter::off},
        // A target covers itself and its "::"-children, not its parents or
        // names that merely start the same.
        DirectiveCase{"debug,tarvik_brenvic::commands=error", "tarvik_brenvic::commands", LevelFilter::error},
        DirectiveCase{"debug,tarvik_brenvic::commands=error", "tarvik_brenvic::commands::chat", LevelFilter::error},
        DirectiveCase{"debug,tarvik_brenvic::commands=error", "tarvik_brenvic::commandsx", LevelFilter::debug},
        DirectiveCase{"debug,tarvik_brenvic::commands=error", "tarvik_brenvic", LevelFilter::debug},
        // The longest matching target wins, in whichever order they come.
        DirectiveCase{"a=trace,a::b=off", "a::b::c", LevelFilter::off},
        DirectiveCase{"a::b=off,a=trace", "a::b::c", LevelFilter::off},
        DirectiveCase{"a::b=off,a=trace", "a::bc", LevelFilter::trace},
        DirectiveCase{"a=info,a=error", "a", LevelFilter::error}, DirectiveCase{"x=off,info", "x::y", LevelFilter::off},
        // Blanks around directives and '='.
        DirectiveCase{" info , a = debug ", "a", LevelFilter::debug},
        DirectiveCase{" info , a = debug ", "b", LevelFilter::info},
        // Unreadable directives are skipped; the rest still apply.
        DirectiveCase{"verbose", "x", LevelFilter::warn}, DirectiveCase{"=debug", "x", LevelFilter::warn},
        DirectiveCase{"x=loud", "x", LevelFilter::warn}, DirectiveCase{"x=debug=trace", "x", LevelFilter::warn},
        DirectiveCase{"x y=debug", "x y", LevelFilter::warn},
        DirectiveCase{"info,,bogus,a=debug,b=", "b", LevelFilter::info},
        DirectiveCase{"info,,bogus,a=debug,b=", "a", LevelFilter::debug}));

TEST(Filter, EnablesLevelsUpToItsThresholdAndKnowsItsMaximum) {
  const Filter filter = Filter::parse("info,chatty=trace,quiet=off");
  EXPECT_TRUE(filter.enabled(Level::error, "x"));
  EXPECT_TRUE(filter.enabled(Level::info, "x"));
  EXPECT_FALSE(filter.enabled(Level::debug, "x"));
  EXPECT_TRUE(filter.enabled(Level::trace, "chatty::inner"));
  EXPECT_FALSE(filter.enabled(Level::error, "quiet"));
  EXPECT_EQ(filter.max_level(), LevelFilter::trace);
  EXPECT_EQ(Filter::parse("").max_level(), LevelFilter::warn);
  EXPECT_EQ(Filter::parse("off").max_level(), LevelFilter::off);
  EXPECT_EQ(Filter().max_level(), LevelFilter::off);
  EXPECT_FALSE(Filter().enabled(Level::error, "x"));
}

struct ValueCase {
  std::string name;
  log::FieldValue value;
  std::string expected;
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

// Field values only view their text; this one outlives the table.
const std::string owned_text = "two words";

class FieldValues : public testing::TestWithParam<ValueCase> {};

TEST_P(FieldValues, AreQuotedOnlyWhenTheyWouldBeAmbiguous) {
  std::string out;
  GetParam().value.append_to(out);
  EXPECT_EQ(out, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FieldValues,
    testing::Values(ValueCase{"plain", "plain", "plain"}, ValueCase{"space", "timed out", "\"timed out\""},
                    ValueCase{"empty", "", "\"\""}, ValueCase{"quote", "say \"hi\"", "\"say \\\"hi\\\"\""},
                    ValueCase{"backslash_unquoted", "C:\\dir", "C:\\dir"},
                    ValueCase{"backslash_quoted", "C:\\my dir", "\"C:\\\\my dir\""},
                    ValueCase{"newline", "a\nb", "\"a\\nb\""}, ValueCase{"tab", "a\tb", "\"a\\tb\""},
                    ValueCase{"escape_sequence", "\x1b[31m", "\"\\x1b[31m\""},
                    ValueCase{"equals", "url=a=b", "url=a=b"}, ValueCase{"utf8", "caf\xc3\xa9", "caf\xc3\xa9"},
                    ValueCase{"signed", -7, "-7"},
                    ValueCase{"unsigned_max", std::numeric_limits<uint64_t>::max(), "18446744073709551615"},
                    ValueCase{"int_min", std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
                    ValueCase{"flag", true, "true"}, ValueCase{"fraction", 1.5, "1.5"},
                    ValueCase{"std_string", owned_text, "\"two words\""}),
    [](const testing::TestParamInfo<ValueCase>& info) { return info.param.name; });

// What a refused reply's body may show in a log: credentials masked, one
// line, and short.
TEST(RedactedExcerpt, MasksCredentialsAndKeepsTheRestShort) {
  const auto words = [](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "word ";
    return text;
  };
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1In0.c2lnbmF0dXJl";
  const struct {
    std::string text;
    std::string excerpt;
  } cases[] = {
      {"", ""},
      {"invalid_session", "invalid_session"},
      {R"({"error":"session_expired","detail":"try again"})", R"({"error":"session_expired","detail":"try again"})"},
      {"Authorization: Bearer abc.def-ghi", "Authorization: *** ***"},
      {"sent bearer abc123, then basic dXNlcjpwdw==", "sent bearer ***, then basic ***"},
      {R"({"access_token":"a1","refresh_token" : "r\"2","expires":3})",
       R"({"access_token":"***","refresh_token" : "***","expires":3})"},
      {R"({"accessToken":"a","clientSecret":"s","handoffCode":"c","password":"p","sessionId":"i"})",
       R"({"accessToken":"***","clientSecret":"***","handoffCode":"***","password":"***","sessionId":"***"})"},
      {"grant_type=refresh_token&refresh_token=r1&code=c2&client_secret=s3&api_key=k4",
       "grant_type=refresh_token&refresh_token=***&code=***&client_secret=***&api_key=***"},
      {"token: t1; secret=s2", "token: ***; secret=***"},
      {"jwt " + jwt + " end", "jwt *** end"},
      {"opaque " + std::string(40, 'Z') + " but " + std::string(39, 'y'), "opaque *** but " + std::string(39, 'y')},
      {"two\nlines\tand\x01" "control", "two lines and control"},
      {"caf\xe9", "caf\ufffd"},
      {words(25), words(24) + "..."},
      {std::string(119, ' ') + "\u00e9\u00e9", std::string(119, ' ') + "\u00e9..."},
      {"short, then " + std::string(2000, ' '), "short, then " + std::string(108, ' ') + "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(log::redacted_excerpt(c.text), c.excerpt) << c.text;
  EXPECT_EQ(log::redacted_excerpt("refresh_token=abcdef", 16), "refresh_token=**...");
}

// What the program sent for the call is masked wherever the peer repeats
// it, in words the named patterns do not know.
TEST(RedactedExcerpt, MasksTheSecretsOfTheCallWhereverTheyStand) {
  const std::string refresh = "tok-r3fr3sh";
  const std::string code = "482913";
  const std::string long_secret = "s" + std::string(2000, 'q');
  const struct {
    std::string text;
    std::vector<std::string_view> secrets;
    std::string excerpt;
  } cases[] = {
      {"relay broke; token was " + refresh + ".", {refresh}, "relay broke; token was ***."},
      {"code " + code + " is wrong, " + code + "!", {code}, "code *** is wrong, ***!"},
      {"x" + refresh + "y" + code, {code, refresh}, "x***y***"},
      {"tok-r3fr3sh-2 and tok-r3fr3sh", {"tok-r3fr3sh", "tok-r3fr3sh-2"}, "*** and ***"},
      {"nothing sent here", {"", "absent"}, "nothing sent here"},
      {std::string(1020, ' ') + refresh + " after", {refresh}, std::string(120, ' ') + "..."},
      {"echo " + long_secret + " end", {long_secret}, "echo ***..."},
  };
  for (const auto& c : cases) {
    const std::string excerpt = log::redacted_excerpt(c.text, std::span<const std::string_view>(c.secrets));
    EXPECT_EQ(excerpt, c.excerpt) << c.text;
  }
  // A secret cut by the end of the part looked at shows no part of it.
  const std::string straddling = std::string(1020, 'a') + " " + refresh;
  EXPECT_EQ(log::redacted_excerpt(straddling, {refresh}, 2000).find("tok"), std::string::npos);
  EXPECT_EQ(log::redacted_excerpt(std::string(1022, ' ') + refresh, {refresh}, 2000), std::string(1022, ' ') + "***");
}

// An error that quotes a peer's reply is logged as its excerpt; one of our
// own, whole.
TEST(ErrorText, QuotesOfARepliedBodyAreExcerptsAndOtherErrorsStayWhole) {
  const std::string body =
      R"({"error":"invalid token sk-held","refresh_token":"r-1"})" + std::string(400, ' ') + "tail";
  const std::string quoting = "control-plane list tasks failed (401 Unauthorized): " + body;
  const std::string own = "failed to read /home/someone/.local/share/tarvik/meetings/captures/c1/manifest.json: " +
                          std::string(300, 'x');
  const std::vector<std::string_view> held{"sk-held"};
  const std::string masked = R"(control-plane list tasks failed (401 Unauthorized): {"error":"invalid token ***",)"
                             R"("refresh_token":"***"})";
  const struct {
    Error error;
    std::string text;
  } cases[] = {
      {make_status_error(quoting, 401), masked + std::string(300 - masked.size(), ' ') + "..."},
      {make_error(quoting, ErrorKind::body), masked + std::string(300 - masked.size(), ' ') + "..."},
      {make_error(own), own},
      {make_error(own, ErrorKind::timeout), own},
  };
  for (const auto& c : cases) EXPECT_EQ(log::error_text(c.error, held), c.text) << c.error.message;
}

TEST(FormatLine, WritesTimeLevelTargetMessageAndFieldsOnOneLine) {
  EXPECT_EQ(log::format_line(1714555800, 123456, Level::warn, "tarvik_brenvic::commands::auth",
                             "session refresh failed", {{"error", "timed out"}, {"attempt", 3}}),
            "2024-05-01T09:30:00.123456Z  WARN tarvik_brenvic::commands::auth: session refresh failed "
            "error=\"timed out\" attempt=3\n");
  EXPECT_EQ(log::format_line(951782400, 7, Level::error, "t", "leap day", {}),
            "2000-02-29T00:00:00.000007Z ERROR t: leap day\n");
  EXPECT_EQ(log::format_line(253402300799, 999999, Level::trace, "t", "last", {}),
            "9999-12-31T23:59:59.999999Z TRACE t: last\n");
  EXPECT_EQ(log::format_line(0, 0, Level::info, "t", "m", {}), "1970-01-01T00:00:00.000000Z  INFO t: m\n");
  EXPECT_EQ(log::format_line(0, 0, Level::debug, "t", "m", {}), "1970-01-01T00:00:00.000000Z DEBUG t: m\n");
  // Line breaks in a message cannot start a line that looks like another event.
  EXPECT_EQ(log::format_line(0, 0, Level::info, "t", "one\n1970-01-01T00:00:00.000000Z ERROR forged", {}),
            "1970-01-01T00:00:00.000000Z  INFO t: one\\n1970-01-01T00:00:00.000000Z ERROR forged\n");
}

// Keeps every line it gets and notices if two writes ever overlap.
class RecordingSink final : public log::Sink {
 public:
  void write(std::string_view line) noexcept override {
    if (++writers_ > 1) overlapped_ = true;
    std::this_thread::yield();  // widens the window an unserialized caller would hit
    {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    }
    --writers_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool overlapped() const { return overlapped_; }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::atomic<int> writers_{0};
  std::atomic<bool> overlapped_{false};
};

class Logging : public testing::Test {
 protected:
  void SetUp() override { previous_ = log::set_sink(sink_); }
  void TearDown() override {
    log::set_sink(previous_);
    log::set_filter(Filter());
  }

  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::shared_ptr<log::Sink> previous_;
};

TEST_F(Logging, PassesNothingBeforeInstall) {
  log::error("tarvik::startup", "too early");
  EXPECT_FALSE(log::enabled(Level::error, "tarvik::startup"));
  EXPECT_THAT(sink_->lines(), testing::IsEmpty());
}

TEST_F(Logging, WritesPassingEventsStampedWithTheCurrentTime) {
  log::set_filter(Filter::parse("info"));
  const Timestamp before = now_utc();
  log::info("tarvik::a", "kept", {{"id", 7}});
  log::debug("tarvik::a", "dropped");
  const Timestamp after = now_utc();
  EXPECT_TRUE(log::enabled(Level::info, "tarvik::a"));
  EXPECT_FALSE(log::enabled(Level::debug, "tarvik::a"));

  const std::vector<std::string> lines = sink_->lines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string& line = lines[0];
  ASSERT_GT(line.size(), 27u);
  EXPECT_EQ(line.substr(27), "  INFO tarvik::a: kept id=7\n");
  const std::optional<Timestamp> stamp = parse_rfc3339(line.substr(0, 27));
  ASSERT_TRUE(stamp.has_value()) << line;
  // The line keeps microseconds only.
  EXPECT_GE(*stamp, before - std::chrono::microseconds(1));
  EXPECT_LE(*stamp, after);
}

TEST_F(Logging, InstallReadsTheDirectivesFromTheEnvironment) {
  {
    test_support::ScopedEnv env("ORRIX_LOG", "tarvik::chat=trace");
    log::install();
  }
  log::trace("tarvik::chat::stream", "deep");
  log::trace("tarvik::other", "hidden");
  log::warn("tarvik::other", "shown");
  {
    test_support::ScopedEnv env("ORRIX_LOG", std::nullopt);
    log::install();
  }
  log::error("async_openai::chat", "hidden");
  log::info("tarvik::other", "hidden");
  log::warn("tarvik::other", "default");

  std::vector<std::string> messages;
  for (const std::string& line : sink_->lines()) messages.push_back(line.substr(line.find(": ") + 2));
  EXPECT_THAT(messages, testing::ElementsAre("deep\n", "shown\n", "default\n"));
}

TEST_F(Logging, InstallWarnsOnceAboutWhatItCannotRead) {
  const struct {
    std::optional<std::string> value;
    std::vector<std::string> lines;
  } cases[] = {
      {std::nullopt, {}},
      {"", {}},
      {" info , ,tarvik::a=debug,", {}},
      {"loud", {R"([tarvik-brenvic] warning: ORRIX_LOG: ignored what cannot be read: "loud" (a directive is a level or )"
                R"(target=level, the levels error, warn, info, debug, trace and off))"
                "\n"}},
      {"info, tarvik::a=verbose ,=warn,x\ny=info,trace",
       {R"([tarvik-brenvic] warning: ORRIX_LOG: ignored what cannot be read: "tarvik::a=verbose", "=warn", "x\ny=info" )"
        R"((a directive is a level or target=level, the levels error, warn, info, debug, trace and off))"
        "\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    sink_->clear();
    {
      test_support::ScopedEnv env("ORRIX_LOG", c.value);
      log::install();
    }
    EXPECT_EQ(sink_->lines(), c.lines);
  }
  // What could be read still applies.
  EXPECT_TRUE(log::enabled(Level::trace, "tarvik::b"));
}

TEST_F(Logging, EarlyMessagesCarryThePrefixWhateverTheFilter) {
  log::early_message("loading settings from /home/u/.env");
  log::set_filter(Filter::parse("off"));
  log::early_message("");
  EXPECT_THAT(sink_->lines(),
              testing::ElementsAre("[tarvik-brenvic] loading settings from /home/u/.env\n", "[tarvik-brenvic] \n"));
}

TEST_F(Logging, SinkCallsNeverOverlap) {
  log::set_filter(Filter::parse("info"));
  constexpr int threads = 8, events = 200;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([t] {
      for (int i = 0; i < events; ++i) log::info("tarvik::load", "event", {{"thread", t}, {"index", i}});
    });
  for (std::thread& worker : workers) worker.join();
  EXPECT_FALSE(sink_->overlapped());
  EXPECT_EQ(sink_->lines().size(), static_cast<size_t>(threads * events));
}

// Sends standard error to a file for the life of the object.
class StderrToFile {
 public:
  StderrToFile() : path_(testing::TempDir() + "tarvik_log_stderr_" + std::to_string(::getpid())) {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrToFile() {
    restore();
    std::remove(path_.c_str());
  }
  std::string finish() {
    restore();
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

TEST_F(Logging, LinesFromManyThreadsReachStandardErrorWhole) {
  log::set_sink(nullptr);  // standard error
  log::set_filter(Filter::parse("info"));
  constexpr int threads = 8, events = 200;
  const std::string padding(400, 'x');
  StderrToFile capture;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([t, &padding] {
      for (int i = 0; i < events; ++i)
        log::info("tarvik::load", "event", {{"thread", t}, {"index", i}, {"padding", padding}});
    });
  log::early_message("among them");
  for (std::thread& worker : workers) worker.join();
  const std::string output = capture.finish();

  const std::regex event_line(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO tarvik::load: event thread=(\d) index=(\d+))");
  const std::string padding_field = " padding=" + padding;
  std::map<int, int> next_index;
  int early = 0;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line == "[tarvik-brenvic] among them") {
      ++early;
      continue;
    }
    ASSERT_TRUE(line.ends_with(padding_field)) << line.substr(0, 120);
    line.resize(line.size() - padding_field.size());
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, event_line)) << line.substr(0, 120);
    const int thread = std::stoi(match[1]);
    // Each thread's lines come out whole and in the order it logged them.
    EXPECT_EQ(std::stoi(match[2]), next_index[thread]++);
  }
  EXPECT_EQ(early, 1);
  ASSERT_EQ(next_index.size(), static_cast<size_t>(threads));
  for (const auto& [thread, count] : next_index) EXPECT_EQ(count, events) << "thread " << thread;
}

}  // namespace
}  // namespace tarvik::platform
