#pragma once
// Declarative control-plane commands: a thin command is one row of its
// family's table, from which both its router entry and its call are made.
//
//   ControlPlaneTable chat_session_table() {
//     return {
//         control_plane_command<void, RenameSessionBody>(
//             {.name = "chat_rename_session", .method = HttpMethod::patch,
//              .path = "/v2/chat/sessions/{sessionId}", .label = "rename chat session"},
//             path_arg("sessionId"), body_arg<std::string>("title")),
//     };
//   }
//
// The arguments are read in the order listed: a path argument fills the
// placeholder of its name (an empty or blank one refused before anything is
// sent, unless the row checks its ids itself), a query argument adds its pair (an optional one
// only when given; a trimmed text only when something is left), and the body
// arguments, in order, make the body record
// (`Body::from(...)` when Body has one, which may also be a maker returning
// another record, else `Body{...}`). An input
// argument is a record that is a body argument and may also fill one
// placeholder from one of its fields:
//
//     input_arg<UpdateInput>("input", "principalId", &UpdateInput::principal_id)
//
// A record argument may also name the call's time-out from its value:
//
//     timed_input_arg<ChatActionRequest>("request", &action_request_timeout)
//
// A row whose body is the same on every call sends a constant body:
//
//     control_plane_command<Reply>(row, constant_body(ChatTurnInterruptRequest{...}), path_arg("sessionId"))
//
// The reply is R (a record), std::optional<R> (404 answers none), void
// (nothing, its body unread) or IgnoredRecord<R> (read as an R, answered as
// nothing).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/distribution.h"
#include "base/result.h"
#include "base/text.h"
#include "desktop/core/control_plane/call.h"
#include "desktop/core/app/router.h"

