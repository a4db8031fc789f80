// GioOpener::reveal on a private session bus: a dbus-daemon of the test's
// own (no service directories, so no real file manager can be started) and
// a stand-in file manager that owns org.freedesktop.FileManager1 and keeps
// the ShowItems calls it answers.
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop_services.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/line_reader.h"
#include "support/scoped_env.h"

namespace tarvik::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::StartsWith;

// With tmpdir the daemon picks the socket name itself, so clients learn the address only from what
// it prints. The policy lets any client own any name and send to any destination.
constexpr std::string_view bus_config =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// A dbus-daemon for this test alone, named by DBUS_SESSION_BUS_ADDRESS while
// it lives.
class PrivateSessionBus {
 public:
  // If the daemon cannot be spawned, address_ stays empty and the fixture's SetUp stops the test
  // before its body.
  PrivateSessionBus() : dir_(std::move(TempDir::create("tarvik-bus-").value())) {
    const fs::path config = dir_.path() / "session.conf";
    EXPECT_TRUE(write_file(config, bus_config));
    Command daemon("dbus-daemon");
    // Without forking, the daemon remains the spawned child, so the signal and wait in the
    // destructor reach it. Its address goes to descriptor 1, the piped output.
    daemon.args({"--config-file=" + config.string(), "--nofork", "--nopidfile", "--print-address=1"})
        .stdin_mode(Stdio::null)
        .stdout_mode(Stdio::piped)
        .stderr_mode(Stdio::null)
        .own_process_group();
    auto child = daemon.spawn();
    EXPECT_TRUE(child) << (child ? "" : child.error().message);
    if (!child) return;
    daemon_.emplace(std::move(*child));
    stdout_ = daemon_->take_stdout();
    test_support::LineReader lines(stdout_.get());
    // Waiting for this line also means the daemon is already listening when the constructor
    // returns.
    const std::optional<std::string> address = lines.next(10s);
    EXPECT_TRUE(address) << "the bus did not say where it listens";
    address_ = address.value_or("");
    env_.set("DBUS_SESSION_BUS_ADDRESS", address_);
  }
  // This body runs before the members are destroyed, so the daemon is told to stop while its
  // directory still exists.
  ~PrivateSessionBus() {
    if (!daemon_) return;
    (void)daemon_->signal(SIGTERM);
    (void)daemon_->wait({.timeout = 5s});
  }

  const std::string& address() const { return address_; }

 private:
  TempDir dir_;
  std::optional<Child> daemon_;
  UniqueFd stdout_;
  std::string address_;
  test_support::ScopedEnv env_;
};

// GDBus checks incoming arguments against this description before calling on_call, which can
// therefore unpack them without testing their types. ShowItems has no output arguments, so a
// successful reply is empty.
constexpr const char* file_manager_xml = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="URIs" direction="in"/>
      <arg type="s" name="StartupId" direction="in"/>
    </method>
  </interface>
</node>)";

// Owns the file manager's name on the bus and answers ShowItems on a thread
// of its own: with nothing, or with `refusal` as a D-Bus error.
class StandInFileManager {
 public:
  // Holds copies of the strings, because the message they came from does not outlive the handler.
  struct Call {
    std::vector<std::string> uris;
    std::string startup_id;
  };

  // The thread is started in the body, once every member is constructed, as it uses them through
  // this. The constructor then waits for serve to finish, so a test can call reveal straight away.
  StandInFileManager(const std::string& address, std::optional<std::string> refusal)
      : refusal_(std::move(refusal)), context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    std::promise<bool> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, address, &ready] {
      // GDBus delivers method calls to the context that was thread-default when the object was
      // registered, so this push must come before serve.
      g_main_context_push_thread_default(context_);
      ready.set_value(serve(address));
      // Runs even when serve has failed, so the destructor can end the thread in the same way in
      // both cases.
      g_main_loop_run(loop_);
      if (connection_ != nullptr) {
        // Closing the connection also makes the bus release the name, so the next test can claim
        // it on a bus of its own or on this one.
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
      }
      g_main_context_pop_thread_default(context_);
    });
    EXPECT_TRUE(started.get()) << "the stand-in file manager did not start";
  }
  ~StandInFileManager() {
    // Through the loop's own context: a quit before the loop runs would be lost.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_, nullptr);
    g_source_attach(quit, context_);
    // The context holds its own reference after the attach, so only the local one is dropped here.
    g_source_unref(quit);
    // The loop and context may be released only after the thread has stopped using them.
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // Returns a copy made under the lock, since on_call may append from the other thread.
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // Connects, registers the object, then claims the name; true means the name is held. On failure
  // connection_ is left for the thread to close.
  bool serve(const std::string& address) {
    GError* error = nullptr;
    // A connection made from a plain address needs both flags: one to authenticate as the client,
    // the other to register with the bus and get a unique name.
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection_ == nullptr) return fail(error);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(file_manager_xml, &error);
    if (node == nullptr) return fail(error);
    static const GDBusInterfaceVTable vtable{&StandInFileManager::on_call, nullptr, nullptr, {}};
    // Registered before the name is requested, so a caller that finds the name also finds the
    // object.
    const guint registered = g_dbus_connection_register_object(connection_, "/org/freedesktop/FileManager1",
                                                               node->interfaces[0], &vtable, this, nullptr, &error);
    // Released before the result is checked, so both outcomes free it; a successful registration
    // keeps its own reference to the interface.
    g_dbus_node_info_unref(node);
    if (registered == 0) return fail(error);
    // Owned before the first call: a name nobody owns yet fails the call.
    GVariant* owned = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.FileManager1", 4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (owned == nullptr) return fail(error);
    guint32 reply = 0;
    g_variant_get(owned, "(u)", &reply);
    g_variant_unref(owned);
    // Since queueing is declined, a name already taken gives a reply other than 1, and the
    // constructor's expectation fails.
    return reply == 1;  // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
  }

  // Takes ownership of the error and frees it. The failure recorded is non-fatal, so serve can
  // still return and unblock the waiting constructor.
  static bool fail(GError* error) {
    ADD_FAILURE() << (error != nullptr ? error->message : "unknown error");
    if (error != nullptr) g_error_free(error);
    return false;
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self_data) {
    auto* self = static_cast<StandInFileManager*>(self_data);
    Call call;
    GVariantIter* uris = nullptr;
    const gchar* startup_id = nullptr;
    // The format allocates an iterator, which must be freed, while "&s" only borrows text from
    // parameters; the strings are copied before the handler returns.
    g_variant_get(parameters, "(as&s)", &uris, &startup_id);
    const gchar* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) call.uris.emplace_back(uri);
    g_variant_iter_free(uris);
    call.startup_id = startup_id;
    {
      // Recorded before replying, so a test that has its answer from reveal already finds the call
      // in calls().
      std::lock_guard lock(self->mutex_);
      self->calls_.push_back(std::move(call));
    }
    if (std::string_view(method) != "ShowItems" || self->refusal_) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 self->refusal_.value_or("unknown method").c_str());
      return;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  std::optional<std::string> refusal_;
  GMainContext* context_;
  GMainLoop* loop_;
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;
  // Guards calls_, which the bus thread writes and the test thread reads.
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

