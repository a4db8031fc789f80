/*
 * Hashes, draws random bytes and compares byte strings through OpenSSL. A failed hash or random
 * call ends the process through abort_with, so callers get no error to handle.
 */
#include "base/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "base/encoding.h"

namespace tarvik {
namespace {

[[noreturn]] void abort_with(const char* message) {
  std::fputs(message, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

}  // namespace

Sha256Digest sha256(std::string_view data) {
  Sha256Digest digest;
  unsigned int length = 0;
  // Fails only when OpenSSL cannot allocate its context; the digest has no
  // error path for callers to take.
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size())
    abort_with("SHA-256 computation failed");
  return digest;
}

std::string sha256_hex(std::string_view data) {
  const Sha256Digest digest = sha256(data);
  return hex_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string secure_random_bytes(size_t count) {
  std::string bytes(count, '\0');
  // RAND_bytes takes an int count.
  for (size_t done = 0; done < count;) {
    // A request above INT_MAX takes several calls: for INT_MAX + 10 bytes the second chunk is 10,
    // written at offset done. A count of 0 skips the loop and gives an empty string.
    const int chunk = static_cast<int>(std::min<size_t>(count - done, INT_MAX));
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data() + done), chunk) != 1)
      abort_with("the system random number generator failed; refusing to continue without randomness");
    done += static_cast<size_t>(chunk);
  }
  return bytes;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // The size test has to come first: CRYPTO_memcmp reads a.size() bytes from both sides and would
  // run past the end of a shorter b.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tarvik
