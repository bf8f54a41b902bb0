#include "toolkit/surface.h"

#include <algorithm>
#include <cstdlib>

#include "toolkit/text.h"

namespace toolkit {

Surface::Surface(int width, int height, Fonts* fonts)
    : width_(width),
      height_(height),
      pixels_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), back_color_),
      fonts_(fonts) {}

void Surface::SetBackColor(Color color) {
  back_color_ = color;
  std::fill(pixels_.begin(), pixels_.end(), color);
  ++revision_;
}

void Surface::SetPictureFromDrawing() { picture_ = pixels_; }

void Surface::Clear() {
  if (picture_.empty()) {
    std::fill(pixels_.begin(), pixels_.end(), back_color_);
  } else {
    std::copy(picture_.begin(), picture_.end(), pixels_.begin());
  }
  text_x_ = 0;
  text_y_ = 0;
  ++revision_;
}

void Surface::PutPixel(int x, int y, Color color) {
  if (x >= 0 && y >= 0 && x < width_ && y < height_) pixels_[Index(x, y)] = color;
}

void Surface::Fill(int x1, int y1, int x2, int y2, Color color) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, width_ - 1);
  y2 = std::min(y2, height_ - 1);
  if (x1 > x2 || y1 > y2) return;
  for (int y = y1; y <= y2; ++y) {
    Color* row = pixels_.data() + Index(0, y);
    std::fill(row + x1, row + x2 + 1, color);
  }
}

void Surface::Line(int x1, int y1, int x2, int y2, Color color) {
  ++revision_;
  if (x1 == x2 || y1 == y2) {
    Fill(x1, y1, x2, y2, color);
    return;
  }
  // Bresenham, end points included.
  const int dx = std::abs(x2 - x1), sx = x1 < x2 ? 1 : -1;
  const int dy = -std::abs(y2 - y1), sy = y1 < y2 ? 1 : -1;
  int error = dx + dy;
  for (;;) {
    PutPixel(x1, y1, color);
    if (x1 == x2 && y1 == y2) break;
    const int twice = 2 * error;
    if (twice >= dy) { error += dy; x1 += sx; }
    if (twice <= dx) { error += dx; y1 += sy; }
  }
}

void Surface::Box(int x1, int y1, int x2, int y2, Color outline) {
  if (fill_style_ == FillStyle::Solid) Fill(x1, y1, x2, y2, fill_color_);
  Fill(x1, y1, x2, y1, outline);
  Fill(x1, y2, x2, y2, outline);
  Fill(x1, y1, x1, y2, outline);
  Fill(x2, y1, x2, y2, outline);
  ++revision_;
}

void Surface::FilledBox(int x1, int y1, int x2, int y2, Color color) {
  Fill(x1, y1, x2, y2, color);
  ++revision_;
}

void Surface::Blit(const Image& image, int x, int y, int width, int height, int source_x, int source_y) {
  // Clip the source to the image and the destination to the surface.
  if (source_x < 0) { x -= source_x; width += source_x; source_x = 0; }
  if (source_y < 0) { y -= source_y; height += source_y; source_y = 0; }
  if (x < 0) { source_x -= x; width += x; x = 0; }
  if (y < 0) { source_y -= y; height += y; y = 0; }
  width = std::min({width, image.Width - source_x, width_ - x});
  height = std::min({height, image.Height - source_y, height_ - y});
  ++revision_;
  if (width <= 0 || height <= 0) return;
  for (int row = 0; row < height; ++row) {
    const Color* from = image.Pixels.data() +
        static_cast<std::size_t>((source_y + row) * image.Width + source_x);
    std::copy(from, from + width, pixels_.data() + Index(x, y + row));
  }
}

void Surface::Print(std::string_view text) {
  for (;;) {
    const std::size_t end = text.find('\r');
    const std::string_view line = text.substr(0, end);
    if (!line.empty() && fonts_ != nullptr) {
      const TextMask& mask = fonts_->Render(font_size_, line);
      for (int row = 0; row < mask.Height; ++row) {
        const int y = text_y_ + row;
        if (y < 0 || y >= height_) continue;
        const std::uint8_t* ink = mask.Ink.data() + static_cast<std::size_t>(row * mask.Width);
        for (int column = 0; column < mask.Width; ++column) {
          if (ink[column] != 0) PutPixel(text_x_ + column, y, text_color_);
        }
      }
      ++revision_;
    }
    text_x_ = 0;
    if (fonts_ != nullptr) text_y_ += fonts_->LineHeight(font_size_);
    if (end == std::string_view::npos) return;
    text = text.substr(end + 1);
  }
}

int Surface::TextWidth(std::string_view text) const {
  return fonts_ == nullptr ? 0 : fonts_->Width(font_size_, text);
}

}  // namespace toolkit
