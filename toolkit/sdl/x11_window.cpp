#include "toolkit/sdl/x11_window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>

namespace toolkit {

namespace {
int LostDisplay(Display*) {
  std::fputs("vorrex: lost the connection to the display\n", stderr);
  std::_Exit(1);
}
}  // namespace

std::uintptr_t PrepareX11Window(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return 0;
  Display* display = info.info.x11.display;
  const ::Window handle = info.info.x11.window;
  XSetIOErrorHandler(LostDisplay);
  // SDL marks the position as chosen by the user; without that mark the
  // window manager places the window.
  if (XSizeHints* hints = XAllocSizeHints(); hints != nullptr) {
    long supplied = 0;
    if (XGetWMNormalHints(display, handle, hints, &supplied) != 0) {
      hints->flags &= ~(USPosition | PPosition);
      XSetWMNormalHints(display, handle, hints);
    }
    XFree(hints);
  }
  return static_cast<std::uintptr_t>(handle);
}

}  // namespace toolkit
