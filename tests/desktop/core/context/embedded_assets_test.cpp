/*
 * Compares the asset tables compiled into the program with the directories they were made from,
 * and checks lookup, page serving, media types and script hashes. Most tests use the small fixture
 * table; one checks the real front end against its build directory. Two helpers bring both sides
 * into the same form, a map from path to bytes, so a missing, extra or changed file shows up as a
 * difference. The last test runs the packing tool itself as a separate process.
 */
#include "desktop/core/context/embedded_assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/crypto.h"
#include "base/encoding.h"
#include "desktop/core/context/global_scripts.h"
#include "platform/files.h"
#include "platform/process.h"

namespace tarvik::desktop {

// Generated from fixture_dist by the test build.
std::span<const EmbeddedAssetEntry> fixture_assets();

namespace {

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string and no error.
std::string file_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every regular file under `root`, keyed as the table keys it.
std::map<std::string, std::string> files_under(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.is_regular_file())
      files["/" + entry.path().lexically_relative(root).generic_string()] = file_bytes(entry.path());
  return files;
}

std::map<std::string, std::string> table_contents(const AssetProvider& table) {
  std::map<std::string, std::string> contents;
  // Going through a map makes the comparison independent of the order in which list returns the
  // assets.
  for (auto& [path, asset] : table.list()) contents[std::string(path)] = asset.bytes;
  return contents;
}

EmbeddedAssetTable fixture_table() { return EmbeddedAssetTable(fixture_assets(), {"'sha256-a'", "'sha256-b'"}); }

TEST(EmbeddedAssetsTest, HoldsEveryFixtureFileByteForByte) {
  EmbeddedAssetTable table = fixture_table();
  std::map<std::string, std::string> files = files_under(TARVIK_FIXTURE_DIST);
  // The fixed number guards against a wrong or empty fixture directory, where two empty maps would
  // compare as equal. It changes when a fixture file is added.
  ASSERT_EQ(files.size(), 7u);
  EXPECT_EQ(table_contents(table), files);
  for (const auto& [path, bytes] : files) {
    // The comparison above went through list; this one goes through get, so both ways of reading
    // are covered.
    std::optional<Asset> asset = table.get(path);
    ASSERT_TRUE(asset) << path;
    EXPECT_EQ(asset->bytes, bytes) << path;
  }
}

TEST(EmbeddedAssetsTest, KeysAreSortedAndCompressed) {
  std::span<const EmbeddedAssetEntry> entries = fixture_assets();
  // Strictly ascending also means that no path occurs twice.
  for (size_t i = 1; i < entries.size(); ++i) EXPECT_LT(entries[i - 1].path, entries[i].path);
  auto notes = std::find_if(entries.begin(), entries.end(),
                            [](const EmbeddedAssetEntry& e) { return e.path == "/docs/repeated notes.txt"; });
  ASSERT_NE(notes, entries.end());
  // The size is that of the original file, not of the stored bytes. The repetitive text shrinks
  // from 8400 bytes to under 200, so storing it uncompressed would fail here.
  EXPECT_EQ(notes->size, 8400u);
  EXPECT_LT(notes->compressed.size(), 200u);
}

TEST(EmbeddedAssetsTest, TypesFollowTheExtension) {
  EmbeddedAssetTable table = fixture_table();
  // The extension is matched without regard to case, as bytes.PNG shows, and a name without one
  // gets the general binary type.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/app.js", "application/javascript"},
      {"/assets/bytes.PNG", "image/png"},
      {"/docs/repeated notes.txt", "text/plain"},
      {"/fonts/face.woff2", "font/woff2"},
      {"/empty.json", "application/json"},
      {"/LICENSE", "application/octet-stream"},
  };
  for (const auto& [path, mime] : cases) {
    std::optional<Asset> asset = table.get(path);
    ASSERT_TRUE(asset) << path;
    EXPECT_EQ(asset->mime, mime) << path;
  }
  // An empty file is still an asset with no bytes, which is different from a path that is not
  // found.
  EXPECT_EQ(table.get("/empty.json")->bytes, "");
}

TEST(EmbeddedAssetsTest, LooksUpExactPathsOnly) {
  EmbeddedAssetTable table = fixture_table();
  // The table does not normalise paths: a missing or doubled slash, another case or a dot segment
  // makes a path unknown, even where a file system would find the file. Serving the page for "/"
  // is left to serve_asset.
  for (const char* path : {"index.html", "/INDEX.HTML", "/index.html/", "//index.html", "/assets", "/assets/",
                           "/./index.html", "/assets/../index.html", "", "/"})
    EXPECT_FALSE(table.get(path)) << path;
}