class Reveal : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body.
    ASSERT_FALSE(bus_.address().empty());
    fs::create_directories(dir_.path() / "exports" / "q3 final");
    // The space and the "#" must be percent-encoded in a URI, as %20 and %23; a raw "#" would
    // start a fragment.
    ASSERT_TRUE(write_file(dir_.path() / "exports" / "q3 final" / "report #1.pdf", "%PDF"));
    fs::create_symlink(dir_.path() / "exports", dir_.path() / "link");
  }

  PrivateSessionBus bus_;
  TempDir dir_ = std::move(TempDir::create("tarvik-reveal-").value());
  GioOpener opener_;
};

TEST_F(Reveal, AsksTheFileManagerToShowTheCanonicalFile) {
  StandInFileManager file_manager(bus_.address(), std::nullopt);
  // Through a link and "..": the file manager is given the file itself.
  const fs::path winding = dir_.path() / "link" / "q3 final" / ".." / "q3 final" / "report #1.pdf";
  ASSERT_TRUE(opener_.reveal(winding));
  // A directory is shown as an item too, under its own URI without a trailing slash.
  ASSERT_TRUE(opener_.reveal(dir_.path() / "exports"));
  // The temporary directory may itself lie behind a link, so the expected prefix is made canonical
  // as well.
  const std::string root = "file://" + fs::canonical(dir_.path()).string();
  const auto calls = file_manager.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].uris, std::vector<std::string>{root + "/exports/q3%20final/report%20%231.pdf"});
  EXPECT_EQ(calls[0].startup_id, "");
  EXPECT_EQ(calls[1].uris, std::vector<std::string>{root + "/exports"});
}

TEST_F(Reveal, AFileManagerThatRefusesFailsTheRevealWithItsText) {
  StandInFileManager file_manager(bus_.address(), "the folder is gone");
  const Status revealed = opener_.reveal(dir_.path() / "exports");
  ASSERT_FALSE(revealed);
  // GDBus puts the remote error's name in front of its text; the exact match shows that reveal
  // removes that prefix.
  EXPECT_EQ(revealed.error().message, "the file manager did not show the item: the folder is gone");
  // A single recorded call shows that a refusal is not retried.
  EXPECT_EQ(file_manager.calls().size(), 1u);
}

TEST_F(Reveal, WithoutAFileManagerOnTheBusTheRevealFails) {
  const Status revealed = opener_.reveal(dir_.path() / "exports");
  ASSERT_FALSE(revealed);
  EXPECT_THAT(revealed.error().message, StartsWith("the file manager did not show the item: "));
  // The rest of the text comes from the bus, so only the name that nobody owns is looked for.
  EXPECT_THAT(revealed.error().message, HasSubstr("org.freedesktop.FileManager1"));
}

TEST_F(Reveal, AMissingFileIsRefusedBeforeTheBusIsAsked) {
  // A willing file manager is present, so the empty call list at the end shows that both paths
  // were turned down before any request was sent.
  StandInFileManager file_manager(bus_.address(), std::nullopt);
  const fs::path missing = dir_.path() / "no such.pdf";
  EXPECT_EQ(opener_.reveal(missing).error().message,
            "failed to resolve " + missing.string() + ": No such file or directory");
  // An empty path has its own message and does not reach the resolve error above.
  EXPECT_EQ(opener_.reveal("").error().message, "no file to reveal");
  EXPECT_TRUE(file_manager.calls().empty());
}

}  // namespace
}  // namespace tarvik::platform
