// A CRM listing end to end: tarvik-invoke started with the peer as its
// control plane.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "crm_samples.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/http_peer.h"

namespace tarvik::desktop::crm::test {
namespace {

using namespace std::chrono_literals;

// Runs the real tarvik-invoke binary against an in-process HTTP peer and checks both ends of one
// listing: the request the peer recorded and the page printed on standard output. The peer must
// have its route before the program starts, and its requests are read only after the run has
// ended.
TEST(CrmInvoke, ListRecordsPrintsThePage) {
  test_support::HttpPeer peer;
  // Dropping the closing brace of person_json lets record_kind and an unknown key be appended to
  // the person. The expected output has record_kind first, no extra, and the top-level keys in
  // another order, so a reply passed through verbatim would fail.
  const std::string sent = R"({"next_cursor":"c2","records":[)" + person_json.substr(0, person_json.size() - 1) +
                           R"(,"record_kind":"person","extra":1}],"supported":true})";
  peer.on("GET", "/v1/crm/records", test_support::reply_json(200, sent));
  auto home = platform::TempDir::create();
  ASSERT_TRUE(home);
  platform::Command invoke(TARVIK_INVOKE_PATH);
  invoke
      .args({"--distribution", "local-dev", "--wait-ready", "crm_list_records",
             R"({"recordKind":"person","cursor":"","limit":2})"})
      .env_clear()
      .current_dir(home->path())
      .env("TARVIK_HOME", (home->path() / "home").string())
      .env("TARVIK_CONTROL_PLANE_URL", peer.url(""));
  platform::RunOptions options;
  options.limits.timeout = 20s;
  auto out = invoke.run(options);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->status.code, 0) << out->err.bytes;
  EXPECT_EQ(out->out.bytes,
            R"({"records":[{"record_kind":"person",)" + person_json.substr(1) + R"(],"next_cursor":"c2","supported":true})"
            "\n");
  const auto requests = peer.requests();
  // Fatal, because the lines below index the first request.
  ASSERT_EQ(requests.size(), 1u);
  // recordKind travels as kind, and the empty cursor is still sent rather than left out.
  EXPECT_EQ(requests[0].target, "/v1/crm/records?kind=person&cursor=&limit=2");
  EXPECT_EQ(requests[0].header("x-tarvik-requested-by"), "tarvik-desktop");
}

}  // namespace
}  // namespace tarvik::desktop::crm::test
