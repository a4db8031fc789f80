#pragma once
// The permission bits of a path in the tests that check private files.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

namespace tarvik::test_support {

// The mode bits (permissions, set-id, sticky) of the path itself, a link not
// followed; a path that cannot be read fails the test.
inline mode_t mode_of(const std::filesystem::path& path) {
  struct stat st = {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

}  // namespace tarvik::test_support
