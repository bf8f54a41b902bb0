// The tick period through the real backend: the game loop runs with the
// real window, the real presents and the real sleeps, and every tick is timed
// with std::chrono::steady_clock at the sleep's entry and exit.
//
//   tick_period [--level N] [--ticks N] [--eat-every N] [--baseline N]
//
// The game is set up as at the level (its sleep, its snake of 5 + N cells,
// its score) and steered along a helix of the board by arrow keys that come
// from the X server: a connection of the benchmark's own presses and releases
// them through XTest as each sleep begins (and waits for the server to take
// them, which the tick's figures leave out), and the game reads them from its
// own connection in the event processing after the sleep, as a player's.
// Every --eat-every ticks the food lies on the head's path (the random source
// puts it there), so those ticks eat and print a new score text; before a tick
// that eats the level is set one lower, so that the eat brings it back and
// every tick sleeps as long. --baseline N bare sleeps of the same length,
// through the same backend, before and after the game measure how late the
// machine wakes a process that does nothing else.
//
// Needs a display; scripts/measure-process runs it in its own Xvfb. Prints one
// figure a line, "name value"; times in microseconds. A tick's figures, in
// order: the work (from the end of its sleep to the next sleep: the event
// processing with the present, then the keys, move, food and draw of the next
// tick), the sleep and its lateness over the nominal time, and the pixels
// presented (the changed rectangles' areas) in its event processing.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bench/x_keys.h"
#include "form/form1.h"
#include "game/board.h"
#include "game/game.h"
#include "game/random.h"
#include "game/state.h"
#include "tests/support/scripted_game.h"
#include "toolkit/platform.h"
#include "toolkit/text.h"
#include "window/startup.h"

namespace {

using Clock = std::chrono::steady_clock;

// Row 17 onwards: the helix fills a row a lap and meets itself after 34 laps.
constexpr int StartRow = 17;
constexpr int LongestRun = scripted_game::Rows * scripted_game::LapTicks - scripted_game::LapTicks;

struct Options {
  int Level = 49;
  int Ticks = 1000;
  int EatEvery = 0;  // 0: no tick eats
  int Baseline = 200;
};

double Microseconds(Clock::duration time) { return std::chrono::duration<double, std::micro>(time).count(); }

// What one tick's sleep and the work after it took.
struct Tick {
  Clock::time_point Entered;   // Sleep called
  Clock::time_point Sleeping;  // the keys sent, the real sleep begins
  Clock::time_point Woken;
  // The event processing after the sleep: polling, presents, the end of the
  // last present, the pixels presented.
  Clock::duration Polling{}, Presenting{};
  Clock::time_point LastPresent{};
  long Pixels = 0;
  bool Ate = false;
};

// The real backend, with a stopwatch at every sleep, poll and present, and
// the helix's keys sent through the X server as each sleep begins.
class TimedBackend final : public toolkit::Backend {
 public:
  TimedBackend(toolkit::Backend& real, const Options& options, int warm_up)
      : real_(real), options_(options), warm_up_(warm_up), path_(scripted_game::HelixPath(StartRow, LongestRun)) {
    ticks_.reserve(static_cast<std::size_t>(TicksToRun() + 1));
    ticks_.emplace_back();  // the event processing before the first tick
  }

  int TicksToRun() const { return warm_up_ + options_.Ticks + 1; }
  const std::vector<Tick>& Ticks() const { return ticks_; }
  int WarmUp() const { return warm_up_; }
  int KeysSent() const { return keys_sent_; }
  int KeysReceived() const { return keys_received_; }
  const std::vector<scripted_game::Cell>& Path() const { return path_; }
  bool EatsIn(int tick) const { return options_.EatEvery > 0 && tick > 0 && tick % options_.EatEvery == 0; }

