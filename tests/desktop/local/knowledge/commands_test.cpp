// The knowledge document commands through the application's router, against
// the peer as the control plane: the table on the wire, the list and the
// archive's replies, the pick through a scripted dialog, and the upload of
// each kind of document with its refusals.

#include "desktop/local/knowledge/commands.h"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "desktop/app/commands/command_table.h"
#include "desktop/local/document_text/fixtures.h"
#include "desktop/core/trusted_paths/trusted_paths.h"
#include "json/json.h"
#include "platform/desktop_services.h"
#include "platform/files.h"
#include "support/command_support.h"
#include "support/control_plane_table.h"
#include "support/http_peer.h"

namespace tarvik::desktop::local::knowledge::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using test_support::reply_json;
using test_support::reply_status;
using test_support::reply_text;

// Runs the knowledge document commands through a router over application_commands(), with an HTTP
// peer answering as the control plane and a scripted dialog supplying the chosen path. An upload
// test writes a file into a temporary directory, picks it, uploads it by path and then reads the
// request the peer recorded. The pick leaves an entry in the router's TrustedPaths and the upload
// spends it, so an upload that should get through needs a fresh pick just before it. The fixture
// holds the peer, state, router, dialog and a settable clock, and each test gets its own set.
std::string as_json(std::string_view text) { return json::to_string(std::string(text)); }

// Answers pick_file with the path it holds (none: cancelled) and keeps what
// it was asked.
class ScriptedDialogs final : public platform::FileDialogs {
 public:
  // The answer stays in place after a pick, because pick_file returns a copy and does not clear
  // it. Two picks in a row without a new answer give the same path.
  void answer(std::optional<fs::path> path) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(path);
  }
  Result<std::optional<fs::path>> pick_file(const std::vector<platform::FileFilter>& filters,
                                            std::string_view title) override {
    std::lock_guard lock(mutex_);
    filters_ = filters;
    title_ = title;
    return answer_;
  }
  // An error rather than an empty list: a command that turned to this dialog by mistake would fail
  // visibly instead of looking like a cancelled pick.
  Result<std::vector<fs::path>> pick_files(std::string_view) override { return make_error("not used"); }
  Result<std::optional<fs::path>> save_file(const platform::SaveFileDialog&) override { return make_error("not used"); }

  // Returns a copy made under the lock, so the caller can look at the filters without holding the
  // mutex.
  std::vector<platform::FileFilter> filters() const {
    std::lock_guard lock(mutex_);
    return filters_;
  }
  std::string title() const {
    std::lock_guard lock(mutex_);
    return title_;
  }

 private:
  // Mutable because the const getters lock it too. It covers all three members below, so a test
  // can script or inspect the dialog while a command runs on another thread.
  mutable std::mutex mutex_;
  // Empty until answer() is called, so a pick before that reads as cancelled.
  std::optional<fs::path> answer_;
  std::vector<platform::FileFilter> filters_;
  std::string title_;
};

class Knowledge : public ::testing::Test {
 protected:
  // The clock handed to state_ reads elapsed_ at the moment it is called, so a test moves time by
  // storing a new value instead of sleeping. The lambda holds `this`, which is fine as long as the
  // fixture outlives state_, its own member.
  Knowledge()
      : state_("/out", DesktopDistribution::local_dev, [this] { return platform::Clock::time_point(elapsed_.load()); }),
        router_(application_commands(), {state_, events_}) {}

  void SetUp() override {
    // The surplus slashes are deliberate input: the routes below are registered as "/v1/...", so a
    // base URL joined without trimming its end would miss them.
    ASSERT_TRUE(state_.set_control_plane_base_url(peer_.url("/") + "//"));
    ASSERT_TRUE(state_.store_auth_session({.access_token = "desk-token"}));
    // Needed before any pick. A state without installed dialogs makes the pick command fail, as
    // WithoutTheWindowThereIsNoDialog shows.
    state_.install_file_dialogs(dialogs_);
    auto made = platform::TempDir::create("knowledge-");
    ASSERT_TRUE(made);
    root_ = std::move(*made);
  }
  // Stops the router while the state, the event sink and the peer it works with still exist; the
  // members are destroyed after this.
  void TearDown() override { router_.shut_down(); }

  // Arguments that do not parse are recorded as a failure and replaced by an empty object. EXPECT
  // is used because a fatal ASSERT cannot return from a function that has a result.
  CommandReply call(std::string_view name, std::string_view arguments = "{}") {
    auto args = json::parse(arguments);
    EXPECT_TRUE(args) << arguments;
    return test_support::call(router_, name, args ? std::move(*args) : json::Value(json::Object{}));
  }

