#include "toolkit/platform.h"

#include <cstdlib>

#include "toolkit/errors.h"
#include "toolkit/wayland/wayland_backend.h"
#include "toolkit/x11/x11_backend.h"

namespace toolkit {

namespace {
bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}
}  // namespace

std::unique_ptr<Backend> OpenBackend() {
  if (Set("DISPLAY")) return OpenX11Backend();
  if (Set("WAYLAND_DISPLAY")) return OpenWaylandBackend();
  throw StartupError("cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set");
}

}  // namespace toolkit
