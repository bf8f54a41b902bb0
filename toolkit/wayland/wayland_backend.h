#pragma once
// The Wayland backend: the window as an xdg-shell toplevel of the compositor
// that WAYLAND_DISPLAY names, drawn in software into shared-memory buffers,
// the pointer and the keyboard of its first seat. Called once, by
// OpenBackend, where only WAYLAND_DISPLAY is set. The only code of the
// program, with the generated protocol code beside it, that includes a
// Wayland header; this header includes none.
#include <memory>

#include "toolkit/backend.h"

namespace toolkit {

// Connects to the compositor; throws StartupError with a one-line reason
// when there is none or it lacks what the window needs.
std::unique_ptr<Backend> OpenWaylandBackend();

}  // namespace toolkit
