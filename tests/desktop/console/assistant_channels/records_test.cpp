// The side-channel records as read from the control plane and written for
// the front end: goldens of whole replies, null versus left out, defaults,
// enumerations in both forms, and the replies refused whole.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "desktop/console/assistant_channels/records.h"
#include "json/json.h"
#include "samples.h"

namespace tarvik::desktop::console::assistant_channels::test {
namespace {

// The record read from `text` and written again, or "refused: " and the
// reader's text.
template <class T>
std::string rewritten(std::string_view text) {
  // The outcome is text either way, so one comparison covers both. A record starts with "{", so a
  // refusal can't be mistaken for one, and a failing test prints the reader's reason.
  auto read = json::from_text<T>(text);
  return read ? json::to_string(*read) : "refused: " + read.error().message;
}

// Whether `text` is refused as T.
template <class T>
bool refused(std::string_view text) {
  // Drops the reason, for cases where only the refusal matters and not its wording.
  return !json::from_text<T>(text);
}

TEST(SideChannelRecords, GoldenRepliesAreWrittenAnew) {
  EXPECT_EQ(rewritten<WhatsAppChannelStatusResponse>(read_fixture("whatsapp_status.given.json")),
            read_fixture("whatsapp_status.written.json"));
  EXPECT_EQ(rewritten<GettingStartedOpenTaskResponse>(read_fixture("getting_started_open.given.json")),
            read_fixture("getting_started_open.written.json"));
  EXPECT_EQ(rewritten<EmployeeWikiProjection>(read_fixture("employee_wiki.given.json")),
            read_fixture("employee_wiki.written.json"));
  // What is written reads back as itself.
  const std::string status = read_fixture("whatsapp_status.written.json");
  // The written form includes the nulls and defaults that the writer adds, so this also proves
  // that the reader accepts them.
  EXPECT_EQ(rewritten<WhatsAppChannelStatusResponse>(status), status);
  const std::string open = read_fixture("getting_started_open.written.json");
  EXPECT_EQ(rewritten<GettingStartedOpenTaskResponse>(open), open);
  const std::string wiki = read_fixture("employee_wiki.written.json");
  EXPECT_EQ(rewritten<EmployeeWikiProjection>(wiki), wiki);
}

TEST(SideChannelRecords, TheWhatsAppStatusWritesAllNineKeys) {
  EXPECT_EQ(rewritten<WhatsAppChannelStatusResponse>(minimal_status), minimal_status_written);
  // These are all the status names the test expects to be read, in lower case. The token is given
  // last but written between qr_data_url and self_address, and optional fields that were absent
  // are written as null, not left out.
  for (const std::string_view status : {"disconnected", "pairing", "connected", "reconnecting", "error"}) {
    const std::string text = R"({"channel_id":"c","account_id":"a","status":")" + std::string(status) +
                             R"(","updated_at":"u","pairing_token":"p"})";
    EXPECT_EQ(rewritten<WhatsAppChannelStatusResponse>(text),
              R"({"channel_id":"c","account_id":"a","status":")" + std::string(status) +
                  R"(","qr_data_url":null,"pairing_token":"p","self_address":null,"last_error":null,)"
                  R"("linked_session_id":null,"updated_at":"u"})");
  }
  // In turn: a name in the wrong case, an unknown name, a missing updated_at, a null one, a number
  // where a text belongs, and a key given twice. Null is fine for the optional texts but not for
  // updated_at.
  for (const std::string_view bad : {
           R"({"channel_id":"c","account_id":"a","status":"Connected","updated_at":"u"})",
           R"({"channel_id":"c","account_id":"a","status":"linked","updated_at":"u"})",
           R"({"channel_id":"c","account_id":"a","status":"connected"})",
           R"({"channel_id":"c","account_id":"a","status":"connected","updated_at":null})",
           R"({"channel_id":"c","account_id":"a","status":"connected","updated_at":"u","last_error":1})",
           R"({"channel_id":"c","channel_id":"d","account_id":"a","status":"connected","updated_at":"u"})",
       })
    EXPECT_TRUE(refused<WhatsAppChannelStatusResponse>(bad)) << bad;
}

