#include "desktop/app/shell/x11_display.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace tarvik::desktop {
namespace {

void (*when_lost)() = nullptr;

// Replaces GDK's handler, which ends the process at once.
int on_io_error(Display*) {
  when_lost();
  return 0;
}

}  // namespace

bool call_when_the_x11_display_is_lost(void (*lost)()) {
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return false;
  when_lost = lost;
  XSetIOErrorHandler(on_io_error);
  return true;
}

}  // namespace tarvik::desktop
