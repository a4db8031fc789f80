// The application state's desktop session operations (kept in memory here;
// keyring_test.cpp covers the keyring copy) and the Google sign-in slot.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "desktop/core/app/app_state.h"
#include "fixtures.h"

namespace tarvik::desktop {
namespace {

// The session operations report a broken session lock with this text, and the slot's store passes
// it on unchanged, so both fixtures compare against the one constant.
constexpr std::string_view locked_text = "failed to lock auth session state";

// googletest builds a new fixture for each test, so every test starts with its own state and no
// session left by another.
class SessionStore : public ::testing::Test {
 protected:
  // Dereferences the snapshot without a check, so it is only for tests whose session lock is
  // sound. The test that breaks the lock reads the snapshot result itself.
  DesktopAuthSession stored() { return *state_.auth_session_snapshot(); }
  AppState state_{"/out", DesktopDistribution::local_dev};
};

TEST_F(SessionStore, SetAccessTokenTrimsTheTokenAndKeepsTheSourceAsGiven) {
  // Fills all the fields first, so that the next write has an expiry and a refresh token to drop.
  ASSERT_TRUE(state_.set_auth_session_tokens("old", "2030-01-01T00:00:00Z", "r", "2030-02-01T00:00:00Z", "email-code"));
  ASSERT_TRUE(state_.set_auth_access_token("\t tok \n", "  my source "));
  // The unnamed fields of the expected value are nullopt, so equality shows that setting an access
  // token replaces the whole session instead of updating one field. The source keeps its spaces
  // here, whereas the setter for all tokens puts "desktop-session" in place of a blank one.
  EXPECT_EQ(stored(), (DesktopAuthSession{.access_token = "tok", .source = "  my source "}));

  for (const char* blank : {"", "   ", "\t\n"}) {
    EXPECT_EQ(state_.set_auth_access_token(blank, "desktop-session").error().message, "access token cannot be empty");
    EXPECT_EQ(state_.set_auth_session_tokens(blank, std::nullopt, "r", std::nullopt, "x").error().message,
              "access token cannot be empty");
  }
  // Six refused writes later the earlier token is still there: the blank check comes before
  // anything is changed.
  EXPECT_EQ(stored().access_token, "tok");
}

TEST_F(SessionStore, SetSessionTokensAppliesTheSharedTrimming) {
  // Three kinds of trimming in one call: tokens lose their outer spaces, a blank expiry becomes
  // nullopt as if it had not been given, and a blank source becomes "desktop-session".
  ASSERT_TRUE(state_.set_auth_session_tokens(" access ", "  ", " refresh ", std::nullopt, "   "));
  EXPECT_EQ(stored(), (DesktopAuthSession{"access", std::nullopt, "refresh", std::nullopt, "desktop-session"}));
}

TEST_F(SessionStore, CompareAndSetMatchesTheTrimmedExpectedTokenExactly) {
  ASSERT_TRUE(state_.set_auth_access_token("Token-1", "email-code"));
  // The result has three outcomes: an error, false when the expected token is not the stored one,
  // and true when the new tokens were stored.
  const auto cas = [&](std::string_view expected, std::string_view token) {
    return state_.set_auth_session_tokens_if_access_token(expected, token, std::nullopt, std::nullopt, std::nullopt,
                                                          "email-code");
  };
  EXPECT_EQ(*cas("token-1", "new"), false) << "letter case counts";
  // Both tokens are blank, yet the answer is false and not the empty-token error, so the expected
  // token is looked at before the new one.
  EXPECT_EQ(*cas("   ", "   "), false) << "a blank expected token validates nothing";
  EXPECT_EQ(stored().access_token, "Token-1");
  // The expected token matches this time, so the blank replacement is reached and reported as an
  // error.
  EXPECT_EQ(cas("Token-1", "  ").error().message, "access token cannot be empty");
  EXPECT_EQ(*cas(" Token-1 ", "Token-2"), true);
  EXPECT_EQ(stored().access_token, "Token-2");

  // Token-1 was replaced by Token-2 above. A caller that still holds the old token must not sign
  // out the newer session.
  EXPECT_EQ(*state_.clear_auth_session_if_access_token("Token-1"), false);
  EXPECT_EQ(*state_.clear_auth_session_if_access_token(""), false);
  EXPECT_EQ(*state_.clear_auth_session_if_access_token("Token-2\n"), true);
  EXPECT_EQ(stored(), DesktopAuthSession{});
  EXPECT_EQ(*state_.clear_auth_session_if_access_token("Token-2"), false) << "nothing to match once signed out";
  // A signed-out state has no token to compare, so a late refresh cannot bring a cleared session
  // back.
  EXPECT_EQ(*cas("Token-2", "Token-3"), false);
}

TEST_F(SessionStore, ABrokenLockRefusesEveryOperationButTheEarlyChecks) {
  // From here on, each operation that needs the session lock must return the error and not read a
  // session that may be half written.
  AppStateTestAccess::poison_auth_session(state_);
  EXPECT_EQ(state_.auth_session_snapshot().error().message, locked_text);
  EXPECT_EQ(state_.set_auth_access_token("t", "s").error().message, locked_text);
  EXPECT_EQ(state_.set_auth_session_tokens("t", std::nullopt, std::nullopt, std::nullopt, "s").error().message,
            locked_text);
  EXPECT_EQ(state_.clear_auth_session().error().message, locked_text);
  EXPECT_EQ(state_.clear_auth_session_if_access_token("t").error().message, locked_text);
  // Checked before the lock is taken.
  EXPECT_EQ(state_.set_auth_access_token(" ", "s").error().message, "access token cannot be empty");
  // A blank expected token can match nothing, so false is the full answer and the lock is not
  // needed. The compare-and-set below takes the same short way.
  EXPECT_EQ(*state_.clear_auth_session_if_access_token(" "), false);
  EXPECT_EQ(*state_.set_auth_session_tokens_if_access_token(" ", "t", std::nullopt, std::nullopt, std::nullopt, "s"),
            false);
}

// ---- the Google sign-in slot -------------------------------------------------------------------

constexpr std::string_view workspace = "Google Workspace sign-in";
// The labels do more than name the flows: they appear in the refusal text and are what cancel
// returns, so the tests compare them literally.
constexpr std::string_view calendar = "Google Calendar";

// The slot tracks which flow is current, and the state holds the session. They meet only when the
// slot's store is handed the state, so a test can break either lock on its own.
class GoogleSlot : public ::testing::Test {
 protected:
  // For starts that must succeed. A refusal fails the test with its message and yields a default
  // flow, so that the error result is not dereferenced.
  GoogleAuthFlow start(std::string_view label, bool replace) {
    auto flow = slot_.start(label, replace);
    EXPECT_TRUE(flow) << flow.error().message;
    return flow ? *flow : GoogleAuthFlow{};
  }
  // The counterpart for starts that must be refused. If the slot accepts the flow, the empty
  // string makes the caller's text comparison fail too.
  std::string refusal(std::string_view label, bool replace) {
    auto flow = slot_.start(label, replace);
    EXPECT_FALSE(flow);
    return flow ? "" : flow.error().message;
  }
  // The refresh token "r", the source and the missing expiries are fixed here, which is why the
  // stored session expected further down contains them.
  Status store(std::uint64_t id, std::string_view token) {
    return slot_.finish_with_session_tokens(state_, id, token, std::nullopt, "r", std::nullopt,
                                                         "google-workspace");
  }
  AppState state_{"/out", DesktopDistribution::local_dev};
  GoogleAuthSlot slot_;
};

TEST_F(GoogleSlot, IdsCountSuccessfulStartsAndASignInReplacesAConnectorFlow) {
  const GoogleAuthFlow connector = start(calendar, false);
  EXPECT_EQ(connector.flow_id, 1u);
  // Without replace, a live holder stays and the refusal names the holder, not the flow that
  // asked.
  EXPECT_EQ(refusal(workspace, false), "A Google connection flow is already in progress for Google Calendar");
  // With replace, the slot cancels the connector's own token before it hands out the next id, so
  // the code still running that flow can notice.
  const GoogleAuthFlow sign_in = start(workspace, true);
  EXPECT_EQ(sign_in.flow_id, 2u) << "a refused start takes no id";
  EXPECT_TRUE(connector.cancel.is_cancelled());
  EXPECT_FALSE(sign_in.cancel.is_cancelled());
  EXPECT_EQ(refusal(calendar, false), "A Google connection flow is already in progress for Google Workspace sign-in");

  slot_.finish(connector.flow_id);  // stale: the sign-in stays
  EXPECT_TRUE(slot_.should_emit_result(sign_in.flow_id));
  EXPECT_FALSE(slot_.should_emit_result(connector.flow_id));
  slot_.finish(sign_in.flow_id);
  // Cancelling an empty slot is a success without a label, not an error.
  EXPECT_EQ(*slot_.cancel(), std::nullopt);
}

TEST_F(GoogleSlot, ACancelledHolderMakesWayAndAFinalizingOneNever) {
  const GoogleAuthFlow sign_in = start(workspace, true);
  // Cancel returns the label of the flow it stopped. That flow may then no longer emit a result,
  // though its own code has not called finish.
  EXPECT_EQ(*slot_.cancel(), std::string(workspace));
  EXPECT_FALSE(slot_.should_emit_result(sign_in.flow_id));
  const GoogleAuthFlow connector = start(calendar, false);  // the holder was cancelled

  // This marks the flow as finalizing. The second call returns false, so two callers cannot both
  // go on to finish the same flow.
  EXPECT_EQ(*slot_.prepare_finalization(connector.flow_id), true);
  EXPECT_EQ(*slot_.prepare_finalization(connector.flow_id), false) << "only once";
  // Replace does not help against a finalizing holder, although it displaces a waiting one.
  EXPECT_EQ(refusal(workspace, true), "A Google connection flow is already in progress for Google Calendar");
  EXPECT_EQ(*slot_.cancel(), std::string(calendar));
  EXPECT_EQ(refusal(workspace, true), "A Google connection flow is already in progress for Google Calendar")
      << "finalizing and cancelled: still refused until it finishes";
  slot_.finish(connector.flow_id);
  // Two starts succeeded before this one, so the id is 3. The two refusals in between used none.
  EXPECT_EQ(start(workspace, false).flow_id, 3u);
}

TEST_F(GoogleSlot, PreparingACancelledFlowEmptiesTheSlot) {
  const GoogleAuthFlow flow = start(calendar, false);
  ASSERT_TRUE(slot_.cancel());
  // The cancelled flow is refused and also removed, so the cancel that follows finds no holder.
  EXPECT_EQ(*slot_.prepare_finalization(flow.flow_id), false);
  EXPECT_EQ(*slot_.cancel(), std::nullopt);
  // An id that is not in the slot gives false, the same answer as a cancelled flow, and not an
  // error.
  EXPECT_EQ(*slot_.prepare_finalization(99), false);
}

TEST_F(GoogleSlot, OnlyTheCurrentUncancelledFlowStoresItsSession) {
  ASSERT_TRUE(state_.set_auth_access_token("previous", "email-code"));
  GoogleAuthFlow flow = start(workspace, true);
  ASSERT_TRUE(*slot_.prepare_finalization(flow.flow_id));
  // Cancel still reaches a flow that is finalizing. The store therefore has to check again, or a
  // session would appear after the user had cancelled.
  ASSERT_TRUE(slot_.cancel());
  EXPECT_EQ(store(flow.flow_id, "new").error().message, "Google sign-in was cancelled");
  EXPECT_EQ(state_.auth_session_snapshot()->access_token, "previous");
  // Needed before the next start: a finalizing flow blocks even a replacing start until it is
  // finished, cancelled or not.
  slot_.finish(flow.flow_id);

  flow = start(workspace, true);
  // A foreign id gets the same text as a cancelled flow, since to its caller the flow is over
  // either way.
  EXPECT_EQ(store(flow.flow_id + 1, "new").error().message, "Google sign-in was cancelled");
  // A blank token fails without giving up the slot, which is why the next line can store under the
  // same id.
  EXPECT_EQ(store(flow.flow_id, "  ").error().message, "access token cannot be empty");
  ASSERT_TRUE(store(flow.flow_id, " new "));
  EXPECT_EQ(*state_.auth_session_snapshot(),
            (DesktopAuthSession{"new", std::nullopt, "r", std::nullopt, "google-workspace"}));
  EXPECT_EQ(*slot_.cancel(), std::nullopt) << "storing empties the slot";
}

TEST_F(GoogleSlot, AFailedStoreLeavesTheFlowInTheSlot) {
  const GoogleAuthFlow flow = start(workspace, true);
  AppStateTestAccess::poison_auth_session(state_);
  // The slot lock is sound and only the session lock is broken, so the error comes from the state.
  // The flow stays current and its owner must still finish it.
  EXPECT_EQ(store(flow.flow_id, "new").error().message, locked_text);
  EXPECT_TRUE(slot_.should_emit_result(flow.flow_id));
}

TEST_F(GoogleSlot, ActionsRunOnlyForTheCurrentFlowAndUnderTheSlotLock) {
  const GoogleAuthFlow flow = start(workspace, true);
  bool ran = false;
  // Declared outside the action and joined after it. The action runs under the slot lock, which
  // the cancel also needs, so a join inside would wait forever.
  std::thread canceller;
  ASSERT_TRUE(slot_.run_if_active(flow.flow_id, [&] {
    ran = true;
    // A cancel that races with the action waits for it.
    canceller = std::thread([&] { (void)slot_.cancel(); });
    // Gives the other thread time to reach the slot lock. If the cancel did not need that lock,
    // the flow would very likely be cancelled by the next line.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(flow.cancel.is_cancelled());
    return ok();
  }));
  canceller.join();
  EXPECT_TRUE(ran);
  // The join guarantees that the cancel has returned, so this no longer depends on timing.
  EXPECT_TRUE(flow.cancel.is_cancelled());
  ran = false;
  const Status after_cancel = slot_.run_if_active(flow.flow_id, [&] {
    ran = true;
    return ok();
  });
  EXPECT_EQ(after_cancel.error().message, "Google sign-in was cancelled");
  EXPECT_FALSE(ran);

  const GoogleAuthFlow next = start(workspace, true);
  // An error from the action itself comes back unchanged and is not turned into the cancellation
  // text.
  EXPECT_EQ(slot_.run_if_active(next.flow_id, [] { return Status(make_error("opener failed")); })
                .error()
                .message,
            "opener failed");
}

TEST_F(GoogleSlot, ABrokenSlotLockIsReportedOrIgnoredAsEachOperationSays) {
  const GoogleAuthFlow flow = start(workspace, true);
  // Broken only after a flow has been started, so the answers below are due to the lock and not to
  // an empty slot.
  FamilyTestAccess::poison(slot_);
  const std::string text = "failed to lock Google auth state";
  EXPECT_EQ(slot_.start(workspace, true).error().message, text);
  EXPECT_EQ(slot_.cancel().error().message, text);
  EXPECT_EQ(slot_.prepare_finalization(flow.flow_id).error().message, text);
  EXPECT_EQ(store(flow.flow_id, "t").error().message, text);
  EXPECT_EQ(slot_.run_if_active(flow.flow_id, [] { return ok(); }).error().message, text);
  // This operation returns a plain bool and cannot report the lock, so it answers no. Finish below
  // returns nothing and just has to come back.
  EXPECT_FALSE(slot_.should_emit_result(flow.flow_id));
  slot_.finish(flow.flow_id);
  // The store above failed at the slot lock, before it touched the session.
  EXPECT_EQ(state_.auth_session_snapshot()->access_token, std::nullopt);
}

}  // namespace
}  // namespace tarvik::desktop
