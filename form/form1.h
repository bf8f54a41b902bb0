#pragma once
// Form1, the program's only window: the board Picture1, the score strip
// Picture3 with Label1 inside it, and the image holders Picture2 (the grass
// tile) and Picture4 (the food), which lie beyond the window's right edge and
// are never seen. This floor builds the picture only: the game draws on it,
// and start-up and the event handlers (window/) wire its presses to the game.
#include "toolkit/backend.h"
#include "toolkit/rect.h"
#include "toolkit/text.h"
#include "toolkit/widget.h"
#include "toolkit/window.h"

// A bordered widget's drawing area: inside its one-pixel border.
constexpr toolkit::Rect InsideBorder(toolkit::Rect outer) {
  return {outer.X + 1, outer.Y + 1, outer.Width - 2, outer.Height - 2};
}

class Form1 {
 public:
  static constexpr int Width = 362, Height = 350;
  static constexpr toolkit::Color BackColor = toolkit::Rgb(255, 197, 168);
  static constexpr toolkit::Color BoardTextColor = toolkit::Rgb(255, 255, 0);
  // The title's colour, which every paint of the frame leaves set.
  static constexpr toolkit::Color WindowTextColor = toolkit::Rgb(255, 255, 255);
  static constexpr double WindowFontSize = 8.25;  // points, bold

  // Each widget's place in its parent and its outer size, border included:
  // the board and the score strip in the window, the label filling the
  // strip, and the image holders beyond the window's right edge.
  static constexpr toolkit::Rect Picture1Bounds{16, 56, 329, 273};
  static constexpr toolkit::Rect Picture2Bounds{392, 40, 32, 32};
  static constexpr toolkit::Rect Picture3Bounds{16, 32, 329, 17};
  static constexpr toolkit::Rect Picture4Bounds{392, 80, 11, 11};
  static constexpr toolkit::Rect Label1Bounds{0, 0, 329, 17};
  // The drawing areas of the board and the strip, in the window.
  static constexpr toolkit::Rect BoardArea = InsideBorder(Picture1Bounds);
  static constexpr toolkit::Rect StripArea = InsideBorder(Picture3Bounds);

  // Where a press in the window's coordinates ends the program, its edges
  // included. It is not the drawn close box: it lies further right and higher.
  struct Region {
    float Left, Top, Right, Bottom;
    constexpr bool Contains(float x, float y) const { return x >= Left && x <= Right && y >= Top && y <= Bottom; }
  };
  static constexpr Region CloseRegion{Width - 20, 4, Width - 4, 20};

  Form1(toolkit::Backend& backend, toolkit::Fonts& fonts);

  toolkit::Window Window;
  // In the order of the window's widget list.
  toolkit::Widget Picture2;
  toolkit::Widget Picture4;
  toolkit::Widget Picture3;
  toolkit::Label Label1;
  toolkit::Widget Picture1;
};
