#pragma once
// What tests of command families share: the log capture and a router call
// that waits for its answer.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/distribution.h"
#include "desktop/core/router.h"
#include "json/json.h"
#include "support/log_capture.h"

namespace tarvik::test_support {

// Dispatches a call and waits for its answer.
inline desktop::CommandReply call(const desktop::Router& router, std::string_view name,
                                  json::Value args = json::Value(json::Object{})) {
  auto answer = std::make_shared<std::promise<desktop::CommandReply>>();
  auto future = answer->get_future();
  const bool found = router.dispatch(name, std::move(args), [answer](bool ok, std::string json) {
    answer->set_value({ok, std::move(json)});
  });
  EXPECT_TRUE(found) << name;
  if (!found) return {};
  EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  return future.get();
}

// Command arguments written as JSON text; text that does not parse fails
// the test and gives an empty object.
inline json::Value args(std::string_view text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? std::move(*parsed) : json::Value(json::Object{});
}

// The test-name suffix of a test run once per distribution.
inline std::string distribution_test_name(const ::testing::TestParamInfo<DesktopDistribution>& info) {
  return info.param == DesktopDistribution::employee ? "employee" : "local_dev";
}

}  // namespace tarvik::test_support
