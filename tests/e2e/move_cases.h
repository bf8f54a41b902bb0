#pragma once
// The title-bar move cases that the X rig and the Wayland rig both run:
// quick title clicks and drags released at once, timed by what the test sees
// of a snake running right along row 0. A move belongs to the press that
// started it and follows the input delivered after that press, in order, up
// to that press's release; a game lets events in once per tick, so its
// presses are handled up to a tick late, when the hand may have done much
// more. Each case is a member of MoveCases<Fixture>, for any fixture with
// the X rig's names (StartGame, MovePointerTo, MovePointerToScreen,
// WindowPosition, CaptureRegion…).
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "window/frame.h"

namespace e2e {

// Row 0 has 41 cells; the board shows the core of every one of them.
constexpr int RowCells = 41;

// What a test sees of a snake that runs right along row 0.
template <class Base>
class AlongRowZero : public Base {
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
  ::testing::AssertionResult WaitForHeadAhead(int from, int cells, std::chrono::milliseconds timeout = 3000ms) const {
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

  // A new game's snake: the head in column 1 or 2, and nothing filled but
  // the cells from its start in column 0 up to the head.
  ::testing::AssertionResult WaitForNewSnake() const {
    return WaitUntil("a new game's snake in row 0", 3000ms, [&]() -> ::testing::AssertionResult {
      const auto filled = SnakeOnRowZero();
      const auto head = Head();
      int beyond_head = 0;
      for (int column = head ? *head + 1 : 0; column < static_cast<int>(filled.size()); ++column) {
        beyond_head += filled[static_cast<std::size_t>(column)] ? 1 : 0;
      }
      if (head && (*head == 1 || *head == 2) && beyond_head == 0) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure()
             << "the head in column " << (head ? *head : -1) << ", " << beyond_head << " cells filled beyond it";
    });
  }
};

// What the hand does right after a quick click on the title bar, all before
// the game's next tick lets the input in.
struct AfterATitleClick {
  const char* Name;
  enum class Then { BoardPress, DesktopPress, DesktopDrag } Next;
};
inline void PrintTo(const AfterATitleClick& c, std::ostream* out) { *out << c.Name; }
inline constexpr AfterATitleClick EveryAfterATitleClick[] = {
    {"ThenABoardPress", AfterATitleClick::Then::BoardPress},
    {"ThenADesktopPress", AfterATitleClick::Then::DesktopPress},
    {"ThenADesktopDrag", AfterATitleClick::Then::DesktopDrag}};

// A drag moved in a few steps and released at once after the last one:
// after its move has begun (the title bar shows it), or all of it inside
// one tick of a game, before the game has let the press in.
struct QuickRelease {
  const char* Name;
  bool DuringAGame;
  int OffsetX, OffsetY;  // of the pointer, in screen pixels
  bool InsideOneTick = false;
};
inline void PrintTo(const QuickRelease& c, std::ostream* out) { *out << c.Name; }
inline constexpr QuickRelease EveryQuickRelease[] = {{"IdleDownAndRight", false, 37, 23},
                                                     {"IdleUpAndLeft", false, -41, -29},
                                                     {"DuringAGame", true, 37, 23},
                                                     {"InsideOneTick", true, 35, 25, true}};

template <class Base>
class MoveCases : public AlongRowZero<Base> {
 protected:
  // The click's release is queued before its press is handled, so its move
  // has ended before it began: the window stays, whatever the pointer and
  // the buttons do next, and the game goes on as the other presses say.
  void QuickTitleClicksNeverMoveTheWindow(AfterATitleClick::Then next, int rounds) {
    using namespace game;
    ASSERT_NO_FATAL_FAILURE(this->StartGame());
    ASSERT_NO_FATAL_FAILURE(this->StartGameAlongRowZero(3));
    const auto start = this->WindowPosition();
    const auto [desktop_x, desktop_y] = this->DesktopPoint();
    for (int round = 1; round <= rounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round) + " of " + std::to_string(rounds));
      const int head = this->AwaitTick();
      ASSERT_GE(head, 0);
      this->MovePointerTo(TitleBarX, TitleBarY);
      this->PressButton(LeftButton);
      switch (next) {
        case AfterATitleClick::Then::BoardPress:
          this->ReleaseButton(LeftButton);
          this->ClickAt(BoardPressX, BoardPressY, LeftButton);
          ASSERT_TRUE(this->WaitForNewSnake());
          // With the next round's tick the head is far enough along to tell
          // a new game from this one.
          ASSERT_TRUE(this->WaitForSnakeInCell(2, 0));
          break;
        case AfterATitleClick::Then::DesktopPress:
          this->ReleaseButton(LeftButton);
          this->MovePointerToScreen(desktop_x, desktop_y);
          this->PressButton(LeftButton);
          this->ReleaseButton(LeftButton);
          ASSERT_TRUE(this->WaitForHeadAhead(head, 2));
          break;
        case AfterATitleClick::Then::DesktopDrag:
          // The desktop press is still held when the tick handles the title
          // press: a move that followed the buttons held now would take it.
          this->ReleaseButton(LeftButton);
          this->MovePointerToScreen(desktop_x, desktop_y);
          this->PressButton(LeftButton);
          EXPECT_TRUE(this->WaitForHeadAhead(head, 2))
              << "the game stood still while a button was held on the desktop";
          for (int step = 1; step <= 5; ++step) this->MovePointerToScreen(desktop_x - 8 * step, desktop_y + 6 * step);
          this->ReleaseButton(LeftButton);
          ASSERT_TRUE(this->WaitForHeadAhead(head, 3));
          break;
      }
      ASSERT_TRUE(this->WaitForTitleBar(NewForm::TitleBarNormal));
      ASSERT_EQ(DescribePosition(this->WindowPosition()), DescribePosition(start)) << "the window moved";
    }
  }

