#pragma once
// Each window system's backend is also built as a module of its own
// (backend-x11.so, backend-wayland.so), and OpenBackend (toolkit/platform.h)
// loads the one the environment names: an X11 session then never loads
// libwayland or xkbcommon, nor a Wayland session xcb, and neither pays for
// relocating the other's libraries at start. A module exports this one
// function; the toolkit's code that it needs is its own copy.
#include "toolkit/backend.h"

// Opens the module's backend as OpenX11Backend or OpenWaylandBackend does,
// throwing StartupError the same way; the caller owns the backend, and
// keeps the module loaded for as long as the backend lives.
extern "C" toolkit::Backend* VorrexOpenBackend();