  fs::path file(std::string_view name, std::string_view contents) {
    const fs::path path = root_->path() / name;
    document_text::test::write_or_fail(path, contents);
    return path;
  }

  // A file of `size` bytes without writing them.
  fs::path sparse_file(std::string_view name, std::uint64_t size) {
    const fs::path path = file(name, "");
    // Growing the empty file leaves a hole that reads as zeros, so a file of 52428800 bytes can be
    // measured without filling the disk or slowing the test.
    EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
    return path;
  }

  // Scripts the dialog first, then runs the command that opens it. std::nullopt plays the user
  // closing the dialog. On success the command also remembers the path, which is what a later
  // upload depends on.
  CommandReply pick(std::optional<fs::path> path) {
    dialogs_->answer(std::move(path));
    return call("pick_knowledge_document");
  }

  // The upload of `path`, picked first.
  CommandReply upload_picked(const fs::path& path, std::string_view extra = "") {
    // The path sent afterwards is the one given to the dialog, not the one in the pick's reply.
    // The two differ for a name that is not UTF-8, so that case has to call upload itself.
    const CommandReply picked = pick(path);
    EXPECT_TRUE(picked.ok) << picked.json;
    return upload(path.string(), extra);
  }
  // Sends the path without picking it, for tests of a missing or spent pick. `extra` is pasted in
  // raw behind the path, so it must begin with a comma, as in `,"requestId":"req-1"`. The path
  // goes through as_json to be quoted and escaped.
  CommandReply upload(const std::string& path, std::string_view extra = "") {
    return call("upload_knowledge_document",
                fmt::format(R"({{"request":{{"title":"T","tier":"core","reason":"why","path":{}{}}}}})", as_json(path),
                            extra));
  }

  // The one upload body the peer received since `before`, read back.
  json::Value upload_body(std::size_t before) {
    // `before` is the number of requests recorded before the upload. On any other count than one
    // more, the failure is recorded and an empty object returned, so back() is not reached on an
    // empty list and later text_of calls give "<missing>".
    const auto requests = peer_.requests();
    EXPECT_EQ(requests.size(), before + 1);
    if (requests.size() != before + 1) return json::Value(json::Object{});
    return json::parse(requests.back().body).value();
  }

  // Gives "<missing>" for an absent key and also for a value that is not a string, so a null
  // request_id cannot be told from a left-out one here. Tests that care compare the raw body.
  static std::string text_of(const json::Value& record, std::string_view key) {
    const json::Value* member = record.find(key);
    return member != nullptr && member->is_string() ? member->as_string() : "<missing>";
  }

  // The order of these members matters. state_ is built with a clock that reads elapsed_, and
  // router_ is built from state_ and events_, so each comes after what it uses and is destroyed
  // before it.
  test_support::HttpPeer peer_;
  RecordingEventSink events_;
  std::atomic<platform::Clock::duration> elapsed_{std::chrono::hours(1)};
  AppState state_;
  Router router_;
  // Shared, since the state is given the same object in SetUp while the test keeps this handle to
  // script answers and read back the filters and title.
  std::shared_ptr<ScriptedDialogs> dialogs_ = std::make_shared<ScriptedDialogs>();
  std::optional<platform::TempDir> root_;
};

// The keys stand in the order in which the command writes them, so the same text serves as the
// peer's entry and as the expected reply.
constexpr std::string_view summary_json =
    R"({"id":"d1","title":"Handbook","source_name":"handbook.pdf","tier":"core","status":"ready",)"
    R"("created_at":"2024-05-01T09:30:00+02:00"})";

TEST_F(Knowledge, TheTableOnTheWire) {
  // For the archive, documentId goes into the path and is absent from the expected body, while
  // requestId is renamed to request_id.
  const test_support::RowSample samples[] = {
      {"list_knowledge_documents"},
      // The id is one segment: "../x" or "a?b" cannot send the DELETE elsewhere.
      {"archive_knowledge_document", R"({"documentId":"../a?b#c","reason":"outdated","requestId":"r1"})",
       R"({"reason":"outdated","request_id":"r1"})"},
  };
  // The calls are made through the router by this callback, so the command names and argument
  // reading are covered along with the requests.
  test_support::expect_table_on_the_wire(
      peer_, knowledge_table(), samples,
      [&](std::string_view name, const json::Value& arguments) { return test_support::call(router_, name, arguments); },
      "desk-token");
  for (const ControlPlaneCommand& command : knowledge_table()) EXPECT_EQ(command.row.timeout, 30s) << command.row.name;
}

