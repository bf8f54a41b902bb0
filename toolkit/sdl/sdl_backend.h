#pragma once
// The SDL backend: a real borderless window through SDL2, where the session
// is Wayland only (wherever DISPLAY is set the X11 backend runs). The only
// code of the program, with the text and image decoders beside it, that
// includes an SDL header.
#include <memory>

#include "toolkit/backend.h"

namespace toolkit {

// Opens the display; throws StartupError with a one-line reason when there is none.
std::unique_ptr<Backend> OpenSdlBackend();

}  // namespace toolkit
