#pragma once
// The WM_CLASS property of a realized window on X11 (kept apart: Xlib's
// macros clash with the project's names).

#include <gtk/gtk.h>

#include <optional>
#include <string>

namespace tarvik::testing {

struct WmClass {
  std::string name;
  std::string klass;
};

// Nothing when the window is not an X11 window or has no WM_CLASS.
std::optional<WmClass> wm_class(GtkWidget* window);

}  // namespace tarvik::testing