namespace tarvik::desktop {

struct RowTiming;

// A row's facts, all known when the table is written.
struct ControlPlaneRow {
  std::string_view name;
  platform::HttpMethod method = platform::HttpMethod::get;
  // Literal parts and "{argumentKey}" placeholders.
  std::string_view path;
  std::chrono::nanoseconds timeout = default_control_plane_timeout;
  std::string_view label;
  ReplyPolicy policy = {};
  bool session_bearer = true;
  DispatchMode mode = DispatchMode::async;
  // Each path id in argument order, before anything else of the body runs;
  // its failure is the command's and nothing is sent. None: an empty or
  // blank id is refused (require_path_id).
  Status (*id_check)(std::string_view id) = nullptr;
  SegmentColon id_colon = SegmentColon::kept;
  // The most bytes the reply body may carry.
  std::size_t max_body_bytes = default_control_plane_max_body_bytes;
  // The request URL parsed before the client is made (ControlPlaneRequest).
  bool check_url = false;
  // The query keys in the order their pairs are sent, when that is not the
  // order the arguments are read in; empty: the arguments' order.
  std::span<const std::string_view> query_order = {};
  // When set, the command is refused in employee with this text before
  // anything else is looked at.
  std::string_view employee_refusal = {};
  // When set (record replies only), a call whose reply came back hands its
  // times to this log line (timed_call_record).
  void (*timing_log)(const RowTiming& timing) = nullptr;
  // When set (record replies only), the error of a call whose reply head
  // never came, in place of the policy's contact text.
  Error (*send_failure)(const platform::HttpError& failure, PathIds ids) = nullptr;
};

// What a timed row's log line is given.
struct RowTiming {
  std::string_view command;
  PathIds ids;
  CallTimes times;
  bool success = false;
};

// The pairs of `query` in the order of their keys in `order` (every key
// must be there), or as they are when `order` is empty.
inline void order_query(platform::HttpPairs& query, std::span<const std::string_view> order) {
  if (order.empty()) return;
  const auto rank = [&](const std::string& key) { return std::find(order.begin(), order.end(), key) - order.begin(); };
  std::stable_sort(query.begin(), query.end(),
                   [&](const auto& a, const auto& b) { return rank(a.first) < rank(b.first); });
}

enum class ArgumentPlace { path, query, body, input };

// A record argument's time-out for the call, from its value.
template <class T>
using TimeoutOf = std::chrono::nanoseconds (*)(const T& value);

// One argument of a row as its wire test sees it.
struct RowArgumentFacts {
  std::string_view key;
  ArgumentPlace place;
  std::string_view query_key;  // query arguments only
  bool trimmed = false;        // query texts sent trimmed, and only when not blank
  std::string_view path_key;   // input arguments only: the placeholder a field fills, if any
};

enum class ReplyShape { record, optional_record, empty, ignored_record };

// A reply read as an R, which the command answers with nothing.
template <class R>
struct IgnoredRecord {};

// A command made from a row: its entry, and what it sends for the wire test.
struct ControlPlaneCommand {
  CommandEntry entry;
  ControlPlaneRow row;
  std::vector<RowArgumentFacts> arguments;
  bool has_body = false;
  ReplyShape reply = ReplyShape::record;
};
using ControlPlaneTable = std::vector<ControlPlaneCommand>;

// The router entries of a table, appended to `entries`.
inline void add_entries(std::vector<CommandEntry>& entries, const ControlPlaneTable& table) {
  for (const ControlPlaneCommand& command : table) entries.push_back(command.entry);
}

template <class T>
struct PathArg {
  static constexpr ArgumentPlace place = ArgumentPlace::path;
  std::string_view key;
  std::string_view query_key = {};
  bool trimmed = false;
  std::string_view path_key = {};
};
template <class T>
struct QueryArg {
  static constexpr ArgumentPlace place = ArgumentPlace::query;
  std::string_view key;
  std::string_view query_key;
  bool trimmed = false;
  std::string_view path_key = {};
};
template <class T>
struct BodyArg {
  static constexpr ArgumentPlace place = ArgumentPlace::body;
  std::string_view key;
  std::string_view query_key = {};
  bool trimmed = false;
  std::string_view path_key = {};
};
template <class T>
struct InputArg {
  static constexpr ArgumentPlace place = ArgumentPlace::input;
  std::string_view key;
  std::string_view query_key = {};
  bool trimmed = false;
  std::string_view path_key = {};
  std::string T::*path_field = nullptr;
  TimeoutOf<T> timeout_of = nullptr;
};

// The body of every call of a row: one record, written once.
template <class T>
struct ConstantBody {
  T record;
};

// An id of the path, under the camelCase `key` that its placeholder names.
inline PathArg<std::string> path_arg(std::string_view key) { return {key}; }
// A query pair `query_key`=value; T a text, a number, a flag ("true" or
// "false"), or an optional one.
template <class T>
QueryArg<T> query_arg(std::string_view key, std::string_view query_key) {
  return {key, query_key};
}
// An optional text pair, its Unicode white space trimmed at both ends and
// left out when nothing is left.
inline QueryArg<std::optional<std::string>> trimmed_query_arg(std::string_view key, std::string_view query_key) {
  return {key, query_key, true};
}
// A value of the body record.
template <class T>
BodyArg<T> body_arg(std::string_view key) {
  return {key};
}

// A record argument that makes the body alone.
template <class T>
InputArg<T> input_arg(std::string_view key) {
  return {key};
}
// A record argument that makes the body and fills the placeholder
// `path_key` with its field `path_field`.
template <class T>
InputArg<T> input_arg(std::string_view key, std::string_view path_key, std::string T::*path_field) {
  return {key, {}, false, path_key, path_field};
}
// A record argument that makes the body alone and names the call's
// time-out, in place of the row's.
template <class T>
InputArg<T> timed_input_arg(std::string_view key, TimeoutOf<T> timeout_of) {
  return {key, {}, false, {}, nullptr, timeout_of};
}
// The body sent on every call of a row with no body arguments.
template <class T>
ConstantBody<T> constant_body(T record) {
  return {std::move(record)};
}

// A reply that carries nothing.
struct NoBody {};

namespace row_detail {

template <class T>
struct ValueOf;
template <class T>
struct ValueOf<PathArg<T>> {
  using type = T;
};
template <class T>
struct ValueOf<QueryArg<T>> {
  using type = T;
};
template <class T>
struct ValueOf<BodyArg<T>> {
  using type = T;
};
template <class T>
struct ValueOf<InputArg<T>> {
  using type = T;
};

template <class Place>
constexpr bool in_body = Place::place == ArgumentPlace::body || Place::place == ArgumentPlace::input;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

inline std::string query_text(const std::string& text) { return text; }
inline std::string query_text(bool flag) { return flag ? "true" : "false"; }
template <class Number>
  requires(std::is_integral_v<Number> && !std::is_same_v<Number, bool>)
std::string query_text(Number number) {
  return std::to_string(number);
}

template <class T>
void add_query(platform::HttpPairs& query, std::string_view key, bool trimmed, const T& value) {
  if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    if (value && trimmed) {
      if (const std::string_view text = trim_whitespace(*value); !text.empty())
        query.emplace_back(std::string(key), std::string(text));
      return;
    }
  }
  if constexpr (IsOptional<T>::value) {
    if (value) query.emplace_back(std::string(key), query_text(*value));
  } else {
    query.emplace_back(std::string(key), query_text(value));
  }
}

template <class Body, class... V>
auto make_body(V&&... values) {
  if constexpr (requires { Body::from(values...); })
    return Body::from(values...);
  else
    return Body{std::forward<V>(values)...};
}

// The body values among the arguments, as a tuple.
template <class Place, class V>
auto body_part(V& value) {
  if constexpr (in_body<Place>)
    return std::tuple<V&>(value);
  else
    return std::tuple<>();
}

[[noreturn]] inline void row_fault(std::string_view name, std::string_view what) {
  std::fprintf(stderr, "control-plane command %.*s: %.*s\n", static_cast<int>(name.size()), name.data(),
               static_cast<int>(what.size()), what.data());
  std::abort();
}

// A record reply is answered as the text the record writes, transcoded from
// the body (reply.h's TranscodedReply): the same answer and the same
// failures as reading the record and writing it again.
template <class Reply>
struct ReplyTraits {
  using Answer = json::RawValue;
  static constexpr ReplyShape shape = ReplyShape::record;
  static Result<json::RawValue> call(AppState& state, const ControlPlaneRequest& request) {
    auto reply = TRY(call_record<TranscodedReply<Reply>>(state, request));
    return std::move(reply.json);
  }
  // The call timed, or worded by the row when no reply came.
  static Result<json::RawValue> timed_call(AppState& state, const ControlPlaneRequest& request,
                                           const ControlPlaneRow& row, PathIds ids) {
    const auto on_send_failure = [&](const platform::HttpError& failure) {
      return row.send_failure ? row.send_failure(failure, ids) : contact_failure(request, failure);
    };
    const auto on_times = [&](const CallTimes& times, bool success) {
      if (row.timing_log) row.timing_log(RowTiming{row.name, ids, times, success});
    };
    auto reply = TRY(timed_call_record<TranscodedReply<Reply>>(state, request, on_send_failure, on_times));
    return std::move(reply.json);
  }
};
// None (a 404) is answered as null, as an optional record writes it.
template <class R>
struct ReplyTraits<std::optional<R>> {
  using Answer = json::RawValue;
  static constexpr ReplyShape shape = ReplyShape::optional_record;
  static Result<json::RawValue> call(AppState& state, const ControlPlaneRequest& request) {
    auto reply = TRY(call_optional_record<TranscodedReply<R>>(state, request));
    if (!reply) return json::RawValue{"null"};
    return std::move(reply->json);
  }
};
template <>
struct ReplyTraits<void> {
  using Answer = void;
  static constexpr ReplyShape shape = ReplyShape::empty;
  static Status call(AppState& state, const ControlPlaneRequest& request) { return call_empty(state, request); }
};
template <class R>
struct ReplyTraits<IgnoredRecord<R>> {
  using Answer = void;
  static constexpr ReplyShape shape = ReplyShape::ignored_record;
  static Status call(AppState& state, const ControlPlaneRequest& request) {
    TRY(call_record<R>(state, request));
    return ok();
  }
};

template <class Reply>
concept TimedReply = requires(AppState& state, const ControlPlaneRequest& request, const ControlPlaneRow& row,
                              PathIds ids) { ReplyTraits<Reply>::timed_call(state, request, row, ids); };

template <class Place>
struct IsConstantBody : std::false_type {};
template <class T>
struct IsConstantBody<ConstantBody<T>> : std::true_type {};

// The body of one call: the constant one, or the record the body arguments make.
template <class Body, class... Places>
struct BodyMaker {
  template <class... V>
  ControlPlaneBody operator()(V&... values) const {
    return json_body(std::apply([](auto&... parts) { return make_body<Body>(parts...); },
                                std::tuple_cat(body_part<Places>(values)...)));
  }
};
struct ConstantBodyMaker {
  JsonBody text;
  template <class... V>
  ControlPlaneBody operator()(V&...) const {
    return text;
  }
};

}  // namespace row_detail

