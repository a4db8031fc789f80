#pragma once
// The command router: one table of the application commands, each with its
// name, how it runs, the arguments it reads and its body. The bridge hands
// every call to dispatch(); a name not in the table is answered false and
// the bridge rejects it with command_not_found_text().
//
// Each command family lists its entries, and the state it keeps, in a
// function of its own (`CommandFamily chat_family()`), which the
// application's table (desktop/app/commands/command_table.cpp) joins. An entry:
//
//   command("chat_delete_session", DispatchMode::async, &delete_session,
//           arg<std::string>("sessionId"));
//
// with the body `Result<R> delete_session(const CommandContext&, std::string
// session_id)`. Arguments are read in the order listed, through
// json::read_command_argument, before the body runs; the first failure
// rejects the call. R is written as compact JSON (void as null; a
// json::RawValue as its text, which the body wrote); an error
// rejects with its text as a JSON string, or with its structured_json when
// it carries a record.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"
#include "desktop/core/app/app_state.h"
#include "desktop/core/app/events.h"
#include "desktop/core/app/families.h"
#include "json/json.h"
#include "platform/cancellation.h"
#include "platform/desktop_services.h"
#include "platform/timer.h"

namespace tarvik::desktop {

// Answers a call exactly once, from any thread: ok with the result's JSON,
// or not ok with the rejection's JSON.
using Settle = std::function<void(bool ok, std::string json)>;

enum class DispatchMode {
  direct,  // answered at once on the calling (main) thread
  async,   // the body runs as a task on platform::spawn
};

// What the router supplies to every body; never sent by the front end.
struct CommandContext {
  AppState& state;
  EventSink& events;
  // Opens addresses in the user's browser; none where the program has no
  // desktop to open them on.
  platform::Opener* opener = nullptr;
  // Set by the router: the families' states, and the token that fires when
  // the application starts to exit (the state's exit token), which every
  // wait and request of a body honours.
  FamilyStates* families = nullptr;
  platform::CancellationToken cancel = {};

  template <class T>
  T& family() const {
    return families->get<T>();
  }
};

// The JSON a call settles with: the result, or the rejection.
struct CommandReply {
  bool ok = false;
  std::string json;
};

struct CommandEntry {
  std::string name;
  DispatchMode mode = DispatchMode::async;
  // Reads the arguments and runs the body.
  std::function<CommandReply(const CommandContext&, const json::Value& args)> run;
  // Async entries naming one line run their calls one at a time, each after
  // every call of the line dispatched before it, so that changes to one
  // store apply in the order they came. Empty: a call starts at once.
  std::string line = {};
};

// The entry with its calls on `line` (see CommandEntry::line).
CommandEntry in_line(CommandEntry entry, std::string line);

// A command family: its entries and, where it keeps state across calls, the
// step that registers that state (given the application state it may read
// settings from).
struct CommandFamily {
  std::vector<CommandEntry> commands;
  std::function<void(FamilyStates&, AppState&)> install = {};
};

// "Command {} not found", with the name as sent.
std::string command_not_found_text(std::string_view name);

// The rejection JSON of an error: its record, else its text as a JSON string.
std::string rejection_json(const Error& error);

template <class T>
struct ArgumentKey {
  std::string_view key;
};

// A command argument of type T under the camelCase `key`.
template <class T>
ArgumentKey<T> arg(std::string_view key) {
  return {key};
}

namespace detail {

template <class R>
CommandReply reply_of(Result<R> outcome) {
  if (!outcome) return {false, rejection_json(outcome.error())};
  if constexpr (std::is_void_v<R>)
    return {true, "null"};
  else if constexpr (std::is_same_v<R, json::RawValue>)
    return {true, std::move(outcome->text)};  // written already: a large reply is not copied again
  else
    return {true, json::to_string(*outcome)};
}

template <class... T, std::size_t... I>
Result<std::tuple<T...>> read_arguments(const json::Value& args, std::string_view command,
                                        const std::tuple<ArgumentKey<T>...>& keys, std::index_sequence<I...>) {
  std::tuple<T...> values;
  std::optional<Error> failure;
  [[maybe_unused]] const auto read_one = [&](auto& out, std::string_view key) {
    if (failure) return;
    auto read = json::read_command_argument<std::decay_t<decltype(out)>>(args, command, key);
    if (read)
      out = std::move(*read);
    else
      failure = std::move(read).error();
  };
  (read_one(std::get<I>(values), std::get<I>(keys).key), ...);
  if (failure) return std::move(*failure);
  return values;
}

}  // namespace detail

// A table entry whose body is `Result<R> body(const CommandContext&, T...)`.
template <class Body, class... T>
CommandEntry command(std::string name, DispatchMode mode, Body body, ArgumentKey<T>... keys) {
  std::string command_name = name;
  auto run = [command_name, body, keys = std::make_tuple(keys...)](const CommandContext& context,
                                                                    const json::Value& args) -> CommandReply {
    auto values = detail::read_arguments(args, command_name, keys, std::index_sequence_for<T...>{});
    if (!values) return {false, rejection_json(values.error())};
    return std::apply([&](auto&&... v) { return detail::reply_of(std::invoke(body, context, std::move(v)...)); },
                      std::move(*values));
  };
  return CommandEntry{std::move(name), mode, std::move(run)};
}

// The rejection of a call that arrives once the exit has begun.
inline constexpr std::string_view shutting_down_text = "the application is shutting down";

// "duplicate command name {}" for the first name listed twice.
Status check_unique_command_names(const std::vector<CommandEntry>& table);

class Router {
 public:
  // How long shut_down() waits for bodies still running once they have been
  // cancelled and the families have shut down.
  static constexpr platform::Clock::duration body_stop_wait = std::chrono::seconds(5);

