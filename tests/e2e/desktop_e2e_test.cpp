// The game on desktops that are not the plain 800 × 600 of the other tests:
// scaled ones, one whose screen saver should start, hostile displays, and
// window managers that close the window themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "tests/e2e/x11_desktop_test.h"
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

// The picture shrunk by scale when every scale × scale block of it is one
// colour; a failure names the first block that is not.
AssertionResult ScaledDown(const Snapshot& picture, int scale, Snapshot& logical) {
  logical = Snapshot{0, 0, picture.Width / scale, picture.Height / scale, {}};
  for (int y = 0; y < logical.Height; ++y) {
    for (int x = 0; x < logical.Width; ++x) {
      const Color block = picture.At(x * scale, y * scale);
      for (int dy = 0; dy < scale; ++dy) {
        for (int dx = 0; dx < scale; ++dx) {
          if (picture.At(x * scale + dx, y * scale + dy) != block) {
            return AssertionFailure() << "the " << scale << " × " << scale << " block of pixel (" << x << ", " << y
                                      << ") holds " << DescribeColor(picture.At(x * scale + dx, y * scale + dy))
                                      << " beside " << DescribeColor(block);
          }
        }
      }
      logical.Pixels.push_back(block);
    }
  }
  return AssertionSuccess();
}

// How the desktop says its scale.
struct DesktopScale {
  const char* Name;
  const char* Environment;  // an entry of the game's environment, or nullptr
  const char* Resources;    // the root's RESOURCE_MANAGER, or nullptr
  int Scale;                // screen pixels per pixel of the game's picture
};

void PrintTo(const DesktopScale& c, std::ostream* out) { *out << c.Name; }

class VorrexOnAScaledDesktop : public OnEachX11DesktopWith<DesktopScale> {
 protected:
  // Room for the doubled window.
  X11Desktop WantedDesktop() const override { return {Manager(), "1600x1200x24"}; }
};

// The whole picture grows, pixel for pixel, and every press lands where the
// player sees its target.
TEST_P(VorrexOnAScaledDesktop, ShowsEveryPixelAsABlockAndTakesPressesWhereTheyShow) {
  // The picture of an unscaled desktop first, to compare with.
  ASSERT_NO_FATAL_FAILURE(StartGame());
  const Snapshot unscaled = StartUpPicture();
  game_.Signal(SIGTERM);
  ASSERT_TRUE(EndedWithStatusZeroSilently(game_, SeenWithin)) << "the unscaled game";

  GameLaunch launch;
  if (TheCase().Environment != nullptr) launch.Environment.push_back(TheCase().Environment);
  if (TheCase().Resources != nullptr) SetResources(TheCase().Resources);
  SetScale(TheCase().Scale);
  ASSERT_NO_FATAL_FAILURE(StartGame(launch));
  Snapshot logical;
  ASSERT_TRUE(ScaledDown(StartUpPicture(), Scale(), logical));
  EXPECT_TRUE(SamePicture(logical, unscaled)) << "the picture scaled back down";

  // A title drag moves the window by the pointer's offset on the screen.
  constexpr int OffsetX = 31, OffsetY = 23, Steps = 4;
  const auto [start_x, start_y] = WindowPosition();
  const int press_x = start_x + TitleBarX * Scale(), press_y = start_y + TitleBarY * Scale();
  MovePointerToScreen(press_x, press_y);
  PressButton(LeftButton);
  ASSERT_TRUE(WaitForTitleBar(NewForm::TitleBarMoving));
  for (int step = 1; step <= Steps; ++step) {
    MovePointerToScreen(press_x + OffsetX * step / Steps, press_y + OffsetY * step / Steps);
  }
  ReleaseButton(LeftButton);
  ASSERT_TRUE(WaitForTitleBar(NewForm::TitleBarNormal));
  EXPECT_TRUE(WaitForWindowAt(start_x + OffsetX, start_y + OffsetY))
      << "after a drag by " << DescribePosition({OffsetX, OffsetY});

  // A press on the board starts a game, and one in the close region ends it.
  ClickAt(BoardPressX, BoardPressY, LeftButton);
  ASSERT_TRUE(WaitForSnakeInCell(2, 0));
  ClickAt(CloseX, CloseY, LeftButton);
  EXPECT_TRUE(EndedWithStatusZeroSilently(game_, SeenWithin))
      << "after a press at " << DescribePosition({CloseX, CloseY}) << " of the picture";
}

