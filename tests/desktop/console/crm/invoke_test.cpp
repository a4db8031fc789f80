// A CRM listing end to end: tarvik-invoke started with the peer as its
// control plane.

#include <gtest/gtest.h>

#include <string>

#include "crm_samples.h"
#include "support/command_support.h"
#include "support/http_peer.h"

namespace tarvik::desktop::console::crm::test {
namespace {

// Covers the path the router tests leave out: arguments given to a separate process, and its exit
// code and output.
TEST(CrmInvoke, ListRecordsPrintsThePage) {
  test_support::HttpPeer peer;
  // The person loses its closing brace so that the tag and an unknown key can follow its own keys.
  const std::string sent = R"({"next_cursor":"c2","records":[)" + person_json.substr(0, person_json.size() - 1) +
                           R"(,"record_kind":"person","extra":1}],"supported":true})";
  peer.on("GET", "/v1/crm/records", test_support::reply_json(200, sent));
  const auto out = test_support::invoke_command(TARVIK_INVOKE_PATH, peer.url(""), "crm_list_records",
                                                R"({"recordKind":"person","cursor":"","limit":2})");
  // The process's error output is shown if the exit code is wrong.
  EXPECT_EQ(out.status.code, 0) << out.err.bytes;
  // The tag has moved to the front, next_cursor follows the records, the unknown key is gone, and
  // one line feed ends the output.
  EXPECT_EQ(out.out.bytes,
            R"({"records":[{"record_kind":"person",)" + person_json.substr(1) + R"(],"next_cursor":"c2","supported":true})"
            "\n");
  const auto requests = peer.requests();
  // Stops the test here if nothing arrived, as the lines below index the first request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v1/crm/records?kind=person&cursor=&limit=2");
  EXPECT_EQ(requests[0].header("x-tarvik-requested-by"), "tarvik-desktop");
}

}  // namespace
}  // namespace tarvik::desktop::console::crm::test
