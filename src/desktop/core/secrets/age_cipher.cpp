/*
 * Encrypts and decrypts text by running the age program as a child process, with one identity file
 * as the key. decrypt() and encrypt() first go through check_identity(), then through run(), which
 * finds the program, feeds it the input and turns a bad exit or cut output into a failure.
 * create_identity() uses the same run() with the key generator and must come before either of them
 * when no identity file exists.
 */
#include "desktop/core/secrets/age_cipher.h"

#include <chrono>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "platform/files.h"
#include "platform/process.h"

namespace tarvik::desktop::secrets {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view secret_key_prefix = "AGE-SECRET-KEY-1";

// Looks line by line, since the key may follow other lines. For "# note\n  AGE-SECRET-KEY-1X" the
// first newline is at 6, so 7 characters are dropped and the second line matches once trimmed.
// Only the prefix is compared, so a key damaged further on is left for age to refuse.
bool holds_secret_key(std::string_view text) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (trim_ascii_whitespace(text.substr(0, end)).starts_with(secret_key_prefix)) return true;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return false;
}

Result<fs::path> locate(const std::string& program) {
  auto found = platform::find_program(program);
  if (!found) return make_error(fmt::format("the age encryption program is not available: {}", found.error().message));
  return found;
}

}  // namespace

std::string new_file_way_out(const fs::path& file) {
  return fmt::format("move {} aside and the next change makes a new one", file.string());
}

AgeCipher::AgeCipher(AgePrograms programs, fs::path identity_file)
    : programs_(std::move(programs)), identity_file_(std::move(identity_file)) {}

Status AgeCipher::check_available() const {
  TRY(locate(programs_.age));
  return ok();
}

bool AgeCipher::has_identity() const {
  // With the error_code overload a path that cannot be examined gives false instead of throwing.
  std::error_code ec;
  return fs::exists(identity_file_, ec);
}

std::string AgeCipher::new_identity_way_out() const {
  return fmt::format("move the secrets directory {} aside and the next change makes a new vault with a new identity",
                     identity_file_.parent_path().string());
}

// Tells a missing identity from a malformed one before age is started, so that the advice is to
// move the whole directory and not just one file.
Status AgeCipher::check_identity() const {
  if (!has_identity())
    return make_error(
        fmt::format("the age identity file {} is missing; {}", identity_file_.string(), new_identity_way_out()));
  const std::string text = TRY(platform::read_file(identity_file_));
  if (!holds_secret_key(text))
    return make_error(
        fmt::format("the age identity file {} is malformed; {}", identity_file_.string(), new_identity_way_out()));
  return ok();
}

// The tool's own messages are left out of failures: on a damaged input they
// quote its first bytes, which may be a secret.
Result<std::string> AgeCipher::run(const std::string& program_name, const std::vector<std::string>& args,
                                   std::string_view input, std::string_view failure) const {
  const fs::path program = TRY(locate(program_name));
  platform::RunOptions options;
  options.input = input;
  options.stderr_limit = 64 * 1024;
  // The two-minute wait for a lock file in store.cpp counts on this limit: two runs take at most
  // about 60 seconds. Raise both together.
  options.limits.timeout = 30s;
  platform::Output output = TRY(platform::Command(program.string()).args(args).run(options));
  if (!output.status.success()) return make_error(fmt::format("{} (age: {})", failure, output.status.describe()));
  // The exit status can be good although the output was cut. Passing the cut text on would let
  // encrypt() hand its caller an incomplete ciphertext to store.
  if (output.out.truncated) return make_error(fmt::format("{} (age: output too large)", failure));
  return std::move(output.out.bytes);
}

Result<std::string> AgeCipher::decrypt(std::string_view ciphertext, const fs::path& source) const {
  TRY(check_identity());
  auto plaintext = run(programs_.age, {"--decrypt", "--identity", identity_file_.string()}, ciphertext,
                       fmt::format("failed to decrypt the secrets file {} with the age identity {}", source.string(),
                                   identity_file_.string()));
  if (!plaintext) return make_error(fmt::format("{}; {}", plaintext.error().message, new_file_way_out(source)));
  return plaintext;
}

Result<std::string> AgeCipher::encrypt(std::string_view plaintext) const {
  TRY(check_identity());
  // In encrypt mode age takes the recipient from the identity file, so no separate public key has
  // to be kept.
  return run(programs_.age, {"--encrypt", "--armor", "--identity", identity_file_.string()}, plaintext,
             fmt::format("failed to encrypt with the age identity {}", identity_file_.string()));
}

// Does not look for an existing identity itself. The caller checks that first and holds the
// identity's lock, because files encrypted with an earlier identity would not open with a new one.
Status AgeCipher::create_identity() const {
  const std::string identity = TRY(run(programs_.age_keygen, {}, {}, "failed to create an age identity"));
  // Checked before the write, so unexpected output never becomes the identity file.
  if (!holds_secret_key(identity)) return make_error("failed to create an age identity (age-keygen: unexpected output)");
  return platform::write_private_file(identity_file_, identity);
}

}  // namespace tarvik::desktop::secrets
