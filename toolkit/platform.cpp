#include "toolkit/platform.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>

#include "toolkit/errors.h"
#include "toolkit/wayland/wayland_backend.h"
#include "toolkit/x11/x11_backend.h"

namespace toolkit {

namespace {

// SIGTERM and SIGINT end the program at once, as the close box does: it
// keeps nothing that could be lost.
void EndAtOnce(int) { _exit(0); }

// What the real window's process needs whichever window system it runs on.
void PrepareProcess() {
  struct sigaction action {};
  action.sa_handler = EndAtOnce;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  // A write to a display server that has gone fails instead, and the next
  // read of the connection tells of the loss.
  signal(SIGPIPE, SIG_IGN);
  // Short sleeps end close to their time instead of up to 50 µs late.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}
}  // namespace

std::unique_ptr<Backend> OpenBackend() {
  PrepareProcess();
  if (Set("DISPLAY")) return OpenX11Backend();
  if (Set("WAYLAND_DISPLAY")) return OpenWaylandBackend();
  throw StartupError("cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set");
}

}  // namespace toolkit
