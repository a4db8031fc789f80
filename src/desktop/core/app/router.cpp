#include "desktop/core/app/router.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <set>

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

std::vector<CommandEntry> join_families(std::vector<CommandFamily>& families) {
  std::vector<CommandEntry> table;
  for (CommandFamily& family : families)
    table.insert(table.end(), std::make_move_iterator(family.commands.begin()),
                 std::make_move_iterator(family.commands.end()));
  return table;
}

}  // namespace

// The async bodies in flight, by name, and whether the exit has begun.
struct Router::Running {
  std::mutex mutex;
  std::condition_variable idle;
  std::multiset<std::string, std::less<>> names;
  bool closed = false;

  // False once closed: the call is refused instead.
  bool enter(const std::string& name) {
    std::lock_guard lock(mutex);
    if (closed) return false;
    names.insert(name);
    return true;
  }
  void leave(const std::string& name) {
    std::lock_guard lock(mutex);
    names.erase(names.find(name));
    if (names.empty()) idle.notify_all();
  }
  bool is_closed() {
    std::lock_guard lock(mutex);
    return closed;
  }
  void close() {
    std::lock_guard lock(mutex);
    closed = true;
  }
  // The names still running after `wait`.
  std::vector<std::string> wait_idle(platform::Clock::duration wait) {
    std::unique_lock lock(mutex);
    idle.wait_for(lock, wait, [&] { return names.empty(); });
    return {names.begin(), names.end()};
  }
  void wait_idle() {
    std::unique_lock lock(mutex);
    idle.wait(lock, [&] { return names.empty(); });
  }
};

Status check_unique_command_names(const std::vector<CommandEntry>& table) {
  std::vector<std::string_view> names;
  for (const CommandEntry& entry : table) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  const auto twice = std::adjacent_find(names.begin(), names.end());
  if (twice != names.end()) return make_error(fmt::format("duplicate command name {}", *twice));
  return ok();
}

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

std::string rejection_json(const Error& error) {
  if (error.structured_json) return *error.structured_json;
  return json::to_string(error.message);
}

Router::Router(std::vector<CommandFamily> families, CommandContext context)
    : Router(join_families(families), context) {
  for (CommandFamily& family : families)
    if (family.install) family.install(families_, context_.state);
}

Router::Router(std::vector<CommandEntry> table, CommandContext context)
    : table_(std::move(table)), context_(context), running_(std::make_shared<Running>()) {
  if (Status unique = check_unique_command_names(table_); !unique) {
    std::fprintf(stderr, "[tarvik-brenvic] %s\n", unique.error().message.c_str());
    std::abort();
  }
  std::sort(table_.begin(), table_.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  context_.families = &families_;
  context_.cancel = context_.state.exit_token();
}

Router::~Router() {
  const std::vector<std::string> still_running = shut_down();
  if (!still_running.empty()) running_->wait_idle();
}

std::vector<std::string> Router::shut_down(platform::Clock::duration wait) {
  if (running_->is_closed()) return running_->wait_idle(platform::Clock::duration::zero());
  running_->close();
  context_.state.mark_exiting();
  families_.shut_down();
  std::vector<std::string> still_running = running_->wait_idle(wait);
  if (!still_running.empty())
    platform::log::warn(log_target, "command bodies still running at exit",
                        {{"commands", fmt::format("{}", fmt::join(still_running, ", "))}});
  return still_running;
}

const CommandEntry* Router::find(std::string_view name) const {
  auto it = std::lower_bound(table_.begin(), table_.end(), name,
                             [](const CommandEntry& entry, std::string_view n) { return entry.name < n; });
  return it != table_.end() && it->name == name ? &*it : nullptr;
}

bool Router::dispatch(std::string_view name, json::Value args, Settle settle) const {
  const CommandEntry* entry = find(name);
  if (entry == nullptr) return false;
  if (running_->is_closed()) {
    settle(false, json::to_string(std::string(shutting_down_text)));
    return true;
  }
  if (entry->mode == DispatchMode::direct) {
    CommandReply reply = run_entry(*entry, context_, args);
    settle(reply.ok, std::move(reply.json));
    return true;
  }
  // The task may be refused before it runs (the pool is shutting down); the
  // flag lets exactly one side settle.
  if (!running_->enter(entry->name)) {
    settle(false, json::to_string(std::string(shutting_down_text)));
    return true;
  }
  auto settled = std::make_shared<std::atomic<bool>>(false);
  auto shared_settle = std::make_shared<Settle>(std::move(settle));
  // The entry and the context are the router's, which outlives every body
  // it started (its destruction waits for them to leave): not copied per call.
  auto task = platform::spawn([entry, context = &context_, args = std::move(args), settled, shared_settle,
                               running = running_] {
    CommandReply reply = run_entry(*entry, *context, args);
    if (!settled->exchange(true)) (*shared_settle)(reply.ok, std::move(reply.json));
    running->leave(entry->name);
  });
  if (task.is_finished()) {
    Status outcome = task.join();
    if (!outcome) running_->leave(entry->name);
    if (!outcome && !settled->exchange(true)) {
      platform::log::warn(log_target, "command task did not run", {{"command", entry->name}, {"error", outcome.error().message}});
      (*shared_settle)(false, rejection_json(outcome.error()));
    }
  }
  return true;
}

}  // namespace tarvik::desktop
