/*
 * Opens addresses and files through GIO, asks the file manager over D-Bus to select an item, and
 * runs GTK's native file choosers. Launching, revealing and choosing each hold the freed
 * descriptor reserve in a local until they return, so it is refilled only after the GLib work.
 * GtkFileDialogs checks thread and display before it builds a chooser. MainLoopFileDialogs wraps
 * another FileDialogs, posts each call to the default main context and blocks the caller until the
 * answer arrives.
 */
#include "platform/desktop_services.h"

#include <fmt/format.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <system_error>

#include "platform/descriptors.h"
#include "platform/files.h"

namespace tarvik::platform {
namespace {

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
  void operator()(gchar* text) const { g_free(text); }
};
using OwnedText = std::unique_ptr<gchar, GFree>;

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// Takes ownership of `raw`: the message is copied into the returned string before the error is
// freed. Null is accepted, for calls that fail without setting an error.
std::string error_text(GError* raw) {
  const ErrorPtr error(raw);
  return error != nullptr ? error->message : "unknown error";
}

// Starts the default application for `uri`. GIO spawns it detached and does
// not wait for it to finish.
Status launch(const std::string& uri, std::string_view what) {
  // Must stay a named local: its destructor refills the reserve, which has to wait until the
  // launch below has returned.
  const auto spare = free_spare_descriptors();
  if (!spare) return make_error(fmt::format("failed to open {}: {}", what, spare.error().message));
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
    return make_error(fmt::format("failed to open {}: {}", what, error_text(error)));
  return ok();
}

// The characters RFC 3986 allows in a URI: unreserved, reserved and '%'.
bool is_uri_char(char c) {
  // Bytes of 0x80 and above match neither the ranges nor this list, so an address with unescaped
  // UTF-8 is refused.
  constexpr std::string_view symbols = "-._~:/?#[]@!$&'()*+,;=%";
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         symbols.find(c) != std::string_view::npos;
}

using ChooserPtr = std::unique_ptr<GtkFileChooserNative, GObjectUnref>;

Result<std::optional<std::filesystem::path>> run_chooser(const ChooserPtr& chooser) {
  // Runs a nested main loop until the user answers. Any response but accept counts as cancelling:
  // a successful result holding no path, not an error.
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser.get())) != GTK_RESPONSE_ACCEPT)
    return std::optional<std::filesystem::path>();
  // Null for a place that is not a local file (a remote share, say).
  const OwnedText name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser.get())));
  if (name == nullptr) return make_error("the chosen file is not a local file");
  return std::optional<std::filesystem::path>(name.get());
}

// The patterns are alternatives: with "*.wav" and "*.mp3" a file matching either one is shown.
void add_filter(GtkFileChooser* chooser, const FileFilter& filter) {
  GtkFileFilter* gtk_filter = gtk_file_filter_new();
  gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
  for (const std::string& pattern : filter.patterns) gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
  gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the filter
}

}  // namespace

GioOpener::GioOpener(std::vector<std::string> url_schemes) : url_schemes_(std::move(url_schemes)) {}

Status GioOpener::open_url(std::string_view url) {
  // The address itself stays out of the texts: it may carry a token.
  const std::string text(url);
  // GLib checks the structure but lets spaces and control characters through.
  if (!std::all_of(text.begin(), text.end(), is_uri_char))
    return make_error("invalid address: only printable ASCII without spaces may appear in it");
  GError* error = nullptr;
  if (!g_uri_is_valid(text.c_str(), G_URI_FLAGS_NONE, &error))
    return make_error("invalid address: " + error_text(error));
  const std::string_view scheme = g_uri_peek_scheme(text.c_str());
  if (std::find(url_schemes_.begin(), url_schemes_.end(), scheme) == url_schemes_.end())
    return make_error(fmt::format("unsupported address scheme '{}'", scheme));
  return launch(text, "the address");
}

