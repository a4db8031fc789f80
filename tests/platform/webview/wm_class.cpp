#include "wm_class.h"

#include <X11/Xutil.h>
#include <gdk/gdkx.h>

namespace tarvik::testing {

std::optional<WmClass> wm_class(GtkWidget* window) {
  GdkWindow* native = gtk_widget_get_window(window);
  if (native == nullptr || !GDK_IS_X11_WINDOW(native)) return std::nullopt;
  XClassHint hint{};
  if (XGetClassHint(GDK_WINDOW_XDISPLAY(native), GDK_WINDOW_XID(native), &hint) == 0) return std::nullopt;
  WmClass found{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
  XFree(hint.res_name);
  XFree(hint.res_class);
  return found;
}

}  // namespace tarvik::testing
