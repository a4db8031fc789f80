#include "platform/webview/calls.h"

#include <gtest/gtest.h>

namespace tarvik::webview {
namespace {

TEST(FrameworkOperation, SplitsFrameworkNamesAndLeavesApplicationCommands) {
  struct Case {
    std::string_view name;
    bool framework;
    std::string_view facility;
    std::string_view operation;
  };
  const Case cases[] = {
      {"plugin:window/minimize", true, "window", "minimize"},
      {"plugin:window-state/save_window_state", true, "window-state", "save_window_state"},
      {"plugin:opener/open/url", true, "opener", "open/url"},  // only the first "/" separates
      {"plugin:ping", true, "", "ping"},
      {"plugin:", true, "", ""},
      {"chat_send_message", false, "", ""},
      {"Plugin:window/close", false, "", ""},  // the prefix is case-sensitive
      {" plugin:window/close", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto op = framework_operation(c.name);
    ASSERT_EQ(op.has_value(), c.framework);
    if (!op) continue;
    EXPECT_EQ(op->facility, c.facility);
    EXPECT_EQ(op->operation, c.operation);
  }
}

TEST(RejectionTexts, NameTheCallAsGiven) {
  EXPECT_EQ(not_allowed_text("plugin:window/show"), "Command plugin:window/show not allowed by ACL");
  EXPECT_EQ(not_found_text("frobnicate"), "Command frobnicate not found");
}

}  // namespace
}  // namespace tarvik::webview
