#pragma once
// The command router: one table of the application commands, each with its
// name, how it runs, the arguments it reads and its body. The bridge hands
// every call to dispatch(); a name not in the table is answered false and
// the bridge rejects it with command_not_found_text().
//
// Each command family lists its entries in a function of its own
// (`std::vector<CommandEntry> secrets_commands()`), which the application's
// table (desktop/commands/command_table.cpp) joins. An entry:
//
//   command("chat_delete_session", DispatchMode::async, &delete_session,
//           arg<std::string>("sessionId"));
//
// with the body `Result<R> delete_session(const CommandContext&, std::string
// session_id)`. Arguments are read in the order listed, through
// json::read_command_argument, before the body runs; the first failure
// rejects the call. R is written as compact JSON (void as null); an error
// rejects with its text as a JSON string, or with its structured_json when
// it carries a record.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/result.h"
#include "desktop/core/app_state.h"
#include "desktop/core/events.h"
#include "json/json.h"
#include "platform/desktop_services.h"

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

class Router {
 public:
  Router(std::vector<CommandEntry> table, CommandContext context);

  // Starts the named command, which settles the call itself, and answers
  // true; any other name is left unsettled and answered false. `args` is the
  // argument object.
  bool dispatch(std::string_view name, json::Value args, Settle settle) const;

  const CommandEntry* find(std::string_view name) const;

 private:
  std::vector<CommandEntry> table_;  // sorted by name
  CommandContext context_;
};

}  // namespace tarvik::desktop
