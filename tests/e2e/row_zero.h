#pragma once
// What a test sees of a snake that runs right along row 0 of the board: its
// cells, its head, and the ticks that move it. Over either side of the
// desktop (desktop_test.h), X11's or Wayland's.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/e2e/desktop_test.h"

namespace e2e {

// Row 0 has 41 cells; the board shows the core of every one of them.
constexpr int RowCells = 41;

// What a test sees of a snake that runs right along row 0.
template <class Base>
class AlongRowZero : public Base {
  static_assert(std::is_base_of_v<DesktopTest, Base>, "a side of the desktop: X11DesktopTest or WaylandDesktopTest");

 protected:
  // The columns of row 0 the snake fills; empty when the board cannot be read.
  std::vector<bool> SnakeOnRowZero() const {
    const auto row = this->CaptureRegion({0, 0, game::BoardWidth, game::CellSize});
    if (!row) return {};
    std::vector<bool> filled(RowCells);
    for (int column = 0; column < RowCells; ++column) {
      int grey = 0;
      for (int y = 2; y < 6; ++y) {
        for (int x = game::CellSize * column + 2; x < game::CellSize * column + 6; ++x) {
          grey += row->At(game::BoardLeft + x, game::BoardTop + y) == game::SnakeGrey ? 1 : 0;
        }
      }
      filled[static_cast<std::size_t>(column)] = grey == 16;
    }
    return filled;
  }

  // The filled cell whose right-hand neighbour, across the wrap, is free.
  std::optional<int> Head() const {
    const auto filled = SnakeOnRowZero();
    for (int column = 0; column < static_cast<int>(filled.size()); ++column) {
      if (filled[static_cast<std::size_t>(column)] && !filled[static_cast<std::size_t>((column + 1) % RowCells)]) {
        return column;
      }
    }
    return std::nullopt;
  }

  // Waits until the head stands at least cells ahead of from.
  ::testing::AssertionResult WaitForHeadAhead(int from, int cells, std::chrono::milliseconds timeout = SeenWithin) const {
    return WaitUntil("the head " + std::to_string(cells) + " cells ahead of column " + std::to_string(from), timeout,
                     [&]() -> ::testing::AssertionResult {
                       const auto head = Head();
                       if (!head) return ::testing::AssertionFailure() << "no head on row 0";
                       const int ahead = (*head - from + RowCells) % RowCells;
                       if (ahead >= cells && ahead < RowCells / 2) return ::testing::AssertionSuccess();
                       return ::testing::AssertionFailure() << "the head in column " << *head;
                     });
  }

  // Waits for the next tick's picture: the game has just let its events in
  // and now sleeps for a tick, so input sent at once is handled together by
  // the next tick. Returns the head's column, or -1 after a failure.
  int AwaitTick() const {
    const auto head = Head();
    EXPECT_TRUE(head) << "no head on row 0";
    if (!head) return -1;
    const ::testing::AssertionResult ticked = WaitForHeadAhead(*head, 1);
    EXPECT_TRUE(ticked);
    return ticked ? (*head + 1) % RowCells : -1;
  }

  // A new game's snake, begun after the head stood in column before: its
  // head in a column from 1 up to before - 1, and nothing filled beyond it.
  // The old snake's head never comes back behind before but across the
  // wrap, and then its tail fills the last columns. The further along
  // before is, the longer a new snake shows so, for a wait that looks only
  // now and then on a loaded machine.
  ::testing::AssertionResult WaitForNewSnake(int before) const {
    return WaitUntil("a new game's snake in row 0", SeenWithin, [&]() -> ::testing::AssertionResult {
      const auto filled = SnakeOnRowZero();
      const auto head = Head();
      int beyond_head = 0;
      for (int column = head ? *head + 1 : 0; column < static_cast<int>(filled.size()); ++column) {
        beyond_head += filled[static_cast<std::size_t>(column)] ? 1 : 0;
      }
      if (head && *head >= 1 && *head < before && beyond_head == 0) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure()
             << "the head in column " << (head ? *head : -1) << ", " << beyond_head << " cells filled beyond it";
    });
  }
};

}  // namespace e2e
