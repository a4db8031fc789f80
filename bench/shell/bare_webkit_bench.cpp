// The limit the shell is measured against: GTK 3 and WebKitGTK 4.1 with
// nothing of ours, a plain window with a web view loading the benchmark page
// from a custom scheme and answering its calls with WebKit's own
// script-message handler with reply, synchronously.
//
//   bare_webkit_bench [--calls N [--bursts B]]
//
// Messages are the command name as a string: "ready" (printed as "the page
// is ready" on standard error, the line the driver waits for, as it waits
// for the shell's log line), "bench_ping", "bench_turn" (answered from the
// main loop once a line came on standard input, see round_trips.h) and
// "bench_report". The window has
// the size and decorations of the program's main window; with
// TARVIK_QA_XVFB_ACTIVE set hardware acceleration is off, as in the shell.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "round_trips.h"

namespace {

using tarvik::bench::ArrivalLog;

struct Bench {
  std::size_t calls = 0;
  std::size_t bursts = 1;
  ArrivalLog pings;
  WebKitScriptMessageReply* turn = nullptr;  // the page's wait for its turn
  JSCContext* turn_context = nullptr;
  bool input_ended = false;
};

void answer_null(WebKitScriptMessageReply* reply, JSCContext* context) {
  JSCValue* answer = jsc_value_new_null(context);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
}

// Standard input: a line gives the waiting page its turn; at its end every
// turn is given at once.
gboolean on_input(gint fd, GIOCondition, gpointer data) {
  auto* bench = static_cast<Bench*>(data);
  char byte = 0;
  const ssize_t got = read(fd, &byte, 1);
  if (got <= 0) bench->input_ended = true;
  if ((got <= 0 || byte == '\n') && bench->turn != nullptr) {
    answer_null(bench->turn, bench->turn_context);
    webkit_script_message_reply_unref(std::exchange(bench->turn, nullptr));
    g_object_unref(std::exchange(bench->turn_context, nullptr));
  }
  return got > 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

const char* mime_of(std::string_view path) {
  if (path.ends_with(".html")) return "text/html";
  if (path.ends_with(".js")) return "application/javascript";
  if (path.ends_with(".css")) return "text/css";
  return "application/octet-stream";
}

void serve_page_file(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = std::string(BENCH_PAGE_DIR) + webkit_uri_scheme_request_get_path(request);
  gchar* contents = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(path.c_str(), &contents, &size, &error)) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), mime_of(path));
  g_object_unref(stream);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, Bench* bench) {
  gchar* name = jsc_value_to_string(value);
  const std::string_view command = name;
  if (command == "bench_ping") {
    bench->pings.mark();
  } else if (command == "bench_turn") {
    bench->pings.end_series();
    tarvik::bench::print_line(tarvik::bench::turn_line);
    if (!bench->input_ended) {
      bench->turn = webkit_script_message_reply_ref(reply);
      bench->turn_context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
      g_free(name);
      return TRUE;
    }
  } else if (command == "ready") {
    std::fprintf(stderr, "the page is ready\n");
  } else if (command == "bench_report") {
    tarvik::bench::print_round_trips("direct", bench->pings, bench->calls);
    tarvik::bench::print_report_end();
  }
  g_free(name);
  answer_null(reply, jsc_value_get_context(value));
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  Bench bench;
  if ((argc == 3 || argc == 5) && std::string_view(argv[1]) == "--calls" &&
      (argc == 3 || std::string_view(argv[3]) == "--bursts")) {
    bench.calls = std::strtoul(argv[2], nullptr, 10);
    if (argc == 5) bench.bursts = std::max(1ul, std::strtoul(argv[4], nullptr, 10));
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: bare_webkit_bench [--calls N [--bursts B]]\n");
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bench", serve_page_file, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bench");

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bench", nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::bench", G_CALLBACK(on_message), &bench);

  WebKitSettings* settings = webkit_settings_new();
  const char* headless = std::getenv("TARVIK_QA_XVFB_ACTIVE");
  if (headless != nullptr && std::strcmp(headless, "1") == 0)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, "settings", settings, nullptr));
  g_object_unref(settings);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  std::string uri = "bench://localhost/index.html";
  if (bench.calls > 0) {
    uri += "?calls=" + std::to_string(bench.calls) + "&bursts=" + std::to_string(bench.bursts) + "&commands=bench_ping";
    g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, &bench);
  }
  webkit_web_view_load_uri(view, uri.c_str());
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  gtk_main();
  g_object_unref(manager);
  return 0;
}
