#pragma once
// The start-up's steps around the application context: building it on its
// own thread, and switching transparency off for headless QA displays.

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/core/context/application_context.h"

namespace tarvik::desktop {

inline constexpr std::string_view context_thread_name = "generated brenvic context creation";
inline constexpr size_t context_thread_stack_size = 8 * 1024 * 1024;
inline constexpr std::string_view context_thread_failed_text = "unable to create thread with 8MiB stack";
inline constexpr std::string_view context_panicked_text = "the generated Brenvic `Context` panicked during creation";

// The name of the calling thread when it is the context thread. The kernel
// keeps only the first 15 bytes of a thread's name, so the full name is
// recorded here as well.
std::string_view current_context_thread_name();

// Runs `build` on a thread named `context_thread_name` with an 8 MiB stack
// and waits for it. Fails with a text beginning `context_thread_failed_text`
// when the thread cannot be created, and with `context_panicked_text` when
// `build` fails or throws; the caller prints that and exits with 101.
Result<ApplicationContext> run_on_context_thread(std::function<Result<ApplicationContext>()> build);

// create_generated_context on the context thread, `assets` moved into it.
Result<ApplicationContext> create_context_on_thread(EmbeddedAssetTable assets);

// When TARVIK_BRENVIC_DISABLE_WEBKIT_HARDWARE_ACCELERATION or, failing that,
// TARVIK_QA_XVFB_ACTIVE is true, turns `transparent` off in every window
// and, if one was transparent, writes "[tarvik-brenvic] disabled transparent
// windows for headless QA display" once to `err`.
void disable_transparency_for_headless_display(std::vector<WindowConfig>& windows, std::ostream& err);

}  // namespace tarvik::desktop