TEST(SideChannelRecords, AnEmptyTaskStateTakesItsDefaults) {
  // The state object itself must be there, yet everything in it may be absent: lists become [],
  // the count 0, paused false and the question id null. The task's own session_id and completed_at
  // also become null.
  const std::string task = R"({"task_id":"t","label":"L","status":"todo","state":{}})";
  const std::string written =
      R"({"task_id":"t","label":"L","status":"todo","session_id":null,"completed_at":null,)"
      R"("state":{"current_question_id":null,"asked_question_ids":[],"covered_profile_pages":[],)"
      R"("completed_topic_ids":[],"skipped_topic_ids":[],"followup_count":0,"paused":false}})";
  EXPECT_EQ(rewritten<GettingStartedTaskView>(task), written);
  EXPECT_EQ(rewritten<GettingStartedProjection>(R"({"tasks":[]})"), R"({"tasks":[]})");
  // Null is taken for the texts alone.
  EXPECT_EQ(rewritten<GettingStartedTaskView>(
                R"({"task_id":"t","label":"L","status":"todo","session_id":null,"completed_at":null,)"
                R"("state":{"current_question_id":null}})"),
            written);
}

TEST(SideChannelRecords, ATaskThatCannotBeReadRefusesTheChecklist) {
  // Puts a readable task ahead of the one under test, so a reader that skipped bad entries would
  // still return a checklist of one and fail the test.
  const auto with_task = [](std::string_view task) {
    return R"({"tasks":[{"task_id":"ok","label":"L","status":"s","state":{}},)" + std::string(task) + "]}";
  };
  // The first four leave out task_id, label, status and state in turn. The count must fit an
  // unsigned 8-bit number, so 256 is one too many and -1 is below it. Null is refused for the
  // count, the flag and the lists, a number isn't taken as a topic id, and a repeated key is
  // refused even inside the state.
  for (const std::string_view task : {
           R"({"label":"L","status":"s","state":{}})",
           R"({"task_id":"t","status":"s","state":{}})",
           R"({"task_id":"t","label":"L","state":{}})",
           R"({"task_id":"t","label":"L","status":"s"})",
           R"({"task_id":"t","label":"L","status":"s","state":{"followup_count":256}})",
           R"({"task_id":"t","label":"L","status":"s","state":{"followup_count":-1}})",
           R"({"task_id":"t","label":"L","status":"s","state":{"followup_count":null}})",
           R"({"task_id":"t","label":"L","status":"s","state":{"paused":null}})",
           R"({"task_id":"t","label":"L","status":"s","state":{"asked_question_ids":null}})",
           R"({"task_id":"t","label":"L","status":"s","state":{"skipped_topic_ids":[1]}})",
           R"({"task_id":"t","label":"L","status":"s","state":{"paused":false,"paused":true}})",
       })
    EXPECT_TRUE(refused<GettingStartedProjection>(with_task(task))) << task;
  // The counterpart to the refusals: the same wrapper with a complete task is accepted, so it was
  // the task and not the surrounding text that was refused above.
  EXPECT_FALSE(refused<GettingStartedProjection>(with_task(R"({"task_id":"t","label":"L","status":"s","state":{}})")));
}

