#pragma once
// The seam between the toolkit and a window system. Two backends implement it:
// the SDL backend (a real window) and the headless backend (memory, a scripted
// queue of input and a virtual clock). The toolkit calls it; nothing else does.
#include <cstdint>
#include <span>

#include "toolkit/color.h"
#include "toolkit/image.h"
#include "toolkit/rect.h"

namespace toolkit {

enum class Key : std::uint8_t { Left, Right, Up, Down };
constexpr int KeyCount = 4;

// Mouse buttons as the window's handlers see them.
constexpr std::int16_t LeftButton = 1;
constexpr std::int16_t RightButton = 2;
constexpr std::int16_t MiddleButton = 4;
// Shift state bits.
constexpr std::int16_t ShiftMask = 1, CtrlMask = 2, AltMask = 4;

struct Event {
  enum class Kind : std::uint8_t { MouseDown, KeyDown, KeyUp, Expose, Quit };
  Kind Type = Kind::Expose;
  float X = 0, Y = 0;          // MouseDown: in window coordinates
  std::int16_t Button = 0;     // MouseDown: LeftButton, RightButton, or another value
  std::int16_t Shift = 0;      // MouseDown: ShiftMask | CtrlMask | AltMask
  Key ArrowKey = Key::Left;    // KeyDown, KeyUp
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Called once by the window when it is shown; title and icon are for window
  // lists and task switchers. The icon is drawn opaque; nullptr when there is none.
  virtual void ShowWindow(int width, int height, const char* title, const Image* icon) = 0;
  // Takes the next pending event without waiting; false when none is pending.
  virtual bool PollEvent(Event& event) = 0;
  // Blocks until an event is pending. False when no event can ever come
  // again (a headless script that has run out).
  virtual bool WaitEvent() = 0;
  // Shows a composed frame of the window, 0x00RRGGBB pixels row by row. Only
  // the changed rectangles differ from the frame shown before; the first
  // frame, and the first after an Expose event, is changed as a whole.
  virtual void Present(const Color* pixels, int width, int height, std::span<const Rect> changed) = 0;
  virtual void Sleep(int milliseconds) = 0;
  // The window follows the mouse, keeping the offset of the last press, until
  // the button is released; returns then.
  virtual void MoveWindowWithMouse() = 0;
  // The native window handle (an X11 window id), 0 where there is none.
  virtual std::uintptr_t NativeHandle() const = 0;
};

}  // namespace toolkit
