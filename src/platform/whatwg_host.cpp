// Hosts, the percent-encode sets and the form encoding of whatwg_url.h.

#include <fmt/format.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "base/text.h"
#include "platform/whatwg_url.h"

namespace tarvik::platform::whatwg {
namespace {

Error invalid_ipv4() { return make_error("invalid IPv4 address"); }
Error invalid_ipv6() { return make_error("invalid IPv6 address"); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Takes either letter case and gives -1 for a character that is no hex digit. The IPv4 code reads
// decimal and octal digits through it too and compares the value with the radix, so 'a' gives 10
// and fails in a decimal part.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// at_least compares enumerator values, so the result depends on the order in which EncodeSet
// declares them; moving one changes what is escaped. Sets that break the nesting are tested by
// equality instead.
bool in_set(unsigned char c, EncodeSet set) {
  // Controls, DEL and bytes from 0x80 up are escaped in every set. The parameter is unsigned so
  // that UTF-8 bytes compare as large values, not negative ones.
  if (c < 0x20 || c > 0x7e) return true;
  const auto at_least = [&](EncodeSet s) { return set >= s; };
  switch (c) {
    case ' ':
    case '"':
    case '<':
    case '>':
      return set != EncodeSet::c0_control;
    case '`':
      return set == EncodeSet::fragment || at_least(EncodeSet::path);
    case '#':
      return set != EncodeSet::c0_control && set != EncodeSet::fragment;
    case '\'':
      return set == EncodeSet::special_query || set == EncodeSet::form_urlencoded;
    case '?':
    case '{':
    case '}':
      return at_least(EncodeSet::path);
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return at_least(EncodeSet::userinfo);
    case '$':
    case '%':
    case '&':
    case '+':
    case ',':
      // '%' is escaped only from component on, so escapes already present in a path, query or
      // userinfo are not escaped twice.
      return at_least(EncodeSet::component);
    case '!':
    case '(':
    case ')':
    case '~':
      return set == EncodeSet::form_urlencoded;
    default:
      return false;
  }
}

// The forbidden host code points; domains also forbid C0 controls, '%'
// and DEL.
bool is_forbidden_host(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain(char c) {
  // Where char is signed, a byte from 0x80 up is negative and would pass for a C0 control without
  // this cast.
  const auto byte = static_cast<unsigned char>(c);
  return is_forbidden_host(c) || byte < 0x20 || c == '%' || byte == 0x7f;
}

// Returns at least one part, so callers may use back() unchecked. Empty parts are kept: "1.2."
// gives "1", "2" and "". The parts are views into the text and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t dot = text.find('.'); dot != std::string_view::npos; dot = text.find('.', start)) {
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

// One IPv4 part in decimal, octal ("0" prefix) or hex ("0x"); none when it
// is not a number. Values past 2^40 are capped: they fail either way.
std::optional<uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  // A prefix needs two characters, so a lone "0" is decimal zero, while "0x" leaves no digits and
  // reads as 0.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  // Capping at each digit keeps the arithmetic from wrapping: value * 16 + 15 stays below 2^45.
  // The cap lies above 2^32, the largest limit parse_ipv4 compares with, so a capped number is
  // still refused.
  constexpr uint64_t cap = uint64_t{1} << 40;
  uint64_t value = 0;
  for (const char c : part) {
    const int digit = hex_value(c);
    // The radix is fixed by the prefix before the digits are seen, so "09" is octal and its 9
    // makes it no number.
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = std::min(cap, value * radix + digit);
  }
  return value;
}

// Whether a domain is read as an IPv4 address: its last part (before a
// trailing dot) is a number.
bool ends_in_number(std::string_view domain) {
  std::vector<std::string_view> parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value();
}

// Each number but the last is one byte; the last fills all the bytes that remain. "127.1" gives
// (127 << 24) + 1, which is 127.0.0.1.
Result<uint32_t> parse_ipv4(std::string_view text) {
  std::vector<std::string_view> parts = split_dots(text);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return invalid_ipv4();
  std::vector<uint64_t> numbers;
  for (const std::string_view part : parts) {
    const std::optional<uint64_t> number = ipv4_number(part);
    if (!number) return invalid_ipv4();
    numbers.push_back(*number);
  }
  const uint64_t last = numbers.back();
  numbers.pop_back();
  if (std::any_of(numbers.begin(), numbers.end(), [](uint64_t n) { return n > 255; })) return invalid_ipv4();
  // With n leading numbers, 4 - n bytes are left for the last. In "1.2.65536" two are left, the
  // limit is 2^16 and the number is refused, while 65535 fits. At most three leading numbers get
  // here, so the shift is between 8 and 32 bits, within the 64-bit type.
  if (last >= uint64_t{1} << (8 * (4 - numbers.size()))) return invalid_ipv4();
  uint64_t address = last;
  for (std::size_t i = 0; i < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(address);
}

// The IPv6 parser of the standard, over the text between the brackets.
Result<std::array<uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<uint16_t, 8> address = {};
  std::size_t piece = 0;
  // The index of the first piece after "::", once one was seen. Pieces are stored from the left as
  // they are read and moved to the right end after the loop.
  std::optional<std::size_t> compress;
  std::size_t at = 0;
  // Gives NUL past the end, so a test that a NUL in the text could confuse also asks at_end.
  const auto c = [&]() { return at < input.size() ? input[at] : '\0'; };
  const auto at_end = [&]() { return at >= input.size(); };

  if (c() == ':') {
    // An address may start with a colon only as part of "::". Both colons are consumed here, while
    // inside the loop the piece before has already taken the first.
    if (input.substr(at, 2) != "::") return invalid_ipv6();
    at += 2;
    compress = ++piece;
  }
  while (!at_end()) {
    if (piece == 8) return invalid_ipv6();
    if (c() == ':') {
      // A second "::" would leave the length of each gap undecided.
      if (compress) return invalid_ipv6();
      ++at;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // Four digits at most keep the value within 16 bits. A fifth is left unread and fails below,
    // as it is neither a colon nor the end.
    while (length < 4 && !at_end() && hex_value(c()) >= 0) {
      value = value * 16 + hex_value(c());
      ++at;
      ++length;
    }
    if (c() == '.' && !at_end()) {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return invalid_ipv6();
      at -= length;
      if (piece > 6) return invalid_ipv6();
      int numbers_seen = 0;
      while (!at_end()) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (c() == '.' && numbers_seen < 4)
            ++at;
          else
            return invalid_ipv6();
        }
        if (at_end() || !is_digit(c())) return invalid_ipv6();
        while (!at_end() && is_digit(c())) {
          const unsigned number = c() - '0';
          // A number that is already 0 takes no further digit, so "01" is refused here, unlike in
          // parse_ipv4, where a leading zero means octal.
          if (!ipv4_piece)
            ipv4_piece = number;
          else if (*ipv4_piece == 0)
            return invalid_ipv6();
          else
            ipv4_piece = *ipv4_piece * 10 + number;
          if (*ipv4_piece > 255) return invalid_ipv6();
          ++at;
        }
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return invalid_ipv6();
      break;
    }
    if (c() == ':' && !at_end()) {
      ++at;
      // A single colon must be followed by something, so "1:" fails. In "1::" the second colon is
      // still there and is read as "::" on the next pass.
      if (at_end()) return invalid_ipv6();
    } else if (!at_end()) {
      return invalid_ipv6();
    }
    address[piece++] = static_cast<uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces read after "::" to the end, last one first, and leaves zeros in the gap.
    // "1::2" is stored as 1, 0, 2 with compress at 2 and piece at 3; the one swap exchanges
    // indexes 7 and 2.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    // Without "::" all eight pieces must be written out.
    return invalid_ipv6();
  }
  return address;
}

std::string serialize_ipv4(uint32_t address) {
  return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xff, (address >> 8) & 0xff, address & 0xff);
}

// Lower-case hex pieces, the first longest run of two or more zero pieces
// written as "::".
std::string serialize_ipv6(const std::array<uint16_t, 8>& address) {
  std::optional<std::size_t> compress;
  // Starting at 1 leaves a single zero piece uncompressed, and the strict comparison below keeps
  // the first of two equally long runs.
  std::size_t longest = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t run = 0;
    while (i + run < 8 && address[i + run] == 0) ++run;
    if (run > longest) {
      longest = run;
      compress = i;
    }
    i += std::max<std::size_t>(run, 1);
  }
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (compress && i == *compress) {
      // The piece before has already written its colon, so one more completes the "::"; at index 0
      // there is no such piece and both are needed.
      out += i == 0 ? "::" : ":";
      // The loop's own increment skips the last piece of the run.
      i += longest - 1;
      continue;
    }
    out += fmt::format("{:x}", address[i]);
    if (i != 7) out += ':';
  }
  return out + "]";
}

}  // namespace

