#include "platform/webview/webview_window.h"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <utility>

#include "base/crypto.h"
#include "base/encoding.h"
#include "json/json.h"
#include "platform/log.h"
#include "platform/webview/calls.h"
#include "platform/webview/message.h"
#include "platform/webview/page_scripts.h"
#include "platform/webview/window_state.h"

namespace tarvik::webview {

namespace {

constexpr std::string_view log_target = "tarvik::platform::webview";

bool is_own_page(std::string_view uri) {
  return uri.starts_with(origin) && uri.size() > origin.size() && uri[origin.size()] == '/';
}

std::string start_uri(std::string_view path) {
  return fmt::format("{}{}{}", origin, path.starts_with('/') ? "" : "/", path);
}

// Always a queued source: g_main_context_invoke would run the function on a
// worker thread whenever the main loop is not running at that moment.
void post_to_main_thread(GSourceFunc function, gpointer data, GDestroyNotify destroy) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, function, data, destroy);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

// ---- Replies -----------------------------------------------------------

struct SettledReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::shared_ptr<std::atomic<int>> queued;
  std::string answer;  // 'r' or 'j', then the JSON text
};

// On the main thread: takes the reference to `reply` and `context`. A
// resolved null, every void command's answer, goes as null itself: a JSC
// string costs the round trip some microseconds more (page_scripts.cpp).
void return_answer(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& answer) {
  JSCValue* value = answer == "rnull" ? jsc_value_new_null(context) : jsc_value_new_string(context, answer.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(reply);
  g_object_unref(context);
}

gboolean deliver_reply(gpointer data) {
  auto* settled = static_cast<SettledReply*>(data);
  return_answer(settled->reply, settled->context, settled->answer);
  settled->queued->fetch_sub(1);
  delete settled;
  return G_SOURCE_REMOVE;
}

// The answer of an application command that a worker settles while the
// main thread still waits for it inside the message handler: the reply then
// goes out from the handler, as a direct command's does, instead of after a
// turn of the main loop. WebKit's reply and the JavaScript values belong to
// the main thread, so a worker never sends the answer itself.
class Handoff {
 public:
  // Main thread, before the call is dispatched: a worker may offer from now.
  void open() { state_.store(State::open, std::memory_order_relaxed); }
  // Main thread: the answer went out from the main thread itself.
  void close() { state_.store(State::closed, std::memory_order_relaxed); }

  // Any thread but the main one: true when the main thread took `settled`.
  bool offer(SettledReply* settled) {
    answer_ = settled;  // read by the main thread only once the exchange succeeded
    State expected = State::open;
    return state_.compare_exchange_strong(expected, State::offered, std::memory_order_acq_rel);
  }

  struct Outcome {
    SettledReply* answer = nullptr;  // offered in time
    bool missed = false;             // still unanswered when the wait ended
  };

  // Main thread: waits up to `budget` for an offer unless the answer went
  // out already, then closes, so a later answer takes the main loop.
  Outcome take_within(std::chrono::nanoseconds budget) {
    const auto deadline = std::chrono::steady_clock::now() + budget;
    State seen = state_.load(std::memory_order_acquire);
    while (seen == State::open) {
      if (std::chrono::steady_clock::now() >= deadline &&
          state_.compare_exchange_strong(seen, State::closed, std::memory_order_acq_rel))
        return {nullptr, true};
      // Yielding, not spinning: the worker may be waiting for this very CPU.
      std::this_thread::yield();
      seen = state_.load(std::memory_order_acquire);
    }
    return {seen == State::offered ? answer_ : nullptr, false};
  }

 private:
  enum class State { closed, open, offered };

  std::atomic<State> state_{State::closed};
  SettledReply* answer_ = nullptr;
};

// Holds WebKit's reply handle and passes the answer to the main context.
// On the thread running the main loop (direct commands, framework
// operations) the answer goes out at once, as WebKit allows from within the
// handler; from any other thread it goes to the main thread waiting in the
// handler, if it still waits, else it waits for the loop in an idle source.
class MessageReplySink final : public Reply::Sink {
 public:
  MessageReplySink(WebKitScriptMessageReply* reply, JSCContext* context, std::shared_ptr<std::atomic<int>> queued,
                   std::shared_ptr<Handoff> handoff)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))),
        queued_(std::move(queued)),
        handoff_(std::move(handoff)) {}

  void settle(bool resolved, std::string json_text) override {
    json_text.insert(json_text.begin(), resolved ? 'r' : 'j');
    if (g_main_context_is_owner(g_main_context_default())) {
      // Out at once, with nothing queued or allocated on the way.
      handoff_->close();
      return_answer(std::exchange(reply_, nullptr), std::exchange(context_, nullptr), json_text);
      return;
    }
    queued_->fetch_add(1);
    auto* settled = new SettledReply{std::exchange(reply_, nullptr), std::exchange(context_, nullptr), queued_,
                                     std::move(json_text)};
    if (!handoff_->offer(settled))
      post_to_main_thread(deliver_reply, settled, nullptr);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::shared_ptr<std::atomic<int>> queued_;
  std::shared_ptr<Handoff> handoff_;
};

