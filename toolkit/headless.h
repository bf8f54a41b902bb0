#pragma once
// The headless backend: the window lives in memory, input comes from a script
// that a test fills, and time is a virtual clock that records every sleep
// instead of sleeping.
//
// Script times count sleeps: an event scripted "after n sleeps" becomes
// pending once n sleeps have been taken, and is delivered by the next event
// processing. A game's tick ends with a sleep and then processes events, so in
// a game started with no sleeps before it, "after n sleeps" is the event
// processing at the end of tick n. Key changes that fall due together are
// delivered before presses, so a key scripted to be held from the pump that
// starts a game counts in its first tick. The idle loop and a window move
// have no sleeps: there the next scripted event is delivered whenever it is
// due, and only what is due counts as queued.
//
// Presses are scripted in the window's coordinates, the pointer's motions and
// releases in the screen's; each gets the other from where the window is when
// it is delivered.
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "toolkit/backend.h"

namespace toolkit {

class HeadlessBackend : public Backend {
 public:
  void At(int after_sleeps, const Event& event);
  void PressAt(int after_sleeps, float window_x, float window_y, std::int16_t button = LeftButton,
               std::int16_t shift = 0);
  void MovePointerAt(int after_sleeps, Point screen, std::int16_t buttons_held = LeftButton);
  void ReleaseAt(int after_sleeps, Point screen, std::int16_t button = LeftButton);
  // Held for the key tests of ticks from .. to of a game that starts at sleep
  // 0; tick t of a game that starts after n sleeps is n + t here.
  void HoldKey(Key key, int from_tick, int to_tick);
  void QuitAt(int after_sleeps);

  // Runs after every sleep, before its tick processes events: where a test
  // looks at the state tick by tick.
  std::function<void()> OnSleep;
  // Runs after every present, once Screen() shows it: where a test looks at
  // each frame the window showed.
  std::function<void()> OnPresent;

  int SleepCount() const { return static_cast<int>(sleeps_.size()); }
  const std::vector<int>& Sleeps() const { return sleeps_; }
  bool ScriptDone() const { return script_.empty(); }

  // The last frame shown, the first one, and the frame shown when the window
  // was last moved (empty until it is).
  const std::vector<Color>& Screen() const { return screen_; }
  Color ScreenPixel(int x, int y) const { return screen_[static_cast<std::size_t>(y * width_ + x)]; }
  const std::vector<Color>& FirstFrame() const { return first_frame_; }
  const std::vector<Color>& ScreenAtLastMove() const { return screen_at_move_; }
  int PresentCount() const { return presents_; }
  // Pixels in the rectangles of the last present.
  long LastPresentPixels() const { return last_present_pixels_; }
  // Every place the window was moved to, in order.
  const std::vector<Point>& Placements() const { return placements_; }

  // Where the window starts, on a screen of its own.
  static constexpr Point StartPosition{40, 30};

  void ShowWindow(FrameRows& first_frame, int width, int height, const char* title, const Image* icon) override;
  bool PollEvent(Event& event) override;
  bool WaitEvent() override;
  // Copies only the changed rectangles, so that a part the window failed to
  // report shows as stale on Screen().
  void Present(const Color* pixels, int width, int height, std::span<const Rect> changed) override;
  // Screen(), where LendsScreen(true) says so, as the Wayland backend lends
  // the buffer it showed last; nullptr otherwise, as X11 does.
  const Color* ShownFrame() const override { return lends_screen_ && !screen_.empty() ? screen_.data() : nullptr; }
  void LendsScreen(bool lends) { lends_screen_ = lends; }
  void Sleep(int milliseconds) override;
  Point WindowPosition() const override;
  void MoveWindowTo(Point top_left) override;
  // The window moves here by the program's own move: the region is kept only
  // for a test to read.
  void SetMoveRegion(bool (*in_region)(float x, float y)) override { move_region_ = in_region; }
  bool (*MoveRegion() const)(float x, float y) { return move_region_; }
  std::uintptr_t NativeHandle() const override { return 0; }

 private:
  struct Scripted {
    int AfterSleeps;
    Event What;
  };
  void Insert(const Scripted& item);

  std::deque<Scripted> script_;  // ordered by due time, keys before presses
  bool release_next_ = false;    // the idle loop lets the next event fall due
  std::vector<int> sleeps_;
  std::vector<Color> screen_;
  bool lends_screen_ = false;
  std::vector<Color> first_frame_;
  std::vector<Color> screen_at_move_;
  int width_ = 0;
  int presents_ = 0;
  long last_present_pixels_ = 0;
  Point position_ = StartPosition;
  std::vector<Point> placements_;
  bool (*move_region_)(float x, float y) = nullptr;
};

}  // namespace toolkit
