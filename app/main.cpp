// Vorrex: opens the window and waits for the player. Ends with status 0 when
// the window is closed, or with a one-line reason on stderr when it cannot start.
#include <malloc.h>

#include <cstdio>
#include <exception>
#include <future>

#include "toolkit/errors.h"
#include "toolkit/sdl/sdl_backend.h"
#include "toolkit/text.h"
#include "window/form1.h"
#include "window/startup.h"

int main() {
  try {
    // One heap for both threads: the font thread's allocations outlive it.
    mallopt(M_ARENA_MAX, 1);
    // Finding and opening the font takes as long as opening the display, and
    // neither needs the other: both at once bring the first frame sooner.
    auto opening_fonts = std::async(std::launch::async, toolkit::Fonts::Open);
    const auto backend = toolkit::OpenSdlBackend();
    const auto fonts = opening_fonts.get();
    Form1 form(*backend, *fonts);
    NewForm::LoadForm1(form);
    form.Window.RunEventLoop();
  } catch (const toolkit::ProgramEnd& end) {
    return end.Status;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vorrex: %s\n", error.what());
    return 1;
  }
  return 0;
}