Status GioOpener::open_path(const std::filesystem::path& path) {
  if (path.empty()) return make_error("no file to open");
  std::error_code failure;
  // g_filename_to_uri accepts absolute paths only, so a relative one is resolved against the
  // working directory first.
  const std::filesystem::path absolute = std::filesystem::absolute(path, failure);
  if (failure) return make_error(fmt::format("failed to open {}: {}", path.string(), failure.message()));
  if (!std::filesystem::exists(absolute, failure))
    return make_error(fmt::format("failed to open {}: no such file or folder", absolute.string()));
  GError* error = nullptr;
  const OwnedText uri(g_filename_to_uri(absolute.c_str(), nullptr, &error));
  if (uri == nullptr) return make_error(fmt::format("failed to open {}: {}", absolute.string(), error_text(error)));
  // Goes straight to launch, so the file scheme is not held against url_schemes_, which limits
  // open_url alone.
  return launch(uri.get(), absolute.string());
}

namespace {

// Serves as both the bus name and the interface name in the ShowItems call.
constexpr const char* file_manager_name = "org.freedesktop.FileManager1";
constexpr const char* file_manager_object = "/org/freedesktop/FileManager1";
// Long enough for the bus to start a file manager that is not running yet.
constexpr int file_manager_call_timeout_ms = 15000;

using ConnectionPtr = std::unique_ptr<GDBusConnection, GObjectUnref>;

// A connection of our own rather than GIO's shared one, whose loss would end
// the whole program, and which would keep the first bus address it saw.
Result<ConnectionPtr> connect_session_bus() {
  GError* error = nullptr;
  const OwnedText address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (address == nullptr) return make_error("no session bus: " + error_text(error));
  // The message bus flag makes GIO say Hello to the bus and get a unique name; without it the
  // connection would be treated as peer to peer and could not address the file manager by name.
  ConnectionPtr bus(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error));
  if (bus == nullptr) return make_error("no session bus: " + error_text(error));
  return bus;
}

}  // namespace

Status GioOpener::reveal(const std::filesystem::path& path) {
  if (path.empty()) return make_error("no file to reveal");
  const std::filesystem::path item = TRY(canonical_path(path));
  // Declared before the connection and so destroyed after it: the reserve is refilled once the bus
  // socket has been given up.
  const auto spare = free_spare_descriptors();
  if (!spare) return make_error(fmt::format("failed to reveal {}: {}", item.string(), spare.error().message));
  GError* error = nullptr;
  const OwnedText uri(g_filename_to_uri(item.c_str(), nullptr, &error));
  if (uri == nullptr) return make_error(fmt::format("failed to reveal {}: {}", item.string(), error_text(error)));
  const ConnectionPtr bus = TRY(connect_session_bus());
  const gchar* uris[] = {uri.get(), nullptr};
  // "^as" reads the null-terminated `uris` array and the last "s" the startup id. The call
  // consumes the floating variant, so it needs no unref here.
  GVariant* reply = g_dbus_connection_call_sync(bus.get(), file_manager_name, file_manager_object, file_manager_name,
                                                "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, file_manager_call_timeout_ms, nullptr, &error);
  // Closed on success and failure alike. The close gets no error pointer because `error` may still
  // hold the failure of the call, reported below.
  g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  if (reply == nullptr) {
    // Removes the prefix GDBus adds to a remote error:
    // "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: text" becomes "text".
    if (error != nullptr) g_dbus_error_strip_remote_error(error);
    return make_error("the file manager did not show the item: " + error_text(error));
  }
  g_variant_unref(reply);
  return ok();
}

// Whichever thread constructs the object is taken as the GTK thread from then on.
GtkFileDialogs::GtkFileDialogs() : gtk_thread_(std::this_thread::get_id()) {}

// The order matters: the thread is compared first because asking for the display is already a GDK
// call, and the reserve is freed last so that a refused call leaves it untouched.
Result<SpareDescriptors> GtkFileDialogs::check_usable() const {
  if (std::this_thread::get_id() != gtk_thread_) return make_error("file dialogs must run on the GTK main thread");
  if (gdk_display_get_default() == nullptr) return make_error("file dialogs need a display");
  return free_spare_descriptors();
}

Result<std::optional<std::filesystem::path>> GtkFileDialogs::pick_file(const std::vector<FileFilter>& filters,
                                                                       std::string_view title) {
  // Kept in a name for the whole dialog; a discarded result would refill the reserve before the
  // chooser opens. It outlives the chooser, which is declared after it.
  const SpareDescriptors spare = TRY(check_usable());
  const ChooserPtr chooser(
      gtk_file_chooser_native_new(std::string(title).c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr));
  for (const FileFilter& filter : filters) add_filter(GTK_FILE_CHOOSER(chooser.get()), filter);
  return run_chooser(chooser);
}

Result<std::vector<std::filesystem::path>> GtkFileDialogs::pick_files(std::string_view title) {
  const SpareDescriptors spare = TRY(check_usable());
  const ChooserPtr chooser(
      gtk_file_chooser_native_new(std::string(title).c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr));
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser.get()), TRUE);
  std::vector<std::filesystem::path> chosen;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser.get())) != GTK_RESPONSE_ACCEPT) return chosen;
  // Only local files are listed; a remote place has no file name.
  GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser.get()));
  // Each name is owned by the caller and freed as its entry is copied; g_slist_free then releases
  // only the list's links.
  for (GSList* entry = names; entry != nullptr; entry = entry->next) {
    const OwnedText name(static_cast<gchar*>(entry->data));
    chosen.emplace_back(name.get());
  }
  g_slist_free(names);
  return chosen;
}

