// Moving the window by its title bar in each compositor (sway, KWin,
// mutter): the game asks the compositor for the move as soon as it reads the
// press from the connection, also while a tick sleeps, and stands still
// until the compositor gives the pointer back. The quick clicks and drags
// and the held press are the X tests' own (move_cases.h): a quick click
// moves nothing; a quick drag, also inside one tick of a game, ends where the
// pointer's offset puts it; a title press held still costs no wake-ups.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/move_cases.h"
#include "tests/e2e/wayland_desktop_test.h"

namespace e2e::wayland {
namespace {

using ::testing::Combine;
using ::testing::ValuesIn;

class VorrexQuickTitleClickOnWayland : public MoveCases<OnEachWaylandDesktopWith<AfterATitleClick>> {};

TEST_P(VorrexQuickTitleClickOnWayland, NeverMovesTheWindow) {
  const std::string lost = TheCompositor().LosesAPressRightAfterAMove();
  if (TheCase().Next == AfterATitleClick::Then::BoardPress && !lost.empty()) GTEST_SKIP() << lost;
  QuickTitleClicksNeverMoveTheWindow(TheCase().Next, 20);
  EXPECT_EQ(game_.Stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(TitleClicks, VorrexQuickTitleClickOnWayland,
                         Combine(ValuesIn(EveryCompositor), ValuesIn(EveryAfterATitleClick)),
                         WaylandDesktopAndCaseName<AfterATitleClick>);

// The same clicks with the compositor held back from the title press on:
// the game's move request comes to it after the hand's next press.
class VorrexQuickTitleClickOnABusyCompositor : public MoveCases<OnEachWaylandDesktopWith<AfterATitleClick>> {};

TEST_P(VorrexQuickTitleClickOnABusyCompositor, NeverMovesTheWindow) {
  // A busy compositor mostly hands the click over in one read, but not
  // always, and then the board press goes as on an idle one.
  const std::string lost = TheCompositor().LosesAPressRightAfterAMove();
  if (TheCase().Next == AfterATitleClick::Then::BoardPress && !lost.empty()) GTEST_SKIP() << lost;
  QuickTitleClicksNeverMoveTheWindow(TheCase().Next, 5, true);
  EXPECT_EQ(game_.Stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(TitleClicks, VorrexQuickTitleClickOnABusyCompositor,
                         Combine(ValuesIn(EveryCompositor), ValuesIn(EveryAfterATitleClick)),
                         WaylandDesktopAndCaseName<AfterATitleClick>);

class VorrexQuickDragOnWayland : public MoveCases<OnEachWaylandDesktopWith<QuickRelease>> {};

TEST_P(VorrexQuickDragOnWayland, LeavesThePressedPointUnderThePointer) {
  QuickReleaseLeavesThePressedPointUnderThePointer(TheCase());
  EXPECT_EQ(game_.Stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(TitleDrags, VorrexQuickDragOnWayland,
                         Combine(ValuesIn(EveryCompositor), ValuesIn(EveryQuickRelease)),
                         WaylandDesktopAndCaseName<QuickRelease>);

class VorrexHeldTitlePressOnWayland : public MoveCases<OnEachWaylandDesktopWith<BusyGame>> {};

TEST_P(VorrexHeldTitlePressOnWayland, CostsNoWakeUps) { HeldTitlePressCostsNoWakeUps(TheCase().During); }

INSTANTIATE_TEST_SUITE_P(TitlePresses, VorrexHeldTitlePressOnWayland,
                         Combine(ValuesIn(EveryCompositor), ValuesIn(IdleOrInAGame)),
                         WaylandDesktopAndCaseName<BusyGame>);

}  // namespace
}  // namespace e2e::wayland
