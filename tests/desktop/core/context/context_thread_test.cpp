/*
 * Checks that a context can be built on a separate thread with a fixed name and stack size, and
 * that failures there come back as one fixed error, except running out of memory, which ends the
 * process. It then checks the step that turns window transparency off for headless displays,
 * driven by two environment variables. That step works on a plain list of windows and a stream for
 * its message, so it is tested without building a context.
 */
#include "desktop/core/context/context_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "support/scoped_env.h"

namespace tarvik::desktop {

std::span<const EmbeddedAssetEntry> fixture_assets();

namespace {

using test_support::ScopedEnv;

// A case's value: nullptr leaves the variable unset.
std::optional<std::string> value_or_unset(const char* value) {
  // The pointer has to be tested first, because constructing a std::string from a null pointer is
  // undefined. An empty string stays a set but empty variable.
  return value ? std::optional<std::string>(value) : std::nullopt;
}

Result<ApplicationContext> fixture_context() {
  return create_generated_context(EmbeddedAssetTable(fixture_assets(), {}));
}

TEST(ContextThreadTest, BuildsOnANamedThreadWithAnEightMebibyteStack) {
  const pthread_t caller = pthread_self();
  std::string recorded_name;
  char os_name[32] = {};
  size_t stack_size = 0;
  bool other_thread = false;
  // The builder writes to these locals by reference from the other thread. They can be read
  // afterwards without a lock because the call returns the builder's result, so the builder has
  // finished by then.
  Result<ApplicationContext> context = run_on_context_thread([&]() -> Result<ApplicationContext> {
    recorded_name = current_context_thread_name();
    pthread_getname_np(pthread_self(), os_name, sizeof os_name);
    pthread_attr_t attributes;
    // If the attributes cannot be read, stack_size stays 0 and the comparison below fails instead
    // of passing unnoticed.
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
      pthread_attr_getstacksize(&attributes, &stack_size);
      pthread_attr_destroy(&attributes);
    }
    other_thread = !pthread_equal(caller, pthread_self());
    return fixture_context();
  });
  ASSERT_TRUE(context) << context.error().message;
  EXPECT_TRUE(other_thread);
  // The full name is longer than the system allows for a thread, so it is recorded separately from
  // the shortened one checked next.
  EXPECT_EQ(recorded_name, "generated brenvic context creation");
  EXPECT_STREQ(os_name, "generated brenv");  // the kernel keeps 15 bytes
  EXPECT_EQ(stack_size, 8u * 1024 * 1024);
  // Back on the calling thread the name is empty, so it belongs to the builder's thread and does
  // not leak out.
  EXPECT_EQ(current_context_thread_name(), "");
  EXPECT_TRUE(context->assets->get("/index.html"));
}

TEST(ContextThreadTest, CreatesTheGeneratedContext) {
  Result<ApplicationContext> context = create_context_on_thread(EmbeddedAssetTable(fixture_assets(), {}));
  ASSERT_TRUE(context) << context.error().message;
  EXPECT_EQ(context->configuration.windows.at(0).label, "main");
  EXPECT_TRUE(context->assets->get("/assets/app.js"));
}

TEST(ContextThreadTest, AFailingBuilderLeavesNoContext) {
  // The three builders fail by a returned error, by a standard exception and by throwing a plain
  // int. All end in the same message, and the original reason does not appear in it.
  const std::function<Result<ApplicationContext>()> builders[] = {
      []() -> Result<ApplicationContext> { return make_error("invalid semantic version 'x'"); },
      []() -> Result<ApplicationContext> { throw std::runtime_error("boom"); },
      []() -> Result<ApplicationContext> { throw 42; },
  };
  for (const auto& builder : builders) {
    Result<ApplicationContext> context = run_on_context_thread(builder);
    ASSERT_FALSE(context);
    EXPECT_EQ(context.error().message, "the generated Brenvic `Context` panicked during creation");
  }
}

// std::bad_alloc is the exception to the rule above: it must not become an error result. The
// threadsafe style runs the test binary anew for the child process, which suits code that starts
// threads. The last argument is a pattern that has to occur in the child's error output.
TEST(ContextThreadDeathTest, RunningOutOfMemoryEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      (void)run_on_context_thread([]() -> Result<ApplicationContext> { throw std::bad_alloc(); }), "bad_alloc");
}

constexpr const char* hardware_flag = "TARVIK_BRENVIC_DISABLE_WEBKIT_HARDWARE_ACCELERATION";
constexpr const char* xvfb_flag = "TARVIK_QA_XVFB_ACTIVE";
constexpr const char* message = "[tarvik-brenvic] disabled transparent windows for headless QA display\n";

TEST(HeadlessTransparencyTest, EitherTrueFlagSwitchesTransparencyOffOnce) {
  struct Case {
    const char* hardware;
    const char* xvfb;
    bool disabled;
  };
  // A flag counts as true for 1, true, yes or on, in any case and with blanks around it. The whole
  // word has to match, so "truee" and "2" do not count. One true flag is enough: "yes" with "0"
  // still switches transparency off.
  const Case cases[] = {
      {nullptr, nullptr, false}, {"1", nullptr, true},      {nullptr, "1", true},    {"1", "1", true},
      {" TRUE ", nullptr, true}, {nullptr, "On", true},     {"yes", "0", true},      {"0", "yes", true},
      {"", "", false},           {"0", "no", false},        {"2", "truee", false},   {"off", nullptr, false},
      {nullptr, "\tyes\n", true}, {"false", "false", false},
  };
  for (const Case& c : cases) {
    // Both variables are controlled in each round, so flags set on the machine running the test
    // have no influence.
    ScopedEnv hardware(hardware_flag, value_or_unset(c.hardware));
    ScopedEnv xvfb(xvfb_flag, value_or_unset(c.xvfb));
    std::vector<WindowConfig> windows{main_window_config()};
    std::ostringstream err;
    disable_transparency_for_headless_display(windows, err);
    const std::string label = std::string(c.hardware ? c.hardware : "(unset)") + " / " + (c.xvfb ? c.xvfb : "(unset)");
    // The main window starts out transparent, so it stays that way exactly when the case does not
    // disable it.
    EXPECT_EQ(windows[0].transparent, !c.disabled) << label;
    EXPECT_EQ(err.str(), c.disabled ? message : "") << label;
  }
}

TEST(HeadlessTransparencyTest, ChangesOnlyTransparencyOfEveryWindow) {
  ScopedEnv hardware(hardware_flag, std::nullopt);
  ScopedEnv xvfb(xvfb_flag, "1");
  WindowConfig second = main_window_config();
  second.label = "second";
  WindowConfig opaque;
  opaque.label = "opaque";
  std::vector<WindowConfig> windows{main_window_config(), second, opaque};
  std::ostringstream err;
  disable_transparency_for_headless_display(windows, err);
  EXPECT_EQ(err.str(), message);  // once, for two transparent windows
  // The expected list is the input with only transparent cleared, so comparing whole windows shows
  // that label, size and the other settings are untouched.
  std::vector<WindowConfig> expected{main_window_config(), second, opaque};
  for (WindowConfig& window : expected) window.transparent = false;
  EXPECT_EQ(windows, expected);
  EXPECT_FALSE(windows[0].decorations);  // still frameless

  // The flag is still set, but with no transparent window there is nothing to switch off, so no
  // message is written.
  std::vector<WindowConfig> already_opaque{opaque};
  std::ostringstream quiet;
  disable_transparency_for_headless_display(already_opaque, quiet);
  EXPECT_EQ(quiet.str(), "");
}

}  // namespace
}  // namespace tarvik::desktop
