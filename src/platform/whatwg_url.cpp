// The basic URL parser of the URL Standard, state by state, over the UTF-8
// bytes of the input: every decision is made on ASCII, and a non-ASCII code
// point is in every percent-encode set, so encoding it byte by byte is
// encoding it as a code point.

#include "platform/whatwg_url.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <limits>

#include "base/text.h"

namespace tarvik::platform::whatwg {
namespace {

// Lies outside the 0 to 255 that Parser::c() returns for bytes, so a NUL byte in the input is not
// taken for the end.
constexpr int eof = -1;

struct SpecialScheme {
  std::string_view name;
  std::optional<uint16_t> default_port;
};

constexpr SpecialScheme special_schemes[] = {
    {"ftp", 21}, {"file", std::nullopt}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
};

// Compares exactly, so the name must already be in lower case, as the parser and with_scheme make
// it. The result points into the static table and is null for a scheme that is not special.
const SpecialScheme* find_special(std::string_view scheme) {
  for (const SpecialScheme& s : special_schemes)
    if (s.name == scheme) return &s;
  return nullptr;
}

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char to_lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

// Only the first argument is lowered; the second must be given in lower case.
bool equals_ignoring_case(std::string_view a, std::string_view b) { return ascii_lowercase(a) == b; }

bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }

// Escaped dots count as dots, so "%2E." also goes up one level. The path set does not escape '%',
// so these spellings reach the path buffer as they were written.
bool is_double_dot(std::string_view s) {
  const std::string lower = ascii_lowercase(s);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

// The letter must stand alone as a segment: "C:/x" and "C:" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Leading and trailing C0 controls and spaces go, and so does every tab
// and newline.
std::string preprocess(std::string_view input) {
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  std::string out;
  out.reserve(input.size());
  for (const char c : input)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

}  // namespace

// Runs a state machine over the preprocessed input, filling a Url as it goes. It serves for one
// run, which moves the result out, and the base is only borrowed, so it must live until the run
// ends.
class Parser {
 public:
  Parser(std::string input, const Url* base) : input_(std::move(input)), base_(base) {}

  Result<Url> run() {
    // Each step handles the byte at the pointer, and the end of input is handled as one more step.
    // A state that wants the next one to see the same byte, or the same end, moves the pointer
    // back by one, which this increment undoes.
    for (;; ++pointer_) {
      TRY(step());
      // Compared as signed numbers because a step may leave the pointer at -1, which must count as
      // before the end.
      if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
    }
    // Done last, once all parts are final; with_scheme later cuts its text out of this string.
    url_.href_ = url_.serialize();
    return std::move(url_);
  }

 private:
  int c() const {
    // The cast keeps bytes from 0x80 up positive, so that 0xff is not mistaken for eof.
    return pointer_ >= 0 && pointer_ < static_cast<std::ptrdiff_t>(input_.size())
               ? static_cast<unsigned char>(input_[static_cast<std::size_t>(pointer_)])
               : eof;
  }
  std::string_view remaining() const {
    const auto next = static_cast<std::size_t>(pointer_ + 1);
    return next < input_.size() ? std::string_view(input_).substr(next) : std::string_view();
  }
  std::string_view from_pointer() const {
    const auto at = static_cast<std::size_t>(std::max<std::ptrdiff_t>(pointer_, 0));
    return at < input_.size() ? std::string_view(input_).substr(at) : std::string_view();
  }
  bool special() const { return url_.is_special(); }
  // The end of an authority or path segment: EOF, '/', '?', '#', and '\' in
  // a special URL.
  bool ends_authority(int ch) const {
    return ch == eof || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\');
  }

  void shorten_path() {
    auto& path = url_.segments_;
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }

  void take_base_authority() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }

  Result<void> parse_port() {
    if (!buffer_.empty()) {
      // Leading zeros are allowed; the value decides.
      uint32_t port = 0;
      for (const char d : buffer_) {
        port = port * 10 + static_cast<uint32_t>(d - '0');
        // Checked after each digit, so the number multiplied is at most 65535 and a long run of
        // digits cannot wrap around.
        if (port > 65535) return make_error("invalid port number");
      }
      const SpecialScheme* scheme = find_special(url_.scheme_);
      if (scheme && scheme->default_port == port)
        url_.port_.reset();
      else
        url_.port_ = static_cast<uint16_t>(port);
      buffer_.clear();
    }
    return {};
  }

  // Handles one byte in the current state. States that only look at a byte to choose the next
  // state step back, so the chosen state reads it itself.
  Result<void> step() {
    const int ch = c();
    switch (state_) {
      case State::scheme_start:
        if (is_alpha(ch)) {
          buffer_ += to_lower(ch);
          state_ = State::scheme;
        } else {
          state_ = State::no_scheme;
          --pointer_;
        }
        return {};

      case State::scheme:
        if (is_alpha(ch) || is_digit(ch) || ch == '+' || ch == '-' || ch == '.') {
          buffer_ += to_lower(ch);
        } else if (ch == ':') {
          // The exchange also empties the buffer, which the later states expect to find empty. The
          // scheme is set before the tests below because special() reads it.
          url_.scheme_ = std::exchange(buffer_, {});
          if (url_.scheme_ == "file") {
            state_ = State::file;
          } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
            state_ = State::special_relative_or_authority;
          } else if (special()) {
            state_ = State::special_authority_slashes;
          } else if (remaining().starts_with('/')) {
            state_ = State::path_or_authority;
            ++pointer_;
          } else {
            // Without a slash after the colon the rest is one opaque string, as in "mailto:a@b",
            // and is not split into segments.
            url_.opaque_path_ = "";
            state_ = State::opaque_path;
          }
        } else {
          // No colon ended the scheme, so what was read is part of a relative reference. The
          // reading starts over, and -1 becomes 0 with the loop's increment.
          buffer_.clear();
          state_ = State::no_scheme;
          pointer_ = -1;
        }
        return {};

      case State::no_scheme:
        if (!base_) return make_error("relative URL without a base");
        // An opaque path has no segments to resolve against, so such a base takes only a new
        // fragment.
        if (base_->has_opaque_path() && ch != '#') return make_error("relative URL with a cannot-be-a-base base");
        if (base_->has_opaque_path()) {
          url_.scheme_ = base_->scheme_;
          url_.opaque_path_ = base_->opaque_path_;
          url_.query_ = base_->query_;
          url_.fragment_ = "";
          state_ = State::fragment;
        } else {
          state_ = base_->scheme_ == "file" ? State::file : State::relative;
          --pointer_;
        }
        return {};

      case State::special_relative_or_authority:
        if (ch == '/' && remaining().starts_with('/')) {
          state_ = State::special_authority_ignore_slashes;
          ++pointer_;
        } else {
          state_ = State::relative;
          // The scheme equals that of the base but no "//" follows, so "http:x" is read relative
          // to an http base.
          --pointer_;
        }
        return {};

      case State::path_or_authority:
        if (ch == '/') {
          state_ = State::authority;
        } else {
          state_ = State::path;
          --pointer_;
        }
        return {};

      case State::relative:
        // Has to be set before the next test, as special() looks at the scheme of the URL being
        // built.
        url_.scheme_ = base_->scheme_;
        if (ch == '/' || (special() && ch == '\\')) {
          state_ = State::relative_slash;
        } else {
          // Starts from a copy of the base and then replaces what the input supplies. An empty
          // input stops with that copy, which is the base without its fragment.
          take_base_authority();
          url_.segments_ = base_->segments_;
          url_.query_ = base_->query_;
          if (ch == '?') {
            url_.query_ = "";
            state_ = State::query;
          } else if (ch == '#') {
            url_.fragment_ = "";
            state_ = State::fragment;
          } else if (ch != eof) {
            url_.query_.reset();
            // Drops the last segment of the base: "c" against a path of "/a/b" gives "/a/c".
            shorten_path();
            state_ = State::path;
            --pointer_;
          }
        }
        return {};

      case State::relative_slash:
        if (special() && (ch == '/' || ch == '\\')) {
          state_ = State::special_authority_ignore_slashes;
        } else if (ch == '/') {
          state_ = State::authority;
        } else {
          // A single slash keeps the authority of the base but neither its path nor its query.
          take_base_authority();
          state_ = State::path;
          --pointer_;
        }
        return {};

      case State::special_authority_slashes:
        state_ = State::special_authority_ignore_slashes;
        if (ch == '/' && remaining().starts_with('/'))
          ++pointer_;
        else
          --pointer_;
        return {};

      case State::special_authority_ignore_slashes:
        if (ch != '/' && ch != '\\') {
          state_ = State::authority;
          --pointer_;
        }
        return {};

      case State::authority:
        if (ch == '@') {
          // An earlier '@' turned out to belong to the credentials, so it is put back in escaped
          // form. In "a@b@h" the buffer "b" becomes "%40b", the user name "a%40b" and the host
          // "h". The userinfo set leaves '%' alone, so the escape is not escaped again.
          if (at_sign_seen_) buffer_.insert(0, "%40");
          at_sign_seen_ = true;
          for (const char b : buffer_) {
            // Only the first colon separates user name and password. Later ones belong to the
            // password and are escaped, and the flag stays set over a further '@'.
            if (b == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            const std::string encoded = percent_encode(std::string_view(&b, 1), EncodeSet::userinfo);
            (password_token_seen_ ? url_.password_ : url_.username_) += encoded;
          }
          buffer_.clear();
        } else if (ends_authority(ch)) {
          // Credentials must be followed by a host, in schemes that are not special too.
          if (at_sign_seen_ && buffer_.empty()) return make_error("empty host");
          // What was collected since the last '@' is the host and port, and the host state reads
          // it again. The buffer holds the bytes as they came, so its size is the distance to go
          // back; the extra one makes up for the loop's increment.
          pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::host;
        } else {
          buffer_ += static_cast<char>(ch);
        }
        return {};

      case State::host:
        // Inside brackets a colon is part of an IPv6 address and does not start a port.
        if (ch == ':' && !inside_brackets_) {
          if (buffer_.empty()) return make_error("empty host");
          url_.host_ = TRY(Host::parse(buffer_, !special()));
          buffer_.clear();
          state_ = State::port;
        } else if (ends_authority(ch)) {
          --pointer_;
          if (special() && buffer_.empty()) return make_error("empty host");
          url_.host_ = TRY(Host::parse(buffer_, !special()));
          buffer_.clear();
          state_ = State::path_start;
        } else {
          if (ch == '[') inside_brackets_ = true;
          if (ch == ']') inside_brackets_ = false;
          buffer_ += static_cast<char>(ch);
        }
        return {};

      case State::port:
        if (is_digit(ch)) {
          buffer_ += static_cast<char>(ch);
        } else if (ends_authority(ch)) {
          TRY(parse_port());
          state_ = State::path_start;
          // Leaves the delimiter to path_start, which has to tell '/', '?' and '#' apart.
          --pointer_;
        } else {
          return make_error("invalid port number");
        }
        return {};

      case State::file:
        url_.scheme_ = "file";
        // A file URL has a host even when none is written, an empty one, and so it is written out
        // with "//".
        url_.host_ = Host::empty();
        if (ch == '/' || ch == '\\') {
          state_ = State::file_slash;
        } else if (base_ && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.segments_ = base_->segments_;
          url_.query_ = base_->query_;
          if (ch == '?') {
            url_.query_ = "";
            state_ = State::query;
          } else if (ch == '#') {
            url_.fragment_ = "";
            state_ = State::fragment;
          } else if (ch != eof) {
            url_.query_.reset();
            if (!starts_with_windows_drive_letter(from_pointer()))
              shorten_path();
            else
              url_.segments_.clear();
            state_ = State::path;
            --pointer_;
          }
        } else {
          state_ = State::path;
          --pointer_;
        }
        return {};

      case State::file_slash:
        if (ch == '/' || ch == '\\') {
          state_ = State::file_host;
        } else {
          if (base_ && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            if (!starts_with_windows_drive_letter(from_pointer()) && !base_->segments_.empty() &&
                is_normalized_windows_drive_letter(base_->segments_[0]))
              url_.segments_.push_back(base_->segments_[0]);
          }
          state_ = State::path;
          --pointer_;
        }
        return {};

      case State::file_host:
        if (ch == eof || ch == '/' || ch == '\\' || ch == '?' || ch == '#') {
          --pointer_;
          if (is_windows_drive_letter(buffer_)) {
            // "file://C:/" is a path, not a host; the buffer starts it.
            state_ = State::path;
          } else if (buffer_.empty()) {
            url_.host_ = Host::empty();
            state_ = State::path_start;
          } else {
            Host host = TRY(Host::parse(buffer_, false));
            url_.host_ = host.text() == "localhost" ? Host::empty() : std::move(host);
            buffer_.clear();
            state_ = State::path_start;
          }
        } else {
          buffer_ += static_cast<char>(ch);
        }
        return {};

      case State::path_start:
        if (special()) {
          state_ = State::path;
          if (ch != '/' && ch != '\\') --pointer_;
        } else if (ch == '?') {
          url_.query_ = "";
          state_ = State::query;
        } else if (ch == '#') {
          url_.fragment_ = "";
          state_ = State::fragment;
        } else if (ch != eof) {
          state_ = State::path;
          if (ch != '/') --pointer_;
        }
        return {};

      case State::path:
        if (ends_authority(ch)) {
          const bool slash = ch == '/' || (special() && ch == '\\');
          if (is_double_dot(buffer_)) {
            shorten_path();
            // With no slash after it, ".." or "." names a directory, and the empty segment gives
            // the trailing slash: "/a/b/.." becomes "/a/". When a slash follows, the next segment
            // takes that place.
            if (!slash) url_.segments_.emplace_back();
          } else if (is_single_dot(buffer_) && !slash) {
            url_.segments_.emplace_back();
          } else if (!is_single_dot(buffer_)) {
            // Stores "C|" as "C:", the form that shorten_path and the tests on a base path look
            // for. This applies to the first segment of a file URL only.
            if (url_.scheme_ == "file" && url_.segments_.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
            url_.segments_.push_back(buffer_);
          }
          buffer_.clear();
          if (ch == '?') {
            url_.query_ = "";
            state_ = State::query;
          } else if (ch == '#') {
            url_.fragment_ = "";
            state_ = State::fragment;
          }
        } else {
          // Escaped as it is collected, so the finished segment is stored without further
          // encoding.
          buffer_ += percent_encode(std::string_view(&input_[static_cast<std::size_t>(pointer_)], 1), EncodeSet::path);
        }
        return {};

      case State::opaque_path:
        if (ch == '?') {
          url_.query_ = "";
          state_ = State::query;
        } else if (ch == '#') {
          url_.fragment_ = "";
          state_ = State::fragment;
        } else if (ch != eof) {
          *url_.opaque_path_ +=
              percent_encode(std::string_view(&input_[static_cast<std::size_t>(pointer_)], 1), EncodeSet::c0_control);
        }
        return {};

      case State::query:
        // The query is collected unescaped and encoded once at its end. Each way into this state
        // sets query_ to an empty string first, so it holds a value here, and "?" with nothing
        // after it stays different from no query.
        if (ch == '#' || ch == eof) {
          *url_.query_ += percent_encode(buffer_, special() ? EncodeSet::special_query : EncodeSet::query);
          buffer_.clear();
          if (ch == '#') {
            url_.fragment_ = "";
            state_ = State::fragment;
          }
        } else {
          buffer_ += static_cast<char>(ch);
        }
        return {};

      case State::fragment:
        // fragment_ was set to an empty string by whichever state led here. A further '#' is an
        // ordinary character and is kept.
        if (ch != eof)
          *url_.fragment_ +=
              percent_encode(std::string_view(&input_[static_cast<std::size_t>(pointer_)], 1), EncodeSet::fragment);
        return {};
    }
    return {};
  }

  std::string input_;
  // Not owned, and null when there is no base; the relative states are entered only when it is
  // set.
  const Url* base_;
  Url url_;
  State state_ = State::scheme_start;
  // Signed, because stepping back from the first byte gives -1.
  std::ptrdiff_t pointer_ = 0;
  // Holds the text of the part being read. The states for authority, host, port and query keep it
  // as it came, while the path state keeps it escaped.
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

Result<Url> Url::parse(std::string_view input, const Url* base) {
  // Positions in a URL are 32-bit in the reference implementations.
  if (input.size() > std::numeric_limits<uint32_t>::max()) return make_error("URLs more than 4 GB are not supported");
  return Parser(preprocess(utf8_lossy(input)), base).run();
}

bool Url::is_special() const { return find_special(scheme_) != nullptr; }

// Gives nothing, rather than an error, for a name that is no valid scheme or a change that the URL
// cannot take. The URL itself is left as it is.
std::optional<Url> Url::with_scheme(std::string_view scheme) const {
  const auto is_scheme_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
  };
  if (scheme.empty() || !((scheme[0] >= 'a' && scheme[0] <= 'z') || (scheme[0] >= 'A' && scheme[0] <= 'Z')))
    return std::nullopt;
  for (const char c : scheme)
    if (!is_scheme_char(c)) return std::nullopt;
  std::string lowered;
  for (const char c : scheme) lowered.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  const bool to_special = find_special(lowered) != nullptr;
  // Special and other URLs follow different rules for hosts, backslashes and empty paths, so a
  // change from one group to the other is refused.
  if (is_special() != to_special) return std::nullopt;
  // A file URL has no place for credentials or a port.
  if (lowered == "file" && (!username_.empty() || !password_.empty() || port_)) return std::nullopt;
  if (scheme_ == "file" && host_ && host_->kind() == Host::Kind::empty) return std::nullopt;
  // The rest of the serialisation is kept; reading it again under the new
  // scheme drops a port that is now the default.
  Result<Url> changed = parse(lowered + href_.substr(scheme_.size()));
  if (!changed) return std::nullopt;
  return std::move(changed).value();
}

// Writes a slash before each segment, so one empty segment gives "/" and no segments give an empty
// path.
std::string Url::path() const {
  if (opaque_path_) return *opaque_path_;
  std::string out;
  for (const std::string& segment : segments_) out += "/" + segment;
  return out;
}

std::string Url::serialize() const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    // A password without a user name is kept, as in ":pw@".
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out += '@';
    }
    out += host_->text();
    if (port_) out += fmt::format(":{}", *port_);
  } else if (!opaque_path_ && segments_.size() > 1 && segments_[0].empty()) {
    // "web+demo:/.//p": without the "/." the path would read as a host.
    out += "/.";
  }
  out += path();
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    const Result<Url> inner = parse(path());
    return inner ? inner->origin() : "null";
  }
  // File URLs, schemes that are not special and URLs without a host have no origin to compare,
  // which is written as "null".
  if (scheme_ == "file" || !is_special() || !host_) return "null";
  std::string out = scheme_ + "://" + host_->text();
  if (port_) out += fmt::format(":{}", *port_);
  return out;
}

}  // namespace tarvik::platform::whatwg
