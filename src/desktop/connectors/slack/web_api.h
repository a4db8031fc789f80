#pragma once
// Slack's Web API, as far as the connector uses it: auth.test, which checks
// a bot token before its installation is stored. One client serves every
// call of the process.

#include <chrono>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "desktop/core/common/errors.h"
#include "desktop/connectors/slack/records.h"
#include "platform/cancellation.h"
#include "platform/http_client.h"

namespace tarvik::desktop::connectors::slack {

inline constexpr std::string_view slack_auth_test_url = "https://slack.com/api/auth.test";
inline constexpr std::chrono::seconds slack_http_timeout{20};

// The process's client for Slack, made on first use with a 20-second
// time-out per request (and the connectors' test seam in force then).
const platform::HttpClient& slack_http_client();

// POST `url` without a body, the token as bearer. The reply is read as a
// SlackAuthTestResponse whatever its status; failures: "failed to call Slack
// auth.test", "failed to read Slack auth.test response body", "failed to
// parse Slack auth.test response: {body}", "Slack auth.test failed: {error,
// or HTTP {status}}" for a refusal or `ok` false.
Result<SlackAuthTestResponse> slack_auth_test_with_url_and_token(std::string_view url, std::string_view token,
                                                                 const platform::CancellationToken& cancel);

// The reply checked against the record: the team id and bot user when Slack
// names them (trimmed, compared exactly), and a team name Slack gives blank
// while the record has one.
Status check_auth_test_against_record(const SlackAuthTestResponse& reply, const SlackAccountRecord& record);

// auth.test of the record's bot token and the check above; any failure is
// the Slack reconnect refusal around its text.
std::optional<ConnectorAccessError> check_slack_record(const SlackAccountRecord& record,
                                                       const platform::CancellationToken& cancel);

}  // namespace tarvik::desktop::connectors::slack
