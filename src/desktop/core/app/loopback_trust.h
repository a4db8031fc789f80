#pragma once
// The trust header of requests to a control plane on this machine: in
// local-dev, requests to a loopback host carry it with this marker, and the
// launched control plane is told the same marker.

#include <string_view>

namespace tarvik::desktop {

inline constexpr std::string_view requested_by_header = "x-tarvik-requested-by";
inline constexpr std::string_view trusted_client_marker = "tarvik-desktop";

}  // namespace tarvik::desktop
