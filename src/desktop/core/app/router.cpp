#include "desktop/core/app/router.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unordered_map>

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

// The async bodies in flight, by entry, and whether the exit has begun.
// Counts stay in the map at zero, so a call allocates nothing here once its
// command ran before.
struct Router::Running {
  std::mutex mutex;
  std::condition_variable idle;
  std::unordered_map<const CommandEntry*, std::size_t> counts;
  std::size_t total = 0;
  std::atomic<bool> closed = false;

  // False once closed: the call is refused instead.
  bool enter(const CommandEntry& entry) {
    std::lock_guard lock(mutex);
    if (closed.load(std::memory_order_relaxed)) return false;
    ++counts[&entry];
    ++total;
    return true;
  }
  void leave(const CommandEntry& entry) {
    std::lock_guard lock(mutex);
    --counts[&entry];
    if (--total == 0) idle.notify_all();
  }
  // Read without the lock by a direct call: the exit's start is seen at once
  // or by the next call, as with a lock taken just before it.
  bool is_closed() const { return closed.load(std::memory_order_acquire); }
  void close() {
    std::lock_guard lock(mutex);
    closed.store(true, std::memory_order_release);
  }
  // The names still running after `wait`, sorted, one per body.
  std::vector<std::string> wait_idle(platform::Clock::duration wait) {
    std::unique_lock lock(mutex);
    idle.wait_for(lock, wait, [&] { return total == 0; });
    std::vector<std::string> names;
    for (const auto& [entry, count] : counts) names.insert(names.end(), count, entry->name);
    std::sort(names.begin(), names.end());
    return names;
  }
  void wait_idle() {
    std::unique_lock lock(mutex);
    idle.wait(lock, [&] { return total == 0; });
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

CommandEntry in_line(CommandEntry entry, std::string line) {
  entry.line = std::move(line);
  return entry;
}

// The calls of one line waiting for the one running.
struct Router::CallLine {
  std::mutex mutex;
  std::deque<std::unique_ptr<AsyncCall>> waiting;
  bool busy = false;
};

Router::Router(std::vector<CommandEntry> table, CommandContext context)
    : table_(std::move(table)), context_(context), running_(std::make_shared<Running>()) {
  if (Status unique = check_unique_command_names(table_); !unique) {
    std::fprintf(stderr, "[tarvik-brenvic] %s\n", unique.error().message.c_str());
    std::abort();
  }
  by_name_.reserve(table_.size());
  std::unordered_map<std::string_view, std::shared_ptr<CallLine>> lines_by_name;
  for (const CommandEntry& entry : table_) {
    by_name_.emplace(entry.name, &entry);
    if (entry.mode != DispatchMode::async || entry.line.empty()) continue;
    std::shared_ptr<CallLine>& line = lines_by_name[entry.line];
    if (!line) line = std::make_shared<CallLine>();
    lines_.emplace(&entry, line);
  }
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
  const auto found = by_name_.find(name);
  return found != by_name_.end() ? found->second : nullptr;
}

bool Router::dispatch(std::string_view name, json::Value args, Settle settle) const {
  const CommandEntry* entry = find(name);
  if (entry == nullptr) return false;
  if (entry->mode == DispatchMode::direct) {
    CommandReply reply = run_direct(*entry, args);
    settle(reply.ok, std::move(reply.json));
  } else {
    start_async(*entry, std::move(args), std::move(settle));
  }
  return true;
}

CommandReply Router::run_direct(const CommandEntry& entry, const json::Value& args) const {
  if (running_->is_closed()) return {false, json::to_string(std::string(shutting_down_text))};
  return run_entry(entry, context_, args);
}

// One async call, owned by its job. The entry and the context are the
// router's, which outlives every body it started (its destruction waits for
// them to leave), so they are not copied per call; `running` is shared, as
// the job still holds it right after it left.
struct Router::AsyncCall {
  const CommandEntry& entry;
  const CommandContext& context;
  json::Value args;
  Settle settle;
  std::shared_ptr<Running> running;
  std::shared_ptr<CallLine> line;  // none when the entry names no line
};

void Router::start_async(const CommandEntry& entry, json::Value args, Settle settle) const {
  if (!running_->enter(entry)) {
    settle(false, json::to_string(std::string(shutting_down_text)));
    return;
  }
  const auto line = lines_.find(&entry);
  auto call = std::make_unique<AsyncCall>(AsyncCall{entry, context_, std::move(args), std::move(settle), running_,
                                                    line != lines_.end() ? line->second : nullptr});
  if (call->line) {
    std::lock_guard lock(call->line->mutex);
    if (call->line->busy) {
      call->line->waiting.push_back(std::move(call));
      return;
    }
    call->line->busy = true;
  }
  submit(std::move(call));
}

void Router::submit(std::unique_ptr<AsyncCall> call) {
  // The job holds a plain pointer, which std::function keeps without an
  // allocation of its own; a queued job runs exactly once and frees the call.
  AsyncCall* const queued_call = call.get();
  Status queued = platform::worker_pool().submit([queued_call] {
    const std::unique_ptr<AsyncCall> owned(queued_call);
    CommandReply reply = run_entry(owned->entry, owned->context, owned->args);
    owned->settle(reply.ok, std::move(reply.json));
    // The next call of the line is counted as running already, so the
    // router stays until this one has left.
    if (owned->line) start_next_in_line(*owned->line);
    owned->running->leave(owned->entry);
  });
  if (queued) {
    call.release();  // the job owns it now, and may have freed it already
    return;
  }
  // Refused before it ran (the pool is shutting down): the call is still ours.
  platform::log::warn(log_target, "command task did not run",
                      {{"command", call->entry.name}, {"error", queued.error().message}});
  call->settle(false, rejection_json(queued.error()));
  if (call->line) start_next_in_line(*call->line);
  call->running->leave(call->entry);
}

void Router::start_next_in_line(CallLine& line) {
  std::unique_ptr<AsyncCall> next;
  {
    std::lock_guard lock(line.mutex);
    if (line.waiting.empty()) {
      line.busy = false;
      return;
    }
    next = std::move(line.waiting.front());
    line.waiting.pop_front();
  }
  submit(std::move(next));
}

}  // namespace tarvik::desktop
