#include "platform/dotenv.h"

#include "platform/files.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <new>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

extern char** environ;

namespace tarvik::platform {
namespace {

using Entry = std::pair<std::string, std::string>;
using Entries = std::vector<Entry>;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

std::optional<char> escaped(char c) {
  switch (c) {
    case 'n':
      return '\n';
    case 't':
      return '\t';
    case 'r':
      return '\r';
    case '"':
    case '\\':
    case '$':
    case '\'':
    case '`':
      return c;
    default:
      return std::nullopt;
  }
}

class DotenvParser {
 public:
  explicit DotenvParser(std::string_view text) : text_(text) {}

  Result<Entries> parse() {
    Entries entries;
    while (true) {
      skip_blanks();
      if (at_end()) return entries;
      if (peek() == '\n' || peek() == '#') {
        skip_line();
        continue;
      }
      std::string name = TRY(read_name());
      skip_blanks();
      if (at_end() || peek() != '=') return fail("expected '=' after the variable name");
      ++pos_;
      std::string value = TRY(read_value());
      entries.emplace_back(std::move(name), std::move(value));
    }
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  Error fail(std::string_view what) const { return make_error(fmt::format("line {}: {}", line_, what)); }

  void skip_blanks() {
    while (!at_end() && is_blank(peek())) ++pos_;
  }

  // Moves past the end of the current line.
  void skip_line() {
    while (!at_end() && peek() != '\n') ++pos_;
    if (!at_end()) {
      ++pos_;
      ++line_;
    }
  }

  std::string_view take_name() {
    const size_t start = pos_;
    if (!at_end() && is_name_start(peek()))
      while (!at_end() && is_name_char(peek())) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  // A name, after an optional "export " (a variable may itself be called
  // "export": "export=1").
  Result<std::string> read_name() {
    std::string_view name = take_name();
    if (name == "export") {
      const size_t after = pos_;
      skip_blanks();
      if (pos_ > after && !at_end() && is_name_start(peek()))
        name = take_name();
      else
        pos_ = after;
    }
    if (name.empty() || (!at_end() && !is_blank(peek()) && peek() != '=' && peek() != '\n'))
      return fail("invalid variable name");
    return std::string(name);
  }

  // The value after '=', through the end of its line.
  Result<std::string> read_value() {
    const size_t after_equals = pos_;
    skip_blanks();
    if (!at_end() && (peek() == '\'' || peek() == '"')) {
      std::string value = TRY(peek() == '\'' ? read_single_quoted() : read_double_quoted());
      TRY(finish_quoted_line());
      return value;
    }
    pos_ = after_equals;
    return read_unquoted();
  }

  std::string read_unquoted() {
    const size_t end = std::min(text_.find('\n', pos_), text_.size());
    std::string_view value = text_.substr(pos_, end - pos_);
    for (size_t i = 1; i < value.size(); ++i) {
      if (value[i] == '#' && is_blank(value[i - 1])) {
        value = value.substr(0, i);
        break;
      }
    }
    while (!value.empty() && is_blank(value.front())) value.remove_prefix(1);
    while (!value.empty() && is_blank(value.back())) value.remove_suffix(1);
    pos_ = end;
    skip_line();
    return std::string(value);
  }

  Result<std::string> read_single_quoted() {
    const int opening_line = line_;
    const size_t start = ++pos_;
    const size_t close = text_.find('\'', start);
    if (close == std::string_view::npos) {
      line_ = opening_line;
      return fail("unterminated single-quoted value");
    }
    std::string value;
    for (pos_ = start; pos_ < close; ++pos_) append_char(value);
    ++pos_;
    return value;
  }

  Result<std::string> read_double_quoted() {
    const int opening_line = line_;
    ++pos_;
    std::string value;
    while (!at_end() && peek() != '"') {
      if (peek() == '\\' && pos_ + 1 < text_.size()) {
        if (const std::optional<char> c = escaped(text_[pos_ + 1])) {
          value += *c;
          pos_ += 2;
          continue;
        }
      }
      append_char(value);
      ++pos_;
    }
    if (at_end()) {
      line_ = opening_line;
      return fail("unterminated double-quoted value");
    }
    ++pos_;
    return value;
  }

  // Copies the character at pos_ into a quoted value: line breaks are kept
  // as "\n" whether the file uses "\n" or "\r\n".
  void append_char(std::string& value) {
    const char c = peek();
    if (c == '\n') ++line_;
    if (c == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') return;
    value += c;
  }

  Status finish_quoted_line() {
    skip_blanks();
    if (!at_end() && peek() != '\n' && peek() != '#') return fail("unexpected text after the closing quote");
    skip_line();
    return ok();
  }

  std::string_view text_;
  size_t pos_ = 0;
  int line_ = 1;
};

// The entries whose names this process has not set (even to an empty value),
// each name once where it is first written, with the value last written:
// decided before anything is set, so the file's own earlier lines do not
// count as set before.
std::vector<const Entry*> unset_names_last_value(const Entries& entries) {
  std::unordered_set<std::string_view> set_before;
  for (char** variable = environ; variable != nullptr && *variable != nullptr; ++variable) {
    const std::string_view text(*variable);
    set_before.insert(text.substr(0, text.find('=')));
  }
  std::unordered_map<std::string_view, std::size_t> position;
  std::vector<const Entry*> chosen;
  for (const Entry& entry : entries) {
    if (set_before.contains(entry.first)) continue;
    const auto [found, fresh] = position.try_emplace(entry.first, chosen.size());
    if (fresh)
      chosen.push_back(&entry);
    else
      chosen[found->second] = &entry;
  }
  return chosen;
}

// What the environment points into, kept for the rest of the process as
// setenv keeps its own: each load's texts in one block, and its array.
struct AddedEnvironment {
  std::vector<std::unique_ptr<char[]>> texts;
  std::vector<std::unique_ptr<char*[]>> arrays;
};

AddedEnvironment& added_environment() {
  static auto* kept = new AddedEnvironment();
  return *kept;
}

// Adds variables the environment lacks in one step, as one new array, where
// a setenv each would look the name up and copy the array every time: the
// cost of a large file would grow with the square of its size. False when
// memory runs out (nothing is set then).
bool add_to_environment(const std::vector<const Entry*>& added) {
  if (added.empty()) return true;
  std::size_t count = 0;
  while (environ != nullptr && environ[count] != nullptr) ++count;
  std::size_t bytes = 0;
  for (const Entry* entry : added) bytes += entry->first.size() + entry->second.size() + 2;  // '=' and NUL
  std::unique_ptr<char*[]> next(new (std::nothrow) char*[count + added.size() + 1]);
  std::unique_ptr<char[]> texts(new (std::nothrow) char[bytes]);
  if (!next || !texts) return false;
  std::copy(environ, environ + count, next.get());
  char* text = texts.get();
  for (std::size_t i = 0; i < added.size(); ++i) {
    next[count + i] = text;
    const auto& [name, value] = *added[i];
    text = std::copy(name.begin(), name.end(), text);
    *text++ = '=';
    // A value holding a NUL ends there, as setenv would have it.
    text = std::copy(value.begin(), std::find(value.begin(), value.end(), '\0'), text);
    *text++ = '\0';
  }
  next[count + added.size()] = nullptr;
  AddedEnvironment& kept = added_environment();
  kept.texts.push_back(std::move(texts));
  kept.arrays.push_back(std::move(next));
  environ = kept.arrays.back().get();
  return true;
}

}  // namespace

Result<Entries> parse_dotenv(std::string_view text) {
  // The environment cannot hold a NUL; refuse it rather than cut the value.
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    const auto line = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(nul), '\n') + 1;
    return make_error(fmt::format("line {}: contains a NUL byte", line));
  }
  return DotenvParser(text).parse();
}

Result<bool> load_dotenv_file(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return false;
  const std::string content = TRY(read_file(path));
  Result<Entries> entries = parse_dotenv(content);
  if (!entries) return make_error(fmt::format("failed to load {}: {}", path.string(), entries.error().message));
  if (!add_to_environment(unset_names_last_value(*entries)))
    return make_error(fmt::format("failed to load {}: {}", path.string(), std::strerror(ENOMEM)));
  return true;
}

}  // namespace tarvik::platform