// Works on bytes, so a character of several UTF-8 bytes becomes as many escapes: "é" gives
// "%C3%A9".
std::string percent_encode(std::string_view text, EncodeSet set) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (in_set(byte, set))
      out += fmt::format("%{:02X}", byte);
    else
      out += c;
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' without two hex digits after it is kept as it is, so "100%" and "%zz" come back
    // unchanged. The decoded bytes need not be valid UTF-8, which is why callers here pass them
    // through utf8_lossy.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

Result<std::string> domain_to_ascii(std::string_view domain) {
  const Error invalid = make_error("invalid international domain name");
  UErrorCode status = U_ZERO_ERROR;
  // CheckBidi and CheckJoiners on, STD3 rules off; hyphen and DNS length
  // checks are off too, so their errors are ignored below. The processor
  // is immutable, so one serves every thread.
  static const std::unique_ptr<UIDNA, decltype(&uidna_close)> idna(
      uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status), &uidna_close);
  if (!idna) return invalid;
  constexpr uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                               UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // ICU takes 32-bit signed lengths; this bound keeps both the input size and the fourfold buffer
  // within them.
  if (domain.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 4)) return invalid;
  std::string out(std::max<std::size_t>(domain.size() * 4, 64), '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    const int32_t length = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                                                  out.data(), static_cast<int32_t>(out.size()), &info, &status);
    // On overflow ICU returns the length it needs, so one retry with that size is enough.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~ignored) != 0) return invalid;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return invalid;
}

