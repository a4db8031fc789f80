#include "desktop/core/control_plane/reply.h"

#include "base/text.h"

namespace tarvik::desktop {

std::string failure_body_text(const ControlPlaneReply& reply) {
  if (!reply.body) return std::string(unreadable_response_body);
  return utf8_lossy(*reply.body);
}

}  // namespace tarvik::desktop