TEST(SideChannelRecords, AnOpenReplyNeedsBothTheChecklistAndTheSession) {
  const std::string projection = R"({"tasks":[]})";
  // The session is expected back exactly as given, so minimal_session has to stay in its written
  // form, with the keys in record order.
  EXPECT_EQ(rewritten<GettingStartedOpenTaskResponse>(R"({"projection":)" + projection + R"(,"session":)" +
                                                      minimal_session + "}"),
            R"({"projection":{"tasks":[]},"session":)" + minimal_session + "}");
  // Each half is left out once, and neither gets a default.
  EXPECT_TRUE(refused<GettingStartedOpenTaskResponse>(R"({"projection":)" + projection + "}"));
  EXPECT_TRUE(refused<GettingStartedOpenTaskResponse>(R"({"session":)" + minimal_session + "}"));
  // A session without its label makes the whole reply invalid.
  EXPECT_TRUE(refused<GettingStartedOpenTaskResponse>(
      R"({"projection":{"tasks":[]},"session":{"id":"s","title":"T","created_at":"c","updated_at":"u",)"
      R"("channel_id":"ch","channel_kind":"whatsapp","session_scope":"dm"}})"));
}

TEST(SideChannelRecords, AWikiPageWritesAllThirteenKeys) {
  EXPECT_EQ(rewritten<EmployeeWikiPageView>(minimal_page), minimal_page_written);
  // Inserts the text just before the page's closing brace, so each change must begin with its own
  // comma.
  const auto page_with = [](std::string_view change) {
    std::string page = minimal_page;
    page.insert(page.size() - 1, change);
    return page;
  };
  // An enumeration takes one known name in lower case, or an object with a single such key. Two
  // keys, as in the sensitivity case, are refused.
  for (const std::string_view change : {
           R"(,"visibility":"secret")",
           R"(,"visibility":"Hidden")",
           R"(,"sensitivity":{"private":null,"normal":null})",
           R"(,"tags":null)",
           R"(,"is_empty":null)",
       })
    EXPECT_TRUE(refused<EmployeeWikiPageView>(page_with(change))) << change;
  // These pieces must match minimal_page to the character. If one isn't found, find returns npos
  // and erase throws, so a changed sample can't pass unnoticed. The pieces for tags and source
  // take their trailing comma with them, while is_empty is the last key and has none.
  for (const std::string_view missing : {R"("tags":[],)", R"("is_empty":false)", R"("source":"chat",)"}) {
    std::string page = minimal_page;
    page.erase(page.find(missing), missing.size());
    // Erasing the last key leaves ",}" at the end. The comma sits at size() - 2 and is removed, so
    // the page is refused for the missing field and not for broken JSON.
    if (page.ends_with(",}")) page.erase(page.size() - 2, 1);
    EXPECT_TRUE(refused<EmployeeWikiPageView>(page)) << page;
  }
}

TEST(SideChannelRecords, TheWikiAndTheUpdateReplyNeedEveryField) {
  const std::string wiki = R"({"employee_id":"e","wiki_id":"w","revision":2,"pages":[],"warnings":[]})";
  EXPECT_EQ(rewritten<EmployeeWikiProjection>(wiki), wiki);
  // An empty list of warnings must be sent as []; leaving the key out isn't the same.
  EXPECT_TRUE(refused<EmployeeWikiProjection>(R"({"employee_id":"e","wiki_id":"w","revision":2,"pages":[]})"));
  // The revision is a signed 64-bit number. This value is 2^63, one above the largest, and it is
  // refused instead of wrapping to a negative revision.
  EXPECT_TRUE(refused<EmployeeWikiProjection>(
      R"({"employee_id":"e","wiki_id":"w","revision":9223372036854775808,"pages":[],"warnings":[]})"));
  // The reply read below has its keys in the opposite order and its page in the short form; both
  // must come out as this text.
  const std::string update = R"({"employee_id":"e","wiki_id":"w","revision":3,"page":)" + minimal_page_written +
                             R"(,"warnings":["w"]})";
  EXPECT_EQ(rewritten<EmployeeWikiUpdatePageResponse>(R"({"warnings":["w"],"page":)" + minimal_page +
                                                      R"(,"revision":3,"wiki_id":"w","employee_id":"e"})"),
            update);
  // The page is the one field left out here.
  EXPECT_TRUE(refused<EmployeeWikiUpdatePageResponse>(R"({"employee_id":"e","wiki_id":"w","revision":3,)"
                                                      R"("warnings":[]})"));
}

