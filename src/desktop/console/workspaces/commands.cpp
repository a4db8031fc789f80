/*
 * Implements the workspaces commands: status, identity, kernel requests, sign-in and streams.
 * Handlers fetch the shared WorkspacesState from the context, and most then take a client from it,
 * returning early if there is none. Sign-in and stream forwarding run on spawned tasks and are
 * stopped through cancellation tokens that the state can fire. A subscription answers once its
 * stream is attached and adopted; frames and the end then arrive as events.
 */
#include "desktop/console/workspaces/commands.h"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "desktop/core/common/paths.h"
#include "desktop/console/workspaces/state.h"
#include "platform/runtime.h"

namespace tarvik::desktop::console::workspaces_family {
namespace {

using platform::CancellationToken;
using workspaces::Client;
using workspaces::KernelIdentity;

Result<WorkspacesStatusReply> status(const CommandContext& context) {
  // The shared pointer is held for the whole function because settings is a reference obtained
  // from the client.
  const std::shared_ptr<Client> client = TRY(context.family<WorkspacesState>().client());
  const workspaces::Environment& settings = client->environment();
  WorkspacesStatusReply reply;
  reply.signed_in = client->status();
  reply.kernel_url = settings.kernel_url();
  reply.issuer = settings.issuer();
  reply.audience = settings.audience();
  reply.sources = settings.sources();
  if (settings.config_path()) reply.config_path = settings.config_path()->string();
  // Filled in even when config_path is empty: it says where the settings file belongs under the
  // user data directory.
  reply.config_file = paths::workspaces_settings_file(paths::user_data_dir()).string();
  return reply;
}

// Here and below a client's failure goes on as its Error part: the text the
// command rejects with, and its kind.
Result<KernelIdentity> identity(const CommandContext& context) {
  const std::shared_ptr<Client> client = TRY(context.family<WorkspacesState>().client());
  return client->refresh_identity(context.cancel);
}

Result<workspaces::JsonResponse> request(const CommandContext& context, std::string method, std::string path,
                                         std::optional<json::Value> body) {
  // The method is parsed before a client is fetched, so an unknown method is rejected without any
  // call being made.
  const workspaces::KernelMethod parsed = TRY(workspaces::parse_method(method));
  const std::shared_ptr<Client> client = TRY(context.family<WorkspacesState>().client());
  return client->request(parsed, path, body, context.cancel);
}

// The flow after the slot is taken: the kernel check, the page, the wait,
// the exchange and the storing. A failure to open the page is the opener's.
Status sign_in_flow(Client& client, platform::Opener* opener, const CancellationToken& cancel) {
  // Only success matters here; the identity itself is dropped. A failed check ends the flow before
  // a page is opened.
  TRY(client.identity(cancel));
  workspaces::PendingSignIn pending = TRY(client.begin_sign_in(cancel));
  // A cancel may arrive while the sign-in is being prepared; checking here keeps the browser from
  // opening for an abandoned attempt.
  if (cancel.is_cancelled()) return make_error(std::string(sign_in_cancelled_text));
  // A null opener becomes an ordinary failure, so both cases are reported through the same
  // open-page text.
  const Status opened = opener ? opener->open_url(pending.authorization_url.href()) : Status(make_error(std::string(no_browser_text)));
  if (!opened) return make_error(fmt::format(fmt::runtime(open_page_failed_text), opened.error().message));
  // The clock starts once the page is open, so time spent on the kernel check does not shorten the
  // user's wait.
  const platform::Deadline deadline = platform::Deadline::after(workspaces::browser_wait);
  return client.complete_sign_in(std::move(pending), deadline, cancel);
}

// The flow runs as a task of its own, so that a cancelled sign-in answers at
// once: the registration in flight is dropped, the listener closes, other
// requests in flight are left to end, and it stores nothing.
Status sign_in(const CommandContext& context) {
  WorkspacesState& state = context.family<WorkspacesState>();
  // Fetched before the slot is taken, so a failure here leaves no slot to give back.
  const std::shared_ptr<Client> client = TRY(state.client());
  const std::shared_ptr<CancellationToken> slot = state.begin_sign_in();
  // Fires when the slot is cancelled by another command, or through on_exit when this command's
  // own context is cancelled.
  const CancellationToken cancel = slot->child();
  const CancellationToken::Registration on_exit = context.cancel.on_cancel([cancel] { cancel.cancel(); });
  // A child of cancel, so it fires on a cancel as well as when the task lets go of notify. Firing
  // a child does not fire its parent, which is how the code after the wait tells a finished flow
  // from a cancelled one.
  const CancellationToken woken = cancel.child();
  // The task owns a share of the client, since after a cancel it may still be running when this
  // command has returned. notify is never used in the body; it is captured so that destroying the
  // closure wakes the waiter, however the flow ended.
  auto task = platform::spawn([client, opener = context.opener, cancel,
                               notify = std::make_shared<FiresOnDrop>(woken)]() -> Status {
    return sign_in_flow(*client, opener, cancel);
  });
  woken.wait();
  // Joins only when not cancelled. Joining after a cancel would make the answer wait for whatever
  // request the task is still in.
  Result<void> outcome =
      cancel.is_cancelled() ? Status(make_error(std::string(sign_in_cancelled_text))) : task.join();
  state.finish_sign_in(slot);
  return outcome;
}

Status cancel_sign_in(const CommandContext& context) {
  context.family<WorkspacesState>().cancel_sign_in();
  return ok();
}

// Streams end before the credentials go, and once more after, for one
// attached in between with the old token.
Status sign_out(const CommandContext& context) {
  WorkspacesState& state = context.family<WorkspacesState>();
  // Both cancels come before the client is fetched, so they take effect even if that fails.
  state.cancel_sign_in();
  state.cancel_streams();
  const std::shared_ptr<Client> client = TRY(state.client());
  client->sign_out();
  state.cancel_streams();
  return ok();
}

// Emits the stream's frames until it ends or its token fires; reports the
// end only while the registry entry is still its own.
void forward_frames(EventSink& events, WorkspacesState& state, const std::string& id,
                    const std::shared_ptr<CancellationToken>& token, workspaces::FrameStream stream) {
  // Stays empty when the stream simply ends, so the closing event carries an error only if reading
  // failed.
  std::optional<std::string> error;
  while (true) {
    workspaces::WorkspacesResult<std::optional<std::string>> item = stream.next(*token);
    // Tested before the item, so a read that failed because of the cancel is not reported as a
    // stream error.
    if (token->is_cancelled()) break;
    if (!item) {
      error = item.error().message;
      break;
    }
    // An empty item marks the end of the stream. A frame that cannot be emitted also stops the
    // loop, as there is no point in reading further.
    if (!*item || !emit_event(events, frame_event, FramePayload{id, std::move(**item)})) break;
  }
  { workspaces::FrameStream closed = std::move(stream); }
  // The scoped move above has already destroyed the stream, so its resources are released before
  // the front end hears that it closed.
  if (state.forget_stream(id, token)) (void)emit_event(events, stream_closed_event, ClosedPayload{id, error});
}

// Uncounts the forwarder when its task lets go of it, also a task never run.
struct EndsForwarding {
  explicit EndsForwarding(WorkspacesState& counted) : state(counted) {}
  // Copying is disabled because each copy's destructor would count the same forwarder down again.
  EndsForwarding(const EndsForwarding&) = delete;
  EndsForwarding& operator=(const EndsForwarding&) = delete;
  ~EndsForwarding() { state.end_forwarding(); }
  WorkspacesState& state;
};

Status subscribe(const CommandContext& context, std::string stream_id, std::string path) {
  WorkspacesState& state = context.family<WorkspacesState>();
  const std::shared_ptr<Client> client = TRY(state.client());
  // The id is reserved before attaching, so the token exists while the attach is in progress and
  // can stop it.
  const std::unique_ptr<StreamReservation> reservation = TRY(state.reserve_stream(stream_id));
  const std::shared_ptr<CancellationToken> token = reservation->token();
  const CancellationToken::Registration on_exit = context.cancel.on_cancel([token] { token->cancel(); });
  workspaces::FrameStream stream =
      TRY(reservation->attach([client, path](const CancellationToken& cancel) { return client->attach(path, cancel); }));
  // Adoption can fail if the reservation was cancelled during the attach; the local stream is then
  // destroyed on return.
  if (!reservation->adopt()) return make_error(std::string(attach_cancelled_text));
  // events and state are captured by reference, so both must outlive the task. The lambda is
  // mutable because it moves the stream out of its own capture. The counter is shared because
  // EndsForwarding itself cannot be copied.
  platform::spawn([&events = context.events, &state, stream_id, token, stream = std::move(stream),
                   counted = std::make_shared<EndsForwarding>(state)]() mutable {
    forward_frames(events, state, stream_id, token, std::move(stream));
  });
  return ok();
}

Status unsubscribe(const CommandContext& context, std::string stream_id) {
  context.family<WorkspacesState>().remove_stream(stream_id);
  return ok();
}

}  // namespace

json::RecordSchema FramePayload::json_schema() {
  return json::record<FramePayload>("FramePayload")
      .field("stream_id", &FramePayload::stream_id)
      .field("frame", &FramePayload::frame);
}

// The error key is always written: a normal end of stream "a" gives
// {"stream_id":"a","error":null}.
json::RecordSchema ClosedPayload::json_schema() {
  return json::record<ClosedPayload>("ClosedPayload")
      .field("stream_id", &ClosedPayload::stream_id)
      .field("error", &ClosedPayload::error, json::null_when_none);
}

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

namespace {

// The two direct commands only make a call on the state; the others need a client. Arguments are
// bound in order to the handler's parameters after the context, so the names here are the ones the
// caller uses: streamId, though events say stream_id.
std::vector<CommandEntry> workspaces_commands() {
  using Mode = DispatchMode;
  std::vector<CommandEntry> entries;
  entries.push_back(command("workspaces_status", Mode::async, &status));
  entries.push_back(command("workspaces_identity", Mode::async, &identity));
  entries.push_back(command("workspaces_request", Mode::async, &request, arg<std::string>("method"),
                            arg<std::string>("path"), arg<std::optional<json::Value>>("body")));
  entries.push_back(command("workspaces_sign_in", Mode::async, &sign_in));
  entries.push_back(command("workspaces_cancel_sign_in", Mode::direct, &cancel_sign_in));
  entries.push_back(command("workspaces_sign_out", Mode::async, &sign_out));
  entries.push_back(command("workspaces_subscribe", Mode::async, &subscribe, arg<std::string>("streamId"),
                            arg<std::string>("path")));
  entries.push_back(command("workspaces_unsubscribe", Mode::direct, &unsubscribe, arg<std::string>("streamId")));
  return entries;
}

}  // namespace

// The initialiser makes sure WorkspacesState exists, which every handler here expects when it asks
// the context for it.
CommandFamily workspaces_family() {
  return {workspaces_commands(), [](FamilyStates& families, AppState&) { families.ensure<WorkspacesState>(); }};
}

}  // namespace tarvik::desktop::console::workspaces_family
