// The X11 backend's module: loaded by OpenBackend where DISPLAY is set.
#include "toolkit/backend_module.h"
#include "toolkit/x11/x11_backend.h"

extern "C" [[gnu::visibility("default")]] toolkit::Backend* VorrexOpenBackend() {
  return toolkit::OpenX11Backend().release();
}
