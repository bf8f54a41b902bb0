// The real vorrex in a Wayland session with no DISPLAY, in each compositor
// (sway, KWin, mutter): the start-up picture, a game steered by the arrow
// keys, title-bar drags that the compositor carries out, quick clicks, and
// the ways the program ends. What depends only on the game (no OpenGL, a
// DISPLAY as well, a tiling layout) runs in sway alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <string>

#include "form/form1.h"
#include "tests/e2e/move_cases.h"
#include "tests/e2e/wayland_harness.h"
#include "window/frame.h"

namespace e2e::wayland {
namespace {

using ::testing::AssertionFailure;
using ::testing::AssertionResult;
using ::testing::AssertionSuccess;
using ::testing::Combine;
using ::testing::Values;
using ::testing::ValuesIn;
using toolkit::Rgb;
using namespace game;

// The last row of cells; the board shows 7 of its 8 rows of pixels.
constexpr BoardRegion LastRow{0, LastRowTop + 2, BoardWidth, 4};

int CountColor(const Snapshot& snapshot, Color colour) {
  return static_cast<int>(std::count(snapshot.Pixels.begin(), snapshot.Pixels.end(), colour));
}

class VorrexInEachCompositor : public OnEachCompositor {};

INSTANTIATE_TEST_SUITE_P(Compositors, VorrexInEachCompositor, ValuesIn(EveryCompositor), CompositorName);

TEST_P(VorrexInEachCompositor, ShowsItsFramedStartUpPictureUndecoratedUnderItsAppId) {
  ASSERT_NO_FATAL_FAILURE(StartGame());
  // Found by its app id where the compositor names it; the compositor draws
  // no border around it.
  if (!TheCompositor().FindsByAppId()) {
    std::cout << NameOf(GetParam()) << " names no window's app id: the window is found by its frame\n";
  }
  const auto window = GameWindow();
  ASSERT_TRUE(window);
  EXPECT_EQ(window->Width, WindowWidth);
  EXPECT_EQ(window->Height, WindowHeight);

  const auto picture = Capture();
  ASSERT_TRUE(picture);
  for (const PicturePoint& point : StartUpPoints) {
    EXPECT_EQ(DescribeColor(picture->At(point.X, point.Y)), DescribeColor(point.Colour))
        << point.What << " at (" << point.X << ", " << point.Y << ")";
  }
  const auto text = CaptureRegion(TopLeftText);
  ASSERT_TRUE(text);
  EXPECT_GE(CountColor(*text, Yellow), 100) << "the start text in " << Describe(TopLeftText);
  // "Poeng: 0 - Level: 0" on the score strip, inside Picture3's border at (16, 32).
  const auto strip = Capture(17, 33, 327, 15);
  ASSERT_TRUE(strip);
  EXPECT_GE(CountColor(*strip, Yellow), 30) << "the score text on the strip";
  EXPECT_EQ(game_.Stderr(), "");
}

TEST_P(VorrexInEachCompositor, LeftPressPlaysAGameThatTheArrowKeysSteerAndLose) {
  ASSERT_NO_FATAL_FAILURE(StartGame());
  ASSERT_NO_FATAL_FAILURE(StartGameAlongRowZero(8));
  ASSERT_TRUE(WaitForColor("the start text to go", TopLeftText, Yellow, 0));
  // Up from row 0 wraps to the last row. Then Left and Down held together:
  // Left turns the snake left, Down then turns it back into the cell it came
  // from, whichever tick sees the keys.
  ASSERT_NO_FATAL_FAILURE(PressKey(Arrow::Up));
  ASSERT_TRUE(WaitForColor("the snake wrapped to the last row", LastRow, SnakeGrey, 16));
  ASSERT_NO_FATAL_FAILURE(PressKey(Arrow::Down));
  ASSERT_NO_FATAL_FAILURE(PressKey(Arrow::Left));
  ASSERT_NO_FATAL_FAILURE(ReleaseKey(Arrow::Up));
  ASSERT_TRUE(WaitForColor("the lose text", TopLeftText, Yellow, 20));
  ASSERT_NO_FATAL_FAILURE(ReleaseKey(Arrow::Down));
  ASSERT_NO_FATAL_FAILURE(ReleaseKey(Arrow::Left));
  EXPECT_EQ(game_.Stderr(), "");
}

// A drag at a hand's pace, each step waited for, idle or during a game.
struct SlowDrag {
  const char* Name;
  bool DuringAGame;
};

void PrintTo(const SlowDrag& c, std::ostream* out) { *out << c.Name; }

class VorrexSlowDragOnWayland : public OnEachCompositorWith<SlowDrag> {};

// The compositor moves the window; the game paints its title bar in the
// moving colour from the press until the compositor gives the pointer back.
TEST_P(VorrexSlowDragOnWayland, MovesTheWindowByThePointersOffset) {
  ASSERT_NO_FATAL_FAILURE(StartGame());
  if (TheCase().DuringAGame) {
    ASSERT_NO_FATAL_FAILURE(StartGameAlongRowZero(3));
  }
  const auto start = GameWindow();
  ASSERT_TRUE(start);
  // A click ends before the compositor could begin a move: nothing moves,
  // and the drag after it is a move of its own.
  ASSERT_NO_FATAL_FAILURE(ClickAt(TitleBarX, TitleBarY, LeftButton));
  ASSERT_TRUE(WaitForTitleBar(NewForm::TitleBarNormal));

  ASSERT_NO_FATAL_FAILURE(PressButton(LeftButton));
  // The game asked for the move before it painted this: the compositor has it.
  ASSERT_TRUE(WaitForTitleBar(NewForm::TitleBarMoving));
  ASSERT_TRUE(WaitForWindowAt(start->X, start->Y)) << "the click moved the window";
  constexpr int Steps = 10, StepX = 6, StepY = 4;
  for (int step = 1; step <= Steps; ++step) {
    const int want_x = start->X + StepX * step, want_y = start->Y + StepY * step;
    ASSERT_NO_FATAL_FAILURE(MovePointerToScreen(want_x + TitleBarX, want_y + TitleBarY));
    const AssertionResult followed = WaitForWindowAt(want_x, want_y);
    if (!followed) ReleaseButton(LeftButton);
    ASSERT_TRUE(followed) << "step " << step << " of " << Steps;
  }
  const auto held = Capture(TitleBarProbeX, TitleBarProbeY, 1, 1);
  ASSERT_TRUE(held);
  EXPECT_EQ(DescribeColor(held->Pixels[0]), DescribeColor(NewForm::TitleBarMoving)) << "with the button held";

  ASSERT_NO_FATAL_FAILURE(ReleaseButton(LeftButton));
  ASSERT_TRUE(WaitForTitleBar(NewForm::TitleBarNormal));
  const auto end = GameWindow();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->X - start->X, Steps * StepX);
  EXPECT_EQ(end->Y - start->Y, Steps * StepY);
  if (TheCase().DuringAGame) {
    EXPECT_TRUE(WaitForColor("the game going on after the move", {0, 0, BoardWidth, CellSize}, SnakeGrey, 16));
  }
  EXPECT_EQ(game_.Stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(TitleDrags, VorrexSlowDragOnWayland,
                         Combine(ValuesIn(EveryCompositor),
                                 Values(SlowDrag{"Idle", false}, SlowDrag{"DuringAGame", true})),
                         CompositorAndCaseName<SlowDrag>);

// The move cases of the X tests (move_cases.h), in each compositor.
class VorrexQuickTitleClickOnWayland : public MoveCases<OnEachCompositorWith<AfterATitleClick>> {};

TEST_P(VorrexQuickTitleClickOnWayland, NeverMovesTheWindow) {
  QuickTitleClicksNeverMoveTheWindow(TheCase().Next, 8);
  EXPECT_EQ(game_.Stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(TitleClicks, VorrexQuickTitleClickOnWayland,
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

struct Ending {
  const char* Name;
  enum { CloseBox, TheCompositorsClose } Way;
};

void PrintTo(const Ending& c, std::ostream* out) { *out << c.Name; }

class VorrexEndingOnWayland : public OnEachCompositorWith<Ending> {};

TEST_P(VorrexEndingOnWayland, EndsWithStatusZeroAndSaysNothing) {
  ASSERT_NO_FATAL_FAILURE(StartGame());
  if (TheCase().Way == Ending::CloseBox) {
    ASSERT_NO_FATAL_FAILURE(ClickAt(CloseX, CloseY, LeftButton));
  } else {
    ASSERT_TRUE(TheCompositor().CloseWindow(AppId)) << "the compositor did not close the window";
  }
  EXPECT_TRUE(EndedWithStatusZeroSilently(game_, 5s));
}

INSTANTIATE_TEST_SUITE_P(Ways, VorrexEndingOnWayland,
                         Combine(ValuesIn(EveryCompositor),
                                 Values(Ending{"TheCloseBox", Ending::CloseBox},
                                        Ending{"TheCompositorsClose", Ending::TheCompositorsClose})),
                         CompositorAndCaseName<Ending>);

class VorrexOnWayland : public WaylandTest {};

// Where SDL finds no working OpenGL it has no window surface on Wayland: the
// program says so instead of showing an empty window.
TEST_F(VorrexOnWayland, WithoutOpenGLSaysWhyInOneLineAndFails) {
  // No EGL vendor library: no OpenGL at all.
  ASSERT_NO_FATAL_FAILURE(LaunchGame({"__EGL_VENDOR_LIBRARY_FILENAMES=/dev/null"}));
  const auto status = game_.WaitForExit(10s);
  ASSERT_TRUE(status) << "the game is still running";
  EXPECT_TRUE(status->ExitedWith(1)) << *status;
  const std::string said = game_.Stderr();
  EXPECT_TRUE(IsOneLine(said));
  EXPECT_EQ(said.rfind("vorrex: cannot show the game's picture on Wayland", 0), 0u) << said;
  EXPECT_FALSE(GameWindow()) << "a window was left behind";
}

// With DISPLAY set as well, the game is the X11 client it is without
// Wayland: its window is on the X server, and sway has none of it.
TEST_F(VorrexOnWayland, WithDisplaySetAsWellOpensOnX11) {
  XvfbServer x_server;
  ASSERT_TRUE(x_server.Start(work_dir_, "800x600x24", 10s)) << x_server.Error();
  ASSERT_NO_FATAL_FAILURE(LaunchGame({"DISPLAY=" + x_server.DisplayName()}));
  ASSERT_TRUE(WaitUntil("the game's window on the X server", 10s, [&]() -> AssertionResult {
    if (const auto status = game_.Poll()) return AssertionFailure() << "the game ended, " << *status;
    const auto windows = XWindowsOfSize(x_server.DisplayName(), WindowWidth, WindowHeight);
    if (windows == 1) return AssertionSuccess();
    return AssertionFailure() << (windows ? std::to_string(*windows) : std::string("no answer")) << " windows";
  }));
  EXPECT_FALSE(GameWindow()) << "the game has a Wayland window as well";
  game_.Signal(SIGTERM);
  const auto status = game_.WaitForExit(5s);
  ASSERT_TRUE(status) << "the game is still running";
  EXPECT_TRUE(status->ExitedWith(0)) << *status;
  EXPECT_EQ(game_.Stderr(), "");
}

// sway tiles every window that it need not float; a window of one fixed size
// it floats, where the compositor can move it.
class VorrexOnTilingWayland : public WaylandTest {
 protected:
  std::unique_ptr<Compositor> MakeTheCompositor() const override { return MakeSway(SwayLayout::Tiling); }
};

TEST_F(VorrexOnTilingWayland, FloatsAtItsOwnSizeAndDragsByThePointersOffset) {
  ASSERT_NO_FATAL_FAILURE(StartGame());
  const auto start = GameWindow();
  ASSERT_TRUE(start);
  EXPECT_EQ(start->Width, WindowWidth) << "the window is tiled";
  EXPECT_EQ(start->Height, WindowHeight) << "the window is tiled";
  ASSERT_NO_FATAL_FAILURE(MovePointerTo(TitleBarX, TitleBarY));
  ASSERT_NO_FATAL_FAILURE(PressButton(LeftButton));
  ASSERT_TRUE(WaitForTitleBar(NewForm::TitleBarMoving));
  ASSERT_NO_FATAL_FAILURE(MovePointerToScreen(start->X + TitleBarX + 40, start->Y + TitleBarY + 30));
  ASSERT_TRUE(WaitForWindowAt(start->X + 40, start->Y + 30));
  ASSERT_NO_FATAL_FAILURE(ReleaseButton(LeftButton));
  ASSERT_TRUE(WaitForTitleBar(NewForm::TitleBarNormal));
}

}  // namespace
}  // namespace e2e::wayland
