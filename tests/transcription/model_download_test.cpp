// Getting a Whisper model from a local peer playing the model location: a
// matching file is placed, a wrong one is refused and nothing stays under its
// name, a cut download resumes; and the speech program's own command.

#include "transcription/model_download.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/http_peer.h"
#include "support/scoped_env.h"

namespace tarvik::transcription {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::HasSubstr;
using test_support::HttpPeer;
using test_support::PeerRequest;
using test_support::Reply;

// The download adds /resolve/main/, "ggml-", the model's name and ".bin" to the base URL, so this
// path has to agree with the name test.en-q5_1 given in download_of. A change to one without the
// other leaves the peer without a handler for the request.
constexpr std::string_view model_path = "/resolve/main/ggml-test.en-q5_1.bin";

// Serves `body` at the model's path; for "Range: bytes=N-" the peer's server
// sends the rest itself, with its Content-Range, under the 206 given here.
// The first `cut_replies` replies break off halfway.
class ModelPeer {
 public:
  // The handler captures this, so a ModelPeer must stay where it was built while its peer serves;
  // the tests keep it as a local variable.
  explicit ModelPeer(std::string body, int cut_replies = 0) : body_(std::move(body)), cut_left_(cut_replies) {
    peer.on("GET", std::string(model_path),
            [this](const PeerRequest& request) { return reply(request.header("Range").has_value()); });
  }
  // Joined as it is with model_path, which brings the slash between them.
  std::string base_url() const { return peer.url(""); }

  HttpPeer peer;

 private:
  Reply reply(bool ranged) {
    Reply answer = test_support::reply_parts(ranged ? 206 : 200, {body_}, "application/octet-stream");
    // One cut is used up per reply, ranged or not: with cut_replies 1 the first request gets a
    // broken reply and the second a full one.
    if (cut_left_ > 0) {
      --cut_left_;
      // For the fixture's 300,007 bytes this is the first 150,003; broken_off() then makes the
      // reply end as a failure instead of a short but complete answer.
      answer.parts = {body_.substr(0, body_.size() / 2)};
      answer.broken_off();
    }
    return answer;
  }

  std::string body_;
  int cut_left_;
};

class ModelDownloadTest : public ::testing::Test {
 protected:
  // The expected size is that of content, whatever the server really serves, which is how a short
  // body comes to be refused. Calls within one test share the directory, so a later call meets the
  // file or part an earlier one left there.
  ModelDownload download_of(const ModelPeer& server, std::string_view sha256) {
    return {.model = {.name = "test.en-q5_1", .bytes = content.size(), .sha256 = sha256},
            .base_url = server.base_url(),
            .directory = dir.path() / "models",
            .progress = [this](std::uint64_t have, std::uint64_t total) { progress.emplace_back(have, total); }};
  }
  // With the error_code overload a missing directory gives an empty list instead of an exception,
  // so "nothing left" holds whether or not the download made the directory. The order of entries
  // is unspecified, which is no matter while the tests expect at most one name.
  std::vector<std::string> names_in_models() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir.path() / "models", error))
      names.push_back(entry.path().filename().string());
    return names;
  }

  platform::TempDir dir = std::move(platform::TempDir::create("model-download-test-")).value();
  // 4 + 300,000 + 3 = 300,007 bytes. A resume that repeated or dropped a piece would change the
  // length or the ends and fail the comparison of contents.
  std::string content = std::string("lmgg") + std::string(300'000, 'w') + "end";
  // Computed from content, so it has to be declared after it.
  std::string content_sha256 = sha256_hex(content);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
};

