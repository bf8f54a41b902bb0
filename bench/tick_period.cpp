// The tick period at Level 49 through the real SDL backend: the game loop runs
// with the real window, the real presents and the real SDL_Delay, and every
// period is taken from one sleep to the next with std::chrono::steady_clock.
// The game is set up as at Level 49 (sleep 2 ms, a 54-cell snake) and steered
// along the scripted game's helix, so that it neither eats nor dies.
// Needs a display; scripts/measure-process runs it in its own Xvfb.
//
// Prints one figure a line, "name value", medians over the timed ticks.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <exception>
#include <span>
#include <vector>

#include "bench/scripted_game.h"
#include "game/board.h"
#include "game/game.h"
#include "game/state.h"
#include "toolkit/sdl/sdl_backend.h"
#include "toolkit/text.h"
#include "window/form1.h"
#include "window/startup.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int16_t TimedLevel = 49;
constexpr int NominalMicroseconds = 2000;  // 100 - 2 · 49 ms
// The snake reaches its full 54 cells in tick 54; the timing starts after that.
constexpr int WarmUpTicks = 60;
constexpr int TimedTicks = 1000;
// Row 17 onwards: the helix stays clear of the food at (20, 16) for 33 laps.
constexpr std::int16_t StartRow = 17;

// The real backend, with a stopwatch at every sleep and present, and the
// helix's arrow keys delivered as if pressed at the end of each tick.
class TimedBackend final : public toolkit::Backend {
 public:
  explicit TimedBackend(toolkit::Backend& real) : real_(real) {
    sleep_entered_.reserve(TicksToRun);
    sleep_left_.reserve(TicksToRun);
    presents_.reserve(TicksToRun + 100);
    polls_.reserve(TicksToRun);
    games_.reserve(TicksToRun);
  }

  static constexpr int TicksToRun = WarmUpTicks + TimedTicks + 1;

  void ShowWindow(int width, int height, const char* title, const toolkit::Image* icon) override {
    real_.ShowWindow(width, height, title, icon);
  }
  bool PollEvent(toolkit::Event& event) override {
    const Clock::time_point start = Clock::now();
    const bool polled = real_.PollEvent(event);
    polling_ += Clock::now() - start;
    if (polled) return true;
    if (next_key_ == keys_queued_) return false;
    event = keys_[static_cast<std::size_t>(next_key_++)];
    return true;
  }
  bool WaitEvent() override { return real_.WaitEvent(); }
  void Present(const toolkit::Color* pixels, int width, int height,
               std::span<const toolkit::Rect> changed) override {
    const Clock::time_point start = Clock::now();
    real_.Present(pixels, width, height, changed);
    presented_ = Clock::now();
    if (sleep_entered_.size() > WarmUpTicks) presents_.push_back(presented_ - start);
  }
  void Sleep(int milliseconds) override {
    const Clock::time_point entered = Clock::now();
    if (sleep_entered_.size() > WarmUpTicks) {
      polls_.push_back(polling_);
      games_.push_back(entered - presented_);
    }
    polling_ = {};
    sleep_entered_.push_back(entered);
    real_.Sleep(milliseconds);
    sleep_left_.push_back(Clock::now());
    const int tick = static_cast<int>(sleep_entered_.size());
    QueueKeys(tick);
    if (tick == TicksToRun) NewForm::Running = NewForm::False;
  }
  void MoveWindowWithMouse() override { real_.MoveWindowWithMouse(); }
  std::uintptr_t NativeHandle() const override { return real_.NativeHandle(); }

  int Ticks() const { return static_cast<int>(sleep_entered_.size()); }
  // Microseconds from each timed tick's sleep to the next one's.
  std::vector<double> Periods() const { return Between(sleep_entered_, 0, sleep_entered_, 1); }
  std::vector<double> SleepTimes() const { return Between(sleep_entered_, 0, sleep_left_, 0); }
  // The tick's work: from the end of one sleep to the start of the next.
  std::vector<double> WorkTimes() const { return Between(sleep_left_, 0, sleep_entered_, 1); }
  std::vector<double> PresentTimes() const { return InMicroseconds(presents_); }
  // The event polling of each tick, and its work after the present: keys, move, food, draw.
  std::vector<double> PollTimes() const { return InMicroseconds(polls_); }
  std::vector<double> GameTimes() const { return InMicroseconds(games_); }

