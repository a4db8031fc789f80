/*
 * Turns the front end's Google connection commands into background flow tasks. Both start commands
 * share one path: the products are normalised, GoogleAuthSlot is claimed, the distribution picks
 * the brokered or the local body, and GoogleConnectionFlows runs that body as a task. If no task
 * could be started, the start path itself gives the slot back; otherwise that is left to the task.
 * Each running task is kept beside its flow's cancellation token, which is how shut_down reaches
 * it.
 */
#include "desktop/connectors/google/connections/commands.h"

#include <utility>

#include "desktop/connectors/google/connections/control_plane.h"
#include "desktop/connectors/google/connections/local_flow.h"
#include "desktop/connectors/google/connections/outcome.h"
#include "platform/log.h"

namespace tarvik::desktop::connectors::google {

namespace {

GoogleFlowHandle flow_handle(const CommandContext& context) {
  return {context.state, context.events, context.opener, context.family<GoogleAuthSlot>()};
}

// One product is a batch of one. It carries no expected e-mail, so the local flow sends no login
// hint and accepts whichever account Google returns.
Status start_one(const CommandContext& context, GoogleConnectionProduct product) {
  return start_google_connection_flow(context, {product}, std::nullopt);
}

Status start_batch(const CommandContext& context, std::vector<GoogleConnectionProduct> products,
                   std::optional<std::string> expected_email) {
  return start_google_connection_flow(context, std::move(products), std::move(expected_email));
}

// Having nothing to cancel is not an error: the slot then yields no label, nothing is logged and
// the command still succeeds.
Status cancel(const CommandContext& context) {
  if (context.state.distribution() == DesktopDistribution::employee)
    return make_error(std::string(remote_cancel_refused_text));
  const std::optional<std::string> cancelled = TRY(context.family<GoogleAuthSlot>().cancel());
  if (cancelled)
    platform::log::info(google_connections_log_target, "cancelled Google connection flow", {{"product", *cancelled}});
  return ok();
}

}  // namespace

Status GoogleConnectionFlows::spawn(const GoogleAuthFlow& flow, std::function<void()> body) {
  // The stop check and the insertion share one lock with shut_down, so a task is either in the
  // list that shut_down takes or refused; none can slip in between.
  std::lock_guard lock(mutex_);
  if (stopped_) return make_error(std::string(flows_stopped_text), ErrorKind::shutting_down);
  // Without this sweep the list would grow by one entry with every start.
  std::erase_if(running_, [](const Running& running) { return running.task.is_finished(); });
  running_.push_back({flow.cancel, platform::spawn(std::move(body))});
  return ok();
}

BrokeredFlowTiming GoogleConnectionFlows::brokered_timing() const {
  std::lock_guard lock(mutex_);
  return timing_;
}

void GoogleConnectionFlows::set_brokered_timing(BrokeredFlowTiming timing) {
  std::lock_guard lock(mutex_);
  timing_ = timing;
}

void GoogleConnectionFlows::shut_down() {
  std::vector<Running> running;
  {
    // The list is swapped out so that the waiting below happens without the lock; a spawn arriving
    // meanwhile is refused at once instead of blocking.
    std::lock_guard lock(mutex_);
    stopped_ = true;
    running.swap(running_);
  }
  // Every token fires before the first join, so the flows wind down side by side.
  for (const Running& flow : running) flow.cancel.cancel();
  // One deadline covers all joins: if the first takes 1.5 of the 2 seconds, the others share the
  // remaining 0.5.
  const platform::Deadline deadline = platform::Deadline::after(stop_wait);
  for (Running& flow : running) (void)flow.task.join_for(deadline.remaining());
}

Status start_google_connection_flow(const CommandContext& context, std::vector<GoogleConnectionProduct> products,
                                    std::optional<std::string> expected_email) {
  std::vector<GoogleConnectionProduct> normalized = TRY(normalize_google_connection_products(std::move(products)));
  const std::string label = google_products_label(normalized);
  GoogleAuthSlot& slot = context.family<GoogleAuthSlot>();
  GoogleConnectionFlows& flows = context.family<GoogleConnectionFlows>();
  // From here on, each return that leaves no task running must finish the slot, or the claim would
  // outlive the attempt.
  const GoogleAuthFlow flow = TRY(slot.start(label, false));
  const GoogleFlowHandle handle = flow_handle(context);

  if (context.state.distribution() == DesktopDistribution::employee) {
    const Status spawned = flows.spawn(flow, [handle, normalized, expected_email, flow, timing = flows.brokered_timing()] {
      start_remote_google_connection_flow(handle, normalized, expected_email, flow, timing);
    });
    if (!spawned) slot.finish(flow.flow_id);
    return spawned;
  }

  // The result has two layers: reading the configuration can fail, or succeed and find none. Both
  // release the slot, then report different errors.
  auto client = load_google_oauth_client_config();
  if (!client || !*client) slot.finish(flow.flow_id);
  if (!client) return std::move(client).error();
  if (!*client) return make_error(std::string(local_flow_not_configured_text));
  const Status spawned =
      flows.spawn(flow, [handle, normalized, config = std::move(**client), expected_email, flow] {
        start_local_google_connection_flow(handle, normalized, config, expected_email, flow);
      });
  if (!spawned) slot.finish(flow.flow_id);
  return spawned;
}

namespace {

std::vector<CommandEntry> google_connection_commands() {
  using Mode = DispatchMode;
  std::vector<CommandEntry> entries;
  add_entries(entries, google_connector_table());
  entries.push_back(command("google_connections_start", Mode::async, &start_one, arg<GoogleConnectionProduct>("product")));
  entries.push_back(command("google_connections_start_batch", Mode::async, &start_batch,
                            arg<std::vector<GoogleConnectionProduct>>("products"),
                            arg<std::optional<std::string>>("expectedEmail")));
  entries.push_back(command("google_connections_cancel", Mode::direct, &cancel));
  return entries;
}

}  // namespace

CommandFamily google_connections_family() {
  return {google_connection_commands(), [](FamilyStates& families, AppState&) {
            // The commands look both states up through the context, so they are registered along
            // with the command list.
            families.ensure<GoogleAuthSlot>();
            families.ensure<GoogleConnectionFlows>();
          }};
}

}  // namespace tarvik::desktop::connectors::google
