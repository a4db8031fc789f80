/*
 * An event first meets a lock-free comparison with the most verbose level in force; then its
 * target is checked, and it is stamped, formatted and written, all under the one lock around
 * filter and sink. Replacing the filter also refreshes the lock-free maximum. Directives are read
 * into a default level and a list of target prefixes, of which the longest match decides. Apart
 * from that path, text from outside becomes an excerpt: known secrets are masked first, then
 * whatever looks like a credential, and only the masked text is shortened.
 */
#include "platform/log.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <optional>
#include <regex>

#include "base/env.h"
#include "base/lock.h"
#include "base/text.h"
#include "base/time.h"

namespace tarvik::platform::log {
namespace {

// parse_level compares a lowercased text with these names, so an entry with a capital letter would
// never be found.
constexpr std::array<std::pair<std::string_view, LevelFilter>, 6> level_names{{
    {"off", LevelFilter::off},
    {"error", LevelFilter::error},
    {"warn", LevelFilter::warn},
    {"info", LevelFilter::info},
    {"debug", LevelFilter::debug},
    {"trace", LevelFilter::trace},
}};

std::optional<LevelFilter> parse_level(std::string_view text) {
  const std::string name = ascii_lowercase(text);
  for (const auto& [known, level] : level_names)
    if (name == known) return level;
  return std::nullopt;
}

// Module paths and library targets: identifiers, "::", '-' and '.'.
bool is_target_name(std::string_view text) {
  // Makes a directive such as "=info" unreadable instead of a rule for an empty target.
  if (text.empty()) return false;
  for (const char c : text) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                         c == ':' || c == '-' || c == '.';
    if (!allowed) return false;
  }
  return true;
}

// True when `target` is `prefix` itself or one of its "::"-children.
bool is_within(std::string_view target, std::string_view prefix) {
  if (!target.starts_with(prefix)) return false;
  // What follows the prefix decides: "a" and "a::b" are within "a", while "ab" is not.
  const std::string_view rest = target.substr(prefix.size());
  return rest.empty() || rest.starts_with("::");
}

// The labels are five characters wide, so that the targets after them line up.
std::string_view level_label(Level level) {
  switch (level) {
    case Level::error:
      return "ERROR";
    case Level::warn:
      return " WARN";
    case Level::info:
      return " INFO";
    case Level::debug:
      return "DEBUG";
    case Level::trace:
      return "TRACE";
  }
  return "?????";
}

bool needs_quotes(std::string_view text) {
  if (text.empty()) return true;
  for (const char ch : text) {
    // Compared as unsigned: where char is signed, the bytes of a non-ASCII UTF-8 character would
    // be negative and pass for control characters.
    const auto c = static_cast<unsigned char>(ch);
    if (c <= ' ' || c == 0x7f || c == '"') return true;
  }
  return false;
}

// Control characters never reach the output as they are, so that an event
// is always exactly one line whatever text it carries.
void append_escaped(std::string& out, std::string_view text, bool quoted) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '"':
      case '\\':
        // Only inside quotes do these need a backslash, or a quote in the text would seem to end
        // the value.
        if (quoted) out += '\\';
        out += ch;
        break;
      default:
        if (c < 0x20 || c == 0x7f)
          fmt::format_to(std::back_inserter(out), "\\x{:02x}", c);
        else
          out += ch;
    }
  }
}

class StderrSink final : public Sink {
 public:
  void write(std::string_view line) noexcept override {
    while (!line.empty()) {
      const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        return;  // nowhere left to report it
      }
      // write() may take only part of the line; the next round sends the rest.
      line.remove_prefix(static_cast<size_t>(written));
    }
  }
};

// Both sit under one lock, so an event is checked and written with a filter and sink that cannot
// change in between.
struct State {
  Filter filter;
  std::shared_ptr<Sink> sink;
};

// Nothing run under this lock throws (sinks are noexcept, formatting failures
// are caught inside), so it never gets poisoned.
Locked<State>& state() {
  // Never destroyed: threads still logging while the process exits find it intact.
  static auto* const instance = new Locked<State>("failed to lock the log", State{Filter{}, stderr_sink()});
  return *instance;
}

}  // namespace

