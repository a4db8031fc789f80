#pragma once
// The chat resource commands: the skill catalogue, the co-edited documents
// and their commits, the audit log, and the composer's attachments.

#include <vector>

#include "desktop/core/app/router.h"

namespace tarvik::desktop {

// The commands with the state they read: the trusted dropped paths.
CommandFamily chat_resource_family();

}  // namespace tarvik::desktop
