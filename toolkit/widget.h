#pragma once
// Child widgets of the window: a position in the parent's drawing coordinates,
// an outer size that includes a flat one-pixel border or none, and a drawing
// area inside the border with its own coordinates. A label is a widget that
// shows one line of text over its parent with a transparent background.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/image.h"
#include "toolkit/surface.h"

namespace toolkit {

struct MouseDownArgs {
  std::int16_t Button;
  std::int16_t Shift;
  float X, Y;  // in the pressed widget's drawing coordinates
};
using MouseDownHandler = std::function<void(const MouseDownArgs&)>;

class Widget {
 public:
  enum class Border : std::uint8_t { None, FlatSingle };

  Widget(int x, int y, int outer_width, int outer_height, Border border, Fonts* fonts);
  virtual ~Widget() = default;
  Widget(const Widget&) = delete;
  Widget& operator=(const Widget&) = delete;

  int X() const { return x_; }
  int Y() const { return y_; }
  int OuterWidth() const { return outer_width_; }
  int OuterHeight() const { return outer_height_; }
  int BorderWidth() const { return border_ == Border::FlatSingle ? 1 : 0; }
  bool HasBorder() const { return border_ == Border::FlatSingle; }

  Surface& Canvas() { return canvas_; }
  const Surface& Canvas() const { return canvas_; }

  // The image a holder carries, for others to blit from.
  const Image& Picture() const { return picture_; }
  void SetPicture(Image image) { picture_ = std::move(image); }

  void AddChild(Widget& child) { children_.push_back(&child); }
  const std::vector<Widget*>& Children() const { return children_; }

  MouseDownHandler MouseDown;

  // Draws the label text, if any, over the parent's pixels while composing:
  // only [clip_x1, clip_x2) × [clip_y1, clip_y2) of the widget, in its outer
  // coordinates, may be drawn, and pixels is the clip's top-left pixel
  // (rows stride apart): the memory may hold no more than the clip's rows.
  virtual void ComposeOver(Color* /*pixels*/, int /*stride*/, int /*clip_x1*/, int /*clip_y1*/, int /*clip_x2*/,
                           int /*clip_y2*/) {}
  // Whether what ComposeOver draws changed since the window last asked.
  virtual bool TakeOverlayChange() { return false; }
  // Whether composing copies the drawing area; a label lets its parent show through.
  virtual bool Opaque() const { return true; }

 private:
  int x_, y_, outer_width_, outer_height_;
  Border border_;
  Surface canvas_;
  Image picture_;
  std::vector<Widget*> children_;
};

class Label : public Widget {
 public:
  Label(int x, int y, int outer_width, int outer_height, Fonts* fonts, double points, Color color,
        std::string_view text);

  std::string_view Text() const { return text_; }
  // Shows the text on one line. Keeps its buffer, so short texts allocate nothing.
  void SetText(std::string_view text);

  void ComposeOver(Color* pixels, int stride, int clip_x1, int clip_y1, int clip_x2, int clip_y2) override;
  bool TakeOverlayChange() override;
  bool Opaque() const override { return false; }

 private:
  Fonts* fonts_;
  double points_;
  Color color_;
  std::string text_;
  bool text_changed_ = true;
};

}  // namespace toolkit