Filter Filter::parse(std::string_view directives, std::vector<std::string>* unreadable) {
  Filter filter;
  filter.default_level_ = LevelFilter::warn;
  // Stored like any other target, so "async_openai=debug" replaces it, while a bare "debug"
  // changes only the default and leaves it off.
  filter.set("async_openai", LevelFilter::off);
  while (true) {
    const size_t comma = directives.find(',');
    const std::string_view directive = trim_ascii_whitespace(directives.substr(0, comma));
    // The first "=" splits: "a=b=info" has the level text "b=info", which is no level, so the
    // directive is unreadable.
    const size_t equals = directive.find('=');
    // An empty directive, as in "info,,a=debug" or an unset variable, counts as read and changes
    // nothing.
    bool read = directive.empty();
    if (equals == std::string_view::npos) {
      if (const auto level = parse_level(directive)) {
        filter.default_level_ = *level;
        read = true;
      }
    } else {
      const std::string_view target = trim_ascii_whitespace(directive.substr(0, equals));
      const auto level = parse_level(trim_ascii_whitespace(directive.substr(equals + 1)));
      if (level && is_target_name(target)) {
        filter.set(target, *level);
        read = true;
      }
    }
    if (!read && unreadable != nullptr) unreadable->emplace_back(directive);
    // Tested only after the directive is handled, as the last one has no comma behind it.
    if (comma == std::string_view::npos) break;
    directives.remove_prefix(comma + 1);
  }
  // A target may be more verbose than the default: "info,a=trace" must give trace here, or the
  // trace events of "a" would be dropped before their target is looked at.
  filter.max_level_ = filter.default_level_;
  for (const auto& [target, level] : filter.targets_) filter.max_level_ = std::max(filter.max_level_, level);
  return filter;
}

// Keeps each target in the list once, so no two entries that match the same target have the same
// length and level_for meets no ties.
void Filter::set(std::string_view target, LevelFilter level) {
  for (auto& [known, known_level] : targets_) {
    if (known == target) {
      known_level = level;
      return;
    }
  }
  targets_.emplace_back(target, level);
}

LevelFilter Filter::level_for(std::string_view target) const {
  LevelFilter level = default_level_;
  size_t matched = 0;
  for (const auto& [prefix, prefix_level] : targets_) {
    // With "a=info,a::b=debug", the target "a::b::c" matches both and gets debug from the longer
    // prefix, whichever comes first; "a::bc" gets info.
    if (prefix.size() > matched && is_within(target, prefix)) {
      level = prefix_level;
      matched = prefix.size();
    }
  }
  return level;
}

void FieldValue::append_to(std::string& out) const {
  std::visit(
      [&out](const auto& value) {
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string_view>) {
          const bool quoted = needs_quotes(value);
          if (quoted) out += '"';
          append_escaped(out, value, quoted);
          if (quoted) out += '"';
        } else {
          fmt::format_to(std::back_inserter(out), "{}", value);
        }
      },
      value_);
}

std::shared_ptr<Sink> stderr_sink() {
  // The log's state, which is never destroyed, holds a share of its own, so the sink in force
  // outlives this static at exit.
  static const std::shared_ptr<Sink> sink = std::make_shared<StderrSink>();
  return sink;
}

void install() {
  std::vector<std::string> unreadable;
  // The readable directives take effect even when others are refused.
  set_filter(Filter::parse(env_raw("ORRIX_LOG").value_or(""), &unreadable));
  if (unreadable.empty()) return;
  std::string quoted;
  for (const std::string& directive : unreadable) {
    quoted += quoted.empty() ? "\"" : ", \"";
    append_escaped(quoted, directive, true);  // one line, whatever the variable holds
    quoted += '"';
  }
  early_message(fmt::format("warning: ORRIX_LOG: ignored what cannot be read: {} (a directive is a level or "
                            "target=level, the levels error, warn, info, debug, trace and off)",
                            quoted));
}