TEST_F(ModelDownloadTest, PlacesAMatchingFileAndKeepsItThere) {
  ModelPeer server(content);
  Result<fs::path> placed = download_whisper_model(download_of(server, content_sha256));
  ASSERT_TRUE(placed) << placed.error().message;
  EXPECT_EQ(*placed, dir.path() / "models" / "ggml-test.en-q5_1.bin");
  EXPECT_EQ(platform::read_file(*placed).value(), content);
  EXPECT_THAT(names_in_models(), ::testing::ElementsAre("ggml-test.en-q5_1.bin"));
  // Calling back() on an empty vector is undefined, so this one has to stop the test.
  ASSERT_FALSE(progress.empty());
  // Built outside the macro because the comma between the template arguments would split the
  // macro's own arguments. The last report has to be the whole size twice, 300,007 of 300,007.
  const std::pair<std::uint64_t, std::uint64_t> whole(content.size(), content.size());
  EXPECT_EQ(progress.back(), whole);
  // Asked again: the placed file matches, nothing is fetched.
  ASSERT_TRUE(download_whisper_model(download_of(server, content_sha256)));
  // The peer counts requests over its whole life, so the one counted here is the first call's.
  EXPECT_EQ(server.peer.requests().size(), 1u);
}

TEST_F(ModelDownloadTest, RefusesAWrongFileAndLeavesNothingBehind) {
  const std::string wrong_sum(64, '0');
  struct Case {
    std::string name, served, error;
  };
  // Both cases expect wrong_sum, so the short body is wrong in size and in checksum, and the size
  // is what its error has to name. The cases share one models directory: a part left by the first
  // would turn the second into a resume.
  for (const Case& c : {
           Case{"another checksum", content,
                "checksum does not match: expected SHA-256 " + wrong_sum + ", got " + content_sha256},
           Case{"too short", content.substr(0, 1000),
                fmt::format("size does not match: expected {} bytes, got 1000", content.size())},
       }) {
    SCOPED_TRACE(c.name);
    ModelPeer server(c.served);
    Result<fs::path> placed = download_whisper_model(download_of(server, wrong_sum));
    ASSERT_FALSE(placed);
    EXPECT_THAT(placed.error().message,
                AllOf(HasSubstr("the download of " + server.base_url() + std::string(model_path) + " was refused: "),
                      HasSubstr(c.error)));
    EXPECT_THAT(names_in_models(), ::testing::IsEmpty());
  }
  ModelPeer missing("");
  // Registered for the same path as the constructor's handler, and this is the reply that has to
  // be served: the error below names the 404.
  missing.peer.on("GET", std::string(model_path), test_support::reply_text(404, "Entry not found"));
  Result<fs::path> placed = download_whisper_model(download_of(missing, content_sha256));
  ASSERT_FALSE(placed);
  EXPECT_THAT(placed.error().message, HasSubstr("the server answered HTTP status 404"));
  EXPECT_THAT(names_in_models(), ::testing::IsEmpty());
}

TEST_F(ModelDownloadTest, ResumesACutDownloadWhereItStopped) {
  ModelPeer server(content, 1);
  Result<fs::path> cut = download_whisper_model(download_of(server, content_sha256));
  ASSERT_FALSE(cut);
  EXPECT_THAT(cut.error().message, AllOf(HasSubstr("the download was cut off after"), HasSubstr("run it again to resume")));
  // Only the part waits, never a file under the model's name.
  EXPECT_THAT(names_in_models(), ::testing::ElementsAre("ggml-test.en-q5_1.bin.part"));
  // Measured before the second call, which leaves no .part file behind. The size is read from disk
  // and not assumed to be half the body, since the break decides how much arrived; it must be
  // above zero for the resume to have anything to build on.
  const std::uintmax_t kept = fs::file_size(dir.path() / "models" / "ggml-test.en-q5_1.bin.part");
  EXPECT_GT(kept, 0u);

  Result<fs::path> placed = download_whisper_model(download_of(server, content_sha256));
  ASSERT_TRUE(placed) << placed.error().message;
  EXPECT_EQ(platform::read_file(*placed).value(), content);
  EXPECT_THAT(names_in_models(), ::testing::ElementsAre("ggml-test.en-q5_1.bin"));
  const std::vector<PeerRequest> requests = server.peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Range"), std::nullopt);
  // The kept bytes have offsets 0 to kept - 1, so the next one wanted is at kept itself: with
  // 150,003 bytes on disk the header is "bytes=150003-".
  EXPECT_EQ(requests[1].header("Range"), fmt::format("bytes={}-", kept));
}

