#pragma once
// What the Wayland compositor says of the pointer and the keyboard, turned
// into the window's events in the order it said it, and the compositor's
// window move as the window sees it. Called by the Wayland backend from its
// listeners, as the events are read from the connection (also while a tick
// sleeps); the backend's PollEvent takes the events out. Knows nothing of
// the protocol's objects, so that its rules can be tested without a compositor.
//
// The move: a left press in the move region is handed to the compositor
// (the backend asks for xdg_toplevel.move with the press's serial) once the
// backend has run the listeners for all that it read with the press, and is
// queued as a MouseDown like any other, so that the window's handler holds
// still in MoveWithMouse until the move has ended. Where the press's release
// came in the same read, the click is over and nothing is asked: a
// compositor that gets the request after the release may still start the
// move (mutter 48 does) and end it only at the next release, whose press
// the window then never sees. A move ends at the press's release where the
// compositor refused it, or when the compositor gives the pointer back
// after its grab: the pointer's enter, or a motion, after the leave that
// began the grab, or the keyboard's return where the compositor took the
// keyboard for the move too (mutter does, and gives the pointer back only
// at its next motion). A leave before the request went out is another
// grab's, which ends the move before it was asked. That end reaches the
// window as a MouseMove with no button held. The queue and the held keys
// are the input's own, the same as on X11 (toolkit/input_events.h).
#include <cstdint>
#include <optional>

#include "toolkit/backend.h"
#include "toolkit/input_events.h"

namespace toolkit::wayland {

class SeatEvents {
 public:
  // Where a left press asks the compositor to move the window; nullptr: nowhere.
  void SetMoveRegion(bool (*in_region)(float x, float y)) { move_region_ = in_region; }

  // The pointer's position, in the window's own pixels.
  void PointerEnter(float x, float y);
  void PointerLeave();
  void PointerMotion(float x, float y);
  // A button pressed or released, by its Linux input code (BTN_LEFT…), with
  // the compositor's serial of the event. A left press in the move region
  // while no move is under way is a move to ask for (MoveToAsk).
  void PointerButton(std::uint32_t code, bool pressed, std::uint32_t serial = 0);
  // Called by the backend after each read of the connection, once the
  // listeners have run for all of it: the serial of the press to ask the
  // compositor's move with now, if its move is still wanted; nothing when
  // there is none, or the press's release (or a leave) came in the same read.
  std::optional<std::uint32_t> MoveToAsk();

  // An arrow key pressed or released; the compositor's repeats of a held key
  // are presses of a key already down, and count for nothing.
  void ArrowKey(Key key, bool pressed) { events_.ArrowKey(key, pressed); }
  // The window lost the keyboard: every held arrow key is released.
  void KeyboardLeave();
  // The window has the keyboard (again).
  void KeyboardEnter();
  // ShiftKey | CtrlKey | AltKey as held now, for the presses that follow.
  void SetShift(std::int16_t shift) { shift_ = shift; }

  // The whole window is to be presented again: its buffers were made anew,
  // or a present found both still held by the compositor.
  void Expose() { events_.Expose(); }
  // The compositor asks the window to close.
  void Close() { events_.Close(); }

  // Takes the oldest event; false when none is queued.
  bool Pop(Event& event) { return events_.Pop(event); }
  bool Empty() const { return events_.Empty(); }
  // Whether a move asked of the compositor has not ended yet.
  bool Moving() const { return move_ != Move::None; }

 private:
  enum class Move : std::uint8_t {
    None,
    Wanted,   // to be asked of the compositor once the read is done
    Asked,    // asked of the compositor; it has not taken the pointer (yet)
    Grabbed,  // the compositor took the pointer away for it
  };
  void Push(const Event& event) { events_.Pointer(event); }
  Event Pointer(Event::Kind kind, std::int16_t button) const;
  void EndMove();

  InputEvents events_;
  bool (*move_region_)(float x, float y) = nullptr;
  float x_ = 0, y_ = 0;
  std::int16_t buttons_ = 0;  // held, as far as the window has seen
  std::int16_t shift_ = 0;
  Move move_ = Move::None;
  std::uint32_t move_serial_ = 0;  // of the press that wants the move
  // The compositor took the keyboard during the move under way.
  bool keyboard_taken_by_move_ = false;
};

}  // namespace toolkit::wayland