// Which application commands the handler waits for. A command that missed
// the wait twice in a row is not waited for during its next
// `calls_after_miss` calls, so a command that takes long costs the main
// thread one wait now and then; a single miss is taken for a busy machine.
class QuickCommands {
 public:
  // How long the handler waits: about what a worker's wake-up and a turn of
  // the main loop cost, far below a frame.
  static constexpr std::chrono::microseconds budget{200};
  static constexpr int misses_before_skipping = 2;
  static constexpr int calls_after_miss = 31;

  bool should_wait(std::string_view name) {
    const auto found = late_.find(name);
    if (found == late_.end() || found->second.calls_to_skip == 0) return true;
    --found->second.calls_to_skip;
    return false;
  }
  void record(std::string_view name, bool answered_in_time) {
    auto found = late_.find(name);
    if (answered_in_time) {
      if (found != late_.end()) late_.erase(found);
      return;
    }
    if (found == late_.end()) found = late_.emplace(std::string(name), Late{}).first;
    if (++found->second.misses_in_a_row >= misses_before_skipping) found->second.calls_to_skip = calls_after_miss;
  }

 private:
  struct Late {
    int misses_in_a_row = 0;
    int calls_to_skip = 0;
  };
  // Only names whose last wait was missed: bounded by the table.
  std::map<std::string, Late, std::less<>> late_;
};

// WebKit hands every message over as a value of its own JavaScript context,
// whose GObject wrapper lives only while something holds it: unheld, each
// message builds the wrapper anew and each null answer a new value, some
// microseconds a call. Held from one message to the next, both are found
// instead; let go after `idle_release_seconds` without a message, as WebKit
// lets that context go once idle, so an idle window keeps nothing alive.
class MessageContextHold {
 public:
  static constexpr guint idle_release_seconds = 10;

  MessageContextHold() = default;
  MessageContextHold(const MessageContextHold&) = delete;
  MessageContextHold& operator=(const MessageContextHold&) = delete;
  ~MessageContextHold() {
    if (timer_ != 0) g_source_remove(timer_);
    release();
  }

  // Main thread, for every message.
  void hold(JSCContext* context) {
    used_ = true;
    if (context == context_) return;
    release();
    context_ = JSC_CONTEXT(g_object_ref(context));
    null_ = jsc_value_new_null(context);
    if (timer_ == 0) timer_ = g_timeout_add_seconds(idle_release_seconds, release_if_idle, this);
  }

 private:
  static gboolean release_if_idle(gpointer data) {
    auto* self = static_cast<MessageContextHold*>(data);
    if (std::exchange(self->used_, false)) return G_SOURCE_CONTINUE;
    self->release();
    self->timer_ = 0;
    return G_SOURCE_REMOVE;
  }

  void release() {
    if (null_ != nullptr) g_object_unref(std::exchange(null_, nullptr));
    if (context_ != nullptr) g_object_unref(std::exchange(context_, nullptr));
  }

  JSCContext* context_ = nullptr;
  JSCValue* null_ = nullptr;  // found by jsc_value_new_null while held
  guint timer_ = 0;
  bool used_ = false;
};

// ---- Incoming messages -------------------------------------------------

// The JSC string as UTF-8, freed with the message read from it.
struct MessageText {
  gchar* text = nullptr;
  MessageText() = default;
  MessageText(const MessageText&) = delete;
  MessageText& operator=(const MessageText&) = delete;
  ~MessageText() { g_free(text); }
};

Status read_message(JSCValue* value, MessageText& text, BridgeMessage& message) {
  if (!jsc_value_is_string(value)) return make_error("a bridge message must be JSON text");
  text.text = jsc_value_to_string(value);
  return read_bridge_message(text.text, message);
}

