// The parts of a tick on the headless backend, each against a plain copy of
// the board's background picture measured in the same run, so that a figure
// means the same on a busy machine as on an idle one. After the benchmarks a
// table gives every figure as a ratio to that copy, beside its budget.
//
//   ./tick_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "form/form1.h"
#include "game/board.h"
#include "game/game.h"
#include "game/state.h"
#include "replay/replay.h"
#include "tests/support/scripted_game.h"
#include "toolkit/headless.h"
#include "toolkit/rect.h"
#include "toolkit/text.h"
#include "window/startup.h"

namespace {

constexpr int WinningLevel = 50;
constexpr int WonSnakeLength = 55;
constexpr int PixelBudget = 1000;

// The headless backend, counting the pixels each tick presents: the areas of
// the changed rectangles of the presents between one sleep and the next (the
// event processing after tick n's sleep presents what tick n drew).
class CountingBackend final : public toolkit::HeadlessBackend {
 public:
  void Present(const toolkit::Color* pixels, int width, int height, std::span<const toolkit::Rect> changed) override {
    for (const toolkit::Rect& part : changed) {
      const toolkit::Rect shown = toolkit::Intersect(part, {0, 0, width, height});
      if (!shown.Empty()) presented_ += static_cast<long>(shown.Width) * shown.Height;
    }
    HeadlessBackend::Present(pixels, width, height, changed);
  }
  void Sleep(int milliseconds) override {
    if (skipped_ > 0) {
      --skipped_;
    } else {
      ++ticks_;
      total_ += presented_;
      most_ = std::max(most_, presented_);
    }
    presented_ = 0;
    HeadlessBackend::Sleep(milliseconds);
  }

  // Counts afresh from the next sleep on.
  void ResetPixels() {
    ticks_ = total_ = most_ = 0;
    skipped_ = 1;
  }
  // Leaves the next ticks uncounted: what a set-up changed shows in them.
  void SkipTicks(int ticks) { skipped_ = ticks; }
  double MeanPixels() const { return ticks_ == 0 ? 0 : static_cast<double>(total_) / static_cast<double>(ticks_); }
  double MostPixels() const { return static_cast<double>(most_); }

 private:
  int skipped_ = 1;
  long presented_ = 0, ticks_ = 0, total_ = 0, most_ = 0;
};

// One Form1 for the whole run, started up as the program starts it. Its first
// game fills the text cache with every score text, as a player's first game
// does, and leaves the won game's log for the replay.
struct World {
  CountingBackend backend;
  std::unique_ptr<toolkit::Fonts> fonts = toolkit::Fonts::Open();
  Form1 form{backend, *fonts};
  scripted_game::WinningGame game{backend};
  std::string won_log;
  std::vector<toolkit::Color> background;

  World() {
    NewForm::LoadForm1(form);
    PlayGame();
    if (NewForm::Level != WinningLevel) {
      std::fprintf(stderr, "tick_bench: the scripted game ended at Level %d, not won\n", int{NewForm::Level});
      std::exit(1);
    }
    won_log = NewForm::MoveLog;
    NewForm::RunReplay();
    toolkit::Surface& board = form.Picture1.Canvas();
    board.Clear();
    background.assign(board.Row(0), board.Row(0) + static_cast<std::ptrdiff_t>(board.Width()) * board.Height());
  }

