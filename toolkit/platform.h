#pragma once
// The window system the program runs on, chosen once at start from the
// environment: X11 wherever DISPLAY is set (also beside WAYLAND_DISPLAY),
// Wayland where only WAYLAND_DISPLAY is. Called by main and by the
// benchmarks that time the real window; the game never asks which one runs.
#include <memory>

#include "toolkit/backend.h"

namespace toolkit {

// Opens the display; throws StartupError with a one-line reason when there
// is none or it cannot be used.
std::unique_ptr<Backend> OpenBackend();

}  // namespace toolkit
