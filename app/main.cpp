// Vorrex: opens the window and waits for the player. Ends with status 0 when
// the window is closed, or with a one-line reason on stderr when it cannot start.
#include <cstdio>
#include <exception>

#include "toolkit/errors.h"
#include "toolkit/platform.h"
#include "toolkit/text.h"
#include "form/form1.h"
#include "window/startup.h"

int main() {
  try {
    const auto backend = toolkit::OpenBackend();
    // The font file is known since the build: opening it takes a third of a
    // millisecond, too little to be worth a thread beside the display's opening.
    const auto fonts = toolkit::Fonts::Open();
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
