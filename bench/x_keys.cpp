#include "bench/x_keys.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <array>
#include <stdexcept>

namespace bench {

struct XKeys::Connection {
  Display* display = nullptr;
  std::array<KeyCode, toolkit::KeyCount> codes{};
  std::array<bool, toolkit::KeyCount> held{};
};

XKeys::XKeys() : connection_(std::make_unique<Connection>()) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) throw std::runtime_error("cannot open the display for the keys");
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (XTestQueryExtension(display, &event_base, &error_base, &major, &minor) == False) {
    XCloseDisplay(display);
    throw std::runtime_error("the display has no XTest");
  }
  connection_->display = display;
  const KeySym symbols[] = {XK_Left, XK_Right, XK_Up, XK_Down};  // in the order of toolkit::Key
  for (std::size_t key = 0; key < connection_->codes.size(); ++key) {
    connection_->codes[key] = XKeysymToKeycode(display, symbols[key]);
  }
}

XKeys::~XKeys() {
  for (std::size_t key = 0; key < connection_->held.size(); ++key) {
    if (connection_->held[key]) XTestFakeKeyEvent(connection_->display, connection_->codes[key], False, CurrentTime);
  }
  XSync(connection_->display, False);
  XCloseDisplay(connection_->display);
}

void XKeys::Focus(std::uintptr_t window) {
  XSetInputFocus(connection_->display, static_cast<Window>(window), RevertToPointerRoot, CurrentTime);
  XSync(connection_->display, False);
}

void XKeys::Key(toolkit::Key key, bool down) {
  const auto index = static_cast<std::size_t>(key);
  XTestFakeKeyEvent(connection_->display, connection_->codes[index], down ? True : False, CurrentTime);
  connection_->held[index] = down;
}

void XKeys::Send() { XSync(connection_->display, False); }

}  // namespace bench
