/*
 * Paints the window's border, title bar and close box straight onto the form's surface, and turns
 * presses in the title band into a window move or the program's end. Painting goes from back to
 * front: bar, close box, texts, then the border lines computed from the current size. The press
 * handler repaints the frame in another bar colour before a move and in the normal one after it.
 */
#include "window/frame.h"

#include "game/state.h"
#include "form/form1.h"

namespace NewForm {

namespace {

using toolkit::Rgb;

constexpr toolkit::Color CloseBoxFill = Rgb(192, 192, 192);
constexpr toolkit::Color Black = Rgb(0, 0, 0);
constexpr toolkit::Color White = Form1::WindowTextColor;
constexpr float TitleBandBottom = 24;

}  // namespace

// Coordinates count inward from the edges, so the thickness is the same at every size: with W =
// 200 the five right lines stand at x = 199 down to 195.
std::array<FrameLine, FrameLineCount> FrameLines(int W, int H) {
  // Light lines left and top as a highlight; right and bottom darken towards
  // the outer edge as a shadow.
  return {{
      {0, 1, 0, H - 2, Rgb(255, 235, 223)},  // left
      {1, 2, 1, H - 3, Rgb(255, 217, 196)},
      {2, 3, 2, H - 4, Rgb(255, 208, 183)},
      {0, 0, W - 1, 0, Rgb(255, 183, 145)},  // top
      {0, 1, W - 2, 1, Rgb(255, 235, 223)},
      {1, 2, W - 3, 2, Rgb(255, 217, 196)},
      {2, 3, W - 4, 3, Rgb(255, 208, 183)},
      {W - 1, 1, W - 1, H - 1, Rgb(176, 62, 0)},  // right
      {W - 2, 2, W - 2, H - 2, Rgb(232, 81, 0)},
      {W - 3, 3, W - 3, H - 3, Rgb(255, 104, 23)},
      {W - 4, 4, W - 4, H - 4, Rgb(255, 135, 70)},
      {W - 5, 5, W - 5, H - 5, Rgb(255, 177, 136)},
      {1, H - 1, W, H - 1, Rgb(176, 62, 0)},  // bottom
      {2, H - 2, W - 1, H - 2, Rgb(232, 81, 0)},
      {2, H - 3, W - 2, H - 3, Rgb(255, 104, 23)},
      {2, H - 4, W - 3, H - 4, Rgb(255, 135, 70)},
      {2, H - 5, W - 4, H - 5, Rgb(255, 177, 136)},
  }};
}

void DrawWindowFrame(toolkit::Color colour) {
  toolkit::Surface& window = Form->Window.Canvas();
  const int W = window.Width(), H = window.Height();
  const toolkit::FillStyle saved_style = window.GetFillStyle();
  const toolkit::Color saved_fill = window.FillColor();

  window.SetFillStyle(toolkit::FillStyle::Solid);
  window.SetFillColor(colour);
  window.Box(5, 5, W - 7, 23, colour);
  // Must follow the bar, which covers this area too; at W = 200 the box spans x = 176 to 190.
  window.SetFillColor(CloseBoxFill);
  window.Box(W - 24, 7, W - 10, 21, Black);
  // The text colour is white here: every paint leaves it so.
  window.SetTextPosition(11, 8);
  window.Print(TitleText);
  window.SetTextColor(Black);
  window.SetTextPosition(W - 21, 8);
  window.Print("X");
  // The next paint prints the title without setting a colour, so black must not remain here.
  window.SetTextColor(White);
  for (const FrameLine& line : FrameLines(W, H)) window.Line(line.X1, line.Y1, line.X2, line.Y2, line.Colour);

  window.SetFillStyle(saved_style);
  window.SetFillColor(saved_fill);
}

void TitleBarMouseDown(float x, float y) {
  if (y > TitleBandBottom) return;
  if (Form1::CloseRegion.Contains(x, y)) Form->Window.UnloadAndEnd();
  DrawWindowFrame(TitleBarMoving);
  Form->Window.MoveWithMouse();
  DrawWindowFrame(TitleBarNormal);
}

// Shares its limits with TitleBarMouseDown, so change both together: y = 24 still counts as the
// band.
bool InMoveRegion(float x, float y) { return y <= TitleBandBottom && !Form1::CloseRegion.Contains(x, y); }

}  // namespace NewForm
