#pragma once
// The failure of a work connector's account: a plain error, or the refusal
// that no usable account answers (`access`: Disconnected when none is linked,
// NeedsReauth when the provider refused it), which callers tell by that
// member, never by the text. Either way the message is what the front end is
// shown.

#include <optional>
#include <utility>

#include "base/result.h"
#include "desktop/core/common/errors.h"

namespace tarvik::desktop::connectors::work {

struct AccountError : Error {
  std::optional<ConnectorAccessError> access;

  AccountError(Error error) : Error(std::move(error)) {}
  AccountError(ConnectorAccessError refusal) : Error(refusal.to_error()), access(std::move(refusal)) {}
};

template <class T>
using AccountResult = Result<T, AccountError>;

}  // namespace tarvik::desktop::connectors::work
