// The workspace readers end to end: tarvik-invoke in line mode over a
// workspace holding a FIFO and a 2 GiB (sparse) file answers every call at
// once and exits at the end of its input.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/files.h"
#include "platform/process.h"
#include "support/command_support.h"
#include "support/http_peer.h"

namespace tarvik::desktop::local::outputs {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

// Five requests go in on one input, each of them one a reader must refuse. An ordinary open of the
// FIFO would wait for a writer that does not exist here, so a single blocking reader would keep
// the process from reaching the end of its input.
TEST(OutputsInvoke, AFifoAndAHugeFileAreRefusedAndTheRunEnds) {
  test_support::HttpPeer peer;
  const auto directory = platform::TempDir::create("tarvik-outputs-invoke-");
  ASSERT_TRUE(directory);
  const fs::path workspace = directory->path() / "home" / "output";
  fs::create_directories(workspace);
  ASSERT_EQ(::mkfifo((workspace / "x.png").c_str(), 0644), 0);
  ASSERT_TRUE(platform::write_file(workspace / "huge.png", ""));
  // Extending an empty file sets its size to 2147483648 bytes without writing data. The off_t cast
  // comes before the shift because 2 << 30 does not fit a 32-bit int.
  ASSERT_EQ(::truncate((workspace / "huge.png").c_str(), off_t{2} << 30), 0);
  const std::string input =
      R"({"id":1,"cmd":"read_workspace_image","args":{"path":"x.png"}})"
      "\n"
      R"({"id":2,"cmd":"read_document_asset","args":{"path":"x.png"}})"
      "\n"
      R"({"id":3,"cmd":"download_image_artifact","args":{"path":"x.png"}})"
      "\n"
      R"({"id":4,"cmd":"read_workspace_image","args":{"path":"huge.png"}})"
      "\n"
      R"({"id":5,"cmd":"read_document_asset","args":{"path":"/nonexistent/x.png"}})"
      "\n";
  const platform::Output run =
      test_support::run_invoke(TARVIK_INVOKE_PATH, {"--distribution", "local-dev", "--wait-ready"}, directory->path(),
                               test_support::home_env(directory->path(), peer.url("")), input);
  EXPECT_EQ(run.status.code, 0) << run.err.bytes;
  // The limit in the fourth answer is 64 MiB, 64 * 1048576 = 67108864. The fifth path does not
  // exist, yet is reported as outside.
  const std::string answers[] = {
      R"({"id":1,"err":"Failed to read image: not a regular file"})",
      R"({"id":2,"err":"Failed to read document asset: not a regular file"})",
      R"({"id":3,"err":"Failed to read image artifact: not a regular file"})",
      R"({"id":4,"err":"Failed to read image: file is 2147483648 bytes; maximum is 67108864 bytes"})",
      R"({"id":5,"err":"Path is outside the workspace"})",
  };
  // Each answer is looked for on its own, so the order of the answers does not matter; the added
  // newline makes sure nothing follows it on its line.
  for (const std::string& answer : answers) EXPECT_THAT(run.out.bytes, HasSubstr(answer + "\n"));
}

}  // namespace
}  // namespace tarvik::desktop::local::outputs
