/*
 * Settles the three settings, turns them into kernel addresses and judges which URLs may carry
 * traffic. Environment::resolve reads the optional file and passes it, with a lookup over the
 * process environment, to from_layers, which chooses a value and a source for each setting
 * separately. Nothing on that path checks the URLs: an Environment can hold an unusable one until
 * validate() or websocket_endpoint() puts it through transport_url. The values stay as they were
 * given to the constructor, and trailing slashes are dropped on each reading.
 */
#include "workspaces/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "base/env.h"
#include "base/text.h"

namespace tarvik::workspaces {
namespace {

using platform::whatwg::Host;
using platform::whatwg::Url;

std::string without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

std::string os_message(int error) { return fmt::format("{} (os error {})", std::generic_category().message(error), error); }

// The whole file, or none when it does not exist; any other failure is the
// system's description of it.
Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only ENOENT counts as absence. A file that exists but may not be opened is an error, so its
    // settings are not silently replaced by built-in ones.
    if (errno == ENOENT) return std::optional<std::string>();
    return make_error(os_message(errno));
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A signal interrupted the call before any bytes were read, so repeating it loses nothing.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Saved first because close may overwrite errno.
      const int error = errno;
      ::close(fd);
      return make_error(os_message(error));
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  // Checked on the whole text, not per chunk: a multi-byte character may straddle two 4096-byte
  // reads.
  if (!is_valid_utf8(text)) return make_error("stream did not contain valid UTF-8");
  return std::optional<std::string>(std::move(text));
}

struct Layered {
  std::string value;
  SettingSource source;
};

Layered layered(const VariableLookup& variables, std::string_view variable, const std::optional<std::string>& file_value,
                std::string_view built_in) {
  // `trimmed` is a view into `set`, which ends with this block, hence the copy into a new string
  // on return.
  if (std::optional<std::string> set = variables(variable)) {
    std::string_view trimmed = trim_whitespace(*set);
    if (!trimmed.empty()) return {std::string(trimmed), SettingSource::environment};
  }
  if (file_value) {
    std::string_view trimmed = trim_whitespace(*file_value);
    if (!trimmed.empty()) return {std::string(trimmed), SettingSource::config_file};
  }
  return {std::string(built_in), SettingSource::built_in};
}

std::string_view source_label(SettingSource source) {
  switch (source) {
    case SettingSource::built_in:
      return "built-in default";
    case SettingSource::config_file:
      return "config file";
    case SettingSource::environment:
      return "environment";
  }
  return "built-in default";
}

}  // namespace

json::RecordSchema EnvironmentSources::json_schema() {
  return json::record<EnvironmentSources>("EnvironmentSources")
      .field("kernel_url", &EnvironmentSources::kernel_url)
      .field("issuer", &EnvironmentSources::issuer)
      .field("audience", &EnvironmentSources::audience);
}

json::RecordSchema EnvironmentFile::json_schema() {
  return json::record<EnvironmentFile>("EnvironmentFile")
      .deny_unknown_keys()
      .field("kernel_url", &EnvironmentFile::kernel_url)
      .field("issuer", &EnvironmentFile::issuer)
      .field("audience", &EnvironmentFile::audience);
}

WorkspacesResult<std::optional<EnvironmentFile>> EnvironmentFile::read(const std::filesystem::path& path) {
  Result<std::optional<std::string>> text = read_whole_file(path);
  if (!text) return not_configured(fmt::format("{} could not be read: {}", path.string(), text.error().message));
  // Tested before parsing, since empty text is not valid JSON. The caller sees a blank file just
  // as it sees a missing one.
  if (!*text || trim_whitespace(**text).empty()) return std::optional<EnvironmentFile>();
  Result<EnvironmentFile> parsed = json::from_text<EnvironmentFile>(**text);
  if (!parsed)
    return not_configured(
        fmt::format("{} is not a valid Workspaces config: {}", path.string(), parsed.error().message));
  return std::optional<EnvironmentFile>(std::move(parsed).value());
}

Environment::Environment(std::string kernel_url, std::string issuer, std::string audience,
                         std::optional<std::filesystem::path> config_path, EnvironmentSources sources)
    : kernel_url_(std::move(kernel_url)),
      issuer_(std::move(issuer)),
      audience_(std::move(audience)),
      config_path_(std::move(config_path)),
      sources_(sources) {}

WorkspacesResult<Environment> Environment::resolve(const std::optional<std::filesystem::path>& config_path) {
  std::optional<EnvironmentFile> file;
  // A file that cannot be read or parsed ends the resolution here, even when environment variables
  // would have supplied all three settings.
  if (config_path) file = TRY(EnvironmentFile::read(*config_path));
  const VariableLookup process = [](std::string_view name) -> std::optional<std::string> {
    std::optional<std::string> value = env_raw(name);
    // A variable that is not valid UTF-8 is treated as unset, so the file or the built-in value
    // applies.
    if (value && !is_valid_utf8(*value)) return std::nullopt;
    return value;
  };
  return from_layers(process, file, file ? config_path : std::nullopt);
}

