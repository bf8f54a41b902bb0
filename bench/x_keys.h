#pragma once
// Arrow keys pressed and released through the X server (XTest), on a
// connection of their own, so that a benchmarked program gets them the way it
// gets a player's: from its own connection to the server. The X test driver
// (tools/xdriver) sends them; its header keeps Xlib, whose True and False
// would redefine the program's, out of here.
#include <array>
#include <cstdint>

#include "toolkit/backend.h"
#include "tools/xdriver/xdriver.h"

namespace bench {

class XKeys {
 public:
  // Opens the display in DISPLAY; throws std::runtime_error when it cannot.
  XKeys();
  // Releases every key still held, so that no key stays down on the server.
  ~XKeys();
  XKeys(const XKeys&) = delete;
  XKeys& operator=(const XKeys&) = delete;

  // Gives the window the keyboard focus and waits until the server has done so.
  void Focus(std::uintptr_t window);
  // Queues a press or a release. Send writes what is queued and waits until
  // the server has taken it, so that the events are on their way to the
  // window before the caller goes on (one round trip).
  void Key(toolkit::Key key, bool down);
  void Send();

 private:
  xdriver::Connection connection_;
  std::array<bool, toolkit::KeyCount> held_{};
};

}  // namespace bench
