#pragma once
// Form1, the program's only window: the board Picture1, the score strip
// Picture3 with Label1 inside it, and the image holders Picture2 (the grass
// tile) and Picture4 (the food), which lie beyond the window's right edge and
// are never seen. This floor builds the picture only: the game draws on it,
// and start-up and the event handlers (window/) wire its presses to the game.
#include "toolkit/backend.h"
#include "toolkit/text.h"
#include "toolkit/widget.h"
#include "toolkit/window.h"

class Form1 {
 public:
  static constexpr int Width = 362, Height = 350;
  static constexpr toolkit::Color BackColor = toolkit::Rgb(255, 197, 168);
  static constexpr toolkit::Color BoardTextColor = toolkit::Rgb(255, 255, 0);
  static constexpr double WindowFontSize = 8.25;  // points, bold

  Form1(toolkit::Backend& backend, toolkit::Fonts& fonts);

  toolkit::Window Window;
  // In the order of the window's widget list.
  toolkit::Widget Picture2;
  toolkit::Widget Picture4;
  toolkit::Widget Picture3;
  toolkit::Label Label1;
  toolkit::Widget Picture1;
};