Environment Environment::from_layers(const VariableLookup& variables, const std::optional<EnvironmentFile>& file,
                                     const std::optional<std::filesystem::path>& file_path) {
  // Stands in for a missing file with every key unset, so the lookups below need no separate case.
  // It must outlive `layer`, which may refer to it.
  const EnvironmentFile none;
  const EnvironmentFile& layer = file ? *file : none;
  Layered kernel = layered(variables, kernel_url_variable, layer.kernel_url, built_in_kernel_url);
  Layered issuer = layered(variables, issuer_variable, layer.issuer, built_in_issuer);
  Layered audience = layered(variables, audience_variable, layer.audience, built_in_audience);
  const EnvironmentSources sources{kernel.source, issuer.source, audience.source};
  // The path is kept only if the file supplied at least one value. A file that sets just the
  // issuer, overridden by the issuer variable, leaves config_path() empty.
  const bool file_used = kernel.source == SettingSource::config_file || issuer.source == SettingSource::config_file ||
                         audience.source == SettingSource::config_file;
  return Environment(std::move(kernel.value), std::move(issuer.value), std::move(audience.value),
                     file_used && file ? file_path : std::nullopt, sources);
}

std::string Environment::kernel_url() const { return without_trailing_slashes(kernel_url_); }
std::string Environment::issuer() const { return without_trailing_slashes(issuer_); }

std::string Environment::endpoint(std::string_view path) const {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return kernel_url() + "/" + std::string(path);
}

WorkspacesResult<std::string> Environment::websocket_endpoint(std::string_view path) const {
  const Url url = TRY(transport_url("kernel URL", kernel_url()));
  // The transport rule has already passed, so a scheme other than "https" can only be "http" to a
  // loopback host, which becomes "ws".
  std::optional<Url> changed = url.with_scheme(url.scheme() == "https" ? "wss" : "ws");
  if (!changed) return not_configured("the kernel URL has no replaceable scheme");
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return without_trailing_slashes(changed->href()) + "/" + std::string(path);
}

// Stops at the first failure, kernel URL first. The audience need not be a URL; from_layers never
// yields a blank one from a blank variable or key, but the public constructor accepts it.
WorkspacesStatus Environment::validate() const {
  TRY(transport_url("kernel URL", kernel_url()));
  TRY(transport_url("issuer", issuer()));
  if (trim_whitespace(audience_).empty()) return not_configured("the audience must not be blank");
  return {};
}

std::string Environment::summary() const {
  // Matters only for directly constructed objects, because from_layers keeps a path only when some
  // source is config_file. If the file gave just the issuer, the note reads "kernel built-in
  // default, config" and the path.
  const bool all_built_in = sources_.kernel_url == SettingSource::built_in &&
                            sources_.issuer == SettingSource::built_in && sources_.audience == SettingSource::built_in;
  std::string note;
  if (!config_path_)
    note = fmt::format(" (kernel {})", source_label(sources_.kernel_url));
  else if (!all_built_in)
    note = fmt::format(" (kernel {}, config {})", source_label(sources_.kernel_url), config_path_->string());
  else
    note = " (kernel built-in default)";
  return fmt::format("kernel {} issuer {} audience {}{}", kernel_url(), issuer(), audience_, note);
}

bool is_loopback_host(const Host& host) {
  switch (host.kind()) {
    case Host::Kind::domain: {
      // Judged by spelling alone, with no name lookup. The dot in the suffix keeps "notlocalhost"
      // out.
      const std::string name = ascii_lowercase(host.text());
      return name == "localhost" || name.ends_with(".localhost");
    }
    case Host::Kind::ipv4:
      return host.ipv4() >> 24 == 127;
    case Host::Kind::ipv6:
      return host.ipv6() == std::array<std::uint16_t, 8>{0, 0, 0, 0, 0, 0, 0, 1};
    case Host::Kind::opaque:
    case Host::Kind::empty:
      return false;
  }
  return false;
}

bool is_transport_url(const Url& url) {
  const bool scheme_allowed =
      url.scheme() == "https" || (url.scheme() == "http" && url.host() && is_loopback_host(*url.host()));
  return scheme_allowed && url.username().empty() && url.password().empty() && !url.fragment();
}

WorkspacesResult<Url> transport_url(std::string_view label, std::string_view value) {
  Result<Url> parsed = Url::parse(value);
  if (!parsed) return not_configured(fmt::format("the {} is invalid: {}", label, parsed.error().message));
  // Precedes the transport rule so that the message fits the cause: "mailto:x" is reported as
  // having no host, not as using the wrong scheme.
  if (!parsed->host() || parsed->host()->kind() == Host::Kind::empty)
    return not_configured(fmt::format("the {} has no host", label));
  if (!is_transport_url(*parsed))
    return not_configured(
        fmt::format("the {} must use HTTPS, or HTTP on loopback, without userinfo or a fragment", label));
  return std::move(parsed).value();
}

}  // namespace tarvik::workspaces