TEST_F(Knowledge, TheListIsPassedOnEntryByEntryOrFailsWhole) {
  // Three forms of an entry in one list: an object in written order, an array of six values in
  // that same order, and an object with shuffled keys and an unknown one. All come out as plain
  // objects with the six keys, and values such as the created_at "x" are passed on without being
  // checked.
  peer_.on("GET", "/v1/admin/knowledge/documents",
           reply_json(200, "[" + std::string(summary_json) +
                               R"(,["d2","T2","b.md","extra","archived","x"],{"extra":1,"id":"d3","title":"","source_name":"",)"
                               R"("tier":"","status":"","created_at":""}])"));
  const CommandReply listed = call("list_knowledge_documents");
  ASSERT_TRUE(listed.ok) << listed.json;
  EXPECT_EQ(listed.json,
            "[" + std::string(summary_json) +
                R"(,{"id":"d2","title":"T2","source_name":"b.md","tier":"extra","status":"archived","created_at":"x"},)"
                R"({"id":"d3","title":"","source_name":"","tier":"","status":"","created_at":""}])");

  const std::string invalid = as_json("invalid control-plane JSON for list knowledge documents: error decoding response body");
  // One fault per body: a null status, a missing created_at, a number after a valid entry, and an
  // object where the list should be. The third shows that a good entry is not returned when a
  // later one fails.
  for (const std::string& body : std::vector<std::string>{R"([{"id":"d1","title":"t","source_name":"s","tier":"t","status":null,"created_at":"c"}])",
                                 R"([{"id":"d1","title":"t","source_name":"s","tier":"t","status":"s"}])",
                                 std::string("[") + std::string(summary_json) + ",1]", std::string("{}")}) {
    peer_.on("GET", "/v1/admin/knowledge/documents", reply_json(200, body));
    EXPECT_EQ(call("list_knowledge_documents").json, invalid) << body;
  }
}

TEST_F(Knowledge, AnArchiveResolvesNullOnAnySuccessAndSendsANullRequestId) {
  peer_.on("DELETE", "/v1/admin/knowledge/documents/d1", reply_json(200, R"({"ignored":true})"));
  const CommandReply archived = call("archive_knowledge_document", R"({"documentId":"d1","reason":"old"})");
  EXPECT_TRUE(archived.ok);
  EXPECT_EQ(archived.json, "null");
  // The request id was left out of the arguments, yet its key is still written, as null.
  EXPECT_EQ(peer_.requests().back().body, R"({"reason":"old","request_id":null})");

  // A 204 has no body to read, and the 200 above had one that was ignored; both resolve to null.
  peer_.on("DELETE", "/v1/admin/knowledge/documents/d1", reply_status(204));
  EXPECT_EQ(call("archive_knowledge_document", R"({"documentId":"d1","reason":"old","requestId":null})").json, "null");
  peer_.on("DELETE", "/v1/admin/knowledge/documents/d1", reply_text(403, "admins only"));
  EXPECT_EQ(call("archive_knowledge_document", R"({"documentId":"d1","reason":"old"})").json,
            as_json("control-plane archive knowledge document failed (403 Forbidden): admins only"));
}

TEST_F(Knowledge, APickIsMeasuredNamedAndTrustedOnce) {
  const fs::path report = file("Q3 report.md", "# Q3\n");
  const CommandReply picked = pick(report);
  ASSERT_TRUE(picked.ok) << picked.json;
  // The size is that of the contents: "# Q3\n" is four characters and a newline, 5 bytes.
  EXPECT_EQ(picked.json, fmt::format(R"({{"path":{},"filename":"Q3 report.md","sizeBytes":5}})", as_json(report.string())));
  EXPECT_EQ(dialogs_->title(), "Choose a company knowledge document");
  const auto filters = dialogs_->filters();
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].name, "Documents");
  EXPECT_EQ(filters[0].patterns, (std::vector<std::string>{"*.pdf", "*.docx", "*.md", "*.markdown", "*.txt"}));

  // Looks into the same store the upload command uses, so this test can check the remembered pick
  // without sending anything.
  auto& trusted = router_.families().get<TrustedPaths>();
  EXPECT_TRUE(trusted.take_trusted_knowledge_pick_path(report));
  EXPECT_FALSE(trusted.take_trusted_knowledge_pick_path(report)) << "taken once";

  // Cancelled: null, and nothing is trusted.
  EXPECT_EQ(pick(std::nullopt).json, "null");
  // The earlier entry was already taken, and a cancelled dialog must not bring it back.
  EXPECT_FALSE(trusted.take_trusted_knowledge_pick_path(report));
}

