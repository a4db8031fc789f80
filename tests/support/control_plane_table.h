#pragma once
// The wire test of a control-plane command table: every row is called once
// through the router with a sample of its arguments (an id filled from an
// input record is looked up inside that record), against the peer as the
// control plane, and what reached the peer is checked against the row: the
// method, the raw target (each id percent-encoded as one segment, the query
// pairs in the row's order or its query order, form-encoded, trimmed texts
// without their spaces and left out when blank), the body
// bytes, and the headers
// (the bearer when the row sends it, the content type, the empty body of a
// body-less POST, the loopback trust header). The peer answers each call with
// a failure status, whose text must carry the row's label (or, in a family
// that rejects with records, which must give the family's failure record).
// Each id is then made empty and blank in turn: the call must be refused,
// naming the id, with nothing sent (rows with an id check, and commands
// whose sample says they follow a rule of their own, are left to their own
// tests).
//
//   const RowSample samples[] = {
//       {"chat_rename_session", R"({"sessionId":"s/1 ?","title":"T"})", R"({"title":"T"})"},
//       {"chat_list_channels"},
//   };
//   expect_table_on_the_wire(peer_, chat_session_table(), samples, call_router, "desk-token");
//
// The expected encodings are written here again, apart from the product's.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "desktop/core/control_plane/command_row.h"
#include "json/json.h"
#include "support/http_peer.h"

namespace tarvik::test_support {

struct RowSample {
  std::string_view command;
  std::string_view arguments = "{}";
  // The body bytes of a row with a body; a row without one sends none.
  std::optional<std::string_view> body = std::nullopt;
  // A command whose body checks its ids by a rule of its own, tested apart.
  bool own_id_rule = false;
};

using RouterCall = std::function<desktop::CommandReply(std::string_view name, const json::Value& args)>;

namespace table_detail {

inline bool is_unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// An id as one path segment: "%2F" for '/', upper-case digits; a whole "."
// or ".." escaped too.
inline std::string segment(std::string_view id) {
  if (id == "." || id == "..") return id == "." ? "%2E" : "%2E%2E";
  std::string out;
  for (const char c : id)
    out += is_unreserved(c) || c == '~' ? std::string(1, c) : fmt::format("%{:02X}", static_cast<unsigned char>(c));
  return out;
}

// A query component as a form encodes it: '+' for a space, upper-case
// digits.
inline std::string form(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (is_unreserved(c) || c == '*')
      out += c;
    else if (c == ' ')
      out += '+';
    else
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
  }
  return out;
}

inline std::string wire_method(platform::HttpMethod method) {
  switch (method) {
    case platform::HttpMethod::get:
      return "GET";
    case platform::HttpMethod::post:
      return "POST";
    case platform::HttpMethod::put:
      return "PUT";
    case platform::HttpMethod::patch:
      return "PATCH";
    case platform::HttpMethod::delete_:
      break;
  }
  return "DELETE";
}

// The sample's value under `key` as the wire carries it: a text as it is, a
// number in decimal; none when absent or null.
inline std::optional<std::string> sample_text(const json::Value& args, std::string_view key) {
  const json::Value* value = args.find(key);
  if (!value || value->is_null()) return std::nullopt;
  if (value->is_string()) return value->as_string();
  return json::to_string(*value);
}

// A text without the spaces and tabs at its ends, as a trimmed query text
// goes; samples pad theirs with these alone.
inline std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

// The path with every placeholder filled by `fill`.
template <class Fill>
std::string filled_path(std::string_view path_template, Fill fill) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t open = path_template.find('{'); open != std::string_view::npos;
       open = path_template.find('{', at)) {
    const std::size_t close = path_template.find('}', open);
    out += path_template.substr(at, open - at);
    out += fill(path_template.substr(open + 1, close - open - 1));
    at = close + 1;
  }
  out += path_template.substr(at);
  return out;
}

// `args` with the text under `key` (inside the member `within`, when one is
// named) replaced by `text`.
inline json::Value with_text(const json::Value& args, std::string_view key, std::string_view text,
                             std::string_view within = {}) {
  json::Object members = args.as_object();
  for (auto& [name, value] : members) {
    if (within.empty() && name == key) value = json::Value(text);
    if (!within.empty() && name == within) value = with_text(value, key, text);
  }
  return json::Value(std::move(members));
}

// A row whose ids are not checked by the row itself refuses an empty or
// blank one, naming it, before anything is sent.
inline void expect_blank_ids_refused(HttpPeer& peer, const desktop::ControlPlaneCommand& command,
                                     const json::Value& args, const RouterCall& call) {
  if (command.row.id_check) return;
  for (const desktop::RowArgumentFacts& argument : command.arguments) {
    const bool in_path = argument.place == desktop::ArgumentPlace::path;
    if (!in_path && (argument.place != desktop::ArgumentPlace::input || argument.path_key.empty())) continue;
    const std::string_view key = in_path ? argument.key : argument.path_key;
    for (const std::string_view blank : {"", " \t"}) {
      const json::Value emptied = in_path ? with_text(args, key, blank) : with_text(args, key, blank, argument.key);
      const std::size_t before = peer.requests().size();
      const desktop::CommandReply reply = call(command.row.name, emptied);
      EXPECT_FALSE(reply.ok) << key;
      EXPECT_EQ(reply.json, json::to_string(fmt::format("{} must not be empty", key)));
      EXPECT_EQ(peer.requests().size(), before) << "nothing is sent for a blank " << key;
    }
  }
}

}  // namespace table_detail

