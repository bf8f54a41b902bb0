#pragma once
// What the X11 backend takes from the screen for its picture, as plain
// functions of plain values so that they can be tested without a display:
// the scale the desktop asks for, and when the exposures have shown the
// whole window.
#include <span>
#include <string>
#include <string_view>

#include "toolkit/rect.h"

namespace toolkit {

// The integer factor by which the window is drawn larger on a scaled
// desktop: GDK_SCALE when it is a whole number of at least 1, otherwise the
// X resource Xft.dpi divided by 96 and rounded (at least 1), otherwise 1. It
// never makes the window larger than the screen. Either text may be null.
int DesktopScaleFactor(const char* gdk_scale, const char* xft_dpi, int screen_width, int screen_height,
                       int window_width, int window_height);

// The value that an X resource database in its text form (the root's
// RESOURCE_MANAGER property, "name: value" lines) gives the resource of
// that name and class, such as "Xft.dpi" and "Xft.Dpi": the entry that
// matches it most closely, by the X resource manager's rules of precedence
// ("Xft.dpi" before "Xft*dpi" before "*dpi"; a name before a class before
// "?"). Empty when no entry matches.
std::string ResourceValue(std::string_view database, std::string_view name, std::string_view class_name);

// Whether every pixel of whole lies in one of the parts: whether the
// exposures that came so far have shown all of it.
bool Covers(std::span<const Rect> parts, const Rect& whole);

}  // namespace toolkit