INSTANTIATE_TEST_SUITE_P(Scales, VorrexOnAScaledDesktop,
                         Combine(ValuesIn(EveryX11Desktop),
                                 Values(DesktopScale{"GdkScale2", "GDK_SCALE=2", nullptr, 2},
                                        DesktopScale{"XftDpi192", nullptr, "Xft.dpi:\t192\n", 2},
                                        DesktopScale{"GdkScale1", "GDK_SCALE=1", nullptr, 1},
                                        DesktopScale{"XftDpi96", nullptr, "Xft.dpi:\t96\n", 1})),
                         X11DesktopAndCaseName<DesktopScale>);

class VorrexIdle : public X11DesktopTest {};

// The game sits at its start screen: nothing moves, so the desktop blanks as
// it would without it, and shows the game again when the hand comes back.
TEST_F(VorrexIdle, LetsTheScreenSaverStart) {
  ASSERT_NO_FATAL_FAILURE(StartGame());
  SetScreenSaverTimeout(1);
  ASSERT_TRUE(WaitUntil("the screen saver to start", 5000ms, [&] { return ScreenSaverIsOn(); }));
  MovePointerTo(TitleBarX, TitleBarY + 100);
  EXPECT_TRUE(WaitUntil("the screen saver to stop", SeenWithin, [&]() -> AssertionResult {
    if (ScreenSaverIsOn()) return AssertionFailure() << "the screen saver is still on";
    return AssertionSuccess();
  }));
  EXPECT_TRUE(WaitUntil("the start-up picture again", SeenWithin, [&]() -> AssertionResult {
    const auto picture = CaptureScreenPixels();
    if (!picture) return AssertionFailure() << "the window cannot be read";
    return SamePicture(*picture, StartUpPicture());
  }));
}

class VorrexOnEightBits : public X11DesktopTest {
 protected:
  X11Desktop WantedDesktop() const override { return {WindowManager::Bare, "800x600x8"}; }
};

// 256 colours cannot show the game: it says so and shows no window.
TEST_F(VorrexOnEightBits, SaysSoInOneLineAndFailsWithoutAWindow) {
  ASSERT_NO_FATAL_FAILURE(LaunchGame(DisplayName()));
  bool window_seen = false;
  const auto ended = WaitUntil("vorrex to end", SeenWithin, [&]() -> AssertionResult {
    window_seen = window_seen || FindGameWindow() != 0;
    if (game_.Poll()) return AssertionSuccess();
    return AssertionFailure() << "vorrex still runs";
  });
  ASSERT_TRUE(ended);
  EXPECT_TRUE(game_.Poll()->ExitedWith(1)) << *game_.Poll();
  EXPECT_TRUE(IsOneLine(game_.Stderr()));
  EXPECT_FALSE(window_seen) << "a window of the game was shown";
}

class VorrexWindowDestroyed : public OnEachX11DesktopWith<BusyGame> {};

// As a tool that closes windows by force does: the window is gone, and so
// is the game, as if closed.
TEST_P(VorrexWindowDestroyed, EndsAtOnceWithStatusZeroAndSaysNothing) {
  ASSERT_NO_FATAL_FAILURE(StartGame());
  ASSERT_NO_FATAL_FAILURE(BeginActivity(TheCase().During));
  DestroyGameWindow();
  const AssertionResult ended = EndedWithStatusZeroSilently(game_, SeenWithin);
  ReleaseButton(LeftButton);
  EXPECT_TRUE(ended);
}

INSTANTIATE_TEST_SUITE_P(WindowGone, VorrexWindowDestroyed, Combine(ValuesIn(EveryX11Desktop), ValuesIn(EveryBusyGame)),
                         X11DesktopAndCaseName<BusyGame>);

class VorrexOnASmallScreen : public OnEachX11Desktop {
 protected:
  X11Desktop WantedDesktop() const override { return {GetParam(), "320x240x24"}; }
};

INSTANTIATE_TEST_SUITE_P(SmallScreen, VorrexOnASmallScreen, ValuesIn(EveryX11Desktop), X11DesktopName);

