#pragma once
// The loss of an X11 display, kept apart: Xlib's header defines names
// (Status among them) that the rest of the shell uses.

namespace tarvik::desktop {

// From now on `lost` is called, on the thread that found it, when the
// connection of GDK's default display breaks; it must end the process, as
// Xlib does once it returns. False, and nothing done, when that display is
// no X11 one.
bool call_when_the_x11_display_is_lost(void (*lost)());

}  // namespace tarvik::desktop