// ---- Assets ------------------------------------------------------------

void finish_with(WebKitURISchemeRequest* request, guint status, std::string body, const std::string& mime) {
  const gsize size = body.size();
  GBytes* bytes = g_bytes_new_take(g_strndup(body.data(), size), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  // set_content_type alone is not visible to fetch(); the header is.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  const auto* assets = static_cast<const AssetSource*>(data);
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  std::optional<Asset> asset;
  if (is_own_page(uri) && path != nullptr) asset = assets->lookup(path);
  if (!asset) {
    finish_with(request, 404, "not found", "text/plain");
    return;
  }
  finish_with(request, 200, std::move(asset->bytes), asset->mime);
}

}  // namespace

std::vector<std::filesystem::path> paths_from_uris(const std::vector<std::string>& uris) {
  std::vector<std::filesystem::path> paths;
  for (const std::string& uri : uris) {
    gchar* file = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    if (file == nullptr) continue;
    paths.emplace_back(file);
    g_free(file);
  }
  return paths;
}

Status init_gtk(const std::string& program_class) {
  // GLib takes the program name once, before the toolkit starts; the toolkit
  // then sets the class from it, capitalised, so the class is set after.
  const bool first = gdk_display_get_default() == nullptr;
  if (first) g_set_prgname(program_class.c_str());
  if (!gtk_init_check(nullptr, nullptr))
    return make_error("Cannot open a display: the window needs an X11 or Wayland session (is DISPLAY set?).");
  if (first) gdk_set_program_class(program_class.c_str());
  return ok();
}

// ---- The window ----------------------------------------------------------

struct detail::WindowImpl {
  using Facility =
      std::function<std::optional<Result<std::string>>(std::string_view operation, const json::Value& args)>;

  WindowOptions options;
  const AssetSource& assets;
  platform::Opener& opener;
  std::filesystem::path config_dir;
  WebViewCallbacks callbacks;
  std::string key = hex_encode(secure_random_bytes(16));
  std::weak_ptr<WindowImpl> self;

  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* manager = nullptr;

  std::shared_ptr<std::atomic<int>> queued = std::make_shared<std::atomic<int>>(0);
  QuickCommands quick_commands;
  MessageContextHold message_context;
  bool shutting_down = false;
  std::map<std::string, Facility, std::less<>> facilities;

  // The size and position while neither maximized nor full screen.
  int normal_width = 0, normal_height = 0;
  std::optional<int> normal_x, normal_y;
  bool maximized = false, fullscreen = false;

  // Drops: WebKit may fetch the dragged data before or after the drop.
  GdkDragContext* data_context = nullptr;
  std::vector<std::string> data_uris;
  GdkDragContext* dropped_context = nullptr;

  WindowImpl(const WindowOptions& s, const AssetSource& a, platform::Opener& o, std::filesystem::path dir,
             WebViewCallbacks c)
      : options(s), assets(a), opener(o), config_dir(std::move(dir)), callbacks(std::move(c)) {}

  ~WindowImpl() {
    if (manager != nullptr) {
      g_signal_handlers_disconnect_by_data(manager, this);
      g_object_unref(manager);
    }
    if (window != nullptr) {
      g_signal_handlers_disconnect_by_data(window, this);
      g_signal_handlers_disconnect_by_data(view, this);
      gtk_widget_destroy(window);
    }
    if (context != nullptr) g_object_unref(context);
  }

  void build();
  void build_window();
  void build_view();
  void register_facilities();