  // Plays one scripted game from a press in the idle loop to its win.
  void PlayGame() {
    game.Script();
    form.Window.RunEventLoop();
  }
};

World& TheWorld() {
  static World world;
  return world;
}

// Delivers what a run stopped early left in the script (keys paired with
// their releases), so that the next run starts with no key held.
void DrainScript(World& world) {
  world.backend.OnSleep = nullptr;
  while (!world.backend.ScriptDone()) {
    world.backend.Sleep(0);
    world.form.Window.ProcessPendingEvents();
  }
}

void CountPixels(benchmark::State& state, const CountingBackend& backend) {
  state.counters["pixels"] = backend.MeanPixels();
  state.counters["pixels_max"] = backend.MostPixels();
}

// The baseline: the board's background picture, 327 × 271 pixels, copied plainly.
void BM_BackgroundCopy(benchmark::State& state) {
  const std::vector<toolkit::Color>& from = TheWorld().background;
  std::vector<toolkit::Color> to(from.size());
  for (auto _ : state) {
    std::copy(from.begin(), from.end(), to.begin());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BackgroundCopy)->Unit(benchmark::kMicrosecond);

// A board as at the win: 55 snake cells along the scripted path, the food ahead of the head.
constexpr int HeadTick = 380;

void LayOutWonBoard() {
  NewForm::ResetGame();
  NewForm::Board(0, 0).Life = 0;
  const auto path = scripted_game::WinningPath(HeadTick + scripted_game::FoodLead);
  for (int life = 1; life <= WonSnakeLength; ++life) {
    const scripted_game::Cell& cell = path[static_cast<std::size_t>(HeadTick - WonSnakeLength + life)];
    NewForm::Board(cell.Column, cell.Row).Life = static_cast<std::int16_t>(life);
  }
  NewForm::FoodX = static_cast<std::int16_t>(path.back().Column);
  NewForm::FoodY = static_cast<std::int16_t>(path.back().Row);
}

void BM_DrawBoard(benchmark::State& state) {
  TheWorld();
  LayOutWonBoard();
  const auto path = scripted_game::WinningPath(HeadTick);
  for (auto _ : state) {
    // Restores the lives the last draw aged: 55 stores, next to nothing.
    for (int life = 1; life <= WonSnakeLength; ++life) {
      const scripted_game::Cell& cell = path[static_cast<std::size_t>(HeadTick - WonSnakeLength + life)];
      NewForm::Board(cell.Column, cell.Row).Life = static_cast<std::int16_t>(life);
    }
    NewForm::DrawBoard();
  }
}
BENCHMARK(BM_DrawBoard)->Unit(benchmark::kMicrosecond);

// The whole window composed and shown, whether anything changed or not.
void BM_ComposeWindow(benchmark::State& state) {
  World& world = TheWorld();
  LayOutWonBoard();
  NewForm::DrawBoard();
  for (auto _ : state) world.form.Window.Repaint(true);
}
BENCHMARK(BM_ComposeWindow)->Unit(benchmark::kMicrosecond);

// One tick of a real game, from one sleep to the next: the event processing
// with its repaint, then the next tick's keys, move, food and draw. The sleeps
// are virtual. Each iteration is one tick of the scripted game, which grows
// from 5 to 55 cells; a game won before the run is over is followed by the
// next, whose start falls into one tick in four hundred.
void BM_GameTick(benchmark::State& state) {
  World& world = TheWorld();
  bool timing = true;
  world.backend.OnSleep = [&] {
    if (timing && !state.KeepRunning()) {
      timing = false;
      NewForm::Running = NewForm::False;
    }
  };
  world.backend.ResetPixels();
  while (timing) world.PlayGame();
  CountPixels(state, world.backend);
  DrainScript(world);
}
BENCHMARK(BM_GameTick)->Unit(benchmark::kMicrosecond);

// One tick at Level 49 with a snake of the given length lying along a helix
// that fills the board row by row, steered along it, eating nothing: what a
// tick costs and presents as the snake grows past the won game's 55 cells.
constexpr int SnakeRunTicks = 200;
constexpr std::int16_t SnakeLevel = 49;

void LayOutHelixSnake(const std::vector<scripted_game::Cell>& path, int head, int length) {
  NewForm::ResetGame();
  NewForm::Board(0, 0).Life = 0;
  for (int life = 1; life <= length; ++life) {
    const scripted_game::Cell& cell = path[static_cast<std::size_t>(head - length + life)];
    NewForm::Board(cell.Column, cell.Row).Life = static_cast<std::int16_t>(life);
  }
  NewForm::HeadX = static_cast<std::int16_t>(path[static_cast<std::size_t>(head)].Column);
  NewForm::HeadY = static_cast<std::int16_t>(path[static_cast<std::size_t>(head)].Row);
  // Beyond the run's end, so that nothing is eaten.
  const scripted_game::Cell& food = path[static_cast<std::size_t>(head + SnakeRunTicks + 2)];
  NewForm::FoodX = static_cast<std::int16_t>(food.Column);
  NewForm::FoodY = static_cast<std::int16_t>(food.Row);
  NewForm::Level = SnakeLevel;
  NewForm::SnakeLength = static_cast<std::int16_t>(length);
  NewForm::Heading = NewForm::HeadingRight;
  NewForm::Running = NewForm::True;
}

void BM_SnakeTick(benchmark::State& state) {
  World& world = TheWorld();
  const int length = static_cast<int>(state.range(0));
  // The head where the helix heads right and the first tick takes no key.
  int head = length + 1;
  while (scripted_game::HelixKey(head) || scripted_game::HelixKey(head + 1)) ++head;
  const auto path = scripted_game::HelixPath(0, head + SnakeRunTicks + 2);
  bool timing = true;
  int tick = 0;
  world.backend.OnSleep = [&] {
    ++tick;
    if (timing && !state.KeepRunning()) timing = false;
    if (!timing || tick == SnakeRunTicks) {
      NewForm::Running = NewForm::False;
      return;
    }
    // Held in the next tick: pressed now, released after its sleep.
    scripted_game::HoldInTick(world.backend, scripted_game::HelixKey(head + tick + 1), world.backend.SleepCount() + 1);
  };
  world.backend.ResetPixels();
  while (timing) {
    tick = 0;
    LayOutHelixSnake(path, head, length);
    // The first present of a run shows the new layout; the one before it, the last run's end.
    world.backend.SkipTicks(2);
    NewForm::RunGame();
    if (NewForm::Running != NewForm::False) {
      state.SkipWithError("the snake ran into something");
      break;
    }
  }
  CountPixels(state, world.backend);
  DrainScript(world);
}
BENCHMARK(BM_SnakeTick)->Arg(5)->Arg(54)->Arg(300)->Arg(1000)->Unit(benchmark::kMicrosecond);

// A replay of the won game's log, its sleeps recorded, not slept.
void BM_Replay(benchmark::State& state) {
  World& world = TheWorld();
  NewForm::MoveLog = world.won_log;
  const int sleeps_before = world.backend.SleepCount();
  for (auto _ : state) NewForm::RunReplay();
  state.counters["ticks"] = static_cast<double>(world.backend.SleepCount() - sleeps_before) /
                            static_cast<double>(state.iterations());
}
BENCHMARK(BM_Replay)->Unit(benchmark::kMillisecond);

// Whether a run failed or was skipped: Google Benchmark 1.8 replaced the flag
// Run::error_occurred by Run::skipped, so the one that the library has is read.
template <typename Run>
constexpr bool RunSkipped(const Run& run) {
  if constexpr (requires { run.skipped; }) {
    return static_cast<bool>(run.skipped);
  } else {
    return run.error_occurred;
  }
}

// The two shapes of Run, as 1.7 and as 1.8 and later have them.
struct RunBefore18 {
  bool error_occurred;
};
struct RunFrom18 {
  enum Skipped : unsigned { NotSkipped = 0, SkippedWithMessage, SkippedWithError } skipped;
};
static_assert(RunSkipped(RunBefore18{true}) && !RunSkipped(RunBefore18{false}));
static_assert(RunSkipped(RunFrom18{RunFrom18::SkippedWithError}) && !RunSkipped(RunFrom18{RunFrom18::NotSkipped}));

// Prints what the console reporter prints, and keeps each benchmark's median
// (or its only run) for the table of ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (RunSkipped(run)) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      const std::string name =
          run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
      if (figures_.count(name) == 0) order_.push_back(name);
      Figure& figure = figures_[name];
      if (figure.FromMedian && !median) continue;
      figure.FromMedian = median;
      figure.Nanoseconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
      if (const auto ticks = run.counters.find("ticks"); ticks != run.counters.end()) {
        figure.Ticks = ticks->second.value;
      }
      if (const auto pixels = run.counters.find("pixels"); pixels != run.counters.end()) {
        figure.Pixels = pixels->second.value;
        figure.MostPixels = run.counters.at("pixels_max").value;
      }
    }
  }

  void PrintRatios() const {
    const auto baseline = figures_.find("BM_BackgroundCopy");
    if (baseline == figures_.end() || baseline->second.Nanoseconds <= 0) return;
    const double copy = baseline->second.Nanoseconds;
    std::printf("\nRatios to the background copy (%.2f us, %s), medians where repeated:\n", copy / 1e3,
                baseline->second.FromMedian ? "median" : "one run");
    std::printf("  %-22s %12s %10s   %s\n", "benchmark", "time", "ratio", "budget");
    Row("BackgroundCopy", copy, copy, "baseline");
    if (const Figure* draw = Find("BM_DrawBoard")) {
      Row("DrawBoard", draw->Nanoseconds, copy, Verdict(draw->Nanoseconds <= 1.5 * copy, "<= 1.5 x the copy"));
    }
    if (const Figure* compose = Find("BM_ComposeWindow")) {
      Row("ComposeWindow", compose->Nanoseconds, copy, "");
    }
    if (const Figure* tick = Find("BM_GameTick")) {
      Row("GameTick", tick->Nanoseconds, copy, Verdict(tick->Nanoseconds <= 150e3, "<= 150 us"));
    }
    if (const Figure* replay = Find("BM_Replay"); replay != nullptr && replay->Ticks > 0) {
      Row("Replay, whole game", replay->Nanoseconds, copy, "");
      Row("Replay, per tick", replay->Nanoseconds / replay->Ticks, copy, "");
    }
    for (const std::string& name : order_) {
      const Figure& figure = figures_.at(name);
      if (name.rfind("BM_SnakeTick/", 0) != 0) continue;
      const std::string row = "SnakeTick, " + name.substr(name.find('/') + 1) + " cells";
      Row(row.c_str(), figure.Nanoseconds, copy, "");
    }

    std::printf("\nPixels presented per tick (the changed rectangles' areas), mean and most:\n");
    std::printf("  %-22s %12s %10s   %s\n", "benchmark", "mean", "most", "budget");
    const std::string budget = "<= " + std::to_string(PixelBudget) + " a tick";
    for (const std::string& name : order_) {
      const Figure& figure = figures_.at(name);
      if (figure.Pixels < 0) continue;
      const bool snake = name.rfind("BM_SnakeTick/", 0) == 0;
      const std::string row = snake ? "SnakeTick, " + name.substr(name.find('/') + 1) + " cells" : name.substr(3);
      // The scripted game's ticks include its start, its eats and its win text.
      std::printf("  %-22s %12.0f %10.0f   %s\n", row.c_str(), figure.Pixels, figure.MostPixels,
                  snake ? Verdict(figure.MostPixels <= PixelBudget, budget.c_str()).c_str()
                        : "with starts, eats, win texts");
    }
  }

 private:
  struct Figure {
    double Nanoseconds = 0;
    double Ticks = 0;
    double Pixels = -1, MostPixels = -1;
    bool FromMedian = false;
  };

  const Figure* Find(const std::string& name) const {
    const auto found = figures_.find(name);
    return found == figures_.end() ? nullptr : &found->second;
  }
  static std::string Verdict(bool met, const char* budget) {
    return std::string(budget) + (met ? ": met" : ": MISSED");
  }
  static void Row(const char* name, double nanoseconds, double copy, const std::string& budget) {
    std::printf("  %-22s %9.2f us %9.2f x   %s\n", name, nanoseconds / 1e3, nanoseconds / copy, budget.c_str());
  }

  std::map<std::string, Figure> figures_;
  std::vector<std::string> order_;  // the benchmarks' names as they ran
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  try {
    TheWorld();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tick_bench: %s\n", error.what());
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