TEST(EmbeddedAssetsTest, ServesThePageForRoutesAndNothingForMissingFiles) {
  EmbeddedAssetTable table = fixture_table();
  const std::string page = file_bytes(std::filesystem::path(TARVIK_FIXTURE_DIST) / "index.html");
  const std::string script = file_bytes(std::filesystem::path(TARVIK_FIXTURE_DIST) / "assets/app.js");
  // An unknown path gets the page only if its last segment has no dot, because the front end then
  // treats it as a route. "/a.b/route" is such a route since its dot is in an earlier segment,
  // while "/missing.js" looks like a file and gives nothing. A null pointer stands for that
  // outcome.
  const std::pair<const char*, const std::string*> cases[] = {
      {"/", &page},           {"/settings", &page},        {"/projects/42/tasks", &page},
      {"/assets/", &page},    {"/assets/app.js", &script}, {"/missing.js", nullptr},
      {"/assets/x.css", nullptr}, {"/a.b/route", &page},   {"/favicon.ico", nullptr},
  };
  for (const auto& [path, expected] : cases) {
    std::optional<Asset> asset = serve_asset(table, path);
    if (expected == nullptr) {
      EXPECT_FALSE(asset) << path;
    } else {
      ASSERT_TRUE(asset) << path;
      EXPECT_EQ(asset->bytes, *expected) << path;
    }
  }
}

TEST(EmbeddedAssetsTest, RefusesDamagedEntries) {
  static constexpr char garbage[] = "not a zlib stream";
  const std::string_view good = fixture_assets()[0].compressed;
  // The entries fail in three ways: the bytes are no zlib stream, the stated size is one more than
  // the stream yields, and the stream is cut in half. The first length leaves out the terminating
  // zero of the array.
  const EmbeddedAssetEntry entries[] = {
      {"/a", "text/plain", {garbage, sizeof garbage - 1}, 4},
      {"/b", "text/plain", good, fixture_assets()[0].size + 1},  // longer than the stream inflates to
      {"/c", "text/plain", good.substr(0, good.size() / 2), fixture_assets()[0].size},
  };
  EmbeddedAssetTable table(entries, {});
  EXPECT_FALSE(table.get("/a"));
  EXPECT_FALSE(table.get("/b"));
  EXPECT_FALSE(table.get("/c"));
  // Damaged entries are also left out of list, so it can return fewer assets than the table has
  // entries.
  EXPECT_TRUE(table.list().empty());
}

TEST(EmbeddedAssetsTest, ScriptHashesApplyToEveryPage) {
  EmbeddedAssetTable table = fixture_table();
  const std::vector<std::string> expected{"'sha256-a'", "'sha256-b'"};
  EXPECT_EQ(table.csp_hashes("/index.html"), expected);
  // This page is not in the table and still gets the hashes, so they do not depend on the path.
  EXPECT_EQ(table.csp_hashes("/other.html"), expected);
}

TEST(EmbeddedAssetsTest, FrontEndTableMatchesUiDist) {
  EmbeddedAssetTable table = embedded_asset_table();
  // This fails when the front end was rebuilt without compiling its table again, or the other way
  // round.
  EXPECT_EQ(table_contents(table), files_under(TARVIK_UI_DIST));
  std::optional<Asset> page = table.get("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->mime, "text/html");

  std::vector<std::string> hashes = table.csp_hashes("/index.html");
  ASSERT_EQ(hashes.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const std::string& hash = hashes[i];
    ASSERT_TRUE(hash.starts_with("'sha256-") && hash.ends_with("'")) << hash;
    // The prefix with its opening quote is 8 characters long and the closing quote is one more. A
    // SHA-256 digest takes 44 characters in base64, so the whole is 53 long and 53 - 9 = 44 are
    // decoded.
    std::optional<std::string> digest = base64_decode(hash.substr(8, hash.size() - 9));
    ASSERT_TRUE(digest) << hash;
    // The hashes follow the order of the scripts and cover their exact bytes, so changing a script
    // without renewing its hash fails here.
    Sha256Digest script_digest = sha256(global_scripts()[i]);
    EXPECT_EQ(*digest, std::string(script_digest.begin(), script_digest.end())) << i;
  }
}

TEST(AssetPackTest, RefusesPathsOutsideTheRoot) {
  platform::TempDir dir = platform::TempDir::create().value();
  // The third path starts inside the root and leaves it only once its dot segments are resolved,
  // so looking at the first characters would not be enough.
  for (const char* path : {"../escape.txt", "/etc/hostname", "a/../../b"}) {
    Result<platform::Output> run = platform::Command(TARVIK_ASSET_PACK_PATH)
                                       .arg((dir.path() / "out.cpp").string())
                                       .arg("assets")
                                       .arg(TARVIK_FIXTURE_DIST)
                                       .arg(path)
                                       .run();
    // This only shows that the tool could be started and finished; its own verdict is the exit
    // code checked next.
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->status.code, 1) << path;
    EXPECT_NE(run->err.bytes.find("is not inside"), std::string::npos) << run->err.bytes;
    // A refused path must leave no output behind, or a later build step could pick up an
    // incomplete source.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.cpp"));
  }
}

}  // namespace
}  // namespace tarvik::desktop
