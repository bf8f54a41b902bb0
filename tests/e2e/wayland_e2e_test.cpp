// The real vorrex in a Wayland session with no DISPLAY, in each compositor
// (sway, KWin, mutter): the start-up picture, a game steered by the arrow
// keys, slow title-bar drags that the compositor carries out, the ways the
// program ends, the compositor going away and no wake-ups while idle. What
// depends only on the game or on sway's settings (no OpenGL, no compositor,
// a DISPLAY as well, a tiling layout, an output of scale 2) runs in sway
// alone. The quick clicks and drags are in wayland_move_e2e_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "form/form1.h"
#include "tests/e2e/wayland_desktop_test.h"
#include "tests/e2e/x11_desktop.h"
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

class VorrexInEachCompositor : public OnEachWaylandDesktop {};

INSTANTIATE_TEST_SUITE_P(Compositors, VorrexInEachCompositor, ValuesIn(EveryCompositor), WaylandDesktopName);

// The start-up test of the X desktops (ShowsTheFinishedStartUpPictureFirst):
// found by its app id where the compositor names it, at its own size, with no
// border of the compositor's around it.
TEST_P(VorrexInEachCompositor, ShowsItsFramedStartUpPictureUndecoratedUnderItsAppId) {
  ShowsTheFinishedStartUpPicture();
}