  void on_message(JSCValue* value, WebKitScriptMessageReply* webkit_reply);
  void dispatch(BridgeMessage& message, Reply reply, Handoff& handoff);
  void call_command(BridgeMessage& message, Reply reply, Handoff& handoff);
  void call_framework(std::string_view name, const FrameworkOperation& op, const json::Value& args, Reply reply);
  // True leaves the decision to WebKit.
  bool decide_navigation(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

  void deliver_event(const std::string& event, const std::string& payload);
  void deliver_drop(const std::vector<std::filesystem::path>& paths);

  SavedWindow current_state() const;
  void apply_state(const SavedWindow& state);
  Status save();
  Status restore();
  std::filesystem::path state_file() const { return config_dir / window_state_file_name; }

  Result<std::string> open_url(const json::Value& args);
  std::optional<Result<std::string>> window_operation(std::string_view operation);
};

void detail::WindowImpl::build() {
  build_window();
  build_view();
  register_facilities();
  Result<SavedWindows> saved = load_saved_windows(state_file());
  if (!saved) {
    platform::log::warn(log_target, "ignoring the window state file", {{"error", saved.error().message}});
  } else if (auto found = saved->find(options.label); found != saved->end()) {
    apply_state(found->second);
  }
  webkit_web_view_load_uri(view, start_uri(options.start_path).c_str());
  if (options.visible) gtk_widget_show_all(window);
  if (options.visible && options.focus) gtk_window_present(GTK_WINDOW(window));
}

void detail::WindowImpl::build_window() {
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(window);
  gtk_window_set_title(w, options.title.c_str());
  gtk_window_set_default_size(w, options.width, options.height);
  gtk_window_set_resizable(w, options.resizable);
  gtk_window_set_decorated(w, options.decorations);
  gtk_window_set_focus_on_map(w, options.focus);
  if (options.centered) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  if (options.transparent) {
    GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window));
    if (rgba != nullptr) gtk_widget_set_visual(window, rgba);
    gtk_widget_set_app_paintable(window, TRUE);
  }
  normal_width = options.width;
  normal_height = options.height;

  g_signal_connect(window, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* e, WindowImpl* impl) {
                     if (!impl->maximized && !impl->fullscreen) {
                       gtk_window_get_size(GTK_WINDOW(impl->window), &impl->normal_width, &impl->normal_height);
                       impl->normal_x = e->x;
                       impl->normal_y = e->y;
                     }
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window, "window-state-event", G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, WindowImpl* impl) {
                     impl->maximized = (e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
                     impl->fullscreen = (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
                     return FALSE;
                   }),
                   this);
  g_signal_connect(
      window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, WindowImpl* impl) {
        if (Status saved = impl->save(); !saved)
          platform::log::warn(log_target, "failed to save the window state", {{"error", saved.error().message}});
        return FALSE;
      }),
      this);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, WindowImpl* impl) {
                     impl->shutting_down = true;
                     impl->window = nullptr;
                     impl->view = nullptr;
                     if (impl->callbacks.closed) impl->callbacks.closed();
                   }),
                   this);
}

void detail::WindowImpl::build_view() {
  context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, std::string(scheme).c_str(), serve_asset,
                                         const_cast<AssetSource*>(&assets), nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        std::string(scheme).c_str());

  manager = webkit_user_content_manager_new();
  std::vector<std::string> scripts{bridge_script(key), std::string(opener_script()), std::string(drag_region_script())};
  scripts.insert(scripts.end(), options.global_scripts.begin(), options.global_scripts.end());
  for (const std::string& text : scripts) {
    WebKitUserScript* script = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  }
  const std::string handler(message_handler_name);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler.c_str(), nullptr);
  g_signal_connect(
      manager, ("script-message-with-reply-received::" + handler).c_str(),
      G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, WindowImpl* impl) {
        impl->on_message(value, reply);
        return TRUE;
      }),
      this);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (!options.hardware_acceleration)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager,
                                      "settings", settings, nullptr));
  g_object_unref(settings);
  if (options.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  WindowImpl* impl) { return impl->decide_navigation(decision, type) ? FALSE : TRUE; }),
                   this);
  if (!options.file_drops) {
    gtk_drag_dest_unset(GTK_WIDGET(view));
    return;
  }
  g_signal_connect(view, "drag-data-received",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext* drag, gint, gint, GtkSelectionData* data, guint, guint,
                                  WindowImpl* impl) {
                     gchar** uris = gtk_selection_data_get_uris(data);
                     if (uris == nullptr) return;
                     impl->data_context = drag;
                     impl->data_uris.assign(uris, uris + g_strv_length(uris));
                     g_strfreev(uris);
                     if (impl->dropped_context == drag) {
                       impl->dropped_context = nullptr;
                       impl->deliver_drop(paths_from_uris(std::exchange(impl->data_uris, {})));
                     }
                   }),
                   this);
  g_signal_connect(view, "drag-drop",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext* drag, gint, gint, guint, WindowImpl* impl) {
                     if (impl->data_context == drag && !impl->data_uris.empty()) {
                       impl->data_context = nullptr;
                       impl->deliver_drop(paths_from_uris(std::exchange(impl->data_uris, {})));
                     } else {
                       impl->dropped_context = drag;
                     }
                     return FALSE;  // the page still sees its own drop
                   }),
                   this);
}

