// Process entry of the desktop client. The window and the command router are
// not part of this build yet: the program checks its build distribution and
// reports it.

#include <cstdio>

#include "base/distribution.h"

int main() {
  const auto distribution = tarvik::parse_desktop_distribution(TARVIK_BUILD_DISTRIBUTION);
  if (!distribution) {
    std::fprintf(stderr, "[tarvik-brenvic] %s\n", distribution.error().message.c_str());
    return 1;
  }
  std::fprintf(stderr, "[tarvik-brenvic] distribution: %s\n",
               std::string(tarvik::distribution_name(*distribution)).c_str());
  return 0;
}
