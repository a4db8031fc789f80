#pragma once
// Where the start of the control plane stands, as get_bootstrap_status and
// the bootstrap events report it.

#include <optional>
#include <string>

#include "json/json.h"

namespace tarvik::desktop {

struct BootstrapStatus {
  bool ready = false;
  bool failed = false;
  std::optional<std::string> error;
  std::string phase = "starting";
  std::string message = "Starting the control plane.";

  bool operator==(const BootstrapStatus&) const = default;

  static json::RecordSchema json_schema() {
    return json::record<BootstrapStatus>("BootstrapStatus")
        .field("ready", &BootstrapStatus::ready)
        .field("failed", &BootstrapStatus::failed)
        .field("error", &BootstrapStatus::error)
        .field("phase", &BootstrapStatus::phase)
        .field("message", &BootstrapStatus::message)
        .none_as_null();
  }
};

// The payload of "bootstrap-progress".
struct BootstrapProgress {
  std::string phase;
  std::string message;

  static json::RecordSchema json_schema() {
    return json::record<BootstrapProgress>("BootstrapProgress")
        .field("phase", &BootstrapProgress::phase)
        .field("message", &BootstrapProgress::message);
  }
};

}  // namespace tarvik::desktop
