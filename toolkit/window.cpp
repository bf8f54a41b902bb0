#include "toolkit/window.h"

#include <algorithm>

#include "toolkit/errors.h"

namespace toolkit {

namespace {
constexpr Color BorderColor = Rgb(0, 0, 0);

// Adds up the revisions of a widget tree: any drawing changes the sum.
std::uint64_t TreeRevision(const Widget& widget) {
  std::uint64_t sum = widget.Revision();
  for (const Widget* child : widget.Children()) sum += TreeRevision(*child);
  return sum;
}
}  // namespace

Window::Window(Backend& backend, Fonts* fonts, int width, int height, const char* title)
    : backend_(backend),
      canvas_(width, height, fonts),
      title_(title),
      frame_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {}

void Window::Show() {
  if (shown_) return;
  shown_ = true;
  backend_.ShowWindow(Width(), Height(), title_, icon_.Pixels.empty() ? nullptr : &icon_);
  Repaint(true);
}

void Window::ProcessPendingEvents() {
  Event event;
  while (backend_.PollEvent(event)) Dispatch(event);
  Repaint();
}

void Window::RunEventLoop() {
  Repaint();
  while (backend_.WaitEvent()) ProcessPendingEvents();
}

void Window::MoveWithMouse() {
  Repaint();
  backend_.MoveWindowWithMouse();
}

void Window::UnloadAndEnd() {
  if (Unload) Unload();
  throw ProgramEnd{0};
}

void Window::Dispatch(const Event& event) {
  switch (event.Type) {
    case Event::Kind::MouseDown:
      RouteMouseDown(event);
      break;
    case Event::Kind::KeyDown:
    case Event::Kind::KeyUp:
      keys_held_[static_cast<int>(event.ArrowKey)] = event.Type == Event::Kind::KeyDown;
      break;
    case Event::Kind::Expose:
      composed_revision_ = ~std::uint64_t{0};
      break;
    case Event::Kind::Quit:
      UnloadAndEnd();
  }
}

void Window::RouteMouseDown(const Event& event) {
  // The topmost widget under the pointer gets the press, the deepest child
  // first; where there is none the window's own surface does.
  float x = event.X, y = event.Y;
  const std::vector<Widget*>* level = &children_;
  Widget* target = nullptr;
  for (bool descended = true; descended;) {
    descended = false;
    for (auto it = level->rbegin(); it != level->rend(); ++it) {
      Widget& widget = **it;
      if (x >= static_cast<float>(widget.X()) && y >= static_cast<float>(widget.Y()) &&
          x < static_cast<float>(widget.X() + widget.OuterWidth()) &&
          y < static_cast<float>(widget.Y() + widget.OuterHeight())) {
        target = &widget;
        x -= static_cast<float>(widget.X() + widget.BorderWidth());
        y -= static_cast<float>(widget.Y() + widget.BorderWidth());
        level = &widget.Children();
        descended = true;
        break;
      }
    }
  }
  const MouseDownArgs args{event.Button, event.Shift, x, y};
  if (target == nullptr) {
    if (MouseDown) MouseDown(args);
  } else if (target->MouseDown) {
    target->MouseDown(args);
  }
}

std::uint64_t Window::ContentRevision() const {
  std::uint64_t sum = canvas_.Revision();
  for (const Widget* child : children_) sum += TreeRevision(*child);
  return sum;
}

void Window::Repaint(bool force) {
  if (!shown_) return;
  const std::uint64_t revision = ContentRevision();
  if (!force && revision == composed_revision_) return;
  Compose();
  composed_revision_ = revision;
  backend_.Present(frame_.data(), Width(), Height());
}

void Window::Compose() {
  const int width = Width();
  std::copy(canvas_.Row(0), canvas_.Row(0) + static_cast<std::ptrdiff_t>(width) * Height(), frame_.begin());
  for (Widget* child : children_) ComposeWidget(*child, 0, 0, 0, 0, width, Height());
}

// Draws a widget whose parent's drawing area starts at (origin_x, origin_y) in
// the frame, clipped to [clip_x1, clip_x2) × [clip_y1, clip_y2).
void Window::ComposeWidget(Widget& widget, int origin_x, int origin_y, int clip_x1, int clip_y1, int clip_x2,
                           int clip_y2) {
  const int left = origin_x + widget.X(), top = origin_y + widget.Y();
  const int right = left + widget.OuterWidth(), bottom = top + widget.OuterHeight();
  clip_x1 = std::max(clip_x1, left);
  clip_y1 = std::max(clip_y1, top);
  clip_x2 = std::min(clip_x2, right);
  clip_y2 = std::min(clip_y2, bottom);
  if (clip_x1 >= clip_x2 || clip_y1 >= clip_y2) return;

  const int stride = Width();
  auto at = [&](int x, int y) { return frame_.data() + static_cast<std::ptrdiff_t>(y) * stride + x; };
  if (widget.HasBorder()) {
    for (int y = clip_y1; y < clip_y2; ++y) {
      if (y == top || y == bottom - 1) {
        std::fill(at(clip_x1, y), at(clip_x2, y), BorderColor);
      } else {
        if (left >= clip_x1) *at(left, y) = BorderColor;
        if (right - 1 < clip_x2) *at(right - 1, y) = BorderColor;
      }
    }
  }
  const int inner_x = left + widget.BorderWidth(), inner_y = top + widget.BorderWidth();
  const Surface& canvas = widget.Canvas();
  const int x1 = std::max(clip_x1, inner_x), y1 = std::max(clip_y1, inner_y);
  const int x2 = std::min(clip_x2, inner_x + canvas.Width()), y2 = std::min(clip_y2, inner_y + canvas.Height());
  if (widget.Opaque()) {
    for (int y = y1; y < y2; ++y) {
      const Color* from = canvas.Row(y - inner_y) + (x1 - inner_x);
      std::copy(from, from + std::max(0, x2 - x1), at(x1, y));
    }
  }
  widget.ComposeOver(at(left, top), stride, clip_x2 - left, clip_y2 - top);
  for (Widget* child : widget.Children()) ComposeWidget(*child, inner_x, inner_y, x1, y1, x2, y2);
}

}  // namespace toolkit