  void ShowWindow(toolkit::FrameRows& first_frame, int width, int height, const char* title,
                  const toolkit::Image* icon) override {
    real_.ShowWindow(first_frame, width, height, title, icon);
  }
  bool PollEvent(toolkit::Event& event) override {
    const Clock::time_point start = Clock::now();
    const bool polled = real_.PollEvent(event);
    ticks_.back().Polling += Clock::now() - start;
    if (polled && event.Type == toolkit::Event::Kind::KeyDown) ++keys_received_;
    return polled;
  }
  bool WaitEvent() override { return real_.WaitEvent(); }
  void Present(const toolkit::Color* pixels, int width, int height,
               std::span<const toolkit::Rect> changed) override {
    const Clock::time_point start = Clock::now();
    real_.Present(pixels, width, height, changed);
    Tick& tick = ticks_.back();
    tick.LastPresent = Clock::now();
    tick.Presenting += tick.LastPresent - start;
    for (const toolkit::Rect& part : changed) {
      const toolkit::Rect shown = toolkit::Intersect(part, {0, 0, width, height});
      if (!shown.Empty()) tick.Pixels += static_cast<long>(shown.Width) * shown.Height;
    }
  }
  const toolkit::Color* ShownFrame() const override { return real_.ShownFrame(); }
  void Sleep(int milliseconds) override {
    Tick tick;
    tick.Entered = Clock::now();
    const int number = static_cast<int>(ticks_.size());  // the tick this sleep ends
    tick.Ate = EatsIn(number);
    if (number == 1) keys_.Focus(real_.NativeHandle());
    SendKeys(number);
    tick.Sleeping = Clock::now();
    real_.Sleep(milliseconds);
    tick.Woken = Clock::now();
    ticks_.push_back(tick);
    // The next tick eats: one level lower, so that its eat brings the level back.
    if (EatsIn(number + 1)) NewForm::Level = static_cast<std::int16_t>(options_.Level - 1);
    if (number == TicksToRun()) NewForm::Running = NewForm::False;
  }
  toolkit::Point WindowPosition() const override { return real_.WindowPosition(); }
  void MoveWindowTo(toolkit::Point top_left) override { real_.MoveWindowTo(top_left); }
  void SetMoveRegion(bool (*in_region)(float x, float y)) override { real_.SetMoveRegion(in_region); }
  std::uintptr_t NativeHandle() const override { return real_.NativeHandle(); }

  // Called by the food placement: the food on the cell EatEvery ticks ahead.
  double NextFood() {
    const int tick = static_cast<int>(ticks_.size());
    return food_.Next(path_[static_cast<std::size_t>(tick + options_.EatEvery)]);
  }

 private:
  // After tick n: release the key held in it, press the one for tick n + 1.
  void SendKeys(int tick) {
    bool any = false;
    if (const auto held = scripted_game::HelixKey(tick)) {
      keys_.Key(*held, false);
      any = true;
    }
    if (const auto next = scripted_game::HelixKey(tick + 1)) {
      keys_.Key(*next, true);
      ++keys_sent_;
      any = true;
    }
    if (any) keys_.Send();
  }

