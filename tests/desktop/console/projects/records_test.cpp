// The board's records read from the control plane and written for the front
// end, the change requests read from the front end and written for the
// control plane, and the error record.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "desktop/console/projects/records.h"
#include "desktop/console/projects/requests.h"
#include "json/json.h"

namespace tarvik::desktop::console::projects {
namespace {

// The record read from `text` and written again, or the reader's failure.
template <class T>
std::string rewritten(std::string_view text) {
  const Result<T> read = json::from_text<T>(text);
  // A failed read becomes text starting with "refused: ", which no written record can equal. A
  // comparison that goes wrong thus shows the reader's reason, and the tests on failure messages
  // can search the same text.
  return read ? json::to_string(*read) : "refused: " + read.error().message;
}

template <class T>
bool refused(std::string_view text) {
  // True for any failure, whatever its cause, so each refused sample should have a single fault;
  // with two, one rule could stop working unnoticed.
  return !json::from_text<T>(text);
}

// Has the required keys only. It is also nested in the board and error samples further down, so a
// change to the task's required keys affects those tests too.
const std::string minimal_task =
    R"({"id":"t","project_id":"p","title":"T","status_id":"s","version":"7","allowed_actions":[],)"
    R"("allowed_status_ids":[]})";
const std::string minimal_task_written =
    R"({"id":"t","project_id":"p","title":"T","description":null,"assignee_id":null,"priority_id":null,)"
    R"("due_date":null,"status_id":"s","version":"7","allowed_actions":[],"allowed_status_ids":[]})";

TEST(ProjectsTaskRecord, OptionalTextsAreWrittenAsNullAndUnknownKeysDropped) {
  EXPECT_EQ(rewritten<ProjectsTask>(minimal_task), minimal_task_written);
  // The same task with its keys in reverse, the optional ones as explicit nulls and one undeclared
  // key. It must give the same text as the minimal task.
  const std::string with_nulls_and_extras =
      R"({"allowed_status_ids":[],"allowed_actions":[],"version":"7","status_id":"s","due_date":null,)"
      R"("priority_id":null,"assignee_id":null,"description":null,"title":"T","project_id":"p","id":"t",)"
      R"("extra":{"nested":[1,2]}})";
  EXPECT_EQ(rewritten<ProjectsTask>(with_nulls_and_extras), minimal_task_written);
  // An empty description stays an empty text and does not become null. `due_date` is not parsed as
  // a date, so "next week" passes, and the repeated `complete` is kept, since the actions are a
  // list and not a set.
  EXPECT_EQ(rewritten<ProjectsTask>(
                R"({"id":"t","project_id":"p","title":"T","description":"","assignee_id":"m","priority_id":"hi",)"
                R"("due_date":"next week","status_id":"s","version":"7","allowed_actions":["complete","complete",)"
                R"("reopen"],"allowed_status_ids":["a","b"]})"),
            R"({"id":"t","project_id":"p","title":"T","description":"","assignee_id":"m","priority_id":"hi",)"
            R"("due_date":"next week","status_id":"s","version":"7","allowed_actions":["complete","complete",)"
            R"("reopen"],"allowed_status_ids":["a","b"]})");
}

TEST(ProjectsTaskRecord, RefusesMissingRequiredKeysWrongTypesAndUnknownActions) {
  // In order: no `id`, a number for `version`, an unknown action, a known action in the wrong
  // case, no `allowed_status_ids`, and null for a required text. The version is text even when it
  // looks like a number, so 7 is refused where "7" is read.
  const std::string_view cases[] = {
      R"({"project_id":"p","title":"T","status_id":"s","version":"7","allowed_actions":[],"allowed_status_ids":[]})",
      R"({"id":"t","project_id":"p","title":"T","status_id":"s","version":7,"allowed_actions":[],"allowed_status_ids":[]})",
      R"({"id":"t","project_id":"p","title":"T","status_id":"s","version":"7","allowed_actions":["archive"],"allowed_status_ids":[]})",
      R"({"id":"t","project_id":"p","title":"T","status_id":"s","version":"7","allowed_actions":["Complete"],"allowed_status_ids":[]})",
      R"({"id":"t","project_id":"p","title":"T","status_id":"s","version":"7","allowed_actions":[]})",
      R"({"id":"t","project_id":"p","title":null,"status_id":"s","version":"7","allowed_actions":[],"allowed_status_ids":[]})",
  };
  for (const std::string_view text : cases) EXPECT_TRUE(refused<ProjectsTask>(text)) << text;
}

TEST(ProjectsBoardRecords, EveryKeyWrittenInDeclaredOrder) {
  // The board's keys come in reverse, with undeclared keys at several levels. The first status has
  // position 4294967295, the largest 32-bit unsigned value. Two statuses share the id `s`, and
  // both must survive in the order given, as nothing is merged by id.
  const std::string board =
      R"({"refresh_generation":"g1","priorities":[],"statuses":[{"position":4294967295,"is_closed":true,)"
      R"("name":"Done","id":"s","x":1},{"id":"s","name":"Dup","is_closed":false,"position":0}],)"
      R"("members":[{"display_name":"Ann","id":"m","y":null}],"tasks":[)" +
      minimal_task + R"(],"project":{"name":"P","id":"p","z":[]},"extra":true})";
  // `next_cursor` was absent from the input and is written as null, so the front end finds every
  // key of the board whatever the peer left out.
  EXPECT_EQ(rewritten<ProjectsBoard>(board),
            R"({"project":{"id":"p","name":"P"},"tasks":[)" + minimal_task_written +
                R"(],"members":[{"id":"m","display_name":"Ann"}],"statuses":[{"id":"s","name":"Done",)"
                R"("is_closed":true,"position":4294967295},{"id":"s","name":"Dup","is_closed":false,"position":0}],)"
                R"("priorities":[],"next_cursor":null,"refresh_generation":"g1"})");
  EXPECT_EQ(rewritten<ProjectsProjectPage>(R"({"projects":[],"next_cursor":null})"),
            R"({"projects":[],"next_cursor":null})");
  EXPECT_EQ(rewritten<ProjectsProjectPage>(R"({"projects":[{"id":"p","name":"P"}],"next_cursor":"c2"})"),
            R"({"projects":[{"id":"p","name":"P"}],"next_cursor":"c2"})");
  EXPECT_EQ(rewritten<ProjectsFreshness>(R"({"refresh_generation":"g","other":1})"), R"({"refresh_generation":"g"})");
}

TEST(ProjectsBoardRecords, RefusesWhatDoesNotHaveTheShape) {
  // Neither text has outer braces; they are pieces to be joined with commas, so a sample can leave
  // one out and still be well-formed.
  const std::string empty_lists = R"("tasks":[],"members":[],"statuses":[],"priorities":[])";
  const std::string project = R"("project":{"id":"p","name":"P"})";
  // Builds a board that is complete apart from the given status, so a refusal can only come from
  // that status.
  const auto board_with_status = [&](std::string_view status) {
    return "{" + project + R"(,"tasks":[],"members":[],"statuses":[)" + std::string(status) +
           R"(],"priorities":[],"refresh_generation":"g"})";
  };
  // The control case: without it, a mistake in the surrounding text would make all the status
  // refusals below pass for the wrong reason.
  EXPECT_FALSE(refused<ProjectsBoard>(board_with_status(R"({"id":"s","name":"n","is_closed":false,"position":0})")));
  // null is not accepted for an empty list. A position must be a whole number from 0 to
  // 4294967295, so -1 and 4294967296 fall just outside on either side, and 2.5 and "1" are the
  // wrong kind of value. Nor does 1 stand for true in `is_closed`.
  const std::string refusals[] = {
      "{" + project + "," + empty_lists + "}",                                       // no refresh_generation
      "{" + project + "," + empty_lists + R"(,"refresh_generation":3})",             // a number
      "{" + empty_lists + R"(,"refresh_generation":"g"})",                            // no project
      "{" + project + R"(,"tasks":null,"members":[],"statuses":[],"priorities":[],"refresh_generation":"g"})",
      board_with_status(R"({"id":"s","name":"n","is_closed":false,"position":-1})"),
      board_with_status(R"({"id":"s","name":"n","is_closed":false,"position":4294967296})"),
      board_with_status(R"({"id":"s","name":"n","is_closed":false,"position":2.5})"),
      board_with_status(R"({"id":"s","name":"n","is_closed":false,"position":"1"})"),
      board_with_status(R"({"id":"s","name":"n","is_closed":1,"position":0})"),
      board_with_status(R"({"id":"s","name":"n","position":0})"),
  };
  for (const std::string& text : refusals) EXPECT_TRUE(refused<ProjectsBoard>(text)) << text;
  // Of the page's two keys only `projects` is required; a cursor alone does not make a page.
  EXPECT_TRUE(refused<ProjectsProjectPage>(R"({"next_cursor":"c"})"));
  EXPECT_TRUE(refused<ProjectsFreshness>(R"({})"));
}

TEST(ProjectsApiErrorRecord, AlwaysWritesItsSixKeys) {
  EXPECT_EQ(bare_error_json(ProjectsErrorCode::unavailable),
            R"({"code":"unavailable","resource":null,"fields":[],"retry_after_seconds":null,"current_task":null,)"
            R"("mutation_id":null})");
  // The retry time is 2^64 - 1, the largest 64-bit unsigned value. It has to come back digit for
  // digit, which it would not if it passed through a double on the way.
  EXPECT_EQ(rewritten<ProjectsApiError>(R"({"mutation_id":"m1","current_task":)" + minimal_task +
                                        R"(,"fields":["due_date","title"],"code":"conflict","resource":"task",)"
                                        R"("retry_after_seconds":18446744073709551615,"extra":1})"),
            R"({"code":"conflict","resource":"task","fields":["due_date","title"],)"
            R"("retry_after_seconds":18446744073709551615,"current_task":)" +
                minimal_task_written + R"(,"mutation_id":"m1"})");
  // `code` and `fields` are the two required keys, as the first two cases show. Codes, field names
  // and resources are closed sets: `assignee_id` is a real task key and still not a field an error
  // may name. A nested task is read as strictly as one on its own, so `{"id":"t"}` spoils the
  // whole error record.
  const std::string_view refusals[] = {
      R"({"code":"conflict"})",
      R"({"fields":[]})",
      R"({"code":"gone","fields":[]})",
      R"({"code":"conflict","fields":["assignee_id"]})",
      R"({"code":"conflict","fields":[],"resource":"board"})",
      R"({"code":"conflict","fields":[],"retry_after_seconds":-1})",
      R"({"code":"conflict","fields":[],"retry_after_seconds":2.5})",
      R"({"code":"conflict","fields":[],"current_task":{"id":"t"}})",
      R"({"code":null,"fields":[]})",
  };
  for (const std::string_view text : refusals) EXPECT_TRUE(refused<ProjectsApiError>(text)) << text;
}

TEST(ProjectsTaskRequests, UpdatesWriteOnlyTheFieldsGivenInTableOrder) {
  struct Case {
    std::string_view given;
    std::string_view written;
  };
  // An absent field and a null one both mean no change and are left out; emptying a field takes
  // `{"kind":"clear"}`. The tag may follow the value, as in `{"value":"d","kind":"set"}`, but is
  // written first. A value next to `clear` is dropped. Empty texts count as given. `assignee_id`
  // and `status_id` are not part of an update and are ignored, since assignment and status have
  // requests of their own.
  const Case cases[] = {
      {R"({"expected_version":"v","mutation_id":"m"})", R"({"mutation_id":"m","expected_version":"v"})"},
      {R"({"mutation_id":"m","expected_version":"v","due_date":{"value":"d","kind":"set"},"priority":{"kind":"clear"}})",
       R"({"mutation_id":"m","expected_version":"v","priority":{"kind":"clear"},"due_date":{"kind":"set","value":"d"}})"},
      {R"({"mutation_id":"m","expected_version":"v","title":null,"description":null,"priority":null,"due_date":null})",
       R"({"mutation_id":"m","expected_version":"v"})"},
      {R"({"mutation_id":"m","expected_version":"v","description":{"kind":"clear","value":"stray"}})",
       R"({"mutation_id":"m","expected_version":"v","description":{"kind":"clear"}})"},
      {R"({"mutation_id":"","expected_version":"v","title":"","priority":{"kind":"set","id":"p1","x":1},)"
       R"("assignee_id":"a","status_id":"s","expectedVersion":"ignored"})",
       R"({"mutation_id":"","expected_version":"v","title":"","priority":{"kind":"set","id":"p1"}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(rewritten<ProjectsUpdateTaskRequest>(c.given), c.written) << c.given;
}

TEST(ProjectsTaskRequests, UpdateRefusalsNameTheRecordTheUnionAndTheVariant) {
  struct Case {
    std::string_view given;
    std::string_view failure_names;
  };
  // The message must name the level at which reading failed: the request itself for a bare text,
  // the union when the field's value is neither object nor array, and the variant for `["set"]`,
  // where the array supplies the tag but nothing for the variant's content.
  const Case cases[] = {
      {R"("text")", "struct ProjectsUpdateTaskRequest"},
      {R"({"mutation_id":"m","expected_version":"v","description":"text"})",
       "internally tagged enum ProjectsTextFieldUpdate"},
      {R"({"mutation_id":"m","expected_version":"v","priority":true})",
       "internally tagged enum ProjectsReferenceFieldUpdate"},
      {R"({"mutation_id":"m","expected_version":"v","description":["set"]})",
       "struct variant ProjectsTextFieldUpdate::Set"},
      {R"({"mutation_id":"m","expected_version":"v","priority":["set"]})",
       "struct variant ProjectsReferenceFieldUpdate::Set"},
  };
  for (const Case& c : cases) {
    // If the request were accepted by mistake, this would hold the written JSON, which contains
    // none of these names, so the search below fails in that case too.
    const std::string failure = rewritten<ProjectsUpdateTaskRequest>(c.given);
    EXPECT_NE(failure.find(c.failure_names), std::string::npos) << c.given << " gave " << failure;
  }
  // `set` needs its content, and null does not count. The content key depends on the union:
  // `value` for texts and the due date, `id` for the priority, so a priority with `value` is
  // refused. The tag is required, cannot be null and is matched by case. `mutationId` is treated
  // as an undeclared key and does not stand in for `mutation_id`.
  const std::string_view refusals[] = {
      R"({"mutation_id":"m","expected_version":"v","description":{"kind":"set"}})",
      R"({"mutation_id":"m","expected_version":"v","description":{"kind":"set","value":null}})",
      R"({"mutation_id":"m","expected_version":"v","priority":{"kind":"set","value":"p"}})",
      R"({"mutation_id":"m","expected_version":"v","due_date":{"kind":"Set","value":"d"}})",
      R"({"mutation_id":"m","expected_version":"v","due_date":{"value":"d"}})",
      R"({"mutation_id":"m","expected_version":"v","due_date":{"kind":null}})",
      R"({"mutation_id":"m","expected_version":3})",
      R"({"expected_version":"v"})",
      R"({"mutationId":"m","expected_version":"v"})",
  };
  for (const std::string_view text : refusals) EXPECT_TRUE(refused<ProjectsUpdateTaskRequest>(text)) << text;
}

TEST(ProjectsTaskRequests, CreationAndAssignmentWriteEveryKeyWithNullForNone) {
  // Unlike an update, a creation spells out null for every field not given. An empty title is
  // accepted, while an absent one is refused below.
  const std::string all_null =
      R"({"mutation_id":"m","title":"","description":null,"assignee_id":null,"priority_id":null,"due_date":null})";
  EXPECT_EQ(rewritten<ProjectsCreateTaskRequest>(R"({"title":"","mutation_id":"m"})"), all_null);
  // Reading the written form gives the same text again, so explicit nulls and absent keys are
  // equal here as well.
  EXPECT_EQ(rewritten<ProjectsCreateTaskRequest>(all_null), all_null);
  EXPECT_TRUE(refused<ProjectsCreateTaskRequest>(R"({"mutation_id":"m"})"));
  // Leaving out the assignee is not an error: it goes out as null, so the control plane always
  // gets the key.
  EXPECT_EQ(rewritten<ProjectsAssignTaskRequest>(R"({"expected_version":"v","mutation_id":"m"})"),
            R"({"mutation_id":"m","expected_version":"v","assignee_id":null})");
  EXPECT_EQ(rewritten<ProjectsAssignTaskRequest>(R"({"assignee_id":"a","expected_version":"v","mutation_id":"m"})"),
            R"({"mutation_id":"m","expected_version":"v","assignee_id":"a"})");
  EXPECT_EQ(rewritten<ProjectsChangeTaskStatusRequest>(R"({"status_id":"s","expected_version":"v","mutation_id":"m"})"),
            R"({"mutation_id":"m","expected_version":"v","status_id":"s"})");
  // `status_id` has no such default; a status change without it is refused.
  EXPECT_TRUE(refused<ProjectsChangeTaskStatusRequest>(R"({"expected_version":"v","mutation_id":"m"})"));
  // The action request has just the two common keys, and anything further, like `x`, is dropped.
  EXPECT_EQ(rewritten<ProjectsTaskActionRequest>(R"({"expected_version":"v","mutation_id":"m","x":1})"),
            R"({"mutation_id":"m","expected_version":"v"})");
}

}  // namespace
}  // namespace tarvik::desktop::console::projects
