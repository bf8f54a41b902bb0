#include "toolkit/platform.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>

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

// The folder of the backends' modules: at the same place beside the
// program's own folder in the build folder as where it is installed; where
// the program cannot tell where it lies (a chroot without /proc), where the
// install prefix puts them.
std::string ModuleFolder() {
  char program[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", program, sizeof program);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof program) return VORREX_BACKENDS_INSTALLED;
  const std::string_view path(program, static_cast<std::size_t>(length));
  return std::string(path.substr(0, path.rfind('/') + 1)) + VORREX_BACKENDS_BESIDE;
}

// Loads the window system's module, by its whole path (no search), with the
// libraries it needs, and opens its backend. The module stays loaded for
// the program's life: the backend's code is in it.
std::unique_ptr<Backend> OpenModule(const char* name, const char* window_system) {
  const std::string file = ModuleFolder() + "/" + name;
  const auto failed = [&] {
    const char* reason = dlerror();
    return StartupError(std::string("cannot load the ") + window_system +
                        " backend: " + OneLine(reason != nullptr ? reason : file));
  };
  void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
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