Result<std::optional<std::filesystem::path>> GtkFileDialogs::save_file(const SaveFileDialog& dialog) {
  const SpareDescriptors spare = TRY(check_usable());
  const ChooserPtr chooser(
      gtk_file_chooser_native_new(dialog.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr));
  GtkFileChooser* file_chooser = GTK_FILE_CHOOSER(chooser.get());
  gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
  if (!dialog.suggested_name.empty()) gtk_file_chooser_set_current_name(file_chooser, dialog.suggested_name.c_str());
  if (dialog.filter) add_filter(file_chooser, *dialog.filter);
  return run_chooser(chooser);
}

namespace {

// Runs `call` on the thread of the default main context and waits for it.
template <class T>
Result<T> on_main_loop(std::function<Result<T>()> call) {
  // Lives on the heap because the waiting thread may return as soon as the promise is set, while
  // the loop's thread still has to write `ran` and run the destroy callback.
  struct Job {
    std::function<Result<T>()> call;
    std::promise<Result<T>> done;
    // Tells the destroy callback that the promise is already set; setting it twice would throw.
    bool ran = false;
  };
  auto* job = new Job{std::move(call), {}, false};
  // Taken before the hand-over, since the job may already be deleted when
  // g_main_context_invoke_full returns.
  std::future<Result<T>> answer = job->done.get_future();
  // If the calling thread already owns the default context, the call runs at once inside this
  // function, so waiting below does not deadlock the loop's own thread.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* running = static_cast<Job*>(data);
        // An exception must not unwind through GLib's C frames, so it is turned into an error for
        // the waiting caller.
        try {
          running->done.set_value(running->call());
        } catch (const std::exception& failure) {
          running->done.set_value(make_error(failure.what()));
        }
        running->ran = true;
        return G_SOURCE_REMOVE;
      },
      job,
      [](gpointer data) {
        auto* finished = static_cast<Job*>(data);
        // Reached when the source is destroyed without being dispatched. Deleting the job with its
        // promise unset would make get() throw a broken promise instead of returning an error.
        if (!finished->ran) finished->done.set_value(make_error("the file dialog was dropped before it opened"));
        delete finished;
      });
  return answer.get();
}

}  // namespace

Result<std::optional<std::filesystem::path>> MainLoopFileDialogs::pick_file(const std::vector<FileFilter>& filters,
                                                                            std::string_view title) {
  // Capturing by reference works because on_main_loop does not return before the call has finished
  // or been dropped, so the caller's arguments outlive their use on the other thread.
  return on_main_loop<std::optional<std::filesystem::path>>(
      [&] { return dialogs_->pick_file(filters, title); });
}

Result<std::vector<std::filesystem::path>> MainLoopFileDialogs::pick_files(std::string_view title) {
  return on_main_loop<std::vector<std::filesystem::path>>([&] { return dialogs_->pick_files(title); });
}

Result<std::optional<std::filesystem::path>> MainLoopFileDialogs::save_file(const SaveFileDialog& dialog) {
  return on_main_loop<std::optional<std::filesystem::path>>([&] { return dialogs_->save_file(dialog); });
}

}  // namespace tarvik::platform
