#pragma once
// The chat tests' setting: a control-plane family's fixture (the peer as
// the control plane, the application state and router, recorded events) and
// the warnings logged meanwhile.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "desktop/core/control_plane/fixtures.h"
#include "json/json.h"
#include "support/control_plane_family_test.h"
#include "support/http_peer.h"

namespace tarvik::desktop::chat::test {

using namespace std::chrono_literals;

using test_support::args;
using test_support::eventually;

class ChatFixture : public test_support::ControlPlaneFamilyTest {
 protected:
  std::vector<std::string> payloads(std::string_view event = "chat-patch") const {
    std::vector<std::string> found;
    for (const auto& recorded : events_.events())
      if (recorded.event == event) found.push_back(recorded.payload_json);
    return found;
  }

  bool logged(std::string_view message) const {
    const auto lines = logs_.lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(message) != std::string::npos;
    });
  }

  desktop::test::LogCapture logs_;
};

}  // namespace tarvik::desktop::chat::test
