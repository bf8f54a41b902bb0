#pragma once
// The X11 backend: the game's own borderless window on an X server, spoken
// to through xcb and presented through MIT-SHM. Called by OpenBackend when
// DISPLAY is set. The code under toolkit/x11/ is the only code of the
// program that includes an X header; this one includes none.
//
// Why xcb and not Xlib: xcb sends every request at once and waits only where
// it asks for a reply, and then only for that reply. So the atoms, the
// desktop's resources, the keyboard's map and the extensions are asked for in
// one batch while the program loads its font, a present is a write to the
// socket with no XSync after it, and MIT-SHM's completion events say when
// the shared image may be written again, in the order of the other events.
#include <memory>

#include "toolkit/backend.h"

namespace toolkit {

// Connects to the display that DISPLAY names, on the screen it names (":0.1"
// is screen 1); throws StartupError with a one-line reason when there is
// none or its screen cannot show the game's colours.
std::unique_ptr<Backend> OpenX11Backend();

}  // namespace toolkit
