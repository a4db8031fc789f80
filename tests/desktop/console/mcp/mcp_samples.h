/*
 * Holds the JSON texts that the command tests serve from the peer and the record tests read and
 * write again. They are compared byte for byte, so key order, spacing and length all matter.
 */
#pragma once
// Tool-server records as the front end receives them: every declared key, in
// declared order, unset optionals as null.

#include <string>

namespace tarvik::desktop::console::mcp::test {

// Changing its length shifts the column numbers expected in records_test.cpp, which count from a
// text of 586 characters.
inline const std::string summary_json =
    R"({"id":"srv_1","name":"files","transport":"stdio","enabled":true,"command":"npx","args":["-y","srv"],)"
    R"("cwd":null,"env":{"A":"1","B":"2"},"url":null,"headers":{},"enabled_tools":null,"disabled_tools":["rm"],)"
    R"("startup_timeout_secs":30,"tool_timeout_secs":120,"max_output_bytes":65536,"approval_mode":"ask",)"
    R"("has_secret_env":true,"has_secret_headers":false,"has_bearer_token":false,"has_oauth_client":true,)"
    R"("has_oauth_credentials":false,"status":{"state":"ready","tool_count":3},)"
    R"("last_connected_at":"2026-01-02T03:04:05Z","created_at":"2026-01-01T00:00:00Z",)"
    R"("updated_at":"2026-01-02T00:00:00Z"})";

inline const std::string tool_json = R"({"name":"files__read","raw_name":"read","description":"Reads","read_only":true})";

inline const std::string flow_id = "0f1e2d3c-4b5a-4978-8796-a5b4c3d2e1f0";

}  // namespace tarvik::desktop::console::mcp::test