TEST_F(Knowledge, ThePickSizeLimitLinksAndNamesThatAreNotUtf8) {
  // The limit itself is accepted: 52428800 bytes is 50 * 1024 * 1024, and one byte more is refused
  // below with both numbers in the text.
  const fs::path at_limit = sparse_file("at-limit.txt", 52428800);
  const CommandReply accepted = pick(at_limit);
  ASSERT_TRUE(accepted.ok) << accepted.json;
  EXPECT_THAT(accepted.json, HasSubstr(R"("sizeBytes":52428800)"));

  const fs::path over = sparse_file("over.txt", 52428801);
  EXPECT_EQ(pick(over).json, as_json("File is 52428801 bytes; maximum is 52428800 bytes."));
  auto& trusted = router_.families().get<TrustedPaths>();
  EXPECT_FALSE(trusted.take_trusted_knowledge_pick_path(over)) << "nothing remembered";

  // A link is measured by its target and trusted under the target's path.
  const fs::path target = file("target.md", "0123456789");
  const fs::path link = root_->path() / "link.txt";
  fs::create_symlink(target, link);
  // The reply keeps the link's own path and name, but the 10 bytes are those of "0123456789" in
  // the target.
  EXPECT_EQ(pick(link).json, fmt::format(R"({{"path":{},"filename":"link.txt","sizeBytes":10}})", as_json(link.string())));
  EXPECT_TRUE(trusted.take_trusted_knowledge_pick_path(target));

  // A name that is not UTF-8: "document", and a path the upload cannot resolve.
  const fs::path latin = file("r\xE9sum\xE9.txt", "text");
  const CommandReply odd = pick(latin);
  ASSERT_TRUE(odd.ok) << odd.json;
  const json::Value record = json::parse(odd.json).value();
  EXPECT_EQ(text_of(record, "filename"), "document");
  // Each byte E9 comes back as the three bytes EF BF BD, the UTF-8 replacement character, since
  // JSON text cannot carry the raw byte. The resulting path names no file on disk, which is why
  // the upload fails at resolving it.
  EXPECT_THAT(text_of(record, "path"), HasSubstr("r\xEF\xBF\xBDsum\xEF\xBF\xBD.txt"));
  EXPECT_EQ(upload(text_of(record, "path")).json,
            as_json("failed to resolve picked file path: No such file or directory"));

  EXPECT_EQ(pick(root_->path() / "gone.txt").json, as_json("failed to read file info: No such file or directory"));
}

TEST_F(Knowledge, WithoutTheWindowThereIsNoDialog) {
  AppState bare("/out", DesktopDistribution::local_dev);
  Router router(application_commands(), {bare, events_});
  // An error and not null, so a missing window is not mistaken for a cancelled pick.
  EXPECT_EQ(test_support::call(router, "pick_knowledge_document").json,
            as_json("file dialogs are not available without the application window"));
  // TearDown stops only router_, so this local one is shut down here, before `bare` goes out of
  // scope.
  router.shut_down();
}

