// Moving the window by its title bar in a headless sway: the game asks the
// compositor for the move as soon as it reads the press from the
// connection, also while a tick sleeps, and stands still until the
// compositor gives the pointer back. A quick click moves nothing; a quick
// drag inside one tick of a game ends where the pointer's offset puts it.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/e2e/row_zero.h"
#include "tests/e2e/wayland_harness.h"
#include "window/frame.h"

namespace e2e::wayland {
namespace {

using namespace game;

// A point of the output well away from the game's window, which sway
// places in the middle: the empty desktop.
constexpr int DesktopX = 60, DesktopY = 960;

// What the hand does right after a quick click on the title bar, all before
// the game's next tick lets the input in.
struct AfterATitleClick {
  const char* Name;
  enum class Then { BoardPress, DesktopPress, DesktopDrag } Next;
};

void PrintTo(const AfterATitleClick& c, std::ostream* out) { *out << c.Name; }

class WaylandQuickTitleClick : public AlongRowZero<WaylandTest>,
                               public ::testing::WithParamInterface<AfterATitleClick> {};

// The click's release comes before the compositor can take the move, or
// ends it before any motion: the window stays, whatever the hand does next,
// and the game goes on as the other presses say.
TEST_P(WaylandQuickTitleClick, NeverMovesTheWindow) {
  constexpr int Rounds = 20;
  ASSERT_NO_FATAL_FAILURE(StartGame());
  ASSERT_NO_FATAL_FAILURE(StartGameAlongRowZero(3));
  const auto start = GameWindow();
  ASSERT_TRUE(start);
  for (int round = 1; round <= Rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + " of " + std::to_string(Rounds));
    const int head = AwaitTick();
    ASSERT_GE(head, 0);
    ASSERT_NO_FATAL_FAILURE(ClickAt(TitleBarX, TitleBarY, LeftButton));
    switch (GetParam().Next) {
      case AfterATitleClick::Then::BoardPress:
        ASSERT_NO_FATAL_FAILURE(ClickAt(BoardPressX, BoardPressY, LeftButton));
        ASSERT_TRUE(WaitForNewSnake());
        ASSERT_TRUE(WaitForSnakeInCell(2, 0));
        break;
      case AfterATitleClick::Then::DesktopPress:
        ASSERT_NO_FATAL_FAILURE(MovePointerToOutput(DesktopX, DesktopY));
        ASSERT_NO_FATAL_FAILURE(PressButton(LeftButton));
        ASSERT_NO_FATAL_FAILURE(ReleaseButton(LeftButton));
        ASSERT_TRUE(WaitForHeadAhead(head, 2));
        break;
      case AfterATitleClick::Then::DesktopDrag:
        ASSERT_NO_FATAL_FAILURE(MovePointerToOutput(DesktopX, DesktopY));
        ASSERT_NO_FATAL_FAILURE(PressButton(LeftButton));
        EXPECT_TRUE(WaitForHeadAhead(head, 2)) << "the game stood still while a button was held on the desktop";
        for (int step = 1; step <= 5; ++step) {
          ASSERT_NO_FATAL_FAILURE(MovePointerToOutput(DesktopX + 8 * step, DesktopY - 6 * step));
        }
        ASSERT_NO_FATAL_FAILURE(ReleaseButton(LeftButton));
        ASSERT_TRUE(WaitForHeadAhead(head, 3));
        break;
    }
    ASSERT_TRUE(WaitForTitleBar(NewForm::TitleBarNormal));
    const auto now = GameWindow();
    ASSERT_TRUE(now);
    ASSERT_EQ(DescribePosition({now->X, now->Y}), DescribePosition({start->X, start->Y})) << "the window moved";
  }
}

INSTANTIATE_TEST_SUITE_P(TitleClicks, WaylandQuickTitleClick,
                         ::testing::Values(AfterATitleClick{"ThenABoardPress", AfterATitleClick::Then::BoardPress},
                                           AfterATitleClick{"ThenADesktopPress", AfterATitleClick::Then::DesktopPress},
                                           AfterATitleClick{"ThenADesktopDrag", AfterATitleClick::Then::DesktopDrag}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A drag moved in six steps and released at once after the last one: after
// its move has begun (the title bar shows it), or all of it inside one tick
// of a game, before the game's event pass has let the press in.
struct QuickDrag {
  const char* Name;
  bool DuringAGame;
  int OffsetX, OffsetY;  // of the pointer
  bool InsideOneTick = false;
};

void PrintTo(const QuickDrag& c, std::ostream* out) { *out << c.Name; }

class WaylandQuickDrag : public AlongRowZero<WaylandTest>, public ::testing::WithParamInterface<QuickDrag> {};

TEST_P(WaylandQuickDrag, MovesTheWindowByThePointersOffset) {
  constexpr int Steps = 6;
  ASSERT_NO_FATAL_FAILURE(StartGame());
  if (GetParam().DuringAGame) {
    ASSERT_NO_FATAL_FAILURE(StartGameAlongRowZero(3));
  }
  const auto start = GameWindow();
  ASSERT_TRUE(start);
  const int press_x = start->X + TitleBarX, press_y = start->Y + TitleBarY;
  ASSERT_NO_FATAL_FAILURE(MovePointerToOutput(press_x, press_y));
  if (GetParam().InsideOneTick) {
    ASSERT_GE(AwaitTick(), 0);
  }
  ASSERT_NO_FATAL_FAILURE(PressButton(LeftButton));
  if (!GetParam().InsideOneTick) {
    ASSERT_TRUE(WaitForTitleBar(NewForm::TitleBarMoving));
  }
  const auto head = Head();
  for (int step = 1; step <= Steps; ++step) {
    // A hand's pace inside one tick: six motions 8 ms apart, about 50 ms of
    // the tick's 100. The game reads the press while it sleeps.
    if (GetParam().InsideOneTick) std::this_thread::sleep_for(8ms);
    ASSERT_NO_FATAL_FAILURE(
        MovePointerToOutput(press_x + GetParam().OffsetX * step / Steps, press_y + GetParam().OffsetY * step / Steps));
  }
  ASSERT_NO_FATAL_FAILURE(ReleaseButton(LeftButton));
  ASSERT_TRUE(WaitForTitleBar(NewForm::TitleBarNormal));
  // The compositor places the window it moves from the pointer's position,
  // which newer wlroots keeps in fractions of a pixel: a pixel either way.
  EXPECT_TRUE(WaitForWindowAt(start->X + GetParam().OffsetX, start->Y + GetParam().OffsetY, 3000ms, 1))
      << "the window started at " << DescribePosition({start->X, start->Y}) << "; the pointer moved by "
      << DescribePosition({GetParam().OffsetX, GetParam().OffsetY});
  if (GetParam().DuringAGame) {
    ASSERT_TRUE(head) << "no head on row 0 during the move";
    EXPECT_TRUE(WaitForHeadAhead(*head, 2)) << "the game after the move";
  }
}

INSTANTIATE_TEST_SUITE_P(TitleDrags, WaylandQuickDrag,
                         ::testing::Values(QuickDrag{"IdleDownAndRight", false, 37, 23},
                                           QuickDrag{"IdleUpAndLeft", false, -41, -29},
                                           QuickDrag{"DuringAGame", true, 37, 23},
                                           QuickDrag{"InsideOneTick", true, 60, 36, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A title press held with the pointer still: the compositor holds the
// pointer and the game waits for it, so nothing wakes the game.
struct HeldPress {
  const char* Name;
  bool DuringAGame;
};

void PrintTo(const HeldPress& c, std::ostream* out) { *out << c.Name; }

class WaylandHeldTitlePress : public WaylandTest, public ::testing::WithParamInterface<HeldPress> {};

TEST_P(WaylandHeldTitlePress, CostsNoWakeUps) {
  ASSERT_NO_FATAL_FAILURE(StartGame());
  if (GetParam().DuringAGame) {
    ASSERT_NO_FATAL_FAILURE(StartGameAlongRowZero(3));
  }
  ASSERT_NO_FATAL_FAILURE(BeginActivity(GameActivity::HoldingTheTitleBar));
  const auto before = WaitForGameToSettle(100ms);
  ASSERT_TRUE(before);
  // A measured interval: the figure is the wake-ups it took.
  std::this_thread::sleep_for(1s);
  const auto after = GameWakeUps();
  ASSERT_NO_FATAL_FAILURE(ReleaseButton(LeftButton));
  ASSERT_TRUE(after) << "the game's threads cannot be read";
  EXPECT_EQ(after->Total - before->Total, 0)
      << "context switches in 1 s of a held press; before: " << before->PerThread << "; after: " << after->PerThread;
  EXPECT_TRUE(WaitForTitleBar(NewForm::TitleBarNormal));
}

INSTANTIATE_TEST_SUITE_P(TitlePresses, WaylandHeldTitlePress,
                         ::testing::Values(HeldPress{"Idle", false}, HeldPress{"DuringAGame", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace e2e::wayland