void detail::WindowImpl::on_message(JSCValue* value, WebKitScriptMessageReply* webkit_reply) {
  message_context.hold(jsc_value_get_context(value));
  auto handoff = std::make_shared<Handoff>();
  Reply reply(std::make_unique<MessageReplySink>(webkit_reply, jsc_value_get_context(value), queued, handoff));
  MessageText text;
  BridgeMessage message;
  Status read = read_message(value, text, message);
  if (!read) {
    reply.reject_message(read.error().message);
    return;
  }
  // Only the bridge of one of our own pages knows the key; the top page is
  // checked too, as a page of another origin must never reach the program.
  const char* page = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  if (page == nullptr || !is_own_page(page) || !constant_time_equal(message.key, key)) {
    platform::log::warn(log_target, "refused a call from a foreign page", {{"command", std::string(message.cmd)}});
    reply.reject_message(not_allowed_text(message.cmd));
    return;
  }
  if (shutting_down) {
    reply.reject_message(shutting_down_text);
    return;
  }
  dispatch(message, std::move(reply), *handoff);
}

void detail::WindowImpl::dispatch(BridgeMessage& message, Reply reply, Handoff& handoff) {
  if (message.ready) {
    reply.resolve("null");
    if (callbacks.page_ready) callbacks.page_ready();
    return;
  }
  if (std::optional<FrameworkOperation> op = framework_operation(message.cmd)) {
    call_framework(message.cmd, *op, message.args, std::move(reply));
    return;
  }
  call_command(message, std::move(reply), handoff);
}

// A command whose answer comes from a worker within the short wait is
// answered from here; a command that keeps missing it is waited for only now
// and then (QuickCommands).
void detail::WindowImpl::call_command(BridgeMessage& message, Reply reply, Handoff& handoff) {
  const bool wait = quick_commands.should_wait(message.cmd);
  if (wait) handoff.open();
  const bool taken = callbacks.command && callbacks.command({message.cmd, std::move(message.args), options.label}, reply);
  // Closed in every case, so that an answer from now on takes the main loop.
  const Handoff::Outcome outcome =
      handoff.take_within(taken && wait ? QuickCommands::budget : std::chrono::microseconds::zero());
  if (outcome.answer != nullptr) deliver_reply(outcome.answer);
  if (taken && wait && (outcome.answer != nullptr || outcome.missed))
    quick_commands.record(message.cmd, outcome.answer != nullptr);
  if (!taken && !reply.settled()) reply.reject_message(not_found_text(message.cmd));
}

void detail::WindowImpl::call_framework(std::string_view name, const FrameworkOperation& op, const json::Value& args,
                                        Reply reply) {
  if (!callbacks.admit || !callbacks.admit(name, options.label)) {
    reply.reject_message(not_allowed_text(name));
    return;
  }
  std::optional<Result<std::string>> answer;
  if (auto facility = facilities.find(op.facility); facility != facilities.end())
    answer = facility->second(op.operation, args);
  if (!answer) {
    reply.reject_message(not_found_text(op.operation));
  } else if (!*answer) {
    reply.reject_message(answer->error().message);
  } else {
    reply.resolve(std::move(answer->value()));
  }
}

bool detail::WindowImpl::decide_navigation(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return true;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string_view uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (is_own_page(uri) || uri == "about:blank")) return true;
  webkit_policy_decision_ignore(decision);
  // Only a link the user followed opens the browser: a script of the page
  // cannot start programs by setting location.
  if ((uri.starts_with("https://") || uri.starts_with("http://")) && webkit_navigation_action_is_user_gesture(action)) {
    if (Status opened = opener.open_url(uri); !opened)
      platform::log::warn(log_target, "failed to open a link in the browser", {{"error", opened.error().message}});
  } else {
    platform::log::info(log_target, "refused a navigation away from the application");
  }
  return false;
}

void detail::WindowImpl::deliver_event(const std::string& event, const std::string& payload) {
  if (view == nullptr) return;
  // Arguments pass as values, never spliced into the script text.
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(event.c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload.c_str()));
  webkit_web_view_call_async_javascript_function(
      view, "const bridge = window.__TARVIK__; return bridge ? bridge.__deliver(event, payload) : 0;", -1,
      g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
}

