#include "toolkit/wayland/seat_events.h"

#include <linux/input-event-codes.h>

namespace toolkit::wayland {

namespace {
std::int16_t ButtonOf(std::uint32_t code) {
  switch (code) {
    case BTN_LEFT: return LeftButton;
    case BTN_RIGHT: return RightButton;
    case BTN_MIDDLE: return MiddleButton;
    default: return OtherButton;
  }
}
}  // namespace

Event SeatEvents::Pointer(Event::Kind kind, std::int16_t button) const {
  // Wayland tells no client where its window is: the window's own pixels
  // stand for the screen's, and a move by the program does nothing there.
  const Point at{static_cast<int>(x_), static_cast<int>(y_)};
  return {.Type = kind, .X = x_, .Y = y_, .Screen = at, .Button = button, .Shift = shift_};
}

void SeatEvents::EndMove() {
  move_ = Move::None;
  keyboard_taken_by_move_ = false;
  // The compositor kept the release: the window sees nothing held.
  buttons_ = 0;
  Push(Pointer(Event::Kind::MouseMove, 0));
}

void SeatEvents::PointerEnter(float x, float y) {
  x_ = x;
  y_ = y;
  if (move_ != Move::None) {
    EndMove();
    return;
  }
  // A button held on entering was pressed elsewhere: it is not the window's.
  buttons_ = 0;
}

void SeatEvents::PointerLeave() {
  if (move_ == Move::Asked) {
    move_ = Move::Grabbed;
    return;
  }
  if (move_ == Move::Grabbed) return;
  // The compositor has not been asked yet: this grab is not the move's, and
  // the move is not to be asked any more.
  move_ = Move::None;
  if (buttons_ == 0) return;
  // Another grab took the pointer with buttons held: their releases will
  // not come here.
  buttons_ = 0;
  Push(Pointer(Event::Kind::MouseMove, 0));
}

void SeatEvents::PointerMotion(float x, float y) {
  x_ = x;
  y_ = y;
  if (move_ == Move::Grabbed) {
    EndMove();
    return;
  }
  Push(Pointer(Event::Kind::MouseMove, buttons_));
}

void SeatEvents::PointerButton(std::uint32_t code, bool pressed, std::uint32_t serial) {
  const std::int16_t button = ButtonOf(code);
  if (!pressed) {
    buttons_ = static_cast<std::int16_t>(buttons_ & ~button);
    Push(Pointer(Event::Kind::MouseUp, button));
    // The click was over before its move was asked, or the compositor
    // refused the move, or ended it before it took the pointer.
    if (move_ != Move::None && button == LeftButton) {
      move_ = Move::None;
      keyboard_taken_by_move_ = false;
    }
    return;
  }
  buttons_ = static_cast<std::int16_t>(buttons_ | button);
  Push(Pointer(Event::Kind::MouseDown, button));
  if (button != LeftButton || move_ != Move::None || move_region_ == nullptr || !move_region_(x_, y_)) return;
  move_ = Move::Wanted;
  move_serial_ = serial;
}

std::optional<std::uint32_t> SeatEvents::MoveToAsk() {
  if (move_ != Move::Wanted) return std::nullopt;
  move_ = Move::Asked;
  return move_serial_;
}

void SeatEvents::KeyboardLeave() {
  // Only a compositor that has the request takes the keyboard for the move.
  if (move_ == Move::Asked || move_ == Move::Grabbed) keyboard_taken_by_move_ = true;
  events_.ReleaseKeys();
}

void SeatEvents::KeyboardEnter() {
  // The compositor gave back the keyboard it took for the move: the move is
  // over, though the pointer may not come back before it moves.
  if (keyboard_taken_by_move_) EndMove();
}

}  // namespace toolkit::wayland
