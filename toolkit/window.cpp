#include "toolkit/window.h"

#include <algorithm>

#include "toolkit/errors.h"

namespace toolkit {

namespace {
constexpr Color BorderColor = Rgb(0, 0, 0);
// Room for the changed parts of one frame: a tick of the game has a few dozen.
constexpr std::size_t MaxChangedParts = 256;
// The frame is compared with what was shown in squares of this many pixels.
constexpr int PresentTile = 8;
}  // namespace

Window::Window(Backend& backend, Fonts* fonts, int width, int height, const char* title)
    : backend_(backend),
      canvas_(width, height, fonts),
      title_(title) {
  // Its memory is taken now and written only once the window shows.
  frame_.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  changed_.reserve(MaxChangedParts);
  differing_.reserve(MaxChangedParts);
  overlaps_.reserve(MaxChangedParts);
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
  const Event press = last_press_;
  const Point start = backend_.WindowPosition();
  Point placed = start;
  auto follow = [&](const Event& pointer) {
    const Point to{start.X + pointer.Screen.X - press.Screen.X, start.Y + pointer.Screen.Y - press.Screen.Y};
    if (to == placed) return;
    backend_.MoveWindowTo(to);
    placed = to;
  };
  // The input after the press is taken in order. Motions queued together
  // come to one move, to the last of them, once the queue is empty; the
  // release puts the window where its own position says, so a quick drag
  // inside one tick still ends under the pointer. A press and its release
  // with no motion between them leave the window where it is.
  bool moved = false;    // a motion has come since the press
  bool pending = false;  // and the window has not followed the last one yet
  Event motion, event;
  for (;;) {
    if (!backend_.PollEvent(event)) {
      if (pending) follow(motion);
      pending = false;
      Repaint();
      if (!backend_.WaitEvent()) return;
      continue;
    }
    switch (event.Type) {
      case Event::Kind::MouseMove:
        if ((event.Button & press.Button) == 0) {
          // The release went elsewhere: the move ends where the pointer is.
          if (moved) follow(event);
          return;
        }
        motion = event;
        moved = pending = true;
        break;
      case Event::Kind::MouseUp:
        if (event.Button != press.Button) break;
        if (moved) follow(event);
        return;
      case Event::Kind::MouseDown:
        break;  // the move holds the mouse: other presses count for nothing
      default:
        Dispatch(event);  // keys, repaints and the close
    }
  }
}

void Window::UnloadAndEnd() {
  if (Unload) Unload();
  throw ProgramEnd{0};
}

void Window::Dispatch(const Event& event) {
  switch (event.Type) {
    case Event::Kind::MouseDown:
      last_press_ = event;
      RouteMouseDown(event);
      break;
    case Event::Kind::MouseUp:
    case Event::Kind::MouseMove:
      break;  // only a window move follows the mouse
    case Event::Kind::KeyDown:
    case Event::Kind::KeyUp:
      keys_held_[static_cast<std::size_t>(event.ArrowKey)] = event.Type == Event::Kind::KeyDown;
      break;
    case Event::Kind::Expose:
      repaint_all_ = true;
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

void Window::Repaint(bool force) {
  if (show_pending_) {
    ShowFirstFrame();
    return;
  }
  if (!shown_) return;
  const Rect whole{0, 0, Width(), Height()};
  // Every surface gives up its changes, also when the whole frame is composed.
  const bool fits = TakeAllChanges();
  // Nothing to compare with: the backend stopped lending its frame (a new
  // scale) before the window had a copy of its own.
  const Color* shown = Shown();
  const bool everything = force || repaint_all_ || !fits || shown == nullptr;
  if (everything) changed_.assign(1, whole);
  if (changed_.empty()) return;
  for (const Rect& part : changed_) Compose(part);
  repaint_all_ = false;
  if (everything) {
    backend_.Present(frame_.data(), Width(), Height(), changed_);
    KeepShown(changed_);
    return;
  }
  // A clear and a redraw flag more than they change: the board's tiles
  // under a snake that stands where it stood. Only what differs from the
  // frame last shown goes out.
  differing_.clear();
  bool listed = true;
  for (std::size_t i = 0; i < changed_.size(); ++i) listed = ListDifferingPixels(i, shown) && listed;
  if (!listed) differing_.assign(1, whole);
  if (differing_.empty()) return;
  backend_.Present(frame_.data(), Width(), Height(), differing_);
  KeepShown(differing_);
}

const Color* Window::Shown() const {
  if (const Color* lent = backend_.ShownFrame(); lent != nullptr) return lent;
  return presented_.empty() ? nullptr : presented_.data();
}

void Window::KeepShown(std::span<const Rect> parts) {
  if (backend_.ShownFrame() != nullptr) {
    presented_ = {};  // gives its memory back
    return;
  }
  if (presented_.empty()) {
    // Whatever the present compared with, the frame shown is the frame now.
    presented_ = frame_;
    return;
  }
  const int stride = Width();
  for (const Rect& part : parts) {
    for (int y = part.Y; y < part.Y + part.Height; ++y) {
      const std::ptrdiff_t from = static_cast<std::ptrdiff_t>(y) * stride + part.X;
      std::copy(frame_.begin() + from, frame_.begin() + from + part.Width, presented_.begin() + from);
    }
  }
}

// Adds the pixels within changed part index that differ from the frame last
// shown, as the bounding boxes of what differs in runs of neighbouring tiles
// along each row of tiles. Pixels that an earlier part covers were listed
// with it. False when they do not all fit in the list.
bool Window::ListDifferingPixels(std::size_t index, const Color* shown) {
  const Rect part = changed_[index];
  overlaps_.clear();
  for (std::size_t i = 0; i < index; ++i) {
    const Rect overlap = Intersect(part, changed_[i]);
    if (!overlap.Empty()) overlaps_.push_back(overlap);
  }
  std::sort(overlaps_.begin(), overlaps_.end(), [](const Rect& a, const Rect& b) { return a.X < b.X; });
  const int stride = Width();
  bool fits = true;
  for (int ty = part.Y / PresentTile; ty <= (part.Y + part.Height - 1) / PresentTile; ++ty) {
    const int y1 = std::max(part.Y, ty * PresentTile), y2 = std::min(part.Y + part.Height, (ty + 1) * PresentTile);
    // The run's box: [left, right) × [top, bottom); none while left < 0.
    int left = -1, right = 0, top = 0, bottom = 0;
    auto close_run = [&] {
      if (left < 0) return;
      if (differing_.size() < differing_.capacity()) {
        differing_.push_back({left, top, right - left, bottom - top});
      } else {
        fits = false;
      }
      left = -1;
    };
    for (int tx = part.X / PresentTile; tx <= (part.X + part.Width - 1) / PresentTile; ++tx) {
      const int x1 = std::max(part.X, tx * PresentTile), x2 = std::min(part.X + part.Width, (tx + 1) * PresentTile);
      int box_left = x2, box_right = x1, box_top = y2, box_bottom = y1;
      for (int y = y1; y < y2; ++y) {
        const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * stride;
        const Color* const old = shown + row;
        const Color* const drawn = frame_.data() + row;
        bool differs = false;
        // Widens the box by what differs in [from, to) of the row.
        auto compare = [&](int from, int to) {
          // Most rows are as shown: one plain comparison passes over them.
          if (from >= to || std::equal(drawn + from, drawn + to, old + from)) return;
          const Color* first = std::mismatch(drawn + from, drawn + to, old + from).first;
          const auto last = std::mismatch(std::make_reverse_iterator(drawn + to), std::make_reverse_iterator(first),
                                          std::make_reverse_iterator(old + to))
                                .first;
          box_left = std::min(box_left, static_cast<int>(first - drawn));
          box_right = std::max(box_right, static_cast<int>(last.base() - drawn));
          differs = true;
        };
        if (overlaps_.empty()) {
          compare(x1, x2);
        } else {
          // The row less the earlier parts on it, from left to right.
          int from = x1;
          for (const Rect& earlier : overlaps_) {
            if (y < earlier.Y || y >= earlier.Y + earlier.Height) continue;
            compare(from, std::min(earlier.X, x2));
            from = std::max(from, earlier.X + earlier.Width);
            if (from >= x2) break;
          }
          compare(from, x2);
        }
        if (!differs) continue;
        box_top = std::min(box_top, y);
        box_bottom = y + 1;
      }
      if (box_left >= box_right) {
        close_run();
        continue;
      }
      if (left < 0) {
        left = box_left;
        top = box_top;
        bottom = box_bottom;
      }
      top = std::min(top, box_top);
      bottom = std::max(bottom, box_bottom);
      right = box_right;
    }
    close_run();
  }
  return fits;
}

bool Window::TakeAllChanges() {
  changed_.clear();
  bool fits = canvas_.TakeChanges(changed_);
  for (Widget* child : children_) fits = TakeChanges(*child, 0, 0, {0, 0, Width(), Height()}) && fits;
  return fits;
}

void Window::ShowFirstFrame() {
  // Every surface gives up its changes: the whole frame is composed anyway.
  TakeAllChanges();
  show_pending_ = false;
  shown_ = true;
  repaint_all_ = false;
  // The backend has the frame composed straight into its own memory, a band
  // at a time: the window's frame is no part of showing it.
  struct FirstFrame final : FrameRows {
    explicit FirstFrame(Window& window) : window(window) {}
    void Draw(int first_row, int count, Color* rows) override {
      window.target_ = {rows, first_row};
      window.Compose({0, first_row, window.Width(), count});
    }
    Window& window;
  } first_frame(*this);
  backend_.ShowWindow(first_frame, Width(), Height(), title_, icon_.Pixels.empty() ? nullptr : &icon_);
  // Made only now, once the window is on its way to the screen.
  const Rect whole{0, 0, Width(), Height()};
  frame_.resize(static_cast<std::size_t>(Width()) * static_cast<std::size_t>(Height()));
  target_ = {frame_.data(), 0};
  Compose(whole);
  KeepShown(std::span(&whole, 1));
}

bool Window::AddChange(const Rect& part) {
  if (part.Empty()) return true;
  if (changed_.size() == changed_.capacity()) return false;
  changed_.push_back(part);
  return true;
}

// Adds what changed in a widget tree whose parent's drawing area starts at
// (origin_x, origin_y), in frame coordinates and clipped to what shows of it.
bool Window::TakeChanges(Widget& widget, int origin_x, int origin_y, const Rect& clip) {
  const int left = origin_x + widget.X(), top = origin_y + widget.Y();
  const Rect outer = Intersect(clip, {left, top, widget.OuterWidth(), widget.OuterHeight()});
  const int inner_x = left + widget.BorderWidth(), inner_y = top + widget.BorderWidth();
  Surface& canvas = widget.Canvas();
  const Rect inner = Intersect(outer, {inner_x, inner_y, canvas.Width(), canvas.Height()});

  const std::size_t first = changed_.size();
  bool fits = canvas.TakeChanges(changed_);
  std::size_t kept = first;
  for (std::size_t i = first; i < changed_.size(); ++i) {
    const Rect& part = changed_[i];
    const Rect shown = Intersect(inner, {inner_x + part.X, inner_y + part.Y, part.Width, part.Height});
    if (!shown.Empty()) changed_[kept++] = shown;
  }
  changed_.resize(kept);
  if (widget.TakeOverlayChange()) fits = AddChange(outer) && fits;
  for (Widget* child : widget.Children()) fits = TakeChanges(*child, inner_x, inner_y, inner) && fits;
  return fits;
}

void Window::Compose(const Rect& part) {
  const int stride = Width();
  // A local copy: no pixel written can change it, so it is not read again after each one.
  const Target target = target_;
  for (int y = part.Y; y < part.Y + part.Height; ++y) {
    const Color* from = canvas_.Row(y) + part.X;
    std::copy(from, from + part.Width, target.At(part.X, y, stride));
  }
  for (Widget* child : children_) {
    ComposeWidget(*child, 0, 0, part.X, part.Y, part.X + part.Width, part.Y + part.Height);
  }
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
  // Only pixels inside the clip, whose rows the target holds, are reached.
  const Target target = target_;
  auto at = [&](int x, int y) { return target.At(x, y, stride); };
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
  widget.ComposeOver(at(clip_x1, clip_y1), stride, clip_x1 - left, clip_y1 - top, clip_x2 - left, clip_y2 - top);
  for (Widget* child : widget.Children()) ComposeWidget(*child, inner_x, inner_y, x1, y1, x2, y2);
}

}  // namespace toolkit
