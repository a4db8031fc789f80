#include "desktop/console/assistant_channels/records.h"

namespace tarvik::desktop::console::assistant_channels {

json::RecordSchema WhatsAppChannelStatusResponse::json_schema() {
  using R = WhatsAppChannelStatusResponse;
  return json::record<R>("WhatsAppChannelStatusResponse")
      .field("channel_id", &R::channel_id)
      .field("account_id", &R::account_id)
      .field("status", &R::status)
      .field("qr_data_url", &R::qr_data_url)
      .field("pairing_token", &R::pairing_token)
      .field("self_address", &R::self_address)
      .field("last_error", &R::last_error)
      .field("linked_session_id", &R::linked_session_id)
      .field("updated_at", &R::updated_at)
      .none_as_null();
}

json::RecordSchema GettingStartedTaskState::json_schema() {
  using R = GettingStartedTaskState;
  return json::record<R>("GettingStartedTaskState")
      .field("current_question_id", &R::current_question_id)
      .field("asked_question_ids", &R::asked_question_ids, json::defaulted)
      .field("covered_profile_pages", &R::covered_profile_pages, json::defaulted)
      .field("completed_topic_ids", &R::completed_topic_ids, json::defaulted)
      .field("skipped_topic_ids", &R::skipped_topic_ids, json::defaulted)
      .field("followup_count", &R::followup_count, json::defaulted)
      .field("paused", &R::paused, json::defaulted)
      .none_as_null();
}

json::RecordSchema GettingStartedTaskView::json_schema() {
  using R = GettingStartedTaskView;
  return json::record<R>("GettingStartedTaskView")
      .field("task_id", &R::task_id)
      .field("label", &R::label)
      .field("status", &R::status)
      .field("session_id", &R::session_id)
      .field("completed_at", &R::completed_at)
      .field("state", &R::state)
      .none_as_null();
}

json::RecordSchema GettingStartedProjection::json_schema() {
  using R = GettingStartedProjection;
  return json::record<R>("GettingStartedProjection").field("tasks", &R::tasks);
}

json::RecordSchema GettingStartedOpenTaskResponse::json_schema() {
  using R = GettingStartedOpenTaskResponse;
  return json::record<R>("GettingStartedOpenTaskResponse")
      .field("projection", &R::projection)
      .field("session", &R::session);
}

json::RecordSchema EmployeeWikiPageView::json_schema() {
  using R = EmployeeWikiPageView;
  return json::record<R>("EmployeeWikiPageView")
      .field("slug", &R::slug)
      .field("path", &R::path)
      .field("title", &R::title)
      .field("body_md", &R::body_md)
      .field("tags", &R::tags)
      .field("visibility", &R::visibility)
      .field("sensitivity", &R::sensitivity)
      .field("updated_at", &R::updated_at)
      .field("revision_id", &R::revision_id)
      .field("source", &R::source)
      .field("source_session_id", &R::source_session_id)
      .field("source_turn_id", &R::source_turn_id)
      .field("is_empty", &R::is_empty)
      .none_as_null();
}

json::RecordSchema EmployeeWikiProjection::json_schema() {
  using R = EmployeeWikiProjection;
  return json::record<R>("EmployeeWikiProjection")
      .field("employee_id", &R::employee_id)
      .field("wiki_id", &R::wiki_id)
      .field("revision", &R::revision)
      .field("pages", &R::pages)
      .field("warnings", &R::warnings);
}

json::RecordSchema EmployeeWikiUpdatePageResponse::json_schema() {
  using R = EmployeeWikiUpdatePageResponse;
  return json::record<R>("EmployeeWikiUpdatePageResponse")
      .field("employee_id", &R::employee_id)
      .field("wiki_id", &R::wiki_id)
      .field("revision", &R::revision)
      .field("page", &R::page)
      .field("warnings", &R::warnings);
}

json::RecordSchema EmployeeWikiUpdatePageRequest::json_schema() {
  using R = EmployeeWikiUpdatePageRequest;
  return json::record<R>("EmployeeWikiUpdatePageRequest")
      .optionals_may_end_the_array()
      .field("path", &R::path)
      .field("title", &R::title)
      .field("body_md", &R::body_md)
      .field("reason", &R::reason)
      .field("source_quote", &R::source_quote)
      .field("tags", &R::tags, json::defaulted)
      .field("visibility", &R::visibility, json::defaulted)
      .field("sensitivity", &R::sensitivity, json::defaulted);
}

}  // namespace tarvik::desktop::console::assistant_channels
