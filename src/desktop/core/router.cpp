/*
 * Finds a command by name in a sorted table, runs it on the calling thread or as a spawned task,
 * and hands its reply to the settle function. dispatch() goes through find() and then run_entry(),
 * which turns a thrown exception into a rejection, so the call is still settled. find() relies on
 * the order made by the constructor's sort.
 */
#include "desktop/core/router.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>

#include <fmt/format.h>

#include "platform/log.h"
#include "platform/runtime.h"

namespace tarvik::desktop {

namespace {

constexpr std::string_view log_target = "tarvik_brenvic::router";

// Runs the entry without letting an exception reach the bridge.
CommandReply run_entry(const CommandEntry& entry, const CommandContext& context, const json::Value& args) {
  try {
    return entry.run(context, args);
  } catch (const std::exception& e) {
    return {false, rejection_json(make_error(e.what()))};
  } catch (...) {
    return {false, rejection_json(make_error(fmt::format("command {} failed", entry.name)))};
  }
}

}  // namespace

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

std::string rejection_json(const Error& error) {
  if (error.structured_json) return *error.structured_json;
  return json::to_string(error.message);
}

Router::Router(std::vector<CommandEntry> table, CommandContext context)
    : table_(std::move(table)), context_(context) {
  std::sort(table_.begin(), table_.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
}

const CommandEntry* Router::find(std::string_view name) const {
  // The search stops at the first name not less than the one sought: with entries a and c, a
  // search for b lands on c, and the equality test below turns that into null.
  auto it = std::lower_bound(table_.begin(), table_.end(), name,
                             [](const CommandEntry& entry, std::string_view n) { return entry.name < n; });
  return it != table_.end() && it->name == name ? &*it : nullptr;
}

bool Router::dispatch(std::string_view name, json::Value args, Settle settle) const {
  const CommandEntry* entry = find(name);
  if (entry == nullptr) return false;
  if (entry->mode == DispatchMode::direct) {
    CommandReply reply = run_entry(*entry, context_, args);
    settle(reply.ok, std::move(reply.json));
    return true;
  }
  // The task may be refused before it runs (the pool is shutting down); the
  // flag lets exactly one side settle.
  auto settled = std::make_shared<std::atomic<bool>>(false);
  auto shared_settle = std::make_shared<Settle>(std::move(settle));
  // The task owns a copy of the entry, but the copied context still refers to the same AppState
  // and EventSink, which must outlive it.
  auto task = platform::spawn([entry = *entry, context = context_, args = std::move(args), settled, shared_settle] {
    CommandReply reply = run_entry(entry, context, args);
    if (!settled->exchange(true)) (*shared_settle)(reply.ok, std::move(reply.json));
  });
  // A quick task may have run and settled already; the flag then keeps this branch from settling a
  // second time.
  if (task.is_finished()) {
    Status outcome = task.join();
    if (!outcome && !settled->exchange(true)) {
      platform::log::warn(log_target, "command task did not run", {{"command", entry->name}, {"error", outcome.error().message}});
      (*shared_settle)(false, rejection_json(outcome.error()));
    }
  }
  return true;
}

}  // namespace tarvik::desktop