// Picks the kind of host by its form: brackets mean IPv6, an opaque host is only escaped, and the
// rest is decoded and converted before it is judged to be an IPv4 address or a domain. The text is
// rebuilt from the parsed number for addresses, so different spellings of one address give equal
// text.
Result<Host> Host::parse(std::string_view input, bool is_opaque) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return invalid_ipv6();
    Host host(Kind::ipv6, "");
    host.ipv6_ = TRY(parse_ipv6(input.substr(1, input.size() - 2)));
    host.text_ = serialize_ipv6(host.ipv6_);
    return host;
  }
  if (is_opaque) {
    if (std::any_of(input.begin(), input.end(), is_forbidden_host)) return make_error("invalid domain character");
    if (input.empty()) return Host::empty();
    return Host(Kind::opaque, percent_encode(input, EncodeSet::c0_control));
  }
  const std::string domain = utf8_lossy(percent_decode(input));
  std::string ascii = TRY(domain_to_ascii(domain));
  if (ascii.empty()) return make_error("empty host");
  // The check comes after decoding and conversion because both can bring in forbidden characters:
  // "a%2Fb" has none as written but decodes to "a/b".
  if (std::any_of(ascii.begin(), ascii.end(), is_forbidden_domain)) return make_error("invalid domain character");
  if (ends_in_number(ascii)) {
    Host host(Kind::ipv4, "");
    host.ipv4_ = TRY(parse_ipv4(ascii));
    host.text_ = serialize_ipv4(host.ipv4_);
    return host;
  }
  return Host(Kind::domain, std::move(ascii));
}

bool Host::is_loopback() const {
  switch (kind_) {
    case Kind::domain:
      // Special-scheme domains are lower-case already; the case is ignored
      // all the same, as a resolver would.
      return ascii_lowercase(text_) == "localhost";
    case Kind::ipv4:
      return (ipv4_ >> 24) == 127;
    case Kind::ipv6: {
      constexpr std::array<uint16_t, 8> loopback = {0, 0, 0, 0, 0, 0, 0, 1};
      // An IPv4-mapped address counts by its IPv4 part: in ::ffff:7f00:1 piece 6 is 0x7f00, whose
      // high byte is 127.
      const bool mapped = std::all_of(ipv6_.begin(), ipv6_.begin() + 5, [](uint16_t piece) { return piece == 0; }) &&
                          ipv6_[5] == 0xffff;
      return ipv6_ == loopback || (mapped && (ipv6_[6] >> 8) == 127);
    }
    // An opaque host does not count as loopback, even when its text reads "localhost".
    case Kind::opaque:
    case Kind::empty:
      break;
  }
  return false;
}

std::string form_urlencode_component(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Tested before the set, which contains the space and would turn it into "%20".
    if (c == ' ')
      out += '+';
    else if (in_set(static_cast<unsigned char>(c), EncodeSet::form_urlencoded))
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    else
      out += c;
  }
  return out;
}

std::string form_urlencode(std::span<const std::pair<std::string, std::string>> pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Even a pair of two empty strings writes "=", so an empty output means that this is the first
    // pair.
    if (!out.empty()) out += '&';
    out += form_urlencode_component(name);
    out += '=';
    out += form_urlencode_component(value);
  }
  return out;
}

FormPairs form_urldecode(std::string_view text) {
  const auto decode = [](std::string_view part) {
    std::string plus_as_space(part);
    // Has to come before percent-decoding: "%2B" stands for a real plus sign and would otherwise
    // end up as a space.
    std::replace(plus_as_space.begin(), plus_as_space.end(), '+', ' ');
    return utf8_lossy(percent_decode(plus_as_space));
  };
  FormPairs pairs;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('&', start), text.size());
    const std::string_view piece = text.substr(start, end - start);
    // Empty pieces are skipped, so "a=1&&b" gives the pairs ("a", "1") and ("b", "").
    if (!piece.empty()) {
      // Only the first '=' separates: "a=b=c" gives the value "b=c". Without one, equals is npos
      // and the whole piece is the name.
      const std::size_t equals = piece.find('=');
      const std::string_view name = piece.substr(0, equals);
      const std::string_view value = equals == std::string_view::npos ? "" : piece.substr(equals + 1);
      pairs.emplace_back(decode(name), decode(value));
    }
    start = end + 1;
  }
  return pairs;
}

}  // namespace tarvik::platform::whatwg
