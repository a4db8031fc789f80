/*
 * Checks how read_speaker_attribution treats the attribution file of a capture: missing, complete,
 * sparse, malformed or unreadable. Each test writes raw JSON to the path the capture names and
 * reads it back through the function. A missing file is an empty result, whereas a file that is
 * there but cannot be used is an error naming its path.
 */
#include "desktop/meetings/diarization/store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "diarization_test_support.h"
#include "platform/files.h"

namespace tarvik::desktop::meetings::diarization {
namespace {

namespace fs = std::filesystem;
using meetings::MeetingSpeakerAttributionConfidence;

// Writes the file as plain text rather than through the store, so tests can give it content the
// store's own types could not express.
class AttributionReader : public ::testing::Test {
 protected:
  void write(std::string_view text) const { ASSERT_TRUE(platform::write_file(path, text, 0600)); }
  std::string error() const {
    // Turns a successful read into "(read)", so a comparison with an expected error fails with a
    // clear text.
    const auto read = read_speaker_attribution(capture.output);
    return read ? std::string("(read)") : read.error().message;
  }
  testing::CaptureFixture capture;
  // Initialised from capture, so it has to stay declared after it.
  std::string path = capture.output.speaker_attribution_path;
};

TEST_F(AttributionReader, NothingOrADirectoryIsNoAttribution) {
  EXPECT_EQ(read_speaker_attribution(capture.output).value(), std::nullopt);
  // A directory at the path counts as no file, not as a read error.
  fs::create_directories(path);
  EXPECT_EQ(read_speaker_attribution(capture.output).value(), std::nullopt);
}

TEST_F(AttributionReader, OptionalMembersReadAsAbsent) {
  // The unknown member "extra" and the trailing newline must not disturb the read.
  write(R"({"capture_id":"c","meeting_id":"m","generated_at":"t","extra":1,"assignments":[)"
        R"({"speaker_label":"Person A"},)"
        R"({"speaker_label":"Person B","display_name":"Maria","confidence":"medium",)"
        R"("evidence":[{"signal":"self_introduction","detail":"said her name"},{"signal":"calendar"}]}]} )"
        "\n");
  const MeetingSpeakerAttributionArtifact artifact = read_speaker_attribution(capture.output).value().value();
  ASSERT_EQ(artifact.assignments.size(), 2u);
  EXPECT_EQ(artifact.assignments[0], (MeetingSpeakerAttributionAssignment{.speaker_label = "Person A",
                                                                         .display_name = std::nullopt,
                                                                         .confidence = std::nullopt,
                                                                         .evidence = {}}));
  EXPECT_EQ(artifact.assignments[1].confidence, MeetingSpeakerAttributionConfidence::medium);
  EXPECT_EQ(artifact.assignments[1].evidence[1], (MeetingSpeakerAttributionEvidence{"calendar", std::nullopt}));

  // A missing assignments list reads as an empty one.
  write(R"({"capture_id":"c","meeting_id":"m","generated_at":"t"})");
  EXPECT_TRUE(read_speaker_attribution(capture.output).value()->assignments.empty());
}

// Covers an unknown confidence, a missing required member, text after the object and a repeated
// key.
TEST_F(AttributionReader, ABadFileFailsEveryRead) {
  const std::string parse_failure = "failed to parse meeting speaker attribution " + path + ": ";
  const struct {
    const char* text;
    const char* names;  // a part of the reader's own description
  } cases[] = {
      {R"({"capture_id":"c","meeting_id":"m","generated_at":"t","assignments":[{"speaker_label":"A","confidence":"certain"}]})",
       "certain"},
      {R"({"capture_id":"c","meeting_id":"m"})", "generated_at"},
      {R"({"capture_id":"c","meeting_id":"m","generated_at":"t"} x)", ""},
      {R"({"capture_id":"c","capture_id":"c","meeting_id":"m","generated_at":"t"})", "capture_id"},
  };
  for (const auto& c : cases) {
    write(c.text);
    // Reads twice, since a failed read must not change the answer of the next one.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const std::string message = error();
      EXPECT_EQ(message.rfind(parse_failure, 0), 0u) << message;
      // The search starts behind the prefix, so a match in the path cannot count.
      EXPECT_NE(message.find(c.names, parse_failure.size()), std::string::npos) << message;
    }
  }
  // Root can read a file whatever its mode bits say, so the permission case would not fail for it.
  if (::geteuid() != 0) {
    write("{}");
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    EXPECT_EQ(error(), "failed to read meeting speaker attribution " + path + ": Permission denied");
  }
}

}  // namespace
}  // namespace tarvik::desktop::meetings::diarization
