/*
 * Makes a fresh grid and draws it; drawing also changes the state, since each DrawBoard call ages
 * the snake by one step.
 */
#include "game/board.h"

#include "game/state.h"
#include "form/form1.h"

namespace NewForm {

namespace {
constexpr toolkit::Color SnakeColor = toolkit::Rgb(150, 150, 150);
constexpr std::int16_t StartLife = 5;
}  // namespace

void NewBoard() {
  // BoardMax holds the highest indices, not counts, and must be set before this call.
  Board = CellGrid(BoardMax[0] + 1, BoardMax[1] + 1);
  Board(0, 0).Life = StartLife;
}

void DrawBoard() {
  toolkit::Surface& board = Form->Picture1.Canvas();
  const toolkit::Image& food = Form->Picture4.Picture();
  const int food_width = Form->Picture4.OuterWidth(), food_height = Form->Picture4.OuterHeight();
  board.Clear();
  for (int c = 0; c <= BoardMax[0]; ++c) {
    for (int r = 0; r <= BoardMax[1]; ++r) {
      BoardCell& cell = Board(c, r);
      const int x = CellSize * c, y = CellSize * r;
      if (cell.Life != 0) {
        // Aging comes before painting, so a cell with Life 1 drops to 0 and is still painted one
        // last time.
        --cell.Life;
        board.FilledBox(x, y, x + CellSize, y + CellSize, SnakeColor);
      }
      // Painted over the cell's box even when the snake lies on the food.
      if (c == FoodX && r == FoodY) board.Blit(food, x, y, food_width, food_height, 0, 0);
    }
  }
}

}  // namespace NewForm
