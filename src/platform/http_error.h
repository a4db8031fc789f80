#pragma once
// Failures of the HTTP client keep their kind (Error::kind) next to their
// display text, so callers can retry a time-out but not a refused
// certificate; a bad URL, too many redirects and anything else have no kind.
// An HttpError is a tarvik::Error: TRY on an HttpResult inside a function
// returning Result<T> passes the text and the kind on.

#include <optional>
#include <string>
#include <utility>

#include "base/result.h"

namespace tarvik::platform {

struct HttpError : Error {
  // libcurl's own explanation, for diagnostics; never holds headers or bodies.
  std::string detail;
  // The response head had arrived: the failure came while its body was read.
  bool during_body = false;
};

inline HttpError make_http_error(std::optional<ErrorKind> kind, std::string message, std::string detail = {}) {
  HttpError error;
  error.message = std::move(message);
  error.kind = kind;
  error.detail = std::move(detail);
  return error;
}

// Result<T> whose failure is an HttpError.
template <class T>
using HttpResult = Result<T, HttpError>;
using HttpStatus = HttpResult<void>;

}  // namespace tarvik::platform
