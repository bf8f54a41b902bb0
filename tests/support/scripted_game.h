#pragma once
// A game that plays itself to the win, for the benchmarks and the tests: the
// snake goes straight to the first food at (20, 16), then winds down the board
// in a helix (right along a whole row, one step down, right again), and every
// later food is placed a few cells ahead of the head on that path. The snake
// never meets its own body: the helix would take 34 laps to come back to a
// row, and the game is won in its ninth.
#include <optional>
#include <vector>

#include "game/board.h"
#include "game/random.h"
#include "toolkit/backend.h"
#include "toolkit/headless.h"

namespace scripted_game {

constexpr int Columns = 41, Rows = 34;
// Ticks in one lap of the helix: Down in the first, Right in the second, then straight on.
constexpr int LapTicks = Columns;
// The first food is reached in tick 36: right to column 20, then down to row 16.
constexpr int FirstFoodTick = 36;
// How far ahead of the head each later food is placed.
constexpr int FoodLead = 7;
// Enough ticks to reach the fiftieth food.
constexpr int ScriptedTicks = FirstFoodTick + 12 * LapTicks;

// The key held in a tick of a helix that starts heading right: Down at every
// lap's end, Right in the tick after it.
inline std::optional<toolkit::Key> HelixKey(int tick) {
  if (tick >= LapTicks && tick % LapTicks == 0) return toolkit::Key::Down;
  if (tick > LapTicks && tick % LapTicks == 1) return toolkit::Key::Right;
  return std::nullopt;
}

// The key held in a tick of the winning game.
inline std::optional<toolkit::Key> WinningKey(int tick) {
  if (tick == 21) return toolkit::Key::Down;
  if (tick == FirstFoodTick + 1) return toolkit::Key::Right;
  if (tick > FirstFoodTick + 1) return HelixKey(tick - FirstFoodTick);
  return std::nullopt;
}

struct Cell {
  int Column, Row;
};

// The head's cell after each tick of a run from start, heading right, whose
// keys key_of(tick) gives.
template <class KeyOf>
std::vector<Cell> PathFrom(Cell start, int ticks, KeyOf key_of) {
  std::vector<Cell> path{start};
  toolkit::Key heading = toolkit::Key::Right;
  for (int tick = 1; tick <= ticks; ++tick) {
    if (const auto key = key_of(tick)) heading = *key;
    Cell next = path.back();
    if (heading == toolkit::Key::Down) {
      next.Row = (next.Row + 1) % Rows;
    } else {
      next.Column = (next.Column + 1) % Columns;
    }
    path.push_back(next);
  }
  return path;
}

// The head's cell after each tick of the winning game, from (0, 0) heading right.
inline std::vector<Cell> WinningPath(int ticks) { return PathFrom({0, 0}, ticks, WinningKey); }

// The head's cell after each tick of a helix from column 0 of the row. It
// fills one whole row a lap, so it meets itself only after Rows laps.
inline std::vector<Cell> HelixPath(int row, int ticks) { return PathFrom({0, row}, ticks, HelixKey); }

// The value of the random source that makes the food placement pick index
// (of 0 … max): a quarter below it rounds to it and stays below 1.
inline double RandomFor(int index, int max) { return index == 0 ? 0.0 : (index - 0.25) / max; }

// Holds the key, when there is one, through the single tick that the
// backend's sleep number tick ends: pressed before that sleep, released after.
inline void HoldInTick(toolkit::HeadlessBackend& backend, std::optional<toolkit::Key> key, int tick) {
  if (key) backend.HoldKey(*key, tick, tick);
}

// The random source's answers that put each food on a cell of the caller's
// choice: the food placement asks twice per food, column first.
class FoodPlacer {
 public:
  double Next(const Cell& cell) {
    const bool row = next_is_row_;
    next_is_row_ = !next_is_row_;
    return RandomFor(row ? cell.Row : cell.Column, NewForm::BoardMax[row ? 1 : 0]);
  }

 private:
  bool next_is_row_ = false;
};

// Plays winning games on a headless Form1: Script() queues one game's press
// and keys, and the random source places each food on the path ahead.
class WinningGame {
 public:
  // The board press that starts a game, in window coordinates.
  static constexpr float PressX = 117, PressY = 157;

  explicit WinningGame(toolkit::HeadlessBackend& backend)
      : backend_(backend), path_(WinningPath(ScriptedTicks + FoodLead)) {
    NewForm::SetRandomSource([this] { return NextFood(); });
  }
  ~WinningGame() { NewForm::SetRandomSource({}); }
  WinningGame(const WinningGame&) = delete;
  WinningGame& operator=(const WinningGame&) = delete;

  // Queues a game that starts with the next event processing in the idle loop.
  void Script() {
    start_ = backend_.SleepCount();
    backend_.PressAt(start_, PressX, PressY);
    for (int tick = 1; tick <= ScriptedTicks; ++tick) HoldInTick(backend_, WinningKey(tick), start_ + tick);
  }

 private:
  // The food on the cell FoodLead ticks ahead of the head.
  double NextFood() {
    const int tick = backend_.SleepCount() - start_ + 1;
    return food_.Next(path_[static_cast<std::size_t>(tick + FoodLead)]);
  }

  toolkit::HeadlessBackend& backend_;
  std::vector<Cell> path_;
  FoodPlacer food_;
  int start_ = 0;
};

}  // namespace scripted_game
