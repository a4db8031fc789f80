/*
 * Turns each session command into a method, path, query and body, and hands them to the chat call
 * helpers, which give back a parsed record or a bare status. Session ids enter a path through one
 * helper and optional text filters enter a query through another. Reading the view takes the
 * prepare, send and parse steps itself, because it must see the status before the body is parsed.
 * Nothing is kept here between calls; the commands share only the application state in their
 * context.
 */
#include "desktop/chat/session_commands.h"

#include <utility>

#include <fmt/format.h>

#include "desktop/chat/chat_call.h"
#include "desktop/chat/timing.h"
#include "desktop/control_plane/request.h"
#include "json/record.h"

namespace tarvik::desktop::chat {

namespace {
using platform::HttpMethod;

// The body of a new session: both keys always, null when not given.
struct CreateSessionBody {
  std::optional<std::string> channel_id;
  std::optional<std::string> title;

  // none_as_null is what keeps an absent value in the body: with neither given, the text is
  // {"channel_id":null,"title":null} and not an empty object.
  static json::RecordSchema json_schema() {
    return json::record<CreateSessionBody>("CreateSessionBody")
        .field("channel_id", &CreateSessionBody::channel_id)
        .field("title", &CreateSessionBody::title)
        .none_as_null();
  }
};

struct RenameSessionBody {
  std::string title;

  static json::RecordSchema json_schema() {
    return json::record<RenameSessionBody>("RenameSessionBody").field("title", &RenameSessionBody::title);
  }
};

// The id goes through path_segment so that it stays one segment, but rest is appended as it stands
// and must bring its own leading slash. For example, id "s1" with "/reset" gives
// "/v2/chat/sessions/s1/reset".
std::string session_path(std::string_view session_id, std::string_view rest = "") {
  return fmt::format("/v2/chat/sessions/{}{}", path_segment(session_id), rest);
}

// Only an absent value is left out. An empty string counts as given and is sent as a key with an
// empty value.
void add_if_given(platform::HttpPairs& query, std::string key, const std::optional<std::string>& value) {
  if (value) query.emplace_back(std::move(key), *value);
}
}  // namespace

Result<std::vector<chat_contract::ChatSessionListEntry>> list_sessions(const CommandContext& context,
                                                                       std::optional<std::uint64_t> limit,
                                                                       std::optional<std::string> channel_id,
                                                                       std::optional<std::string> owner_scope,
                                                                       std::optional<std::string> owner_account_id) {
  ChatRequest request{.path = "/v2/chat/sessions"};
  // A limit of 0 is also sent, since the test is for presence and not for the number; no range is
  // applied here.
  if (limit) request.query.emplace_back("limit", std::to_string(*limit));
  add_if_given(request.query, "channel_id", channel_id);
  add_if_given(request.query, "owner_scope", owner_scope);
  add_if_given(request.query, "owner_account_id", owner_account_id);
  return chat_json_call<std::vector<chat_contract::ChatSessionListEntry>>(context.state, request,
                                                                          "list chat sessions");
}

Result<std::vector<chat_contract::ChatChannel>> list_channels(const CommandContext& context) {
  return chat_json_call<std::vector<chat_contract::ChatChannel>>(context.state, {.path = "/v2/chat/channels"},
                                                                 "list chat channels");
}

Result<std::vector<chat_contract::ChatSessionOwnerOption>> list_session_owners(const CommandContext& context,
                                                                               std::optional<std::string> channel_id) {
  ChatRequest request{.path = "/v2/chat/session-owners"};
  add_if_given(request.query, "channel_id", channel_id);
  return chat_json_call<std::vector<chat_contract::ChatSessionOwnerOption>>(context.state, request,
                                                                            "list chat session owners");
}

Result<chat_contract::ChatSessionSummary> create_session(const CommandContext& context,
                                                         std::optional<std::string> title,
                                                         std::optional<std::string> channel_id) {
  // The body takes channel_id first and title second, the reverse of this function's parameters.
  // Both have the same type, so swapping them would still compile and would store the title as the
  // channel.
  const ChatRequest request{
      .method = HttpMethod::post,
      .path = "/v2/chat/sessions",
      .json_body = json::to_string(CreateSessionBody{std::move(channel_id), std::move(title)}),
  };
  // The last argument decides the error text when the control plane cannot be reached; the command
  // name labels the timing.
  return timed_chat_json_call<chat_contract::ChatSessionSummary>(
      context.state, request, "create chat session", {.command = "chat_create_session"},
      [](const platform::HttpError& failure) { return make_error(contact_failure_text(failure.message)); });
}

// The title is sent as given, neither trimmed nor checked for being blank.
Status rename_session(const CommandContext& context, std::string session_id, std::string title) {
  const ChatRequest request{
      .method = HttpMethod::patch,
      .path = session_path(session_id),
      .json_body = json::to_string(RenameSessionBody{std::move(title)}),
  };
  return chat_empty_call(context.state, request, "rename chat session");
}

Status delete_session(const CommandContext& context, std::string session_id) {
  return chat_empty_call(context.state, {.method = HttpMethod::delete_, .path = session_path(session_id)},
                         "delete chat session");
}

Status reset_session(const CommandContext& context, std::string session_id) {
  return chat_empty_call(context.state, {.method = HttpMethod::post, .path = session_path(session_id, "/reset")},
                         "reset chat session");
}

Status reset_chat(const CommandContext& context) {
  return chat_empty_call(context.state, {.method = HttpMethod::post, .path = "/v2/chat/reset"}, "reset chat state");
}

// Gives three outcomes: a view, an empty optional for an unknown session, or an error. A caller
// must test the Result first and the optional second.
Result<std::optional<chat_contract::ChatSessionView>> get_session_view(const CommandContext& context,
                                                                        std::string session_id) {
  // A failure to prepare the call or to reach the control plane returns here as an error, so it
  // cannot be mistaken for a missing session.
  const PreparedChatCall call = TRY(prepare_chat_call(context.state, {.path = session_path(session_id, "/view")}));
  platform::HttpStream reply = TRY(send_or_contact_failure(call));
  // A session the control plane does not know has no view; its body is left
  // unread.
  if (reply.status() == 404) return std::optional<chat_contract::ChatSessionView>();
  // Every status but 404 arrives here, so the 404 test has to stay ahead of this parse.
  return std::optional(TRY(parse_chat_json_response<chat_contract::ChatSessionView>(reply, "get chat session view")));
}

}  // namespace tarvik::desktop::chat