  // The window ends where the pointer's offset puts it: the pressed point
  // stays under the pointer.
  void QuickReleaseLeavesThePressedPointUnderThePointer(const QuickRelease& drag) {
    using namespace game;
    constexpr int Steps = 6;
    ASSERT_NO_FATAL_FAILURE(this->StartGame());
    // A window manager may keep windows on the screen: the move has room.
    ASSERT_NO_FATAL_FAILURE(this->MakeRoomOnScreen(drag.OffsetX, drag.OffsetY));
    if (drag.DuringAGame) {
      ASSERT_NO_FATAL_FAILURE(this->StartGameAlongRowZero(3));
    }
    const auto [start_x, start_y] = this->WindowPosition();
    const int press_x = start_x + TitleBarX * this->Scale(), press_y = start_y + TitleBarY * this->Scale();
    this->MovePointerToScreen(press_x, press_y);
    if (drag.InsideOneTick) {
      ASSERT_GE(this->AwaitTick(), 0);
    }
    this->PressButton(LeftButton);
    if (!drag.InsideOneTick) {
      ASSERT_TRUE(this->WaitForTitleBar(NewForm::TitleBarMoving));
    }
    const auto head = this->Head();
    for (int step = 1; step <= Steps; ++step) {
      this->MovePointerToScreen(press_x + drag.OffsetX * step / Steps, press_y + drag.OffsetY * step / Steps);
    }
    this->ReleaseButton(LeftButton);
    ASSERT_TRUE(this->WaitForTitleBar(NewForm::TitleBarNormal));
    EXPECT_TRUE(this->WaitForWindowAt(start_x + drag.OffsetX, start_y + drag.OffsetY))
        << "the window started at " << DescribePosition({start_x, start_y}) << "; the pointer moved by "
        << DescribePosition({drag.OffsetX, drag.OffsetY});
    if (drag.DuringAGame) {
      ASSERT_TRUE(head) << "no head on row 0 during the move";
      EXPECT_TRUE(this->WaitForHeadAhead(*head, 2)) << "the game after the move";
    }
  }
};

}  // namespace e2e