// The window is larger than the screen: it hangs off the right and the
// bottom, never off the top, where the title bar is; dragged to the left, it
// shows its close box, where the window manager lets it. Where the game
// places it, it hangs off neither the top nor the left; GNOME's and KDE's
// window managers centre it instead, the title bar still on the screen.
TEST_P(VorrexOnASmallScreen, KeepsTheTitleBarOnTheScreenAndClosesAfterADragLeft) {
  ASSERT_NO_FATAL_FAILURE(StartGame());
  const bool centred = IsMutter(GetParam()) || GetParam() == WindowManager::Kwin;
  for (const auto& corner : StartUpCorners()) {
    EXPECT_GE(corner.second, 0) << "the window's top-left at " << DescribePosition(corner);
    if (centred) {
      EXPECT_GE(corner.first + TitleBarX, 0) << "the window's top-left at " << DescribePosition(corner);
    } else {
      EXPECT_GE(corner.first, 0) << "the window's top-left at " << DescribePosition(corner);
    }
  }
  if (GetParam() == WindowManager::Icewm) {
    // icewm keeps a window that moves itself inside the screen, so the close
    // box stays off it; the window manager's own close is the way out.
    SendDeleteWindow();
    EXPECT_TRUE(EndedWithStatusZeroSilently(game_, SeenWithin));
    return;
  }
  const auto [left, top] = WindowPosition();
  const int screen_width = ScreenSize().first;
  // Far enough left for the close region to show, 10 pixels inside the edge.
  ASSERT_NO_FATAL_FAILURE(DragWindowTo(std::min(left, screen_width - CloseX - 10), top));
  ASSERT_LT(WindowPosition().first + CloseX, screen_width) << "the close region is still off the screen";
  ClickAt(CloseX, CloseY, LeftButton);
  EXPECT_TRUE(EndedWithStatusZeroSilently(game_, SeenWithin));
}

// DISPLAY=:N.1 names the display's second screen: the game opens there, the
// window manager of that screen manages it, and the first screen has none of it.
class VorrexOnTheSecondScreen : public OnEachX11Desktop {
 protected:
  X11Desktop WantedDesktop() const override { return {GetParam(), "800x600x24", {"-screen", "1", "640x480x24"}, 1}; }
};

INSTANTIATE_TEST_SUITE_P(SecondScreen, VorrexOnTheSecondScreen, ValuesIn(EveryX11Desktop), X11DesktopName);

TEST_P(VorrexOnTheSecondScreen, OpensThereAndPlays) {
  ASSERT_EQ(ScreenSize(), (std::pair{640, 480})) << "the test's own connection is not on the second screen";
  ASSERT_NO_FATAL_FAILURE(StartGame());
  const xdriver::Connection first_screen(server_.DisplayName() + ".0");
  ASSERT_TRUE(first_screen.IsOpen());
  EXPECT_EQ(first_screen.FindViewable([&](WindowId window) { return first_screen.HasPid(window, game_.Pid()); }), 0u)
      << "a window of the game on the first screen";
  ASSERT_NO_FATAL_FAILURE(StartGameAlongRowZero(3));
  ClickAt(CloseX, CloseY, LeftButton);
  EXPECT_TRUE(EndedWithStatusZeroSilently(game_, SeenWithin));
}

// How a window manager, a task bar or a pager closes the window.
struct WindowManagerClose {
  const char* Name;
  bool NetCloseWindow;  // asked of the window manager, or WM_DELETE_WINDOW sent to the window
  GameActivity During;
};

void PrintTo(const WindowManagerClose& c, std::ostream* out) { *out << c.Name; }

class VorrexClosedByTheDesktop : public OnEachX11DesktopWith<WindowManagerClose> {};

TEST_P(VorrexClosedByTheDesktop, EndsWithStatusZeroLikeTheCloseBox) {
  ASSERT_NO_FATAL_FAILURE(StartGame());
  ASSERT_NO_FATAL_FAILURE(BeginActivity(TheCase().During));
  if (TheCase().NetCloseWindow) {
    RequestNetCloseWindow();
  } else {
    SendDeleteWindow();
  }
  EXPECT_TRUE(EndedWithStatusZeroSilently(game_, SeenWithin));
}

// The bare server has nobody to ask for _NET_CLOSE_WINDOW.
INSTANTIATE_TEST_SUITE_P(DeleteWindow, VorrexClosedByTheDesktop,
                         Combine(ValuesIn(EveryX11Desktop),
                                 Values(WindowManagerClose{"WmDeleteWindowWhileIdle", false, GameActivity::Idle},
                                        WindowManagerClose{"WmDeleteWindowMidGame", false, GameActivity::Playing})),
                         X11DesktopAndCaseName<WindowManagerClose>);
INSTANTIATE_TEST_SUITE_P(NetCloseWindow, VorrexClosedByTheDesktop,
                         Combine(ValuesIn(EveryWindowManager),
                                 Values(WindowManagerClose{"NetCloseWindowWhileIdle", true, GameActivity::Idle},
                                        WindowManagerClose{"NetCloseWindowMidGame", true, GameActivity::Playing})),
                         X11DesktopAndCaseName<WindowManagerClose>);

}  // namespace
}  // namespace e2e
