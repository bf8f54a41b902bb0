/*
 * Sizes a widget's drawing area and paints a label's line of text over its parent's pixels.
 * SetText stores the text and marks it changed, TakeOverlayChange reports that mark once and
 * clears it, and ComposeOver draws.
 */
#include "toolkit/widget.h"

#include <algorithm>
#include <utility>

#include "toolkit/text.h"

namespace toolkit {

// BorderWidth reads border_, so border_ must stay declared before canvas_. An outer width of 100
// with a border leaves 98; a width of 1 would give -1 and is held at 0.
Widget::Widget(int x, int y, int outer_width, int outer_height, Border border, Fonts* fonts)
    : x_(x),
      y_(y),
      outer_width_(outer_width),
      outer_height_(outer_height),
      border_(border),
      canvas_(std::max(0, outer_width - 2 * BorderWidth()), std::max(0, outer_height - 2 * BorderWidth()),
              fonts) {}

Label::Label(int x, int y, int outer_width, int outer_height, Fonts* fonts, double points, Color color,
             std::string_view text)
    : Widget(x, y, outer_width, outer_height, Border::None, nullptr),
      fonts_(fonts),
      points_(points),
      color_(color) {
  text_.reserve(64);
  SetText(text);
}

void Label::SetText(std::string_view text) {
  if (text == text_) return;
  text_.assign(text);
  text_changed_ = true;
}

bool Label::TakeOverlayChange() { return std::exchange(text_changed_, false); }

void Label::ComposeOver(Color* pixels, int stride, int clip_x1, int clip_y1, int clip_x2, int clip_y2) {
  if (text_.empty() || fonts_ == nullptr) return;
  const TextMask& mask = fonts_->Render(points_, text_);
  const int height = std::min({mask.Height, clip_y2, OuterHeight()});
  const int width = std::min({mask.Width, clip_x2, OuterWidth()});
  for (int row = std::max(clip_y1, 0); row < height; ++row) {
    const std::uint8_t* ink = mask.Ink.data() + static_cast<std::size_t>(row * mask.Width);
    // With clip_y1 at 5, the label's row 5 lands on the first row of pixels.
    Color* to = pixels + static_cast<std::ptrdiff_t>(row - clip_y1) * stride;
    for (int column = std::max(clip_x1, 0); column < width; ++column) {
      if (ink[column] != 0) to[column - clip_x1] = color_;
    }
  }
}

}  // namespace toolkit