 private:
  static double Microseconds(Clock::duration time) {
    return std::chrono::duration<double, std::micro>(time).count();
  }
  static std::vector<double> InMicroseconds(const std::vector<Clock::duration>& durations) {
    std::vector<double> times;
    for (const Clock::duration& time : durations) times.push_back(Microseconds(time));
    return times;
  }
  static std::vector<double> Between(const std::vector<Clock::time_point>& from, int from_offset,
                                     const std::vector<Clock::time_point>& to, int to_offset) {
    std::vector<double> times;
    for (int tick = WarmUpTicks; tick + 1 < static_cast<int>(to.size()); ++tick) {
      times.push_back(Microseconds(to[static_cast<std::size_t>(tick + to_offset)] -
                                   from[static_cast<std::size_t>(tick + from_offset)]));
    }
    return times;
  }

  // After tick n: release the key held in it, press the one for tick n + 1.
  void QueueKeys(int tick) {
    next_key_ = keys_queued_ = 0;
    if (const auto held = scripted_game::HelixKey(tick)) Queue(toolkit::Event::Kind::KeyUp, *held);
    if (const auto next = scripted_game::HelixKey(tick + 1)) Queue(toolkit::Event::Kind::KeyDown, *next);
  }
  void Queue(toolkit::Event::Kind kind, toolkit::Key key) {
    toolkit::Event& event = keys_[static_cast<std::size_t>(keys_queued_++)];
    event.Type = kind;
    event.ArrowKey = key;
  }

  toolkit::Backend& real_;
  std::vector<Clock::time_point> sleep_entered_, sleep_left_;
  std::vector<Clock::duration> presents_, polls_, games_;
  Clock::duration polling_{};
  Clock::time_point presented_{};
  std::array<toolkit::Event, 2> keys_{};
  int keys_queued_ = 0, next_key_ = 0;
};

// A game as it stands at Level 49: 2 ms sleeps, SnakeLength 54, its score.
void StartAtLevel49() {
  NewForm::ResetGame();
  NewForm::Level = TimedLevel;
  NewForm::SnakeLength = static_cast<std::int16_t>(5 + TimedLevel);
  NewForm::Score = TimedLevel * (TimedLevel + 11) / 2;
  NewForm::Form->Label1.SetText(NewForm::ScoreText());
  NewForm::Board(0, 0).Life = 0;
  NewForm::HeadY = StartRow;
  NewForm::Board(0, StartRow).Life = NewForm::SnakeLength;
  NewForm::Running = NewForm::True;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main() {
  try {
    const auto sdl = toolkit::OpenSdlBackend();
    TimedBackend backend(*sdl);
    const auto fonts = toolkit::Fonts::Open();
    Form1 form(backend, *fonts);
    NewForm::LoadForm1(form);
    form.Window.ProcessPendingEvents();
    StartAtLevel49();
    NewForm::RunGame();
    if (backend.Ticks() != TimedBackend::TicksToRun || NewForm::Level != TimedLevel) {
      std::fprintf(stderr, "tick_period: the game ended after %d ticks at Level %d\n", backend.Ticks(),
                   int{NewForm::Level});
      return 1;
    }
    const std::vector<double> periods = backend.Periods();
    const double period = Median(periods);
    std::printf("ticks %zu\n", periods.size());
    std::printf("period_median_us %.1f\n", period);
    std::printf("period_ratio %.3f\n", period / NominalMicroseconds);
    std::printf("period_p90_us %.1f\n", Percentile(periods, 0.9));
    std::printf("period_max_us %.1f\n", Percentile(periods, 1.0));
    std::printf("sleep_median_us %.1f\n", Median(backend.SleepTimes()));
    std::printf("work_median_us %.1f\n", Median(backend.WorkTimes()));
    std::printf("present_median_us %.1f\n", Median(backend.PresentTimes()));
    std::printf("events_median_us %.1f\n", Median(backend.PollTimes()));
    std::printf("draw_median_us %.1f\n", Median(backend.GameTimes()));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tick_period: %s\n", error.what());
    return 1;
  }
  return 0;
}
