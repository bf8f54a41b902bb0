#pragma once
// What SDL leaves out on X11, kept apart because Xlib's macros (Status,
// Expose, Window…) collide with ordinary names: the window's placement and
// its moves, its first picture, the pointer's events with their screen
// positions, and X errors and a lost display turned into one-line reasons.
#include <cstdint>
#include <memory>
#include <string>

#include "toolkit/backend.h"

struct SDL_Window;
struct SDL_Surface;
struct SDL_SysWMmsg;

namespace toolkit {

class X11Window {
 public:
  // The X11 side of an SDL window that is not mapped yet, or nullptr when the
  // window is not an X11 one. Lets the window manager place the window as it
  // places new windows, and keeps the window where a move puts it.
  static std::unique_ptr<X11Window> Attach(SDL_Window* window);
  X11Window(const X11Window&) = delete;
  X11Window& operator=(const X11Window&) = delete;
  ~X11Window();

  std::uintptr_t Handle() const;
  // The resource Xft.dpi of the X resource database; empty when it has none.
  std::string XftDpi() const;

  // Makes the window surface's picture the window's background, so that the
  // server shows it the moment the window maps; DropBackground lets it go
  // once the window has been painted.
  void SetBackground(const SDL_Surface& surface);
  void DropBackground();

  // The window's top-left corner on its screen, and a move of it there.
  Point Position() const;
  void MoveTo(Point top_left);

  // The toolkit's event for a pointer event or the window's destruction seen
  // through SDL; false for anything else. Window positions are divided by
  // scale, the factor the window is drawn larger by.
  bool Translate(const SDL_SysWMmsg& message, int scale, Event& event) const;
  // The window was destroyed by another program.
  bool Gone() const;

 private:
  struct Impl;
  explicit X11Window(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace toolkit
