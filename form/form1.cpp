/*
 * Builds the window once, in the constructor: the initializer list places the widgets, and the
 * body sets colours, decodes the bitmaps and links the widgets into a tree. Picture4 keeps the
 * food sprite that DrawBoard later blits onto Picture1. The game's end texts set no colour
 * themselves and rely on the one given to the board here.
 */
#include "form/form1.h"

#include <cstddef>

#include "assets/assets.h"

using toolkit::Rgb;
using Border = toolkit::Widget::Border;

namespace {

// The window's icon is the food sprite scaled up, pixel for pixel the desktop
// icon of the same size.
constexpr int WindowIconSize = 32;

toolkit::Image ScaledNearest(const toolkit::Image& source, int size) {
  toolkit::Image scaled;
  scaled.Width = size;
  scaled.Height = size;
  scaled.Pixels.reserve(static_cast<std::size_t>(size) * static_cast<std::size_t>(size));
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      // Multiplying before dividing keeps the index below the source's size: with a source 8 wide
      // and size 32, x = 31 reads column 248 / 32 = 7.
      scaled.Pixels.push_back(source.At(x * source.Width / size, y * source.Height / size));
    }
  }
  return scaled;
}

}  // namespace

Form1::Form1(toolkit::Backend& backend, toolkit::Fonts& fonts)
    : Window(backend, &fonts, Width, Height, "Vorrex"),
      Picture2(Picture2Bounds.X, Picture2Bounds.Y, Picture2Bounds.Width, Picture2Bounds.Height, Border::None, nullptr),
      Picture4(Picture4Bounds.X, Picture4Bounds.Y, Picture4Bounds.Width, Picture4Bounds.Height, Border::FlatSingle,
               nullptr),
      Picture3(Picture3Bounds.X, Picture3Bounds.Y, Picture3Bounds.Width, Picture3Bounds.Height, Border::FlatSingle,
               nullptr),
      Label1(Label1Bounds.X, Label1Bounds.Y, Label1Bounds.Width, Label1Bounds.Height, &fonts, WindowFontSize,
             Rgb(255, 255, 0), "Label1"),
      Picture1(Picture1Bounds.X, Picture1Bounds.Y, Picture1Bounds.Width, Picture1Bounds.Height, Border::FlatSingle,
               &fonts) {
  toolkit::Surface& window = Window.Canvas();
  window.SetTextColor(WindowTextColor);
  window.SetFontSize(WindowFontSize);

  Picture2.SetPicture(toolkit::DecodeBmp(assets::BackgroundTileBmp()));
  toolkit::Image food = toolkit::DecodeBmp(assets::FoodSpriteBmp());
  // The icon comes first because food is moved away below.
  Window.SetIcon(ScaledNearest(food, WindowIconSize));
  food.TransparentColor = assets::FoodTransparentColor;
  Picture4.SetPicture(std::move(food));

  // The strip is the score strip's background, unscaled from its top-left;
  // its last two columns and rows fall outside the drawing area.
  Picture3.SetPicture(toolkit::DecodeBmp(assets::StoneStripBmp()));
  toolkit::Surface& strip = Picture3.Canvas();
  // The blit reads the picture set above, and the drawing must be finished before it is taken as
  // the strip's picture.
  strip.Blit(Picture3.Picture(), 0, 0, Picture3.Picture().Width, Picture3.Picture().Height, 0, 0);
  strip.SetPictureFromDrawing();
  Picture3.AddChild(Label1);

  toolkit::Surface& board = Picture1.Canvas();
  board.SetBackColor(Rgb(0, 192, 0));
  board.SetTextColor(BoardTextColor);

  // Label1 is missing here because it is a child of Picture3, so its bounds count from the strip.
  Window.AddChild(Picture2);
  Window.AddChild(Picture4);
  Window.AddChild(Picture3);
  Window.AddChild(Picture1);
}
