#pragma once
// The seam between the toolkit and a window system. The backends of the real
// window (toolkit/x11/ and toolkit/wayland/, one chosen at start by
// toolkit/platform.h) implement it, and the headless backend (memory, a
// scripted queue of input and a virtual clock). The toolkit's window calls
// it, and so does the tick-period benchmark, which wraps the real backend to
// time each tick and sleeps on it directly for its baseline.
//
// The real backends throw StartupError (toolkit/errors.h) from their opening
// and from ShowWindow, and PlayError from every call after it when the
// connection is lost or the window system refuses the program.
#include <cstdint>
#include <span>

#include "toolkit/color.h"
#include "toolkit/image.h"
#include "toolkit/rect.h"

namespace toolkit {

enum class Key : std::uint8_t { Left, Right, Up, Down };
constexpr int KeyCount = 4;

// Mouse buttons as the window's handlers see them; each is one bit, so that
// a set of held buttons is their sum.
constexpr std::int16_t LeftButton = 1;
constexpr std::int16_t RightButton = 2;
constexpr std::int16_t MiddleButton = 4;
// Every other button: the extra side buttons and whatever a mouse has beyond them.
constexpr std::int16_t OtherButton = 8;
// Shift state bits.
constexpr std::int16_t ShiftKey = 1, CtrlKey = 2, AltKey = 4;

struct Point {
  int X = 0, Y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Event {
  enum class Kind : std::uint8_t { MouseDown, MouseUp, MouseMove, KeyDown, KeyUp, Expose, Quit };
  Kind Type = Kind::Expose;
  float X = 0, Y = 0;          // mouse events: in the window's own pixels
  Point Screen;                // mouse events: the pointer on the screen, in screen pixels
  // MouseDown, MouseUp: the button. MouseMove: the buttons held, 0 when the
  // window can no longer see them (another program took the pointer).
  std::int16_t Button = 0;
  std::int16_t Shift = 0;      // MouseDown: ShiftKey | CtrlKey | AltKey
  Key ArrowKey = Key::Left;    // KeyDown, KeyUp
};

// The window's first frame, drawn on demand a band of rows at a time into
// the backend's memory: no whole frame needs to be kept for it before the
// window shows.
class FrameRows {
 public:
  // Draws rows [first_row, first_row + count) of the frame into rows, one
  // after the other, each the frame's width (0x00RRGGBB).
  virtual void Draw(int first_row, int count, Color* rows) = 0;

 protected:
  ~FrameRows() = default;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Called once, by the window's first repaint after Show: shows the window
  // with first_frame as its picture, so that the screen never shows it half
  // drawn; every row of it is drawn once, before this returns. Title and
  // icon are for window lists and task switchers; the icon is drawn opaque,
  // nullptr when there is none.
  virtual void ShowWindow(FrameRows& first_frame, int width, int height, const char* title, const Image* icon) = 0;
  // Takes the next pending event without waiting; false when none is pending.
  // Reads from the connection only what has come already.
  virtual bool PollEvent(Event& event) = 0;
  // Blocks until an event is pending. False when no event can ever come
  // again (a headless script that has run out).
  virtual bool WaitEvent() = 0;
  // Shows a composed frame of the window. Only the changed rectangles differ
  // from the frame shown before; after an Expose event the whole frame is changed.
  virtual void Present(const Color* pixels, int width, int height, std::span<const Rect> changed) = 0;
  // The frame as the window system has it from the last present (or from
  // ShowWindow), in the frame's own pixels and rows, where the backend keeps
  // it so and writes it again only at the next present: the window then
  // compares its frame with this one instead of keeping a copy of its own.
  // nullptr where the backend keeps no such frame; the window then keeps
  // its copy. Asked before each present and again after it.
  virtual const Color* ShownFrame() const { return nullptr; }
  // Returns after the time, also when events come meanwhile; they wait for
  // the next PollEvent. What happens to the connection meanwhile differs:
  // on Wayland it is read while the backend sleeps, so that a press in the
  // move region reaches the compositor as a move at once and the
  // compositor's pings are answered; on X11 it is not read, and the events
  // wait in the socket (the server needs no answer within a tick).
  virtual void Sleep(int milliseconds) = 0;
  //
  // Two ways to move the window, of which each window system uses one:
  //  - by the program (X11): the window's handler follows the pointer from
  //    a left press, asking WindowPosition once and MoveWindowTo at each
  //    motion; SetMoveRegion does nothing.
  //  - by the window system (Wayland): SetMoveRegion names where a left
  //    press hands the move to the compositor, which moves the window
  //    itself; WindowPosition is (0, 0) and MoveWindowTo does nothing.
  // Either way the press reaches the window as a MouseDown, and the move's
  // end as its MouseUp or as a MouseMove without the pressed button held:
  // the window system kept the release (the compositor's move, another
  // program's grab), and the handler stops following the pointer there.
  //
  // The window's top-left corner on the screen, and a move of it there, in
  // screen pixels.
  virtual Point WindowPosition() const = 0;
  virtual void MoveWindowTo(Point top_left) = 0;
  // Called once at start-up, before the window shows: the part of the window
  // (in its own pixels) where a left press moves the window.
  virtual void SetMoveRegion(bool (*in_region)(float x, float y)) = 0;
  // The native window handle (an X11 window id), 0 where there is none.
  virtual std::uintptr_t NativeHandle() const = 0;
};

}  // namespace toolkit