void set_filter(Filter filter) {
  auto guard = state().lock();
  if (!guard) return;
  // Stored with the lock held, so that two callers at once cannot leave the maximum of one beside
  // the filter of the other.
  detail::max_level.store(static_cast<uint8_t>(filter.max_level()), std::memory_order_relaxed);
  (*guard)->filter = std::move(filter);
}

std::shared_ptr<Sink> set_sink(std::shared_ptr<Sink> sink) {
  if (sink == nullptr) sink = stderr_sink();
  auto guard = state().lock();
  if (!guard) return nullptr;
  // After the swap `sink` is the previous one, which goes to the caller, so it is not destroyed
  // under the lock. A null return means that the lock failed and nothing was replaced.
  std::swap((*guard)->sink, sink);
  return sink;
}

void early_message(std::string_view text) noexcept {
  try {
    const std::string line = fmt::format("[tarvik-brenvic] {}\n", text);
    auto guard = state().lock();
    // The filter is not asked: before install() it would pass nothing.
    if (guard) (*guard)->sink->write(line);
  } catch (...) {
    // Out of memory: the message is lost, the program goes on.
  }
}

std::string format_line(int64_t unix_seconds, uint32_t microseconds, Level level, std::string_view target,
                        std::string_view message, Fields fields) {
  using namespace std::chrono;
  const sys_seconds instant{seconds{unix_seconds}};
  // Rounds down rather than towards zero, so an instant before 1970 still has a valid time of day:
  // -1 second is 23:59:59 on 1969-12-31.
  const sys_days day = floor<days>(instant);
  const year_month_day date{day};
  const hh_mm_ss time{instant - day};
  std::string line =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z {} ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                  time.minutes().count(), time.seconds().count(), microseconds, level_label(level));
  append_escaped(line, target, false);
  line += ": ";
  append_escaped(line, message, false);
  for (const Field& field : fields) {
    line += ' ';
    line += field.key;
    line += '=';
    field.value.append_to(line);
  }
  line += '\n';
  return line;
}

bool enabled(Level level, std::string_view target) noexcept {
  // Level and LevelFilter share their numbers: with a maximum of warn (2), info (3) stops here and
  // error (1) goes on. Relaxed order is enough because the filter itself is read under the lock.
  if (static_cast<uint8_t>(level) > detail::max_level.load(std::memory_order_relaxed)) return false;
  auto guard = state().lock();
  return guard && (*guard)->filter.enabled(level, target);
}

void detail::emit(Level level, std::string_view target, std::string_view message, Fields fields) noexcept {
  auto guard = state().lock();
  if (!guard) return;
  const State& current = **guard;
  // event() compared the level with the maximum over all targets only; this asks for the event's
  // own target, before any cost for the clock and formatting.
  if (!current.filter.enabled(level, target)) return;
  try {
    // Stamped under the lock so that lines come out in time order.
    const Timestamp now = now_utc();
    const auto microseconds = std::chrono::duration_cast<std::chrono::microseconds>(now.subsecond()).count();
    current.sink->write(
        format_line(tarvik::unix_seconds(now), static_cast<uint32_t>(microseconds), level, target, message, fields));
  } catch (...) {
    // Out of memory while formatting: the event is dropped, the log goes on.
  }
}