// Every row of `table` must have a sample, and every sample a row. The
// trust header is expected when `trusted_loopback` (local-dev).
inline void expect_table_on_the_wire(HttpPeer& peer, const desktop::ControlPlaneTable& table,
                                     std::span<const RowSample> samples, const RouterCall& call,
                                     std::string_view bearer_token, bool trusted_loopback = true) {
  using namespace table_detail;
  ASSERT_EQ(samples.size(), table.size()) << "one sample a row";
  for (const desktop::ControlPlaneCommand& command : table) {
    const desktop::ControlPlaneRow& row = command.row;
    SCOPED_TRACE(std::string(row.name));
    const auto sample = std::find_if(samples.begin(), samples.end(),
                                     [&](const RowSample& s) { return s.command == row.name; });
    ASSERT_NE(sample, samples.end()) << "no sample";
    auto args = json::parse(sample->arguments);
    ASSERT_TRUE(args) << sample->arguments;

    const auto id = [&](std::string_view key) {
      auto text = sample_text(*args, key);
      for (const desktop::RowArgumentFacts& argument : command.arguments) {
        const json::Value* input = args->find(argument.key);
        if (!text && argument.place == desktop::ArgumentPlace::input && argument.path_key == key && input)
          text = sample_text(*input, key);
      }
      EXPECT_TRUE(text) << "the sample lacks the id " << key;
      return text.value_or("");
    };
    platform::HttpPairs pairs;
    for (const desktop::RowArgumentFacts& argument : command.arguments) {
      if (argument.place != desktop::ArgumentPlace::query) continue;
      auto value = sample_text(*args, argument.key);
      if (value && argument.trimmed) value = trimmed(*value);
      if (value && !(argument.trimmed && value->empty())) pairs.emplace_back(argument.query_key, *value);
    }
    if (!row.query_order.empty()) {
      const auto rank = [&](const std::string& key) {
        return std::find(row.query_order.begin(), row.query_order.end(), key) - row.query_order.begin();
      };
      std::stable_sort(pairs.begin(), pairs.end(),
                       [&](const auto& a, const auto& b) { return rank(a.first) < rank(b.first); });
    }
    std::string query;
    for (const auto& [key, value] : pairs) {
      query += query.empty() ? "?" : "&";
      query += form(key) + "=" + form(value);
    }
    const std::string method = wire_method(row.method);
    const std::string target = filled_path(row.path, [&](std::string_view key) { return segment(id(key)); }) + query;
    peer.on(method, filled_path(row.path, id), reply_text(599, "row refused"));

    const size_t before = peer.requests().size();
    const desktop::CommandReply reply = call(row.name, *args);
    EXPECT_FALSE(reply.ok);
    if (!row.policy.failure_record.empty()) {
      EXPECT_EQ(reply.json, row.policy.failure_record) << "a family of records rejects with its failure record";
    } else {
      const std::string refusal =
          fmt::format(fmt::runtime(row.policy.texts.status), fmt::arg("label", row.label),
                      fmt::arg("status", "599 <unknown status code>"), fmt::arg("detail", "row refused"));
      EXPECT_EQ(reply.json, json::to_string(refusal));
    }

    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), before + 1) << "one request a call";
    const PeerRequest& sent = requests.back();
    EXPECT_EQ(sent.method, method);
    EXPECT_EQ(sent.target, target);
    if (command.has_body) {
      ASSERT_TRUE(sample->body) << "a row with a body needs the sample's bytes";
      EXPECT_EQ(sent.body, *sample->body);
      EXPECT_EQ(sent.header("Content-Type"), "application/json");
    } else {
      EXPECT_FALSE(sample->body) << "the row sends no body";
      EXPECT_EQ(sent.body, "");
      EXPECT_EQ(sent.header("Content-Type"), std::nullopt);
      if (row.method == platform::HttpMethod::post) {
        EXPECT_EQ(sent.header("Content-Length"), "0");
      }
    }
    const std::optional<std::string> bearer =
        row.session_bearer ? std::optional("Bearer " + std::string(bearer_token)) : std::nullopt;
    EXPECT_EQ(sent.header("Authorization"), bearer);
    EXPECT_EQ(sent.header("x-tarvik-requested-by"),
              trusted_loopback ? std::optional<std::string>("tarvik-desktop") : std::nullopt);
    if (!sample->own_id_rule) expect_blank_ids_refused(peer, command, *args, call);
  }
}

}  // namespace tarvik::test_support
