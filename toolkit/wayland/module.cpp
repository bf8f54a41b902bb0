// The Wayland backend's module: loaded by OpenBackend where only
// WAYLAND_DISPLAY is set.
#include "toolkit/backend_module.h"
#include "toolkit/wayland/wayland_backend.h"

extern "C" [[gnu::visibility("default")]] toolkit::Backend* VorrexOpenBackend() {
  return toolkit::OpenWaylandBackend().release();
}