namespace {

// How much of a text redacted_excerpt reads: enough for any excerpt, short
// enough that the patterns stay cheap.
constexpr std::size_t excerpt_source_bytes = 1024;
// How much of an error text that quotes a reply a log shows.
constexpr std::size_t quoted_reply_chars = 300;

struct Mask {
  std::regex pattern;
  const char* replacement;
};

// The patterns are compiled once, on the first call. They run in list order, each on the result of
// the one before.
const std::vector<Mask>& credential_masks() {
  constexpr auto flags = std::regex::ECMAScript | std::regex::icase;
  static const std::vector<Mask> masks = [] {
    const std::string names = "(?:token|secret|code|password|passwd|api_?key|authorization|cookie|session)";
    std::vector<Mask> built;
    // Must run before the "name: value" mask, whose value ends at a space: "Authorization: Bearer
    // abc" becomes "Authorization: Bearer ***" here and "Authorization: *** ***" there. The other
    // way round, "abc" would stay.
    built.push_back({std::regex(R"(\b(bearer|basic)\s+[^\s"',;&]+)", flags), "$1 ***"});
    // The value may hold escaped quotes, and its own quotes are put back: "access_token": "a\"b"
    // becomes "access_token": "***".
    built.push_back(
        {std::regex(R"re(("[^"]*)re" + names + R"re([^"]*"\s*:\s*)"(?:[^"\\]|\\.)*")re", flags), "$1\"***\""});
    built.push_back({std::regex(R"(([\w.-]*)" + names + R"([\w.-]*\s*[=:]\s*)[^\s&"',;]+)", flags), "$1***"});
    built.push_back({std::regex(R"(eyJ[\w-]*\.[\w-]*\.[\w-]*)", flags), "***"});
    // Has no "*" in its set, so masks already placed are left alone.
    built.push_back({std::regex(R"([\w+/=.-]{40,})", flags), "***"});
    return built;
  }();
  return masks;
}

// The first excerpt_source_bytes of the text, each secret that begins there
// replaced by "***" whole, even where it runs past them; the longest secret
// that matches is taken, so one that holds a shorter one is masked whole.
// `cut` tells whether some of the text was left out.
std::string masked_source(std::string_view text, std::span<const std::string_view> secrets, bool& cut) {
  std::vector<std::string_view> longest_first(secrets.begin(), secrets.end());
  // Every text starts with an empty string, so an empty secret would match without moving `at`,
  // and the loop would never end.
  std::erase_if(longest_first, [](std::string_view secret) { return secret.empty(); });
  // find_if takes the first match: with the secrets "abc" and "abcdef", the text "xabcdefy" must
  // become "x***y", not "x***defy".
  std::sort(longest_first.begin(), longest_first.end(),
            [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  std::string masked;
  std::size_t at = 0;
  // The limit applies to where a step begins: a 50-byte secret at byte 1020 is masked whole and
  // leaves `at` at 1070.
  while (at < text.size() && at < excerpt_source_bytes) {
    const std::string_view rest = text.substr(at);
    const auto secret = std::find_if(longest_first.begin(), longest_first.end(),
                                     [rest](std::string_view candidate) { return rest.starts_with(candidate); });
    if (secret == longest_first.end()) {
      masked += text[at++];
    } else {
      masked += "***";
      at += secret->size();
    }
  }
  cut = at < text.size();
  return masked;
}

}  // namespace

std::string redacted_excerpt(std::string_view text, std::size_t max_chars) {
  return redacted_excerpt(text, std::span<const std::string_view>(), max_chars);
}

std::string redacted_excerpt(std::string_view text, std::span<const std::string_view> secrets,
                             std::size_t max_chars) {
  bool cut = false;
  // Secrets are compared with the bytes as received, before the text is made valid UTF-8; the cut
  // at 1024 bytes may also have split a character.
  std::string excerpt = utf8_lossy(masked_source(text, secrets, cut));
  for (const Mask& mask : credential_masks()) excerpt = std::regex_replace(excerpt, mask.pattern, mask.replacement);
  for (char& c : excerpt)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  // Shortened after masking, since a credential cut first might be too short for its pattern.
  const std::size_t end = utf8_prefix_length(excerpt, max_chars);
  // The "..." comes on top of `max_chars`, and also when only the source was cut: 2000 times "a"
  // gives "***...".
  if (end == excerpt.size() && !cut) return excerpt;
  excerpt.resize(end);
  return excerpt + "...";
}

std::string error_text(const Error& error, std::span<const std::string_view> secrets) {
  // Other kinds are returned unmasked and at full length, so `secrets` has no effect on them.
  if (!error.is(ErrorKind::http_status) && !error.is(ErrorKind::body)) return error.message;
  return redacted_excerpt(error.message, secrets, quoted_reply_chars);
}

}  // namespace tarvik::platform::log