void detail::WindowImpl::deliver_drop(const std::vector<std::filesystem::path>& paths) {
  if (paths.empty()) return;
  if (callbacks.files_dropped) callbacks.files_dropped(paths);
  json::Array list;
  for (const auto& path : paths) list.emplace_back(path.string());
  deliver_event(std::string(drag_drop_event), json::to_string(json::Value::object({{"paths", json::Value(list)}})));
}

// ---- Window state --------------------------------------------------------

SavedWindow detail::WindowImpl::current_state() const {
  SavedWindow state;
  state.width = normal_width;
  state.height = normal_height;
  state.x = normal_x;
  state.y = normal_y;
  state.maximized = maximized;
  state.fullscreen = fullscreen;
  state.visible = gtk_widget_get_visible(window);
  state.decorated = gtk_window_get_decorated(GTK_WINDOW(window));
  return state;
}

void detail::WindowImpl::apply_state(const SavedWindow& state) {
  GtkWindow* w = GTK_WINDOW(window);
  if (state.width > 0 && state.height > 0) {
    gtk_window_resize(w, state.width, state.height);
    normal_width = state.width;
    normal_height = state.height;
  }
  if (state.x && state.y) {
    gtk_window_move(w, *state.x, *state.y);
    normal_x = state.x;
    normal_y = state.y;
  }
  gtk_window_set_decorated(w, state.decorated);
  state.maximized ? gtk_window_maximize(w) : gtk_window_unmaximize(w);
  state.fullscreen ? gtk_window_fullscreen(w) : gtk_window_unfullscreen(w);
  if (!state.visible) gtk_widget_hide(window);
}

Status detail::WindowImpl::save() {
  if (window == nullptr) return make_error("the window is closed");
  return store_saved_window(state_file(), options.label, current_state());
}

Status detail::WindowImpl::restore() {
  if (window == nullptr) return make_error("the window is closed");
  const SavedWindows saved = TRY(load_saved_windows(state_file()));
  if (auto found = saved.find(options.label); found != saved.end()) {
    apply_state(found->second);
    if (found->second.visible) gtk_widget_show_all(window);
  }
  return ok();
}

// ---- Facilities ------------------------------------------------------------

Result<std::string> detail::WindowImpl::open_url(const json::Value& args) {
  constexpr std::string_view op = "open_url";
  const std::string url = TRY(json::read_command_argument<std::string>(args, op, "url"));
  const std::optional<std::string> program =
      TRY(json::read_command_argument<std::optional<std::string>>(args, op, "with"));
  const std::optional<std::string_view> named = program ? std::optional<std::string_view>(*program) : std::nullopt;
  if (!callbacks.url_in_scope || !callbacks.url_in_scope(url, named))
    return make_error(fmt::format("Not allowed to open url {}{}", url, program ? " with " + *program : ""));
  if (program) return make_error(fmt::format("opening a url with {} is not supported", *program));
  TRY(opener.open_url(url));
  return std::string("null");
}

std::optional<Result<std::string>> detail::WindowImpl::window_operation(std::string_view operation) {
  if (window == nullptr) return Result<std::string>(make_error("the window is closed"));
  GtkWindow* w = GTK_WINDOW(window);
  const auto flag = [](bool b) { return Result<std::string>(std::string(b ? "true" : "false")); };
  const Result<std::string> done(std::string("null"));
  if (operation == "close") {
    gtk_window_close(w);
  } else if (operation == "minimize") {
    gtk_window_iconify(w);
  } else if (operation == "toggle_maximize" || operation == "internal_toggle_maximize") {
    maximized ? gtk_window_unmaximize(w) : gtk_window_maximize(w);
  } else if (operation == "start_dragging") {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window));
    gint x = 0, y = 0;
    gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    gtk_window_begin_move_drag(w, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
  } else if (operation == "set_focus") {
    gtk_window_present(w);
  } else if (operation == "is_maximized") {
    return flag(maximized);
  } else if (operation == "is_fullscreen") {
    return flag(fullscreen);
  } else if (operation == "is_decorated") {
    return flag(gtk_window_get_decorated(w));
  } else if (operation == "is_visible") {
    return flag(gtk_widget_get_visible(window));
  } else if (operation == "is_focused") {
    return flag(gtk_window_is_active(w));
  } else if (operation == "title") {
    return json::to_string(std::string(gtk_window_get_title(w)));
  } else if (operation == "scale_factor") {
    return json::to_string(gtk_widget_get_scale_factor(window));
  } else if (operation == "inner_size") {
    gint width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    return json::to_string(json::Value::object({{"width", width}, {"height", height}}));
  } else if (operation == "outer_position") {
    gint x = 0, y = 0;
    gtk_window_get_position(w, &x, &y);
    return json::to_string(json::Value::object({{"x", x}, {"y", y}}));
  } else {
    return std::nullopt;
  }
  return done;
}

