#pragma once
// The output commands: workspace images and document assets as data URLs
// (from the control plane's artifact storage for a "gs://" path), an image
// saved where the user chooses, mail links and export targets opened.
//
// Every local path, an export target's included, is resolved inside the
// workspace (AppState::output_dir) and refused outside it, so the front end
// can neither read nor open nor reveal any other file. An HTML export opens
// through the opener's `open_path` and any other one is revealed in the file
// manager; web and mail addresses go through `open_url`, whose allow-list
// stays in force. A failed save writes nothing.

#include <vector>

#include "desktop/core/app/router.h"

namespace tarvik::desktop::local::outputs {

CommandFamily output_family();

}  // namespace tarvik::desktop::local::outputs
