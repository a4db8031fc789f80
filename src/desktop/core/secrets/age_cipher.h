#pragma once
// Encryption of the vault's files with the `age` tool and one X25519 identity
// kept beside them. Plain text only ever passes through the tool's standard
// input and output, never through a file.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tarvik::desktop::secrets {

struct AgePrograms {
  std::string age = "age";                // a name looked up on PATH, or a path
  std::string age_keygen = "age-keygen";  // the same
};

// "move {file} aside and the next change makes a new one": what the user
// can do about an encrypted file that does not open.
std::string new_file_way_out(const std::filesystem::path& file);

class AgeCipher {
 public:
  AgeCipher(AgePrograms programs, std::filesystem::path identity_file);

  const std::filesystem::path& identity_file() const { return identity_file_; }

  // Fails when the program cannot be found.
  Status check_available() const;

  // `ciphertext` is the content of `source`, named in failures. The store
  // never overwrites a file that does not open, so each failure also says
  // what the user can do: move the file aside (or, for a damaged or missing
  // identity, the whole directory), and the next change starts it anew.
  Result<std::string> decrypt(std::string_view ciphertext, const std::filesystem::path& source) const;
  // Armored age text for the identity's own recipient.
  Result<std::string> encrypt(std::string_view plaintext) const;

  // Makes the identity (mode 0600) when there is none. The caller decides
  // whether a missing identity may be made.
  Status create_identity() const;
  bool has_identity() const;
  // "move the secrets directory {} aside and the next change makes a new
  // vault with a new identity".
  std::string new_identity_way_out() const;

 private:
  Status check_identity() const;
  Result<std::string> run(const std::string& program, const std::vector<std::string>& args, std::string_view input,
                          std::string_view failure) const;

  AgePrograms programs_;
  std::filesystem::path identity_file_;
};

}  // namespace tarvik::desktop::secrets
