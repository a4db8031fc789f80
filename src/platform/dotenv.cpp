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
#include <set>

namespace tarvik::platform {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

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
  // Decided before anything is set, so that the file's own earlier lines do
  // not count as set before.
  std::set<std::string> already_set;
  for (const auto& [name, value] : *entries)
    if (std::getenv(name.c_str()) != nullptr) already_set.insert(name);
  for (const auto& [name, value] : *entries) {
    if (already_set.contains(name)) continue;
    if (::setenv(name.c_str(), value.c_str(), 1) != 0)
      return make_error(fmt::format("failed to set {} from {}: {}", name, path.string(), std::strerror(errno)));
  }
  return true;
}

}  // namespace tarvik::platform
