/*
 * Answers the page's workspaces commands through a client taken from the shared WorkspacesState,
 * reducing the client's errors to their messages. Sign-in is the involved one: it takes a slot in
 * that state, runs its flow as a separate task and waits for the task's end or a cancellation,
 * whichever comes first. The cancel and sign-out commands reach a running sign-in through the same
 * state. The table at the end binds handlers to command names, and the family's set-up ensures the
 * state.
 */
#include "desktop/workspaces_commands/commands.h"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "desktop/common/paths.h"
#include "desktop/workspaces_commands/state.h"
#include "platform/runtime.h"

namespace tarvik::desktop::workspaces_family {
namespace {

using platform::CancellationToken;
using workspaces::Client;
using workspaces::KernelIdentity;

// Keeps only the message of a workspaces error; whatever else it carries does not reach the
// caller. Void has its own branch because there is no value to move out.
template <class T>
Result<T> text_of(workspaces::WorkspacesResult<T> outcome) {
  if (!outcome) return make_error(outcome.error().message);
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(outcome).value();
}

Result<WorkspacesStatusReply> status(const CommandContext& context) {
  const std::shared_ptr<Client> client = TRY(context.family<WorkspacesState>().client());
  const workspaces::Environment& settings = client->environment();
  WorkspacesStatusReply reply;
  reply.signed_in = client->status();
  reply.kernel_url = settings.kernel_url();
  reply.issuer = settings.issuer();
  reply.audience = settings.audience();
  reply.sources = settings.sources();
  // Stays none when the settings have no path, which the schema writes as null; config_file is
  // filled in either way.
  if (settings.config_path()) reply.config_path = settings.config_path()->string();
  reply.config_file = paths::workspaces_settings_file(paths::user_data_dir()).string();
  return reply;
}

Result<KernelIdentity> identity(const CommandContext& context) {
  const std::shared_ptr<Client> client = TRY(context.family<WorkspacesState>().client());
  return text_of(client->refresh_identity());
}

Result<workspaces::JsonResponse> request(const CommandContext& context, std::string method, std::string path,
                                         std::optional<json::Value> body) {
  // Parsed before the client is fetched, so a method that does not parse fails without touching
  // the state.
  const workspaces::KernelMethod parsed = TRY(workspaces::parse_method(method));
  const std::shared_ptr<Client> client = TRY(context.family<WorkspacesState>().client());
  return text_of(client->request(parsed, path, body, context.cancel));
}

// The flow after the slot is taken: the kernel check, the page, the wait,
// the exchange and the storing. A failure to open the page is the opener's.
Status sign_in_flow(Client& client, platform::Opener* opener, const CancellationToken& cancel) {
  // Only success matters here and the identity is discarded; a failure ends the flow before any
  // page opens.
  TRY(text_of(client.identity()));
  workspaces::PendingSignIn pending = TRY(text_of(client.begin_sign_in()));
  // Neither call above takes the token, so a cancel that arrived during them is noticed here,
  // before the browser opens.
  if (cancel.is_cancelled()) return make_error(std::string(sign_in_cancelled_text));
  // A missing opener takes the same path as a failed one, so both texts end up inside
  // open_page_failed_text.
  const Status opened = opener ? opener->open_url(pending.authorization_url.href()) : Status(make_error(std::string(no_browser_text)));
  if (!opened) return make_error(fmt::format(fmt::runtime(open_page_failed_text), opened.error().message));
  // The clock starts once the page is open, so the time spent on the kernel check does not shorten
  // the user's wait.
  const platform::Deadline deadline = platform::Deadline::after(workspaces::browser_wait);
  return text_of(client.complete_sign_in(std::move(pending), deadline, cancel));
}

// Fires `token` when dropped, however the task that holds it ends.
struct FiresOnDrop {
  explicit FiresOnDrop(CancellationToken fired) : token(std::move(fired)) {}
  // Not copyable, because the destructor of a short-lived copy would fire the token too early.
  FiresOnDrop(const FiresOnDrop&) = delete;
  FiresOnDrop& operator=(const FiresOnDrop&) = delete;
  ~FiresOnDrop() { token.cancel(); }
  CancellationToken token;
};

// The flow runs as a task of its own, so that a cancelled sign-in answers at
// once: its requests in flight are left to end, its listener closes, and it
// stores nothing.
Status sign_in(const CommandContext& context) {
  WorkspacesState& state = context.family<WorkspacesState>();
  const std::shared_ptr<Client> client = TRY(state.client());
  const std::shared_ptr<CancellationToken> slot = state.begin_sign_in();
  // This token fires from two sides: as a child of the slot's token, and through the registration
  // below when the command itself is cancelled.
  const CancellationToken cancel = slot->child();
  const CancellationToken::Registration on_exit = context.cancel.on_cancel([cancel] { cancel.cancel(); });
  // Fired by a cancel passed down from its parent, or by notify when the task's closure is
  // dropped. The check after the wait relies on the second case leaving the parent unfired.
  const CancellationToken woken = cancel.child();
  // The closure shares ownership of the client, which stays alive if this function returns before
  // the task ends. The shared pointer lets the closure be copied, and the token fires with the
  // last copy.
  auto task = platform::spawn([client, opener = context.opener, cancel,
                               notify = std::make_shared<FiresOnDrop>(woken)]() -> Status {
    return sign_in_flow(*client, opener, cancel);
  });
  woken.wait();
  // A cancel wins even if the task has finished as well, and it skips the join, which would
  // otherwise wait for requests still in flight.
  Result<void> outcome =
      cancel.is_cancelled() ? Status(make_error(std::string(sign_in_cancelled_text))) : task.join();
  state.finish_sign_in(slot);
  return outcome;
}

Status cancel_sign_in(const CommandContext& context) {
  context.family<WorkspacesState>().cancel_sign_in();
  return ok();
}

Status sign_out(const CommandContext& context) {
  WorkspacesState& state = context.family<WorkspacesState>();
  // Comes before the client is fetched, so a running sign-in is told to stop even if that fetch
  // fails.
  state.cancel_sign_in();
  const std::shared_ptr<Client> client = TRY(state.client());
  client->sign_out();
  return ok();
}

}  // namespace

json::RecordSchema WorkspacesStatusReply::json_schema() {
  using R = WorkspacesStatusReply;
  return json::record<R>("WorkspacesStatus")
      .field("signed_in", &R::signed_in)
      .field("kernel_url", &R::kernel_url)
      .field("issuer", &R::issuer)
      .field("audience", &R::audience)
      .field("sources", &R::sources)
      .field("config_path", &R::config_path, json::null_when_none)
      .field("config_file", &R::config_file);
}

std::vector<CommandEntry> workspaces_commands() {
  using Mode = DispatchMode;
  std::vector<CommandEntry> entries;
  entries.push_back(command("workspaces_status", Mode::async, &status));
  entries.push_back(command("workspaces_identity", Mode::async, &identity));
  // The arguments are listed in the order of the handler's parameters after the context: method,
  // path, body.
  entries.push_back(command("workspaces_request", Mode::async, &request, arg<std::string>("method"),
                            arg<std::string>("path"), arg<std::optional<json::Value>>("body")));
  entries.push_back(command("workspaces_sign_in", Mode::async, &sign_in));
  entries.push_back(command("workspaces_cancel_sign_in", Mode::direct, &cancel_sign_in));
  entries.push_back(command("workspaces_sign_out", Mode::async, &sign_out));
  return entries;
}

CommandFamily workspaces_family() {
  // Handlers look the state up by type, so it has to be ensured before the first command runs.
  return {workspaces_commands(), [](FamilyStates& families, AppState&) { families.ensure<WorkspacesState>(); }};
}

}  // namespace tarvik::desktop::workspaces_family