  // Joins the families' entries and registers their states in order. A name
  // listed twice is a fault of the program: it is printed and the process
  // aborts, before any call.
  Router(std::vector<CommandFamily> families, CommandContext context);
  // A table of commands that keep no state.
  Router(std::vector<CommandEntry> table, CommandContext context);
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;
  // Shuts down if that has not happened, then waits for every body still
  // running, however long it takes.
  ~Router();

  // Starts the named command, which settles the call itself, and answers
  // true; any other name is left unsettled and answered false. `args` is the
  // argument object. Once the exit has begun a known name is rejected with
  // shutting_down_text.
  bool dispatch(std::string_view name, json::Value args, Settle settle) const;

  const CommandEntry* find(std::string_view name) const;

  // dispatch() in its two halves, for a caller that found the entry itself.
  // A direct entry runs here and its reply comes back, with no Settle made
  // (the bridge answers it on the main thread as it returns).
  CommandReply run_direct(const CommandEntry& entry, const json::Value& args) const;
  // An async entry starts as a task, which settles the call.
  void start_async(const CommandEntry& entry, json::Value args, Settle settle) const;
  FamilyStates& families() { return families_; }

  // The exit, once: new calls are refused, the exit token fires (so running
  // bodies see their token cancelled), the families shut down newest first,
  // then running bodies are waited for up to `wait`. Gives the names of the
  // bodies still running after that, which still use the state: the caller
  // must not free it under them (the program ends at once instead).
  std::vector<std::string> shut_down(platform::Clock::duration wait = body_stop_wait);

 private:
  struct Running;
  struct AsyncCall;
  struct CallLine;

  // Queues the call's job on the worker pool, or settles it refused.
  static void submit(std::unique_ptr<AsyncCall> call);
  // After a call of a line ended: starts the line's next call, if any.
  static void start_next_in_line(CallLine& line);

  std::vector<CommandEntry> table_;
  // Every entry by name (the names are the table's): one hash per call.
  std::unordered_map<std::string_view, const CommandEntry*> by_name_;
  FamilyStates families_;
  CommandContext context_;
  std::shared_ptr<Running> running_;
  // The lines the entries name, by entry.
  std::unordered_map<const CommandEntry*, std::shared_ptr<CallLine>> lines_;
};

}  // namespace tarvik::desktop