namespace row_detail {

// The command of a row whose body, if any, `make_request_body` makes.
template <class Reply, bool has_body, class MakeBody, class... Places>
ControlPlaneCommand row_command(const ControlPlaneRow& row, MakeBody make_request_body, Places... places) {
  using Traits = ReplyTraits<Reply>;
  std::vector<RowArgumentFacts> facts{RowArgumentFacts{places.key, Places::place, places.query_key, places.trimmed,
                                                       places.path_key}...};
  std::vector<std::string_view> path_keys;
  for (const auto& fact : facts) {
    if (fact.place == ArgumentPlace::path) path_keys.push_back(fact.key);
    if (fact.place == ArgumentPlace::input && !fact.path_key.empty()) path_keys.push_back(fact.path_key);
  }
  std::vector<std::string_view> placeholders = path_placeholders(row.path);
  std::sort(path_keys.begin(), path_keys.end());
  std::sort(placeholders.begin(), placeholders.end());
  if (path_keys != placeholders) row_fault(row.name, "its path arguments are not its placeholders");
  if constexpr (!TimedReply<Reply>)
    if (row.timing_log || row.send_failure) row_fault(row.name, "only a record reply is timed or worded by its row");

  auto body = [row, make_request_body, places...](
                  const CommandContext& context,
                  typename ValueOf<Places>::type... values) -> Result<typename Traits::Answer> {
    if (!row.employee_refusal.empty() && context.state.distribution() == DesktopDistribution::employee)
      return make_error(std::string(row.employee_refusal));
    std::vector<std::pair<std::string_view, std::string_view>> ids;
    platform::HttpPairs query;
    Status checked;
    const auto check_id = [&](std::string_view key, std::string_view id) {
      if (checked) checked = row.id_check ? row.id_check(id) : require_path_id(key, id);
    };
    [[maybe_unused]] const auto check_one = [&]<class Place>([[maybe_unused]] const Place& place,
                                                             [[maybe_unused]] const auto& value) {
      if constexpr (Place::place == ArgumentPlace::path) check_id(place.key, value);
      if constexpr (Place::place == ArgumentPlace::input)
        if (place.path_field) check_id(place.path_key, value.*place.path_field);
    };
    (check_one(places, values), ...);
    TRY(checked);
    std::chrono::nanoseconds timeout = row.timeout;
    [[maybe_unused]] const auto place_one = [&]<class Place>(const Place& place, const auto& value) {
      if constexpr (Place::place == ArgumentPlace::path) ids.emplace_back(place.key, value);
      if constexpr (Place::place == ArgumentPlace::query) add_query(query, place.query_key, place.trimmed, value);
      if constexpr (Place::place == ArgumentPlace::input) {
        if (place.path_field) ids.emplace_back(place.path_key, value.*place.path_field);
        if (place.timeout_of) timeout = place.timeout_of(value);
      }
    };
    (place_one(places, values), ...);
    order_query(query, row.query_order);
    ControlPlaneRequest request{
        .method = row.method,
        .path = control_plane_path(row.path, ids, row.id_colon),
        .query = std::move(query),
        .timeout = timeout,
        .max_body_bytes = row.max_body_bytes,
        .label = row.label,
        .policy = row.policy,
        .session_bearer = row.session_bearer,
        .check_url = row.check_url,
    };
    if constexpr (has_body) request.body = make_request_body(values...);
    if constexpr (TimedReply<Reply>)
      if (row.timing_log || row.send_failure) return Traits::timed_call(context.state, request, row, ids);
    return Traits::call(context.state, request);
  };
  return ControlPlaneCommand{
      .entry = command(std::string(row.name), row.mode, std::move(body),
                       arg<typename ValueOf<Places>::type>(places.key)...),
      .row = row,
      .arguments = std::move(facts),
      .has_body = has_body,
      .reply = Traits::shape,
  };
}

}  // namespace row_detail

// The command of one row. Its path placeholders must be exactly its path
// arguments; a table that breaks this stops the program when it is made.
template <class Reply, class Body = NoBody, class... Places>
ControlPlaneCommand control_plane_command(const ControlPlaneRow& row, Places... places) {
  constexpr bool has_body = (row_detail::in_body<Places> || ...);
  static_assert(has_body == !std::is_same_v<Body, NoBody>, "a row has body arguments exactly when it has a body");
  static_assert((!row_detail::IsConstantBody<Places>::value && ...), "a constant body comes right after the row");
  return row_detail::row_command<Reply, has_body>(row, row_detail::BodyMaker<Body, Places...>{}, places...);
}

// The command of a row that sends `body` on every call.
template <class Reply, class Constant, class... Places>
ControlPlaneCommand control_plane_command(const ControlPlaneRow& row, ConstantBody<Constant> body, Places... places) {
  static_assert(!(row_detail::in_body<Places> || ...), "a row with a constant body has no body arguments");
  return row_detail::row_command<Reply, true>(row, row_detail::ConstantBodyMaker{json_body(body.record)},
                                              places...);
}

}  // namespace tarvik::desktop
