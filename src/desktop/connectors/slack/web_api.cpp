#include "desktop/connectors/slack/web_api.h"

#include <fmt/format.h>

#include "base/text.h"
#include "desktop/connectors/shared/http_seams.h"
#include "platform/http_message.h"

namespace tarvik::desktop::connectors::slack {

const platform::HttpClient& slack_http_client() {
  static const platform::HttpClient client(connectors::connector_client_options({.timeout = slack_http_timeout}));
  return client;
}

Result<SlackAuthTestResponse> slack_auth_test_with_url_and_token(std::string_view url, std::string_view token,
                                                                 const platform::CancellationToken& cancel) {
  platform::HttpRequest request = platform::HttpRequest::post(std::string(url));
  request.bearer_auth(token);
  auto stream = slack_http_client().open_stream(request, cancel);
  if (!stream) return make_error("failed to call Slack auth.test");
  auto body = stream->read_rest();
  if (!body || !is_valid_utf8(*body)) return make_error("failed to read Slack auth.test response body");
  auto reply = json::from_text<SlackAuthTestResponse>(*body);
  if (!reply) return make_error(fmt::format("failed to parse Slack auth.test response: {}", *body));
  const int status = stream->status();
  if (status < 200 || status > 299 || !reply->ok)
    return make_error(fmt::format("Slack auth.test failed: {}",
                                  reply->error.value_or(fmt::format("HTTP {}", platform::status_text(status)))));
  return reply;
}

Status check_auth_test_against_record(const SlackAuthTestResponse& reply, const SlackAccountRecord& record) {
  if (reply.team_id && trim_whitespace(*reply.team_id) != record.team_id)
    return make_error(fmt::format("Slack auth.test returned team {} but record expects {}", *reply.team_id, record.team_id));
  if (reply.user_id && trim_whitespace(*reply.user_id) != record.bot_user_id)
    return make_error(
        fmt::format("Slack auth.test returned bot user {} but record expects {}", *reply.user_id, record.bot_user_id));
  if (reply.team && trim_whitespace(*reply.team).empty() && !trim_whitespace(record.team_name).empty())
    return make_error("Slack auth.test returned an empty team name");
  return ok();
}

std::optional<ConnectorAccessError> check_slack_record(const SlackAccountRecord& record,
                                                       const platform::CancellationToken& cancel) {
  Status checked = [&]() -> Status {
    const SlackAuthTestResponse reply =
        TRY(slack_auth_test_with_url_and_token(slack_auth_test_url, record.access_token, cancel));
    return check_auth_test_against_record(reply, record);
  }();
  if (checked) return std::nullopt;
  return ConnectorAccessError{{
      .provider = ConnectorAccessProvider::slack,
      .google_product = std::nullopt,
      .state = ConnectorAccessState::needs_reauth,
      .message = reconnect_message(ConnectorAccessProvider::slack, checked.error().message),
  }};
}

}  // namespace tarvik::desktop::connectors::slack
