#include "toolkit/x11/x11_input.h"

#include <algorithm>
#include <cmath>

namespace toolkit {

namespace {

// The arrow keys' keysyms, in the order of Key: Left, Right, Up, Down.
constexpr std::array<xcb_keysym_t, KeyCount> ArrowKeysyms = {0xff51, 0xff53, 0xff52, 0xff54};

// A crossing event's flag that the pointer is on the window's screen.
constexpr std::uint8_t CrossingOnSameScreen = 2;

std::int16_t ShiftOf(std::uint16_t state) {
  int shift = 0;
  if (state & XCB_MOD_MASK_SHIFT) shift |= ShiftKey;
  if (state & XCB_MOD_MASK_CONTROL) shift |= CtrlKey;
  if (state & XCB_MOD_MASK_1) shift |= AltKey;
  return static_cast<std::int16_t>(shift);
}

// The core protocol reports only the first five buttons as held; any other
// button counts as held for as long as it might be.
std::int16_t ButtonsHeld(std::uint16_t state) {
  int held = OtherButton;
  if (state & XCB_BUTTON_MASK_1) held |= LeftButton;
  if (state & XCB_BUTTON_MASK_2) held |= MiddleButton;
  if (state & XCB_BUTTON_MASK_3) held |= RightButton;
  return static_cast<std::int16_t>(held);
}

}  // namespace

std::int16_t ButtonFromX(unsigned x_button) {
  switch (x_button) {
    case 1: return LeftButton;
    case 2: return MiddleButton;
    case 3: return RightButton;
    case 4: case 5: case 6: case 7: return 0;
    default: return OtherButton;
  }
}

void X11Input::SetKeyboardMap(std::span<const xcb_keysym_t> keysyms, int per_keycode, int first_keycode) {
  arrow_of_keycode_.fill(-1);
  if (per_keycode <= 0) return;
  const int codes = static_cast<int>(keysyms.size()) / per_keycode;
  for (int code = 0; code < codes && first_keycode + code < 256; ++code) {
    const auto arrow = std::find(ArrowKeysyms.begin(), ArrowKeysyms.end(), keysyms[static_cast<std::size_t>(code * per_keycode)]);
    if (arrow != ArrowKeysyms.end() && first_keycode + code >= 0) {
      arrow_of_keycode_[static_cast<std::size_t>(first_keycode + code)] = static_cast<std::int8_t>(arrow - ArrowKeysyms.begin());
    }
  }
}

// In the window's own pixels, where every screen pixel of a scaled-up pixel
// is that pixel, and on the screen.
Event X11Input::PointerAt(Event::Kind kind, std::int16_t x, std::int16_t y, std::int16_t root_x, std::int16_t root_y) {
  origin_ = Point{root_x - x, root_y - y};
  Event event;
  event.Type = kind;
  event.X = std::floor(static_cast<float>(x) / static_cast<float>(scale_));
  event.Y = std::floor(static_cast<float>(y) / static_cast<float>(scale_));
  event.Screen = {root_x, root_y};
  return event;
}

template <class PointerEvent>
void X11Input::Motion(const PointerEvent& x, bool on_the_screen) {
  if (x.event != window_ || !on_the_screen) return;
  Event event = PointerAt(Event::Kind::MouseMove, x.event_x, x.event_y, x.root_x, x.root_y);
  event.Button = ButtonsHeld(x.state);
  events_.Pointer(event);
}

bool X11Input::Take(const xcb_generic_event_t& x) {
  const std::uint8_t type = x.response_type & 0x7F;
  switch (type) {
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE: {
      const auto& button = reinterpret_cast<const xcb_button_press_event_t&>(x);
      const std::int16_t pressed = ButtonFromX(button.detail);
      if (button.event != window_ || button.same_screen == 0 || pressed == 0) return true;  // 0: the wheel
      Event event = PointerAt(type == XCB_BUTTON_PRESS ? Event::Kind::MouseDown : Event::Kind::MouseUp, button.event_x,
                              button.event_y, button.root_x, button.root_y);
      event.Button = pressed;
      event.Shift = ShiftOf(button.state);
      events_.Pointer(event);
      return true;
    }
    case XCB_MOTION_NOTIFY: {
      const auto& motion = reinterpret_cast<const xcb_motion_notify_event_t&>(x);
      Motion(motion, motion.same_screen != 0);
      return true;
    }
    case XCB_ENTER_NOTIFY:
    case XCB_LEAVE_NOTIFY: {
      // A crossing tells the buttons held like a motion, also when another
      // program takes the pointer for a moment or keeps its release.
      const auto& crossing = reinterpret_cast<const xcb_enter_notify_event_t&>(x);
      Motion(crossing, (crossing.same_screen_focus & CrossingOnSameScreen) != 0);
      return true;
    }
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE: {
      const auto& key = reinterpret_cast<const xcb_key_press_event_t&>(x);
      const int arrow = arrow_of_keycode_[key.detail];
      if (key.event == window_ && arrow >= 0) events_.ArrowKey(static_cast<Key>(arrow), type == XCB_KEY_PRESS);
      return true;
    }
    case XCB_FOCUS_OUT: {
      // Releases now go to another window; a focus that moves into a
      // window inside this one stays with it.
      const auto& focus = reinterpret_cast<const xcb_focus_out_event_t&>(x);
      if (focus.event == window_ && focus.detail != XCB_NOTIFY_DETAIL_INFERIOR) events_.ReleaseKeys();
      return true;
    }
    default: return false;
  }
}

}  // namespace toolkit
