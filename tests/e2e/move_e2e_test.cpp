// Moving the window by its title bar, bare and under each window manager: a
// move belongs to the press that started it and follows the input the X
// server delivered after that press, in order, up to that press's release
// (the cases themselves are in move_cases.h, which the Wayland tests share).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/x11_desktop_test.h"
#include "tests/e2e/move_cases.h"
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

class VorrexQuickTitleClick : public MoveCases<OnEachX11DesktopWith<AfterATitleClick>> {};

TEST_P(VorrexQuickTitleClick, NeverMovesTheWindow) { QuickTitleClicksNeverMoveTheWindow(TheCase().Next, 20); }

INSTANTIATE_TEST_SUITE_P(TitleClicks, VorrexQuickTitleClick,
                         Combine(ValuesIn(EveryX11Desktop), ValuesIn(EveryAfterATitleClick)),
                         X11DesktopAndCaseName<AfterATitleClick>);

class VorrexQuickRelease : public MoveCases<OnEachX11DesktopWith<QuickRelease>> {};

TEST_P(VorrexQuickRelease, LeavesThePressedPointUnderThePointer) {
  QuickReleaseLeavesThePressedPointUnderThePointer(TheCase());
}

INSTANTIATE_TEST_SUITE_P(TitleDrags, VorrexQuickRelease,
                         Combine(ValuesIn(EveryX11Desktop), ValuesIn(EveryQuickRelease)),
                         X11DesktopAndCaseName<QuickRelease>);

// A title press held with the pointer still: nothing happens, so the game
// has no reason to wake.
struct HeldPress {
  const char* Name;
  bool DuringAGame;
};

void PrintTo(const HeldPress& c, std::ostream* out) { *out << c.Name; }

class VorrexHeldTitlePress : public AlongRowZero<OnEachX11DesktopWith<HeldPress>> {};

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
  // mutter asks a window that was pressed whether it still answers
  // (_NET_WM_PING), and under load its question may come after the game has
  // settled: the answer is one wake-up, the only one allowed.
  const long answers = IsMutter(Manager()) ? 1 : 0;
  EXPECT_LE(after->Total - before->Total, answers)
      << "context switches in 1 s of a held press; before: " << before->PerThread << "; after: " << after->PerThread;
  EXPECT_TRUE(WaitForTitleBar(NewForm::TitleBarNormal));
}

INSTANTIATE_TEST_SUITE_P(TitlePresses, VorrexHeldTitlePress,
                         Combine(ValuesIn(EveryX11Desktop),
                                 Values(HeldPress{"Idle", false}, HeldPress{"DuringAGame", true})),
                         X11DesktopAndCaseName<HeldPress>);

}  // namespace
}  // namespace e2e
