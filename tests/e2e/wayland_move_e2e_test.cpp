// Moving the window by its title bar in each compositor (sway, KWin,
// mutter): the game asks the compositor for the move as soon as it reads the
// press from the connection, also while a tick sleeps, and stands still
// until the compositor gives the pointer back. The quick clicks and drags
// are the X tests' own (move_cases.h): a quick click moves nothing; a quick
// drag, also inside one tick of a game, ends where the pointer's offset puts
// it.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/e2e/move_cases.h"
#include "tests/e2e/wayland_harness.h"
#include "window/frame.h"

namespace e2e::wayland {
namespace {

using ::testing::Combine;
using ::testing::Values;
using ::testing::ValuesIn;
using namespace game;

class VorrexQuickTitleClickOnWayland : public MoveCases<OnEachCompositorWith<AfterATitleClick>> {};

TEST_P(VorrexQuickTitleClickOnWayland, NeverMovesTheWindow) {
  const std::string lost = TheCompositor().LosesAPressRightAfterAMove();
  if (TheCase().Next == AfterATitleClick::Then::BoardPress && !lost.empty()) GTEST_SKIP() << lost;
  QuickTitleClicksNeverMoveTheWindow(TheCase().Next, 20);
  EXPECT_EQ(game_.Stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(TitleClicks, VorrexQuickTitleClickOnWayland,
                         Combine(ValuesIn(EveryCompositor), ValuesIn(EveryAfterATitleClick)),
                         CompositorAndCaseName<AfterATitleClick>);

// The same clicks with the compositor held back from the title press on:
// the game's move request comes to it after the hand's next press.
class VorrexQuickTitleClickOnABusyCompositor : public MoveCases<OnEachCompositorWith<AfterATitleClick>> {};

TEST_P(VorrexQuickTitleClickOnABusyCompositor, NeverMovesTheWindow) {
  QuickTitleClicksNeverMoveTheWindow(TheCase().Next, 5, true);
  EXPECT_EQ(game_.Stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(TitleClicks, VorrexQuickTitleClickOnABusyCompositor,
                         Combine(ValuesIn(EveryCompositor), ValuesIn(EveryAfterATitleClick)),
                         CompositorAndCaseName<AfterATitleClick>);

class VorrexQuickDragOnWayland : public MoveCases<OnEachCompositorWith<QuickRelease>> {};

TEST_P(VorrexQuickDragOnWayland, LeavesThePressedPointUnderThePointer) {
  QuickReleaseLeavesThePressedPointUnderThePointer(TheCase());
  EXPECT_EQ(game_.Stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(TitleDrags, VorrexQuickDragOnWayland,
                         Combine(ValuesIn(EveryCompositor), ValuesIn(EveryQuickRelease)),
                         CompositorAndCaseName<QuickRelease>);

// A title press held with the pointer still: the compositor holds the
// pointer and the game waits for it, so nothing wakes the game.
struct HeldPress {
  const char* Name;
  bool DuringAGame;
};

void PrintTo(const HeldPress& c, std::ostream* out) { *out << c.Name; }

class VorrexHeldTitlePressOnWayland : public OnEachCompositorWith<HeldPress> {};

TEST_P(VorrexHeldTitlePressOnWayland, CostsNoWakeUps) {
  ASSERT_NO_FATAL_FAILURE(StartGame());
  if (TheCase().DuringAGame) {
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

INSTANTIATE_TEST_SUITE_P(TitlePresses, VorrexHeldTitlePressOnWayland,
                         Combine(ValuesIn(EveryCompositor),
                                 Values(HeldPress{"Idle", false}, HeldPress{"DuringAGame", true})),
                         CompositorAndCaseName<HeldPress>);

}  // namespace
}  // namespace e2e::wayland