  toolkit::Backend& real_;
  const Options& options_;
  int warm_up_;
  std::vector<scripted_game::Cell> path_;
  bench::XKeys keys_;
  std::vector<Tick> ticks_;
  scripted_game::FoodPlacer food_;
  int keys_sent_ = 0, keys_received_ = 0;
};

// A game as it stands at the level: its sleep, SnakeLength 5 + level, its
// score, the head at the helix's start and the food on the path or off it.
void StartAtLevel(const Options& options, const std::vector<scripted_game::Cell>& path) {
  NewForm::ResetGame();
  NewForm::Level = static_cast<std::int16_t>(options.Level);
  NewForm::SnakeLength = static_cast<std::int16_t>(5 + options.Level);
  NewForm::Score = options.Level * (options.Level + 11) / 2;
  NewForm::Form->Label1.SetText(NewForm::ScoreText());
  NewForm::Board(0, 0).Life = 0;
  NewForm::HeadY = StartRow;
  NewForm::Board(0, StartRow).Life = NewForm::SnakeLength;
  if (options.EatEvery > 0) {
    const scripted_game::Cell& food = path[static_cast<std::size_t>(options.EatEvery)];
    NewForm::FoodX = static_cast<std::int16_t>(food.Column);
    NewForm::FoodY = static_cast<std::int16_t>(food.Row);
    if (options.EatEvery == 1) NewForm::Level = static_cast<std::int16_t>(options.Level - 1);
  } else {
    // The row above the helix's start: the helix reaches it only in its last lap.
    NewForm::FoodX = 20;
    NewForm::FoodY = StartRow - 1;
  }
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

// How late each of count bare sleeps of the backend ends, in microseconds.
std::vector<double> BareSleepLateness(toolkit::Backend& backend, int milliseconds, int count) {
  std::vector<double> late;
  for (int i = 0; i < count; ++i) {
    const Clock::time_point start = Clock::now();
    backend.Sleep(milliseconds);
    late.push_back(Microseconds(Clock::now() - start) - milliseconds * 1000.0);
  }
  return late;
}

void Print(const char* name, double value) { std::printf("%s %.1f\n", name, value); }

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (name == "--level") {
      options.Level = value;
    } else if (name == "--ticks") {
      options.Ticks = value;
    } else if (name == "--eat-every") {
      options.EatEvery = value;
    } else if (name == "--baseline") {
      options.Baseline = value;
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && options.Level >= 0 && options.Level < 50 && options.Ticks > 0 && options.EatEvery >= 0 &&
         options.Baseline >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fputs("usage: tick_period [--level 0-49] [--ticks N] [--eat-every N] [--baseline N]\n", stderr);
    return 2;
  }
  // The snake reaches its length in as many ticks; the timing starts a little after.
  const int warm_up = 5 + options.Level + 6;
  if (warm_up + options.Ticks + 1 + options.EatEvery >= LongestRun) {
    std::fprintf(stderr, "tick_period: at most %d ticks at Level %d\n",
                 LongestRun - warm_up - 2 - options.EatEvery, options.Level);
    return 2;
  }
  const int sleep_ms = std::max(0, 100 - 2 * options.Level);
  try {
    const auto real = toolkit::OpenBackend();
    TimedBackend backend(*real, options, warm_up);
    const auto fonts = toolkit::Fonts::Open();
    Form1 form(backend, *fonts);
    NewForm::LoadForm1(form);
    form.Window.ProcessPendingEvents();
    NewForm::SetRandomSource([&] { return backend.NextFood(); });

    std::vector<double> bare_late = BareSleepLateness(*real, sleep_ms, options.Baseline);
    StartAtLevel(options, backend.Path());
    NewForm::RunGame();
    const std::vector<double> bare_after = BareSleepLateness(*real, sleep_ms, options.Baseline);
    bare_late.insert(bare_late.end(), bare_after.begin(), bare_after.end());
    NewForm::SetRandomSource({});

    const std::vector<Tick>& ticks = backend.Ticks();
    if (static_cast<int>(ticks.size()) != backend.TicksToRun() + 1 || NewForm::Level != options.Level) {
      std::fprintf(stderr, "tick_period: the game ended after %zu ticks at Level %d\n", ticks.size() - 1,
                   int{NewForm::Level});
      return 1;
    }
    if (backend.KeysReceived() != backend.KeysSent()) {
      std::fprintf(stderr, "tick_period: %d of %d key presses reached the game\n", backend.KeysReceived(),
                   backend.KeysSent());
      return 1;
    }

    // Tick n's sleep is ticks[n], and so is the event processing after it
    // (which presents what tick n drew); its work runs to the sleep of tick n + 1.
    std::vector<double> periods, raw_periods, sleeps, late, work, work_eating, presents, polls, draws;
    std::vector<double> pixels, pixels_eating;
    int eats = 0;
    for (int n = warm_up; n < warm_up + options.Ticks; ++n) {
      const Tick& tick = ticks[static_cast<std::size_t>(n)];
      const Tick& next = ticks[static_cast<std::size_t>(n + 1)];
      const double slept = Microseconds(tick.Woken - tick.Sleeping);
      const double worked = Microseconds(next.Entered - tick.Woken);
      // The program's period leaves out the benchmark's own key writes.
      periods.push_back(slept + worked);
      raw_periods.push_back(Microseconds(next.Entered - tick.Entered));
      sleeps.push_back(slept);
      late.push_back(slept - sleep_ms * 1000.0);
      (tick.Ate || next.Ate ? work_eating : work).push_back(worked);
      presents.push_back(Microseconds(tick.Presenting));
      polls.push_back(Microseconds(tick.Polling));
      draws.push_back(Microseconds(next.Entered - tick.LastPresent));
      (tick.Ate ? pixels_eating : pixels).push_back(static_cast<double>(tick.Pixels));
      if (tick.Ate) ++eats;
    }
    const double nominal = sleep_ms * 1000.0;
    const double period = Median(periods);
    std::printf("level %d\nticks %zu\neats %d\nkeys %d\n", options.Level, periods.size(), eats, backend.KeysSent());
    Print("nominal_us", nominal);
    Print("period_median_us", period);
    std::printf("period_ratio %.4f\n", period / nominal);
    Print("period_p90_us", Percentile(periods, 0.9));
    Print("period_max_us", Percentile(periods, 1.0));
    Print("raw_period_median_us", Median(raw_periods));
    Print("sleep_median_us", Median(sleeps));
    Print("sleep_late_median_us", Median(late));
    Print("sleep_late_p90_us", Percentile(late, 0.9));
    Print("bare_sleep_late_median_us", Median(bare_late));
    Print("bare_sleep_late_p90_us", Percentile(bare_late, 0.9));
    Print("work_median_us", Median(work));
    Print("work_p90_us", Percentile(work, 0.9));
    Print("work_max_us", Percentile(work, 1.0));
    Print("work_eating_median_us", Median(work_eating));
    Print("work_eating_max_us", Percentile(work_eating, 1.0));
    Print("present_median_us", Median(presents));
    Print("events_median_us", Median(polls));
    Print("draw_median_us", Median(draws));
    Print("pixels_median", Median(pixels));
    Print("pixels_max", Percentile(pixels, 1.0));
    Print("pixels_eating_median", Median(pixels_eating));
    Print("pixels_eating_max", Percentile(pixels_eating, 1.0));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tick_period: %s\n", error.what());
    return 1;
  }
  return 0;
}
