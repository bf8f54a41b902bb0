#pragma once
// What the SDL backend takes from the desktop, as plain functions of plain
// values so that they can be tested without a display.
#include <cstdint>

namespace toolkit {

// The integer factor by which the window is drawn larger on a scaled
// desktop: GDK_SCALE when it is a whole number of at least 1, otherwise the
// X resource Xft.dpi divided by 96 and rounded (at least 1), otherwise 1. It
// never makes the window larger than the screen. Either text may be null.
int DesktopScaleFactor(const char* gdk_scale, const char* xft_dpi, int screen_width, int screen_height,
                       int window_width, int window_height);

// The screen number that an X display name such as "host:1.2" ends with; 0
// when it names none or is null.
int ScreenNamedBy(const char* display);

// The toolkit's button for an X pointer button: 1 left, 2 middle, 3 right;
// 4 to 7 are the wheel's steps and no press at all (0); every other number
// is OtherButton.
std::int16_t ButtonFromX(unsigned x_button);

}  // namespace toolkit
