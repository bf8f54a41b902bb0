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
#include <string>
#include <vector>

#include "bench/scripted_game.h"
#include "game/board.h"
#include "game/game.h"
#include "game/state.h"
#include "replay/replay.h"
#include "toolkit/headless.h"
#include "toolkit/text.h"
#include "window/form1.h"
#include "window/startup.h"

namespace {

constexpr int WinningLevel = 50;
constexpr int WonSnakeLength = 55;

// One Form1 for the whole run, started up as the program starts it. Its first
// game fills the text cache with every score text, as a player's first game
// does, and leaves the won game's log for the replay.
struct World {
  toolkit::HeadlessBackend backend;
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
  while (timing) world.PlayGame();
  world.backend.OnSleep = nullptr;
}
BENCHMARK(BM_GameTick)->Unit(benchmark::kMicrosecond);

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

// Prints what the console reporter prints, and keeps each benchmark's median
// (or its only run) for the table of ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      Figure& figure = figures_[run.run_name.function_name];
      if (figure.FromMedian && !median) continue;
      figure.FromMedian = median;
      figure.Nanoseconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
      if (const auto ticks = run.counters.find("ticks"); ticks != run.counters.end()) {
        figure.Ticks = ticks->second.value;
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
  }

 private:
  struct Figure {
    double Nanoseconds = 0;
    double Ticks = 0;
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