// The update request read from the front end's argument, written as the body.
std::string request_body(std::string_view argument) {
  // Parses to a value first and reads the record from that, unlike the reply tests above, which
  // read a record straight from text.
  auto value = json::parse(argument);
  EXPECT_TRUE(value) << argument;
  // The failure is already recorded. Returning here avoids reading from a value that isn't there,
  // and the empty result matches none of the outcomes.
  if (!value) return {};
  auto read = json::from_value<EmployeeWikiUpdatePageRequest>(*value);
  return read ? json::to_string(*read) : "refused: " + read.error().message;
}

TEST(SideChannelRecords, TheUpdateRequestFillsItsDefaults) {
  struct Case {
    std::string_view argument;
    std::string_view outcome;
  };
  // The request may be an object or an array in the order path, title, body_md, reason,
  // source_quote, tags, visibility, sensitivity. Four elements are enough, as the rest have
  // defaults; three are refused as too short and nine as too long, with different texts. An
  // unknown key such as slug is dropped, and a path like "../x" is passed on unchanged. A null
  // source_quote is left out of the body, whereas null for tags or sensitivity is refused and
  // doesn't select the default.
  const Case cases[] = {
      {R"({"path":"p","title":"t","body_md":"b","reason":"r"})",
       R"({"path":"p","title":"t","body_md":"b","reason":"r","tags":[],"visibility":"profile","sensitivity":"normal"})"},
      {R"({"sensitivity":"private","visibility":{"hidden":null},"tags":["a"],"source_quote":"q","reason":"r",)"
       R"("body_md":"","title":"","path":"../x","slug":"dropped"})",
       R"({"path":"../x","title":"","body_md":"","reason":"r","source_quote":"q","tags":["a"],"visibility":"hidden",)"
       R"("sensitivity":"private"})"},
      {R"({"path":"p","title":"t","body_md":"b","reason":"r","source_quote":null})",
       R"({"path":"p","title":"t","body_md":"b","reason":"r","tags":[],"visibility":"profile","sensitivity":"normal"})"},
      {R"(["p","t","b","r"])",
       R"({"path":"p","title":"t","body_md":"b","reason":"r","tags":[],"visibility":"profile","sensitivity":"normal"})"},
      {R"(["p","t","b","r",null,["x"],"hidden","restricted"])",
       R"({"path":"p","title":"t","body_md":"b","reason":"r","tags":["x"],"visibility":"hidden",)"
       R"("sensitivity":"restricted"})"},
      {R"({"path":"p","title":"t","body_md":"b"})", "refused: missing field `reason`"},
      {R"(["p","t","b"])", "refused: invalid length 3, expected struct EmployeeWikiUpdatePageRequest with 8 elements"},
      {R"(["p","t","b","r",null,[],"profile","normal",1])", "refused: invalid length 9, expected fewer elements in array"},
      {R"({"path":"p","title":"t","body_md":"b","reason":"r","visibility":"Hidden"})",
       "refused: unknown variant `Hidden`, expected `profile` or `hidden`"},
      {R"({"path":"p","title":"t","body_md":"b","reason":"r","tags":null})",
       "refused: invalid type: null, expected a sequence"},
      {R"({"path":"p","title":"t","body_md":"b","reason":"r","sensitivity":null})",
       "refused: invalid type: null, expected string or map"},
  };
  // Successes and refusals share one comparison, so the exact wording of the reader's errors is
  // fixed here too. The commands pass that wording on after their own prefix.
  for (const Case& c : cases) EXPECT_EQ(request_body(c.argument), c.outcome) << c.argument;
}

}  // namespace
}  // namespace tarvik::desktop::console::assistant_channels::test
