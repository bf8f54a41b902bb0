// Moving the window by its title bar, bare and under each window manager: a
// move belongs to the press that started it and follows the input the X
// server delivered after that press, in order, up to that press's release.
// A game lets events in once per tick, so its presses are handled up to a
// tick late: by then the hand may have done much more.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/row_zero.h"
#include "window/frame.h"

namespace e2e {
namespace {

using ::testing::AssertionFailure;
using ::testing::AssertionResult;
using ::testing::AssertionSuccess;
using ::testing::Combine;
using ::testing::Values;
using ::testing::ValuesIn;
using namespace game;

// What the hand does right after a quick click on the title bar, all before
// the game's next tick lets the input in.
struct AfterATitleClick {
  const char* Name;
  enum class Then { BoardPress, DesktopPress, DesktopDrag } Next;
};

void PrintTo(const AfterATitleClick& c, std::ostream* out) { *out << c.Name; }

class VorrexQuickTitleClick : public AlongRowZero<OnEachDesktop<AfterATitleClick>> {};

// The click's release is queued before its press is handled, so its move
// has ended before it began: the window stays, whatever the pointer and
// the buttons do next, and the game goes on as the other presses say.
TEST_P(VorrexQuickTitleClick, NeverMovesTheWindow) {
  constexpr int Rounds = 20;
  ASSERT_NO_FATAL_FAILURE(StartGame());
  ASSERT_NO_FATAL_FAILURE(StartGameAlongRowZero(3));
  const auto start = WindowPosition();
  const auto [desktop_x, desktop_y] = DesktopPoint();
  for (int round = 1; round <= Rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + " of " + std::to_string(Rounds));
    const int head = AwaitTick();
    ASSERT_GE(head, 0);
    MovePointerTo(TitleBarX, TitleBarY);
    PressButton(LeftButton);
    switch (TheCase().Next) {
      case AfterATitleClick::Then::BoardPress:
        ReleaseButton(LeftButton);
        ClickAt(BoardPressX, BoardPressY, LeftButton);
        ASSERT_TRUE(WaitForNewSnake());
        // With the next round's tick the head is far enough along to tell
        // a new game from this one.
        ASSERT_TRUE(WaitForSnakeInCell(2, 0));
        break;
      case AfterATitleClick::Then::DesktopPress:
        ReleaseButton(LeftButton);
        MovePointerToScreen(desktop_x, desktop_y);
        PressButton(LeftButton);
        ReleaseButton(LeftButton);
        ASSERT_TRUE(WaitForHeadAhead(head, 2));
        break;
      case AfterATitleClick::Then::DesktopDrag:
        // The desktop press is still held when the tick handles the title
        // press: a move that followed the buttons held now would take it.
        ReleaseButton(LeftButton);
        MovePointerToScreen(desktop_x, desktop_y);
        PressButton(LeftButton);
        EXPECT_TRUE(WaitForHeadAhead(head, 2)) << "the game stood still while a button was held on the desktop";
        for (int step = 1; step <= 5; ++step) MovePointerToScreen(desktop_x - 8 * step, desktop_y + 6 * step);
        ReleaseButton(LeftButton);
        ASSERT_TRUE(WaitForHeadAhead(head, 3));
        break;
    }
    ASSERT_TRUE(WaitForTitleBar(NewForm::TitleBarNormal));
    ASSERT_EQ(DescribePosition(WindowPosition()), DescribePosition(start)) << "the window moved";
  }
}

INSTANTIATE_TEST_SUITE_P(TitleClicks, VorrexQuickTitleClick,
                         Combine(ValuesIn(EveryDesktop),
                                 Values(AfterATitleClick{"ThenABoardPress", AfterATitleClick::Then::BoardPress},
                                        AfterATitleClick{"ThenADesktopPress", AfterATitleClick::Then::DesktopPress},
                                        AfterATitleClick{"ThenADesktopDrag", AfterATitleClick::Then::DesktopDrag})),
                         DesktopAndCaseName<AfterATitleClick>);

// A drag moved in a few steps and released at once after the last one:
// after its move has begun (the title bar shows it), or all of it inside
// one tick of a game, before the game has let the press in.
struct QuickRelease {
  const char* Name;
  bool DuringAGame;
  int OffsetX, OffsetY;  // of the pointer, in screen pixels
  bool InsideOneTick = false;
};

void PrintTo(const QuickRelease& c, std::ostream* out) { *out << c.Name; }

class VorrexQuickRelease : public AlongRowZero<OnEachDesktop<QuickRelease>> {};

TEST_P(VorrexQuickRelease, LeavesThePressedPointUnderThePointer) {
  constexpr int Steps = 6;
  ASSERT_NO_FATAL_FAILURE(StartGame());
  // A window manager may keep windows on the screen: the move has room.
  ASSERT_NO_FATAL_FAILURE(MakeRoomOnScreen(TheCase().OffsetX, TheCase().OffsetY));
  if (TheCase().DuringAGame) {
    ASSERT_NO_FATAL_FAILURE(StartGameAlongRowZero(3));
  }
  const auto [start_x, start_y] = WindowPosition();
  const int press_x = start_x + TitleBarX * Scale(), press_y = start_y + TitleBarY * Scale();
  MovePointerToScreen(press_x, press_y);
  if (TheCase().InsideOneTick) {
    ASSERT_GE(AwaitTick(), 0);
  }
  PressButton(LeftButton);
  if (!TheCase().InsideOneTick) {
    ASSERT_TRUE(WaitForTitleBar(NewForm::TitleBarMoving));
  }
  const auto head = Head();
  for (int step = 1; step <= Steps; ++step) {
    MovePointerToScreen(press_x + TheCase().OffsetX * step / Steps, press_y + TheCase().OffsetY * step / Steps);
  }
  ReleaseButton(LeftButton);
  ASSERT_TRUE(WaitForTitleBar(NewForm::TitleBarNormal));
  EXPECT_TRUE(WaitForWindowAt(start_x + TheCase().OffsetX, start_y + TheCase().OffsetY))
      << "the window started at " << DescribePosition({start_x, start_y}) << "; the pointer moved by "
      << DescribePosition({TheCase().OffsetX, TheCase().OffsetY});
  if (TheCase().DuringAGame) {
    ASSERT_TRUE(head) << "no head on row 0 during the move";
    EXPECT_TRUE(WaitForHeadAhead(*head, 2)) << "the game after the move";
  }
}

INSTANTIATE_TEST_SUITE_P(TitleDrags, VorrexQuickRelease,
                         Combine(ValuesIn(EveryDesktop), Values(QuickRelease{"IdleDownAndRight", false, 37, 23},
                                                                QuickRelease{"IdleUpAndLeft", false, -41, -29},
                                                                QuickRelease{"DuringAGame", true, 37, 23},
                                                                QuickRelease{"InsideOneTick", true, 35, 25, true})),
                         DesktopAndCaseName<QuickRelease>);

// A title press held with the pointer still: nothing happens, so the game
// has no reason to wake.
struct HeldPress {
  const char* Name;
  bool DuringAGame;
};

void PrintTo(const HeldPress& c, std::ostream* out) { *out << c.Name; }

class VorrexHeldTitlePress : public AlongRowZero<OnEachDesktop<HeldPress>> {};

TEST_P(VorrexHeldTitlePress, CostsNoWakeUps) {
  ASSERT_NO_FATAL_FAILURE(StartGame());
  if (TheCase().DuringAGame) {
    ASSERT_NO_FATAL_FAILURE(StartGameAlongRowZero(3));
  }
  MovePointerTo(TitleBarX, TitleBarY);
  PressButton(LeftButton);
  ASSERT_TRUE(WaitForTitleBar(NewForm::TitleBarMoving));
  const auto before = WaitForGameToSettle(100ms);
  ASSERT_TRUE(before);
  // A measured interval: the figure is the wake-ups it took.
  std::this_thread::sleep_for(1s);
  const auto after = GameWakeUps();
  ReleaseButton(LeftButton);
  ASSERT_TRUE(before && after) << "the game's threads cannot be read";
  EXPECT_EQ(after->Total - before->Total, 0)
      << "context switches in 1 s of a held press; before: " << before->PerThread << "; after: " << after->PerThread;
  EXPECT_TRUE(WaitForTitleBar(NewForm::TitleBarNormal));
}

INSTANTIATE_TEST_SUITE_P(TitlePresses, VorrexHeldTitlePress,
                         Combine(ValuesIn(EveryDesktop),
                                 Values(HeldPress{"Idle", false}, HeldPress{"DuringAGame", true})),
                         DesktopAndCaseName<HeldPress>);

}  // namespace
}  // namespace e2e
