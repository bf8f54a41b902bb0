/*
 * Plays a window system from a script, in memory. The scripting calls all end in Insert, which
 * keeps one queue in delivery order; PollEvent takes from its front whatever the number of Sleep
 * calls so far has made due, and WaitEvent lets the next event through early. Present copies into
 * the picture that ShowWindow sized, so ShowWindow must come first. The window's position, changed
 * by MoveWindowTo, converts between window and screen coordinates at delivery.
 */
#include "toolkit/headless.h"

#include <algorithm>

namespace toolkit {

namespace {
bool IsKey(const Event& event) {
  return event.Type == Event::Kind::KeyDown || event.Type == Event::Kind::KeyUp;
}
}  // namespace

void HeadlessBackend::Insert(const Scripted& item) {
  // After every item due earlier, and at the same time after keys (for a key)
  // or after everything (for anything else).
  auto later = std::find_if(script_.begin(), script_.end(), [&](const Scripted& other) {
    if (other.AfterSleeps != item.AfterSleeps) return other.AfterSleeps > item.AfterSleeps;
    // A key passes whatever else is due at the same time, even if scripted after it; otherwise
    // equal times keep the order of the calls.
    return IsKey(item.What) && !IsKey(other.What);
  });
  script_.insert(later, item);
}

void HeadlessBackend::At(int after_sleeps, const Event& event) { Insert({after_sleeps, event}); }

void HeadlessBackend::PressAt(int after_sleeps, float window_x, float window_y, std::int16_t button,
                              std::int16_t shift) {
  Event press;
  press.Type = Event::Kind::MouseDown;
  press.X = window_x;
  press.Y = window_y;
  press.Button = button;
  press.Shift = shift;
  At(after_sleeps, press);
}

void HeadlessBackend::MovePointerAt(int after_sleeps, Point screen, std::int16_t buttons_held) {
  At(after_sleeps, {.Type = Event::Kind::MouseMove, .Screen = screen, .Button = buttons_held});
}

void HeadlessBackend::ReleaseAt(int after_sleeps, Point screen, std::int16_t button) {
  At(after_sleeps, {.Type = Event::Kind::MouseUp, .Screen = screen, .Button = button});
}

void HeadlessBackend::HoldKey(Key key, int from_tick, int to_tick) {
  Event down;
  down.Type = Event::Kind::KeyDown;
  down.ArrowKey = key;
  // Tick t tests keys set by the event processing that ended tick t - 1. Held from 1 to 3, the key
  // goes down after 0 sleeps and up after 3, so ticks 1, 2 and 3 see it.
  At(from_tick - 1, down);
  Event up = down;
  up.Type = Event::Kind::KeyUp;
  At(to_tick, up);
}

void HeadlessBackend::QuitAt(int after_sleeps) {
  Event quit;
  quit.Type = Event::Kind::Quit;
  At(after_sleeps, quit);
}

void HeadlessBackend::ShowWindow(FrameRows& first_frame, int width, int height, const char*, const Image*) {
  width_ = width;
  screen_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), Color{});
  first_frame.Draw(0, height, screen_.data());
  first_frame_ = screen_;
}

bool HeadlessBackend::PollEvent(Event& event) {
  if (script_.empty()) return false;
  if (!release_next_ && script_.front().AfterSleeps > SleepCount()) return false;
  // One wait releases one event; the next must be due or waited for again.
  release_next_ = false;
  event = script_.front().What;
  script_.pop_front();
  switch (event.Type) {
    case Event::Kind::MouseDown:
      // With the window at (40, 30), a press at (10, 5) is at (50, 35) on the screen.
      event.Screen = {position_.X + static_cast<int>(event.X), position_.Y + static_cast<int>(event.Y)};
      break;
    case Event::Kind::MouseUp:
    case Event::Kind::MouseMove:
      event.X = static_cast<float>(event.Screen.X - position_.X);
      event.Y = static_cast<float>(event.Screen.Y - position_.Y);
      break;
    default:
      break;
  }
  return true;
}

bool HeadlessBackend::WaitEvent() {
  if (script_.empty()) return false;
  release_next_ = script_.front().AfterSleeps > SleepCount();
  return true;
}

void HeadlessBackend::Present(const Color* pixels, int width, int height, std::span<const Rect> changed) {
  ++presents_;
  last_present_pixels_ = 0;
  for (const Rect& part : changed) {
    // Counts the rectangle as reported, before clipping, and overlapping rectangles twice.
    last_present_pixels_ += long{part.Width} * part.Height;
    for (int y = std::max(part.Y, 0); y < std::min(part.Y + part.Height, height); ++y) {
      const int x1 = std::max(part.X, 0), x2 = std::min(part.X + part.Width, width);
      // A rectangle wholly beside the frame would give std::copy a reversed range.
      if (x1 >= x2) continue;
      const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * width;
      std::copy(pixels + row + x1, pixels + row + x2, screen_.begin() + row + x1);
    }
  }
  if (OnPresent) OnPresent();
}

void HeadlessBackend::Sleep(int milliseconds) {
  // Recorded before the hook runs, so SleepCount() there includes this sleep.
  sleeps_.push_back(milliseconds);
  if (OnSleep) OnSleep();
}

Point HeadlessBackend::WindowPosition() const { return position_; }

void HeadlessBackend::MoveWindowTo(Point top_left) {
  position_ = top_left;
  placements_.push_back(top_left);
  screen_at_move_ = screen_;
}

}  // namespace toolkit