TEST(PublishedWhisperModels, AreTheThreeTheProgramOffers) {
  std::vector<std::string> names;
  for (const PublishedModel& model : published_whisper_models()) {
    names.emplace_back(model.name);
    // A SHA-256 sum is 32 bytes, 64 hex digits; a digit lost in the table would make every
    // download of that model fail.
    EXPECT_EQ(model.sha256.size(), 64u) << model.name;
  }
  // The order counts too: the command's message for an unknown model lists the names in the same
  // order.
  EXPECT_THAT(names, ::testing::ElementsAre("tiny.en-q5_1", "base.en-q5_1", "small.en-q5_1"));
  EXPECT_EQ(published_whisper_model("base.en-q5_1")->bytes, 59'721'011u);
  EXPECT_FALSE(published_whisper_model("large-v3"));
}

// The program's command, under both its names, against the peer: the
// published table refuses what the peer serves, and nothing is left.
TEST(SttDownloadCommand, RefusesWhatDoesNotMatchThePublishedModel) {
  platform::TempDir dir = std::move(platform::TempDir::create("stt-download-test-")).value();
  HttpPeer peer;
  // The body is 18 bytes long, the "got 18" of the error below.
  peer.on("GET", "/resolve/main/ggml-tiny.en-q5_1.bin",
          test_support::reply_parts(200, {"lmgg not the model"}, "application/octet-stream"));
  test_support::ScopedEnv env;
  // The program inherits both variables, so its models folder lies under the temporary directory.
  // The base URL ends in a slash here, while the address printed below has none at its end.
  env.set("HOME", dir.path().string()).set("TARVIK_WHISPER_MODEL_BASE_URL", peer.url("/"));
  const fs::path models = dir.path() / ".local/share/whisper-models";
  const fs::path program(TARVIK_STT_PATH);
  // The second path is the same command under its whisper-cli name, in the same directory.
  // TARVIK_TARGET_TRIPLE has to be a string literal, as the compiler joins it to the text before
  // it.
  for (const fs::path& name : {program, program.parent_path() / ("whisper-cli-" TARVIK_TARGET_TRIPLE)}) {
    SCOPED_TRACE(name.string());
    Result<platform::Output> out = platform::Command(name.string()).args({"--download-model", "tiny.en-q5_1"}).run();
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->status.code, 1);
    // The size shown is in decimal megabytes: 32,166,155 / 1,000,000 rounds to 32.2.
    EXPECT_THAT(out->err.bytes, AllOf(HasSubstr("downloading ggml-tiny.en-q5_1.bin (32.2 MB) from " + peer.url("")),
                                      HasSubstr("was refused: size does not match: expected 32166155 bytes, got 18")));
    EXPECT_FALSE(fs::exists(models / "ggml-tiny.en-q5_1.bin"));
    // A refused body must not stay as a part either, or the next run would try to resume from
    // wrong bytes.
    EXPECT_FALSE(fs::exists(models / "ggml-tiny.en-q5_1.bin.part"));
  }
  Result<platform::Output> unknown = platform::Command(program.string()).args({"--download-model", "large"}).run();
  ASSERT_TRUE(unknown);
  // Status 2 is for a name the program does not take, while a download that was tried and refused
  // gives 1.
  EXPECT_EQ(unknown->status.code, 2);
  EXPECT_EQ(unknown->err.bytes, "tarvik-stt: unknown model large: one of tiny.en-q5_1, base.en-q5_1, small.en-q5_1\n");
}

}  // namespace
}  // namespace tarvik::transcription