// A launcher's token, given in XDG_ACTIVATION_TOKEN, goes to the compositor
// with the window's surface once the window shows, where the compositor
// offers xdg-activation: then the window may take the focus, and the
// launcher stops waiting. libwayland's log of the game's requests
// (WAYLAND_DEBUG) shows what it asked.
TEST_P(VorrexInEachCompositor, PassesTheLaunchersActivationTokenWithItsSurface) {
  if (TheCompositor().GameOnXwayland()) {
    GTEST_SKIP() << "the game runs on this session's Xwayland, where a launch ends with a start-up notification "
                    "(its X case) instead of a token";
  }
  ASSERT_NO_FATAL_FAILURE(StartGame({"XDG_ACTIVATION_TOKEN=e2e-token_42", "WAYLAND_DEBUG=1"}));
  const std::string log = game_.Stderr();
  if (log.find(R"("xdg_activation_v1")") == std::string::npos) {
    GTEST_SKIP() << "this compositor offers no xdg_activation_v1";
  }
  std::smatch surface, activation;
  ASSERT_TRUE(std::regex_search(log, surface, std::regex(R"re(xdg_wm_base[@#]\d+\.get_xdg_surface\(new id xdg_surface[@#]\d+, (wl_surface[@#]\d+)\))re")))
      << "no xdg_surface in the log:\n" << log;
  ASSERT_TRUE(std::regex_search(log, activation, std::regex(R"re(xdg_activation_v1[@#]\d+\.activate\("([^"]*)", (wl_surface[@#]\d+)\))re")))
      << "no activate in the log:\n" << log;
  EXPECT_EQ(activation[1].str(), "e2e-token_42");
  EXPECT_EQ(activation[2].str(), surface[1].str());
  // After the buffer that maps the window: before it, the surface shows nothing to activate.
  const std::size_t attached = log.find(surface[1].str() + ".attach(");
  ASSERT_NE(attached, std::string::npos) << "no buffer attached to " << surface[1].str();
  EXPECT_GT(static_cast<std::size_t>(activation.position(0)), attached);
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
class VorrexSlowDragOnWayland : public OnEachWaylandDesktopWith<BusyGame> {};

// The compositor moves the window; the game paints its title bar in the
// moving colour from the press until the compositor gives the pointer back.
TEST_P(VorrexSlowDragOnWayland, MovesTheWindowByThePointersOffset) {
  ASSERT_NO_FATAL_FAILURE(StartGame());
  ASSERT_NO_FATAL_FAILURE(BeginActivity(TheCase().During));
  const auto start = GameWindow();
  ASSERT_TRUE(start);
  // A click ends before the compositor could begin a move: nothing moves,
  // and the drag after it is a move of its own. A compositor that may take
  // the press after a click's move for itself (mutter 48 and 50, natively,
  // on a loaded machine even once the game has long been still) gets the
  // drag alone: the quick title clicks show there that a click moves nothing.
  if (TheCompositor().LosesAPressRightAfterAMove().empty()) {
    ASSERT_NO_FATAL_FAILURE(ClickAt(TitleBarX, TitleBarY, LeftButton));
  } else {
    ASSERT_NO_FATAL_FAILURE(MovePointerTo(TitleBarX, TitleBarY));
  }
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
    // A compositor may report the window's new place before it draws it
    // there (KWin 6, by a step or three): the title bar is waited for, in
    // the moving colour as long as the button is held.
    const AssertionResult moving = WaitForTitleBar(NewForm::TitleBarMoving);
    if (!moving) ReleaseButton(LeftButton);
    ASSERT_TRUE(moving) << "with the button held, step " << step << " of " << Steps;
  }

  ASSERT_NO_FATAL_FAILURE(ReleaseButton(LeftButton));
  ASSERT_TRUE(WaitForTitleBar(NewForm::TitleBarNormal));
  const auto end = GameWindow();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->X - start->X, Steps * StepX);
  EXPECT_EQ(end->Y - start->Y, Steps * StepY);
  if (TheCase().During == GameActivity::Playing) {
    EXPECT_TRUE(WaitForColor("the game going on after the move", {0, 0, BoardWidth, CellSize}, SnakeGrey, 16));
  }
  EXPECT_EQ(game_.Stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(TitleDrags, VorrexSlowDragOnWayland,
                         Combine(ValuesIn(EveryCompositor), ValuesIn(IdleOrInAGame)),
                         WaylandDesktopAndCaseName<BusyGame>);

class VorrexOnWayland : public WaylandDesktopTest {};

// The window is drawn in memory and handed over in shared memory: with no
// OpenGL to be had the game plays as before, and no OpenGL, GPU or Mesa
// library comes into the process at all.
TEST_F(VorrexOnWayland, RunsWithoutOpenGLAndMapsNoOpenGLLibrary) {
  // No EGL vendor library and no Mesa drivers: no OpenGL at all.
  ASSERT_NO_FATAL_FAILURE(StartGame({"__EGL_VENDOR_LIBRARY_FILENAMES=/dev/null", "LIBGL_DRIVERS_PATH=/nonexistent"}));
  ASSERT_NO_FATAL_FAILURE(ClickAt(BoardPressX, BoardPressY, LeftButton));
  for (int column = 1; column <= 3; ++column) ASSERT_TRUE(WaitForSnakeInCell(column, 0));
  const std::string maps = FileText("/proc/" + std::to_string(game_.Pid()) + "/maps");
  ASSERT_FALSE(maps.empty()) << "the game's mappings cannot be read";
  for (const char* library : {"libEGL", "libGL", "libglapi", "libgbm", "libdrm", "mesa", "dri.so", "libLLVM"}) {
    EXPECT_EQ(maps.find(library), std::string::npos) << library << " is mapped into the game";
  }
  EXPECT_EQ(game_.Stderr(), "");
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
class VorrexOnTilingWayland : public WaylandDesktopTest {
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

// On an output of scale 2 the window keeps its size in the layout and its
// buffer has the output's pixels: each of the game's pixels a sharp 2 × 2
// block. Presses land where they show.
class VorrexOnADoubledWaylandOutput : public WaylandDesktopTest {
 protected:
  std::unique_ptr<Compositor> MakeTheCompositor() const override { return MakeSway(SwayLayout::Floating, 2); }
};

TEST_F(VorrexOnADoubledWaylandOutput, ShowsEveryPixelAsABlockAndTakesPressesWhereTheyShow) {
  ASSERT_NO_FATAL_FAILURE(StartGame());
  const auto window = GameWindow();
  ASSERT_TRUE(window);
  EXPECT_EQ(window->Width, WindowWidth);
  EXPECT_EQ(window->Height, WindowHeight);
  const auto shown = CaptureOutputPixels(0, 0, WindowWidth, WindowHeight);
  ASSERT_TRUE(shown);
  int unlike_blocks = 0;
  for (int y = 0; y < WindowHeight; ++y) {
    for (int x = 0; x < WindowWidth; ++x) {
      const auto at = [&](int dx, int dy) {
        return shown->Pixels[static_cast<std::size_t>((2 * y + dy) * shown->Width + 2 * x + dx)];
      };
      if (at(1, 0) != at(0, 0) || at(0, 1) != at(0, 0) || at(1, 1) != at(0, 0)) ++unlike_blocks;
    }
  }
  EXPECT_EQ(unlike_blocks, 0) << "of the window's " << WindowWidth * WindowHeight << " 2 x 2 blocks";
  // A compositor that scales a buffer of the window's own size by nearest
  // neighbour shows the same blocks: the buffers the game maps hold the
  // output's pixels, two of them.
  std::istringstream maps(FileText("/proc/" + std::to_string(game_.Pid()) + "/maps"));
  unsigned long long buffer_bytes = 0;
  for (std::string line; std::getline(maps, line);) {
    if (line.find("memfd:vorrex-window") == std::string::npos) continue;
    unsigned long long from = 0, to = 0;
    char dash = 0;
    std::istringstream(line) >> std::hex >> from >> dash >> to;
    buffer_bytes += to - from;
  }
  EXPECT_GE(buffer_bytes, 2ULL * 4 * (2 * WindowWidth) * (2 * WindowHeight)) << "bytes of the window's buffers";
  // One pixel of each block is the picture of the window at scale 1.
  ASSERT_NO_FATAL_FAILURE(ExpectTheStartUpPicture());
  ASSERT_NO_FATAL_FAILURE(StartGameAlongRowZero(3));
  ASSERT_NO_FATAL_FAILURE(ClickAt(CloseX, CloseY, LeftButton));
  const auto status = game_.WaitForExit(5s);
  ASSERT_TRUE(status) << "the close box did not close the game";
  EXPECT_TRUE(status->ExitedWith(0)) << *status;
  EXPECT_EQ(game_.Stderr(), "");
}

// Every way the window can be closed, while the game is idle, in a game and
// with the title bar held for a move (the close box cannot be pressed then:
// the compositor has the pointer).
struct Ending {
  const char* Name;
  enum { CloseBox, WindowManagersClose, Sigterm, Sigint } Way;
};

struct EndingCase {
  Ending How;
  BusyGame During;
};

void PrintTo(const EndingCase& c, std::ostream* out) { *out << c.How.Name << "_" << c.During.Name; }

std::string EndingName(const ::testing::TestParamInfo<std::tuple<CompositorKind, EndingCase>>& info) {
  const EndingCase& ending = std::get<1>(info.param);
  return std::string(NameOf(std::get<0>(info.param))) + "_" + ending.How.Name + "_" + ending.During.Name;
}

std::vector<EndingCase> EveryEnding() {
  std::vector<EndingCase> cases;
  for (const Ending how :
       {Ending{"TheCloseBox", Ending::CloseBox}, Ending{"TheWindowManagersClose", Ending::WindowManagersClose},
        Ending{"Sigterm", Ending::Sigterm}, Ending{"Sigint", Ending::Sigint}}) {
    for (const BusyGame& during : EveryBusyGame) {
      if (how.Way == Ending::CloseBox && during.During == GameActivity::HoldingTheTitleBar) continue;
      cases.push_back({how, during});
    }
  }
  return cases;
}

class VorrexEndingOnWayland : public OnEachWaylandDesktopWith<EndingCase> {};

TEST_P(VorrexEndingOnWayland, EndsWithStatusZeroAndSaysNothing) {
  if (TheCase().How.Way == Ending::WindowManagersClose && TheCase().During.During == GameActivity::HoldingTheTitleBar &&
      !TheCompositor().ClosesDuringAMove()) {
    GTEST_SKIP() << "this compositor takes no shortcut while it moves a window: its user cannot close it then";
  }
  ASSERT_NO_FATAL_FAILURE(StartGame());
  ASSERT_NO_FATAL_FAILURE(BeginActivity(TheCase().During.During));
  switch (TheCase().How.Way) {
    case Ending::CloseBox: ASSERT_NO_FATAL_FAILURE(ClickAt(CloseX, CloseY, LeftButton)); break;
    case Ending::WindowManagersClose:
      ASSERT_TRUE(CloseFromTheDesktop()) << "the compositor did not close the window";
      break;
    case Ending::Sigterm: game_.Signal(SIGTERM); break;
    case Ending::Sigint: game_.Signal(SIGINT); break;
  }
  const auto status = game_.WaitForExit(5s);
  ASSERT_TRUE(status) << "the game is still running";
  EXPECT_TRUE(status->ExitedWith(0)) << *status;
  EXPECT_EQ(game_.Stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(Ways, VorrexEndingOnWayland, Combine(ValuesIn(EveryCompositor), ValuesIn(EveryEnding())),
                         EndingName);

// The compositor going away is the end of the session: one line says so,
// and the game fails, whatever it was doing. On Xwayland its X server goes
// with it, which the game says as it says any lost display.
class VorrexCompositorLoss : public OnEachWaylandDesktopWith<BusyGame> {};

TEST_P(VorrexCompositorLoss, EndsWithAReasonInOneLine) {
  ASSERT_NO_FATAL_FAILURE(StartGame());
  ASSERT_NO_FATAL_FAILURE(BeginActivity(TheCase().During));
  EndCompositor();
  const auto status = game_.WaitForExit(SeenWithin);
  ASSERT_TRUE(status) << "the game still runs " << SeenWithin.count() << " ms after its compositor went away";
  EXPECT_TRUE(status->ExitedWith(1)) << *status;
  const std::string said = game_.Stderr();
  EXPECT_TRUE(IsOneLine(said));
  const char* expected =
      TheCompositor().GameOnXwayland() ? "vorrex: lost the connection to the display" : "vorrex: lost the Wayland compositor";
  EXPECT_EQ(said.rfind(expected, 0), 0u) << said;
}

INSTANTIATE_TEST_SUITE_P(CompositorGone, VorrexCompositorLoss,
                         Combine(ValuesIn(EveryCompositor), ValuesIn(EveryBusyGame)),
                         WaylandDesktopAndCaseName<BusyGame>);

TEST_F(VorrexOnWayland, WithNoCompositorAtWaylandDisplaySaysWhyInOneLineAndFails) {
  ASSERT_NO_FATAL_FAILURE(LaunchGame({"WAYLAND_DISPLAY=wayland-none-here"}));
  const auto status = game_.WaitForExit(5s);
  ASSERT_TRUE(status) << "the game is still running";
  EXPECT_TRUE(status->ExitedWith(1)) << *status;
  const std::string said = game_.Stderr();
  EXPECT_TRUE(IsOneLine(said));
  EXPECT_EQ(said.rfind("vorrex: cannot connect to the Wayland compositor \"wayland-none-here\"", 0), 0u) << said;
}

// The pointer's arrow from a cursor theme of the test's own: a magenta
// square whose top-left pixel is the hot spot, a colour no arrow of the
// compositor's has. Written as an Xcursor file (one image chunk, its pixels
// ARGB, little-endian), the one file of the theme.
constexpr toolkit::Color ArrowColour = Rgb(255, 0, 255);
constexpr int ArrowSide = 16;

void WriteArrowTheme(const std::filesystem::path& icons, const std::string& theme) {
  const std::filesystem::path cursors = icons / theme / "cursors";
  std::filesystem::create_directories(cursors);
  std::vector<std::uint32_t> words = {
      0x72756358, 16, 0x10000, 1,    // "Xcur", the header's size, version 1.0, one entry
      0xfffd0002, 24, 28,             // an image of nominal size 24, at byte 28
      36, 0xfffd0002, 24, 1,          // the image's header: its size, type, nominal size, version
      ArrowSide, ArrowSide, 0, 0, 0,  // width, height, hot spot x, y, delay
  };
  words.insert(words.end(), ArrowSide * ArrowSide, 0xff000000 | ArrowColour);
  std::string bytes;
  for (const std::uint32_t word : words) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>((word >> shift) & 0xff));
  }
  std::ofstream(cursors / "left_ptr", std::ios::binary) << bytes;
  std::filesystem::permissions(icons, std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::add);
}

// The arrow shows at every enter: the game puts it on its cursor surface at
// the first and lets the whole theme go at once; the surface keeps the
// picture for every later enter, the compositor reading it from the memory
// the theme had. Onto the board, off the window (where the compositor shows
// its own pointer) and back, three times. Where the compositor's capture
// shows no pointer at all, or draws the arrow itself, there is nothing to
// look at.
TEST_P(VorrexInEachCompositor, ShowsItsArrowAtEveryEnterAfterTheThemeHasGone) {
  if (TheCompositor().GameOnXwayland()) {
    GTEST_SKIP() << "the game runs on this session's Xwayland, where the X server shows the pointer";
  }
  if (OutputScale() != 1) GTEST_SKIP() << "the arrow's pixels are counted at scale 1";
  const std::filesystem::path icons = TheSession().WorkDir / "icons";
  ASSERT_NO_THROW(WriteArrowTheme(icons, "vorrex-e2e"));
  // libwayland's log of the game's requests tells whether it bound cursor shapes.
  ASSERT_NO_FATAL_FAILURE(StartGame(
      {"XCURSOR_PATH=" + icons.string(), "XCURSOR_THEME=vorrex-e2e", "XCURSOR_SIZE=24", "WAYLAND_DEBUG=1"}));
  if (std::regex_search(game_.Stderr(), std::regex(R"re(wl_registry[@#]\d+\.bind\(\d+, "wp_cursor_shape_manager_v1")re"))) {
    GTEST_SKIP() << "the compositor draws the arrow itself (cursor-shape-v1): the game loads no theme";
  }
  const auto window = GameWindow();
  ASSERT_TRUE(window);
  const auto [width, height] = TheCompositor().OutputSize();
  const std::pair<int, int> beside = PointBeside({window->X, window->Y, window->Width, window->Height}, width, height);
  const std::pair<int, int> on{window->X + BoardPressX, window->Y + BoardPressY};
  auto capture = [&](std::pair<int, int> at) { return TheCompositor().Capture(at.first, at.second, 32, 32); };
  auto arrow_pixels = [&](std::pair<int, int> at) -> int {
    const auto seen = capture(at);
    return seen ? CountColor(*seen, ArrowColour) : -1;
  };

  // The compositor's own pointer beside the window, where the capture shows one.
  const auto without = capture(beside);
  ASSERT_TRUE(without) << "no capture of the output";
  ASSERT_NO_FATAL_FAILURE(MovePointerToScreen(beside.first, beside.second));
  const bool shows_pointer = WaitUntil("the compositor's pointer in the capture", 3s, [&]() -> AssertionResult {
    const auto seen = capture(beside);
    if (seen && seen->Pixels != without->Pixels) return AssertionSuccess();
    return AssertionFailure() << "the same pixels as without the pointer";
  });
  if (!shows_pointer) GTEST_SKIP() << "this compositor's capture shows no pointer, its own nor the game's";

  for (int enter = 1; enter <= 3; ++enter) {
    SCOPED_TRACE("enter " + std::to_string(enter));
    ASSERT_NO_FATAL_FAILURE(MovePointerToScreen(on.first, on.second));
    ASSERT_TRUE(WaitUntil("the game's arrow at the pointer", SeenWithin, [&]() -> AssertionResult {
      const int seen = arrow_pixels(on);
      if (seen == ArrowSide * ArrowSide) return AssertionSuccess();
      return AssertionFailure() << seen << " of the arrow's " << ArrowSide * ArrowSide << " pixels at "
                                << DescribePosition(on);
    }));
    ASSERT_NO_FATAL_FAILURE(MovePointerToScreen(beside.first, beside.second));
    ASSERT_TRUE(WaitUntil("the arrow to go with the pointer", SeenWithin, [&]() -> AssertionResult {
      const int seen = arrow_pixels(on), there = arrow_pixels(beside);
      if (seen == 0 && there == 0) return AssertionSuccess();
      return AssertionFailure() << seen << " of its pixels on the board, " << there << " beside the window";
    }));
  }
}

TEST_P(VorrexInEachCompositor, WakesNeverWhileIdle) {
  ASSERT_NO_FATAL_FAILURE(StartGame());
  const auto before = WaitForGameToSettle(200ms);
  ASSERT_TRUE(before);
  // A measured interval: the figure is the wake-ups it took.
  std::this_thread::sleep_for(2s);
  const auto after = GameWakeUps();
  ASSERT_TRUE(after) << "the game's threads cannot be read";
  EXPECT_EQ(after->Total - before->Total, 0)
      << "context switches in 2 s of idle; before: " << before->PerThread << "; after: " << after->PerThread;
}

}  // namespace
}  // namespace e2e::wayland
