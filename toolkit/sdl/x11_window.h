#pragma once
// What SDL leaves out on X11, kept apart because Xlib's macros (Status,
// Expose, Window…) collide with ordinary names.
#include <cstdint>

struct SDL_Window;

namespace toolkit {

// Lets the window manager place the window as it places new windows, and ends
// the program with a clear message if the display goes away. Returns the X11
// window id, or 0 when the window is not an X11 one.
std::uintptr_t PrepareX11Window(SDL_Window* window);

}  // namespace toolkit
