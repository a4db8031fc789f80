#pragma once
// Structured logging. An event has a level, a target (the module path it comes
// from, "tarvik_brenvic::commands::chat"), a short message and named fields:
//
//   log::warn("tarvik_brenvic::commands::auth", "session refresh failed", {{"error", text}});
//
// Events pass or not by the directives in ORRIX_LOG and are written to
// standard error, one line each:
//
//   2024-05-01T09:30:00.123456Z  WARN tarvik_brenvic::commands::auth: session refresh failed error="timed out"
//
// Nothing passes until install() runs; start-up code that reports before that
// uses early_message(). An event more verbose than every directive allows
// costs one relaxed atomic load; one that some target would take checks its
// own target under a lock. Fields are views, formatted only when the event
// passes.
// Never put authorization headers, tokens or bodies into a message or field.

#include <atomic>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"

namespace tarvik::platform::log {

enum class Level : uint8_t { error = 1, warn, info, debug, trace };

// A threshold: events at this level or a more severe one pass; off passes none.
enum class LevelFilter : uint8_t { off = 0, error, warn, info, debug, trace };

// Which events pass, by target. A directive is either a level ("info"), which
// sets the level of every target, or "target=level", which sets it for the
// target and its "::"-children; for a given target the directive naming its
// longest matching prefix wins, and a later directive for the same target
// replaces an earlier one. Levels are error, warn, info, debug, trace and off,
// in any case.
class Filter {
 public:
  // Passes nothing: the state before install().
  Filter() = default;

  // The defaults, "warn" and "async_openai=off" (a chatty client library),
  // with the comma-separated `directives` applied over them. Directives that
  // cannot be read are ignored, so a typo never stops the program; each is
  // added to `unreadable` (trimmed) when given. Empty ones are no directive.
  static Filter parse(std::string_view directives, std::vector<std::string>* unreadable = nullptr);

  LevelFilter level_for(std::string_view target) const;
  bool enabled(Level level, std::string_view target) const {
    return static_cast<uint8_t>(level) <= static_cast<uint8_t>(level_for(target));
  }
  // The most verbose level any target gets.
  LevelFilter max_level() const { return max_level_; }

 private:
  void set(std::string_view target, LevelFilter level);

  LevelFilter default_level_ = LevelFilter::off;
  std::vector<std::pair<std::string, LevelFilter>> targets_;
  LevelFilter max_level_ = LevelFilter::off;
};

// The value of a field: a view of a text, or a number or flag written when
// the event passes. Texts are quoted in the output when they contain a space,
// a quote or a control character (or are empty).
class FieldValue {
 public:
  FieldValue(std::string_view text) : value_(text) {}
  FieldValue(const char* text) : value_(std::string_view(text == nullptr ? "" : text)) {}
  FieldValue(const std::string& text) : value_(std::string_view(text)) {}
  FieldValue(bool flag) : value_(flag) {}
  template <std::signed_integral T>
  FieldValue(T number) : value_(static_cast<int64_t>(number)) {}
  template <std::unsigned_integral T>
  FieldValue(T number) : value_(static_cast<uint64_t>(number)) {}
  FieldValue(double number) : value_(number) {}

  void append_to(std::string& out) const;

 private:
  std::variant<std::string_view, bool, int64_t, uint64_t, double> value_;
};

// The views in a field must live until the call that takes it returns.
struct Field {
  std::string_view key;
  FieldValue value;
};

using Fields = std::initializer_list<Field>;

// Where lines go. Calls are serialized: one line at a time, whole, with its
// newline.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(std::string_view line) noexcept = 0;
};

// Standard error, each line in as few write() calls as the descriptor takes.
std::shared_ptr<Sink> stderr_sink();

// Starts logging with the parse() of ORRIX_LOG (the defaults alone when it is
// unset). Call once at start-up, after the dotenv files are loaded (they may
// set ORRIX_LOG); calling again re-reads it.
// When ORRIX_LOG holds directives that cannot be read, one early_message()
// names them all.
void install();

// Replaces the filter in force (install() uses it; so do tests).
void set_filter(Filter filter);

// Replaces where lines go and returns the previous sink; nullptr means
// standard error.
std::shared_ptr<Sink> set_sink(std::shared_ptr<Sink> sink);

// Writes "[tarvik-brenvic] <text>" as a line of its own, whatever the filter:
// for start-up messages before install().
void early_message(std::string_view text) noexcept;

// A text from outside (a refused reply's body) as a log field may show it:
// at most `max_chars` characters of it on one line, ending in "..." when
// cut, with what could be a credential masked as "***": the value after
// "Bearer" or "Basic", the value of every JSON member, form or query pair
// and "name: value" whose name speaks of a token, secret, code, password,
// API key, authorization, cookie or session, JWTs, and any other unbroken
// run of 40 or more token characters. Only the first KiB is looked at.
std::string redacted_excerpt(std::string_view text, std::size_t max_chars = 120);

// The same, with each of `secrets` (what the program sent or holds for the
// call: bearer, access and refresh tokens, client secrets, e-mailed codes)
// also masked as "***" wherever it stands in the text, whatever surrounds
// it. Empty secrets mask nothing.
std::string redacted_excerpt(std::string_view text, std::span<const std::string_view> secrets,
                             std::size_t max_chars = 120);
inline std::string redacted_excerpt(std::string_view text, std::initializer_list<std::string_view> secrets,
                                    std::size_t max_chars = 120) {
  return redacted_excerpt(text, std::span<const std::string_view>(secrets.begin(), secrets.size()), max_chars);
}

// An error as a log field shows it: one that quotes a peer's reply (a
// failure status, a reply that does not decode: ErrorKind::http_status and
// ErrorKind::body) as the redacted excerpt of its text, at most 300
// characters, `secrets` masked too; any other whole.
std::string error_text(const Error& error, std::span<const std::string_view> secrets = {});

// The line an event is written as, newline included, for the instant
// `unix_seconds` plus `microseconds` (UTC).
std::string format_line(int64_t unix_seconds, uint32_t microseconds, Level level, std::string_view target,
                        std::string_view message, Fields fields);

namespace detail {
// Filter::max_level() of the filter in force, so that filtered-out events
// return before taking any lock.
inline constinit std::atomic<uint8_t> max_level{0};

void emit(Level level, std::string_view target, std::string_view message, Fields fields) noexcept;
}  // namespace detail

// True when an event at `level` for `target` would be written: for callers
// that would otherwise compute costly fields for nothing.
bool enabled(Level level, std::string_view target) noexcept;

inline void event(Level level, std::string_view target, std::string_view message, Fields fields = {}) noexcept {
  if (static_cast<uint8_t>(level) > detail::max_level.load(std::memory_order_relaxed)) return;
  detail::emit(level, target, message, fields);
}

inline void error(std::string_view target, std::string_view message, Fields fields = {}) noexcept {
  event(Level::error, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, Fields fields = {}) noexcept {
  event(Level::warn, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, Fields fields = {}) noexcept {
  event(Level::info, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, Fields fields = {}) noexcept {
  event(Level::debug, target, message, fields);
}
inline void trace(std::string_view target, std::string_view message, Fields fields = {}) noexcept {
  event(Level::trace, target, message, fields);
}

}  // namespace tarvik::platform::log
