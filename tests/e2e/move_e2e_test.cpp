// Moving the window by its title bar, bare and under each window manager: a
// move belongs to the press that started it and follows the input the X
// server delivered after that press, in order, up to that press's release
// (the cases themselves are in move_cases.h, which the Wayland tests share);
// a title press held still costs no wake-ups.
#include <gtest/gtest.h>

#include "tests/e2e/move_cases.h"
#include "tests/e2e/x11_desktop_test.h"

namespace e2e {
namespace {

using ::testing::Combine;
using ::testing::ValuesIn;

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

class VorrexHeldTitlePress : public MoveCases<OnEachX11DesktopWith<BusyGame>> {};

TEST_P(VorrexHeldTitlePress, CostsNoWakeUps) { HeldTitlePressCostsNoWakeUps(TheCase().During); }

INSTANTIATE_TEST_SUITE_P(TitlePresses, VorrexHeldTitlePress,
                         Combine(ValuesIn(EveryX11Desktop), ValuesIn(IdleOrInAGame)), X11DesktopAndCaseName<BusyGame>);

}  // namespace
}  // namespace e2e
