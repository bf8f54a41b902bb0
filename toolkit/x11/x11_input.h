#pragma once
// What the X server says of the pointer and the keyboard, as the window's
// events: the events of the window's own, on its screen, in its own pixels
// where the window is drawn larger; the wheel's steps dropped; a crossing
// told as a motion with the buttons held, so that a hold that another
// program took the pointer from ends at the pointer's return; the keyboard
// map's arrow keys, held from press to release (XKB's detectable
// auto-repeat sends a held key's repeats as presses only), and released
// when the focus goes to another window. Knows nothing of the connection,
// so that its rules can be tested on plain events. The X11 backend hands it
// every event it reads; its PollEvent takes the events out.
#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "toolkit/backend.h"
#include "toolkit/input_events.h"

namespace toolkit {

// The toolkit's button for an X pointer button: 1 left, 2 middle, 3 right;
// 4 to 7 are the wheel's steps and no press at all (0); every other number
// is OtherButton.
std::int16_t ButtonFromX(unsigned x_button);

class X11Input {
 public:
  X11Input() { arrow_of_keycode_.fill(-1); }

  // The window whose events count, and the factor by which it is drawn larger.
  void SetWindow(xcb_window_t window, int scale) {
    window_ = window;
    scale_ = scale;
  }
  // Which keycodes are arrow keys, from the first keysym of each in the
  // keyboard map: per_keycode keysyms for each keycode from first_keycode on.
  void SetKeyboardMap(std::span<const xcb_keysym_t> keysyms, int per_keycode, int first_keycode);

  // Takes a pointer, crossing, key or focus event; false for any other
  // kind, which the backend handles itself.
  bool Take(const xcb_generic_event_t& event);
  void Expose() { events_.Expose(); }
  void Close() { events_.Close(); }

  bool Pop(Event& event) { return events_.Pop(event); }
  bool Empty() const { return events_.Empty(); }
  // Where the window's top-left was on the screen at the last pointer
  // event: the pointer on the screen less the pointer in the window.
  std::optional<Point> Origin() const { return origin_; }

 private:
  Event PointerAt(Event::Kind kind, std::int16_t x, std::int16_t y, std::int16_t root_x, std::int16_t root_y);
  template <class PointerEvent>
  void Motion(const PointerEvent& x, bool on_the_screen);

  InputEvents events_;
  xcb_window_t window_ = 0;
  int scale_ = 1;
  std::array<std::int8_t, 256> arrow_of_keycode_{};
  std::optional<Point> origin_;
};

}  // namespace toolkit
