#pragma once
// A persistent drawing surface: what is drawn stays until the surface is
// cleared, and the window shows it whenever pending events are processed.
//
// Geometry: the origin is the top-left pixel, x grows to the right, y downwards.
// Lines include both end points. Boxes include their far corner, so the box
// (0, 0)-(8, 8) covers 9 × 9 pixels. Everything is clipped to the surface.
//
// The surface keeps, in tiles of TileSize pixels, what was drawn since the
// last clear and what changed since the window last composed it: a clear
// restores only what was drawn, and the window composes and shows only what
// changed, so a tick that moves the snake costs a few cells, not the board.
#include <cstdint>
#include <string_view>
#include <vector>

#include "toolkit/color.h"
#include "toolkit/image.h"
#include "toolkit/rect.h"

namespace toolkit {

class Fonts;

enum class FillStyle : std::uint8_t { Solid, Transparent };

class Surface {
 public:
  // fonts may be null for a surface that never prints.
  Surface(int width, int height, Fonts* fonts);

  int Width() const { return width_; }
  int Height() const { return height_; }
  Color Pixel(int x, int y) const { return pixels_[Index(x, y)]; }
  const Color* Row(int y) const { return pixels_.data() + Index(0, y); }

  static constexpr int TileSize = 8;
  // Called by the window when it composes: appends what changed since the last
  // call, as rectangles of whole tiles clipped to the surface, while out has
  // room (its capacity; it never grows). False when it ran out of room. Either
  // way the changes count as taken.
  bool TakeChanges(std::vector<Rect>& out);

  // The whole surface becomes the colour, and later clears start from it.
  void SetBackColor(Color color);
  Color BackColor() const { return back_color_; }
  // Later clears restore what is drawn now.
  void SetPictureFromDrawing();
  // Back colour, then the background picture; the text position becomes (0, 0).
  void Clear();

  void Line(int x1, int y1, int x2, int y2, Color color);
  // Outlined in the colour; filled with the fill colour when the fill style is solid.
  void Box(int x1, int y1, int x2, int y2, Color outline);
  // The whole box in the colour, whatever the fill settings.
  void FilledBox(int x1, int y1, int x2, int y2, Color color);
  // Plain copy of a part of the image, unscaled: the source pixels replace the
  // surface's. The source rectangle is clipped to the image, the destination to
  // the surface.
  void Blit(const Image& image, int x, int y, int width, int height, int source_x, int source_y);

  FillStyle GetFillStyle() const { return fill_style_; }
  void SetFillStyle(FillStyle style) { fill_style_ = style; }
  Color FillColor() const { return fill_color_; }
  void SetFillColor(Color color) { fill_color_ = color; }

  void SetTextPosition(int x, int y) { text_x_ = x; text_y_ = y; }
  int TextX() const { return text_x_; }
  int TextY() const { return text_y_; }
  Color TextColor() const { return text_color_; }
  void SetTextColor(Color color) { text_color_ = color; }
  double FontSize() const { return font_size_; }
  void SetFontSize(double points) { font_size_ = points; }

  // Prints UTF-8 text at the text position in the text colour, with no
  // background box; a carriage return (13) starts a new line at x = 0, and so
  // does the end of the text.
  void Print(std::string_view text);
  int TextWidth(std::string_view text) const;

 private:
  std::size_t Index(int x, int y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x);
  }
  void Fill(int x1, int y1, int x2, int y2, Color color);
  void PutPixel(int x, int y, Color color);
  // Marks the tiles under the pixels x1..x2 × y1..y2 (clipped) drawn and changed.
  void Touch(int x1, int y1, int x2, int y2);
  // Marks every tile changed, and drawn unless the pixels are what a clear leaves.
  void TouchAll(bool drawn);
  std::uint8_t* TileRow(int ty) { return tiles_.data() + static_cast<std::ptrdiff_t>(ty) * tile_columns_; }

  int width_;
  int height_;
  // Before the pixels, which start in it.
  Color back_color_ = Rgb(255, 255, 255);
  std::vector<Color> pixels_;
  // The background picture, empty until SetPictureFromDrawing. Each distinct
  // row is kept once, so a background of tiles costs one tile's height of
  // rows: picture_row_[y] is where row y starts in picture_rows_.
  std::vector<Color> picture_rows_;
  std::vector<std::uint32_t> picture_row_;
  Fonts* fonts_;
  int tile_columns_;
  std::vector<std::uint8_t> tiles_;  // DrawnTile | ChangedTile, row by row
  // The rows of tiles that may hold drawn or changed tiles, so that a clear
  // and the window's look at the changes pass over only those.
  struct TileRows {
    int First = 0, Last = -1;  // none while First > Last
    void Add(int first, int last) {
      if (First > Last) {
        First = first;
        Last = last;
      } else {
        First = first < First ? first : First;
        Last = last > Last ? last : Last;
      }
    }
  };
  TileRows drawn_rows_, changed_rows_;
  FillStyle fill_style_ = FillStyle::Transparent;
  Color fill_color_ = Rgb(0, 0, 0);
  Color text_color_ = Rgb(0, 0, 0);
  double font_size_ = 8.25;
  int text_x_ = 0;
  int text_y_ = 0;
};

}  // namespace toolkit
