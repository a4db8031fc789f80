#pragma once
// A small private tmpfs, for tests of what a full disk does. A test that
// wants one runs itself again, alone, in a mount namespace of its own
// (`unshare -m`), so that the mount belongs to that whole process and to no
// other; the inner run mounts the tmpfs and does the work. Making a mount
// namespace needs root: elsewhere the outer run skips with a message.
//
//   TEST(Disk, Fills) {
//     TARVIK_ON_A_SMALL_DISK();
//     const std::filesystem::path disk = test_support::mount_small_disk(4 << 20);
//     ...
//   }

#include <spawn.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/files.h"

extern char** environ;

namespace tarvik::test_support {

inline constexpr const char* small_disk_variable = "TARVIK_TEST_IN_SMALL_DISK_NAMESPACE";

inline bool in_small_disk_namespace() { return std::getenv(small_disk_variable) != nullptr; }

// Runs the current test again in a private mount namespace; its exit status.
inline int rerun_in_small_disk_namespace() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = fmt::format("--gtest_filter={}.{}", test->test_suite_name(), test->name());
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> arguments{"unshare", "-m", "--propagation", "private", "--", self, filter};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment{fmt::format("{}=1", small_disk_variable)};
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "unshare", nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Mounts a tmpfs of `bytes` on a fresh directory; the namespace ends with the
// process, and the mount with it.
inline std::filesystem::path mount_small_disk(std::size_t bytes) {
  static platform::TempDir directory = platform::TempDir::create("small-disk-").value();
  const std::string options = fmt::format("size={},mode=0700", bytes);
  if (::mount("tmpfs", directory.path().c_str(), "tmpfs", 0, options.c_str()) != 0) {
    ADD_FAILURE() << "cannot mount a tmpfs: " << std::strerror(errno);
    std::abort();
  }
  return directory.path();
}

// Fills the file system of `directory` to its last byte with `name`.
inline void fill_disk(const std::filesystem::path& directory, const std::string& name = "filler") {
  platform::UniqueFd file(::open((directory / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!file) std::abort();
  const std::string block(4096, 'x');
  for (std::size_t size = block.size(); size > 0; size /= 2)
    while (::write(file.get(), block.data(), size) == static_cast<ssize_t>(size)) {
    }
}

}  // namespace tarvik::test_support

// The outer run hands the test to a private mount namespace and reports how
// it ended; the inner run goes on with the test's body.
#define TARVIK_ON_A_SMALL_DISK()                                                                     \
  do {                                                                                               \
    if (!::tarvik::test_support::in_small_disk_namespace()) {                                        \
      if (::geteuid() != 0) GTEST_SKIP() << "a private tmpfs needs root (unshare -m, mount)";        \
      EXPECT_EQ(::tarvik::test_support::rerun_in_small_disk_namespace(), 0) << "the run on a tmpfs"; \
      return;                                                                                        \
    }                                                                                                \
  } while (false)
