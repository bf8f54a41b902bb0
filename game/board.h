#pragma once
// The board: a grid of 8-pixel cells over Picture1, each with a life counter.
// The snake is exactly the set of cells whose Life is not zero: every tick
// writes SnakeLength into the cell the head enters, and every DrawBoard ages
// each occupied cell by one, so the tail follows by itself.
#include <cstdint>
#include <vector>

namespace NewForm {

constexpr int CellSize = 8;

struct BoardCell {
  // 0: free. L > 0: painted in the next L board draws.
  std::int16_t Life = 0;
};

// Cells indexed by column first, then row.
class CellGrid {
 public:
  CellGrid() = default;
  CellGrid(int columns, int rows)
      : rows_(rows), cells_(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows)) {}
  BoardCell& operator()(int column, int row) {
    return cells_[static_cast<std::size_t>(column * rows_ + row)];
  }
  const BoardCell& operator()(int column, int row) const {
    return cells_[static_cast<std::size_t>(column * rows_ + row)];
  }

 private:
  int rows_ = 0;
  std::vector<BoardCell> cells_;
};

inline CellGrid Board;
// The highest column and row index: 40 and 33 on the 41 × 34 board.
inline std::int16_t BoardMax[2] = {0, 0};

// Called by ResetGame and by the replay's own reset: a new grid, every cell
// free but (0, 0), where the snake starts with Life 5.
void NewBoard();

// Called once per tick by RunGame and RunReplay, and by the lose sequence:
// clears Picture1 to its tiles, ages and paints every occupied cell, paints
// the food. Processes no events.
void DrawBoard();

}  // namespace NewForm
