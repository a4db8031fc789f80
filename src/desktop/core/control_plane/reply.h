#pragma once
// A control-plane reply as the one call (call.h) reads it: the status, the
// headers and the whole body, kept apart so that a failure status survives a
// body that broke off.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/result.h"
#include "json/json.h"
#include "json/transcode.h"
#include "platform/http_error.h"
#include "platform/http_message.h"
#include "platform/parallel.h"

namespace tarvik::desktop {

inline constexpr std::string_view unreadable_response_body = "<unreadable response body>";
// The HTTP client's own text for a reply body that does not decode.
inline constexpr std::string_view response_body_decode_error = "error decoding response body";

// What a reply that does not decode is reported as.
enum class JsonErrorStyle {
  reader,       // the JSON reader's text, with its position
  http_client,  // response_body_decode_error
};

// A reply whose status arrived. The body may still have broken off (or run
// out of time) after that; the failure is kept in its place.
struct ControlPlaneReply {
  int status = 0;
  platform::HttpHeaders headers = {};
  platform::HttpResult<std::string> body = std::string();

  bool is_success() const { return status >= 200 && status < 300; }
};

// The body as a failure text shows it: all of it, untrimmed, invalid UTF-8
// replaced; unreadable_response_body when it did not arrive whole.
std::string failure_body_text(const ControlPlaneReply& reply);

// A reply read as an R and answered as the compact JSON that R writes
// (json::transcode), the R never made: for commands that hand the record on.
template <class R>
struct TranscodedReply {
  using Record = R;
  json::RawValue json;
};

template <class T>
struct IsTranscodedReply : std::false_type {};
template <class R>
struct IsTranscodedReply<TranscodedReply<R>> : std::true_type {};

// The check of a long reply's list shared with the blocking pool: a span
// no pool thread has begun is checked by the caller (platform/parallel.h);
// with `ahead`, the spans checked while the reply arrived are taken first.
json::OwnFormSpans list_check_spans(const json::ListSpansAhead* ahead = nullptr);

// The check of a long reply's first list of records, begun while the reply
// arrives: helpers readied at its head (platform::ready_claim_helpers) check
// spans of the list as their bytes come in (json::ListSpansAhead), and the
// rest once the body is whole. Follows one body.
class ArrivingListCheck final : public platform::BodyFollower {
 public:
  // `element`: the list's element check; none only readies the helpers,
  // for a list met deeper in the reply.
  explicit ArrivingListCheck(json::ListElementCheck element) : element_(element) {}

  void began(std::size_t bytes) override;
  void arrived(std::string_view so_far) override;
  void ended(bool whole) override;

  // The spans checked, once a body has ended whole; none otherwise.
  const json::ListSpansAhead* checked() const { return whole_ ? &*spans_ : nullptr; }

 private:
  json::ListElementCheck element_;
  bool began_ = false;
  std::optional<json::ListSpansAhead> spans_;
  std::optional<platform::ArrivingClaims> claims_;
  std::string_view so_far_;
  bool ended_ = false;
  bool whole_ = false;
};

// Whether a reply read as an R may hold a list of records to check in spans:
// a record's may, a free value's is never checked in its own form.
template <class R>
inline constexpr bool may_hold_record_list = json::RecordListElement<R>::is_list || json::Record<R>;

// The element check of the list a reply read as an R holds first: R's own
// when R is a list of records, else that of R's first list of records.
template <class R>
  requires may_hold_record_list<R>
json::ListElementCheck first_list_element() {
  if constexpr (json::RecordListElement<R>::is_list)
    return json::RecordListElement<R>::check;
  else
    return json::first_record_list_element<R>();
}

// Follows a reply long enough to be worth it with an ArrivingListCheck of
// this element, which its decode then takes.
std::shared_ptr<ArrivingListCheck> check_list_while_arriving(platform::HttpRequest& request,
                                                             json::ListElementCheck element);

// The body of the reply as one T; the error is the reading error alone, in
// the given style (a body that did not arrive gives the client's text).
template <class T>
Result<T> decode_json_body(const ControlPlaneReply& reply, JsonErrorStyle style) {
  if (!reply.body) return make_error(reply.body.error().message);
  auto decoded = json::from_text<T>(*reply.body);
  if (!decoded && style == JsonErrorStyle::http_client) return make_error(std::string(response_body_decode_error));
  return decoded;
}

// The same for a reply given up by the caller, which a TranscodedReply
// takes: a body that is already its answer is answered in its own buffer,
// its list's spans checked as it arrived taken from `arriving`.
template <class T>
Result<T> decode_json_body(ControlPlaneReply&& reply, JsonErrorStyle style,
                           const ArrivingListCheck* arriving = nullptr) {
  if constexpr (IsTranscodedReply<T>::value) {
    if (!reply.body) return make_error(reply.body.error().message);
    const json::OwnFormSpans spans = list_check_spans(arriving ? arriving->checked() : nullptr);
    auto text = json::transcode_reusing<typename T::Record>(std::move(*reply.body), &spans);
    if (!text && style == JsonErrorStyle::http_client) return make_error(std::string(response_body_decode_error));
    if (!text) return std::move(text).error();
    return T{{std::move(*text)}};
  } else {
    return decode_json_body<T>(static_cast<const ControlPlaneReply&>(reply), style);
  }
}

}  // namespace tarvik::desktop
