#pragma once
// The window's own frame: a bevelled border, a title bar with the title and a
// close box, painted on Form1's surface; presses in the title band move the
// window or, in the close region, end the program.
#include <array>
#include <cstdint>

#include "toolkit/color.h"

namespace NewForm {

constexpr toolkit::Color TitleBarNormal = toolkit::Rgb(128, 64, 0);
constexpr toolkit::Color TitleBarMoving = toolkit::Rgb(174, 87, 0);

// One line of the bevelled border, from (X1, Y1) to (X2, Y2), both ends drawn.
struct FrameLine {
  int X1, Y1, X2, Y2;
  toolkit::Color Colour;
};
constexpr int FrameLineCount = 17;

// Called by DrawWindowFrame, which draws them last and in this order, so that
// a later line covers an earlier one where they cross: the border's lines for
// a window of width W and height H.
std::array<FrameLine, FrameLineCount> FrameLines(int W, int H);

// Called at start-up and around every window move: paints the whole frame
// with the title bar in colour. Leaves the fill settings as it found them
// and the text colour white.
void DrawWindowFrame(toolkit::Color colour);

// Called for every press on the window's own surface, whatever the button:
// x, y in the window's coordinates.
void TitleBarMouseDown(float x, float y);

// Handed by start-up to the window system that moves windows itself: whether
// a left press at x, y in the window's coordinates starts a move, that is,
// lies in the title band and outside the close region.
bool InMoveRegion(float x, float y);

}  // namespace NewForm
