#include "toolkit/platform.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "toolkit/backend_module.h"
#include "toolkit/errors.h"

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

// Loads the window system's module from the folder the executable's run
// path names, with the libraries it needs, and opens its backend. The
// module stays loaded for the program's life: the backend's code is in it.
std::unique_ptr<Backend> OpenModule(const char* file, const char* window_system) {
  const auto failed = [&] {
    const char* reason = dlerror();
    return StartupError(std::string("cannot load the ") + window_system +
                        " backend: " + OneLine(reason != nullptr ? reason : file));
  };
  void* module = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) throw failed();
  auto* open = reinterpret_cast<decltype(&VorrexOpenBackend)>(dlsym(module, "VorrexOpenBackend"));
  if (open == nullptr) throw failed();
  return std::unique_ptr<Backend>(open());
}
}  // namespace

std::unique_ptr<Backend> OpenBackend() {
  PrepareProcess();
  if (Set("DISPLAY")) return OpenModule("backend-x11.so", "X11");
  if (Set("WAYLAND_DISPLAY")) return OpenModule("backend-wayland.so", "Wayland");
  throw StartupError("cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set");
}

}  // namespace toolkit