void detail::WindowImpl::register_facilities() {
  facilities["window"] = [this](std::string_view operation, const json::Value&) { return window_operation(operation); };
  facilities["opener"] = [this](std::string_view operation,
                                const json::Value& args) -> std::optional<Result<std::string>> {
    if (operation == "open_url") return open_url(args);
    return std::nullopt;
  };
  facilities["window-state"] = [this](std::string_view operation,
                                      const json::Value&) -> std::optional<Result<std::string>> {
    if (operation == "filename") return json::to_string(std::string(window_state_file_name));
    if (operation != "save_window_state" && operation != "restore_state") return std::nullopt;
    if (Status done = operation == "save_window_state" ? save() : restore(); !done)
      return Result<std::string>(std::move(done).error());
    return Result<std::string>(std::string("null"));
  };
  facilities["event"] = [this](std::string_view operation,
                               const json::Value& args) -> std::optional<Result<std::string>> {
    if (operation != "emit") return std::nullopt;
    Result<std::string> event = json::read_command_argument<std::string>(args, operation, "event");
    if (!event) return Result<std::string>(std::move(event).error());
    const json::Value* payload = args.find("payload");
    deliver_event(*event, payload ? json::to_string(*payload) : "null");
    return Result<std::string>(std::string("null"));
  };
}

// ---- Public face -------------------------------------------------------------

Result<std::unique_ptr<WebViewWindow>> WebViewWindow::create(const WindowOptions& options, const AssetSource& assets,
                                                             platform::Opener& opener, std::filesystem::path config_dir,
                                                             WebViewCallbacks callbacks) {
  if (gdk_display_get_default() == nullptr) return make_error("GTK is not initialised: call init_gtk() first");
  auto impl = std::make_shared<detail::WindowImpl>(options, assets, opener, std::move(config_dir), std::move(callbacks));
  impl->self = impl;
  impl->build();
  return std::unique_ptr<WebViewWindow>(new WebViewWindow(std::move(impl)));
}

WebViewWindow::WebViewWindow(std::shared_ptr<detail::WindowImpl> impl) : impl_(std::move(impl)) {}

WebViewWindow::~WebViewWindow() = default;

const std::string& WebViewWindow::label() const { return impl_->options.label; }

void* WebViewWindow::gtk_window() const { return impl_->window; }

void* WebViewWindow::web_view() const { return impl_->view; }

EventEmitter WebViewWindow::emitter() const { return EventEmitter(impl_->self); }

void EventEmitter::emit(std::string_view event, std::string payload_json) const {
  struct Pending {
    std::weak_ptr<detail::WindowImpl> target;
    std::string event;
    std::string payload;
  };
  auto* pending = new Pending{target_, std::string(event), std::move(payload_json)};
  post_to_main_thread(
      +[](gpointer data) -> gboolean {
        auto* p = static_cast<Pending*>(data);
        if (std::shared_ptr<detail::WindowImpl> impl = p->target.lock()) impl->deliver_event(p->event, p->payload);
        return G_SOURCE_REMOVE;
      },
      pending, +[](gpointer data) { delete static_cast<Pending*>(data); });
}

void WebViewWindow::deliver_dropped_files(const std::vector<std::filesystem::path>& paths) {
  impl_->deliver_drop(paths);
}

Status WebViewWindow::save_state() { return impl_->save(); }

Status WebViewWindow::restore_state() { return impl_->restore(); }

std::filesystem::path WebViewWindow::state_file() const { return impl_->state_file(); }

void WebViewWindow::begin_shutdown() { impl_->shutting_down = true; }

bool WebViewWindow::drain_replies(std::chrono::milliseconds timeout) {
  const gint64 deadline =
      g_get_monotonic_time() + std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
  while (impl_->queued->load() > 0 && g_get_monotonic_time() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return impl_->queued->load() == 0;
}

}  // namespace tarvik::webview