TEST_F(Knowledge, EachKindIsUploadedAsItsTextInBase64) {
  peer_.on("POST", "/v1/admin/knowledge/documents", reply_json(201, R"({"id":"new", "n":1.10})"));
  // Extracting this text takes the real pdftotext, so the first case needs that program on the
  // machine that runs the tests.
  const std::string pdf = document_text::test::text_pdf({"Quarterly revenue report"});
  struct Case {
    std::string name;
    std::string contents;
    std::string_view content_type;
    std::string text_start;
  };
  // The upper-case ending shows that the file type is matched without regard to case. Only the
  // .txt case is sent as text/plain; text taken from a PDF or a .docx goes as markdown.
  const Case cases[] = {
      {"REPORT.PDF", pdf, "text/markdown", "Quarterly revenue report\n"},
      {"notes.markdown", "# Notes\n", "text/markdown", "# Notes\n"},
      {"notes.md", "*md*", "text/markdown", "*md*"},
      {"plain.txt", "plain\n", "text/plain", "plain\n"},
      {"letter.docx", document_text::test::docx_with_body("<w:p><w:r><w:t>Dear</w:t></w:r></w:p>"), "text/markdown",
       "Dear\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The peer keeps its requests across the loop, so the count is taken anew for each case.
    const std::size_t before = peer_.requests().size();
    const CommandReply uploaded = upload_picked(file(c.name, c.contents));
    ASSERT_TRUE(uploaded.ok) << uploaded.json;
    // The space after the comma and the final zero of 1.10 are there to be lost if the reply were
    // parsed and written again.
    EXPECT_EQ(uploaded.json, R"({"id":"new", "n":1.10})") << "passed on unchanged";
    const json::Value body = upload_body(before);
    EXPECT_EQ(text_of(body, "content_type"), c.content_type);
    EXPECT_EQ(text_of(body, "filename"), c.name);
    const auto text = base64_decode(text_of(body, "content_base64"));
    ASSERT_TRUE(text);
    // Compares the start alone, which leaves room for whatever an extractor adds after the text.
    EXPECT_THAT(*text, StartsWith(c.text_start));
  }
}

TEST_F(Knowledge, APickedLinkIsReadAsItsTargetButNamedAsPicked) {
  peer_.on("POST", "/v1/admin/knowledge/documents", reply_json(200, "{}"));
  const fs::path target = file("real.md", "# Real\n");
  const fs::path link = root_->path() / "shown.txt";
  fs::create_symlink(target, link);
  ASSERT_TRUE(upload_picked(link).ok);
  const json::Value body = upload_body(0);
  // A .txt file would be sent as text/plain, so this type can only come from the target real.md.
  // The upload also finds its pick, although the pick is remembered under the target's path and
  // the link's path is sent.
  EXPECT_EQ(text_of(body, "content_type"), "text/markdown");
  EXPECT_EQ(text_of(body, "filename"), "shown.txt");
}

TEST_F(Knowledge, TheUploadBodyInKeyOrderWithTheRequestIdOrNull) {
  peer_.on("POST", "/v1/admin/knowledge/documents", reply_json(200, "[]"));
  const fs::path notes = file("notes.txt", "hi");
  const std::size_t before = peer_.requests().size();
  // `requestId` is the argument's name; the `request_id` beside it is an unknown key, and its
  // value must not show up in the body.
  ASSERT_TRUE(upload_picked(notes, R"(,"requestId":"req-1","request_id":"dropped")").ok);
  // Picks again, because the first upload spent the entry for the same file.
  ASSERT_TRUE(upload_picked(notes).ok);
  const auto requests = peer_.requests();
  ASSERT_EQ(requests.size(), before + 2);
  // The keys are in alphabetical order, and "aGk=" is the base64 of the two bytes "hi".
  EXPECT_EQ(requests[before].body,
            R"({"content_base64":"aGk=","content_type":"text/plain","filename":"notes.txt","reason":"why",)"
            R"("request_id":"req-1","tier":"core","title":"T"})");
  EXPECT_THAT(requests[before + 1].body, HasSubstr(R"("request_id":null,)"));
  EXPECT_EQ(requests[before].header("Authorization"), "Bearer desk-token");
  EXPECT_EQ(requests[before].header("Content-Type"), "application/json");

  // The array form of the request, and a short one.
  ASSERT_TRUE(pick(notes).ok);
  // The five values are title, tier, reason, path and request id, in that order.
  EXPECT_TRUE(call("upload_knowledge_document", fmt::format(R"({{"request":["T","core","why",{},null]}})",
                                                            as_json(notes.string())))
                  .ok);
  EXPECT_EQ(call("upload_knowledge_document", R"({"request":["T","core"]})").json,
            as_json("invalid args `request` for command `upload_knowledge_document`: invalid length 2, expected struct "
                   "UploadKnowledgeDocumentRequest with 5 elements"));
  // The request id is given too, as null or a text: refused before the pick is looked at.
  EXPECT_EQ(call("upload_knowledge_document", R"({"request":["T","core","why","/never/picked.txt"]})").json,
            as_json("invalid args `request` for command `upload_knowledge_document`: invalid length 4, expected struct "
                   "UploadKnowledgeDocumentRequest with 5 elements"));
}

TEST_F(Knowledge, AnAcceptedUploadWithoutABodyResolvesNull) {
  const fs::path notes = file("notes.txt", "hi");
  peer_.on("POST", "/v1/admin/knowledge/documents", reply_status(201));
  const CommandReply empty = upload_picked(notes);
  EXPECT_TRUE(empty.ok);
  EXPECT_EQ(empty.json, "null");

  peer_.on("POST", "/v1/admin/knowledge/documents", reply_text(200, "stored"));
  // A body that is present must be JSON, unlike the archive's, which is ignored. Each call here
  // goes through upload_picked because the one before spent its pick.
  EXPECT_EQ(upload_picked(notes).json,
            as_json("invalid control-plane JSON for upload knowledge document: error decoding response body"));
  peer_.on("POST", "/v1/admin/knowledge/documents", reply_text(413, "too big"));
  EXPECT_EQ(upload_picked(notes).json,
            as_json("control-plane upload knowledge document failed (413 Payload Too Large): too big"));
}

TEST_F(Knowledge, BadInputSendsNothingAndSpendsThePick) {
  struct Case {
    std::string name;
    std::string contents;
    std::string failure;
  };
  // The files pass the pick and fail in the upload. over.md is one byte above 5 * 1024 * 1024, a
  // limit well below the pick's 52428800. README has no ending, which leaves nothing after the dot
  // in its message.
  const Case cases[] = {
      {"latin1.txt", "caf\xE9\n", "file is not valid UTF-8 text"},
      {"blank.txt", "  \n\n \t", "Extracted text is empty \xE2\x80\x94 the document may be blank or corrupt."},
      {"over.md", std::string(5242881, 'a'), "file exceeds the 5242880-byte limit"},
      {"README", "text", "Unsupported file type '.'. Supported: pdf, docx, md, txt."},
      {"broken.docx", "not a zip", "invalid .docx (not a zip): Not a zip archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = file(c.name, c.contents);
    EXPECT_EQ(upload_picked(path).json, as_json(c.failure));
    // The second try without a new pick gets the message of a file that was not picked, so the
    // entry was used up although the first try failed.
    EXPECT_EQ(upload(path.string()).json, as_json("choose the file via the Choose file dialog first"));
  }
  EXPECT_EQ(upload(file("never.txt", "x").string()).json, as_json("choose the file via the Choose file dialog first"));
  EXPECT_TRUE(peer_.requests().empty());

  // Exactly the text limit goes.
  peer_.on("POST", "/v1/admin/knowledge/documents", reply_json(200, "{}"));
  const CommandReply full = upload_picked(file("full.md", std::string(5242880, 'a')));
  // Cuts the failure output to 200 characters, in case the reply is as long as the file.
  EXPECT_TRUE(full.ok) << full.json.substr(0, 200);
  ASSERT_EQ(peer_.requests().size(), 1u);
  const auto text = base64_decode(text_of(json::parse(peer_.requests()[0].body).value(), "content_base64"));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, std::string(5242880, 'a'));
}

TEST_F(Knowledge, WithoutPdftotextAPdfIsRefusedBeforeAnythingRuns) {
  const fs::path report = file("report.pdf", document_text::test::text_pdf({"Quarterly revenue report"}));
  ASSERT_TRUE(pick(report).ok);
  // Uses router_'s families, so the direct call sees the pick that was just made through the
  // router.
  const CommandContext context{.state = state_, .events = events_, .families = &router_.families()};
  // Called directly because the places to look for pdftotext are a parameter here, while the
  // command's arguments have no room for them.
  auto uploaded = upload_knowledge_document_with(
      context, {.title = "T", .tier = "core", .reason = "why", .path = report.string()},
      {.search_path = "", .fixed_directories = {}});
  ASSERT_FALSE(uploaded);
  EXPECT_EQ(uploaded.error().message, "PDF support requires pdftotext on this machine.");
  EXPECT_TRUE(peer_.requests().empty());
  // This refusal spends the pick as well.
  EXPECT_EQ(upload(report.string()).json, as_json("choose the file via the Choose file dialog first"));
}

TEST_F(Knowledge, APickExpiresAfterTenMinutes) {
  const fs::path notes = file("notes.txt", "hi");
  ASSERT_TRUE(pick(notes).ok);
  // Moves the clock from 3600 to 4200 seconds. A pick exactly ten minutes old is already refused,
  // so the limit itself does not count as in time.
  elapsed_.store(elapsed_.load() + 600s);
  EXPECT_EQ(upload(notes.string()).json, as_json("choose the file via the Choose file dialog first"));
}

}  // namespace
}  // namespace tarvik::desktop::local::knowledge::test
