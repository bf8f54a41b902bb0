#pragma once
// The desktop a test plays the game on, whichever window system it is: an
// abstract fixture with an X11 side (X11DesktopTest, x11_desktop_test.h: an Xvfb, bare or
// under a window manager) and a Wayland side (WaylandDesktopTest,
// wayland_desktop_test.h: a compositor). Each side gives the few things only it
// can do: where the game's window is, its pixels, the pointer, the buttons
// and the keys, the desktop's close and the game's start. The waits, the
// drag, the clicks, the colour counts and the start-up picture's check are
// written here once, on top of those.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "form/form1.h"
#include "game/board.h"
#include "tests/e2e/proc_figures.h"
#include "tests/e2e/process.h"
#include "tests/e2e/wait.h"
#include "tools/xdriver/xdriver.h"
#include "toolkit/color.h"
#include "window/frame.h"

namespace e2e {

using toolkit::Color;
using xdriver::Area;
using xdriver::Arrow;
using xdriver::LeftButton;
using xdriver::RightButton;
// Pixels read back from a window, 0x00RRGGBB (a Color) row by row.
using xdriver::Snapshot;

std::string DescribeColor(Color color);
// An arrow key's X keysym, as a VNC server and GNOME's RemoteDesktop take it.
unsigned KeysymOf(Arrow key);
// "(x, y)", for messages.
std::string DescribePosition(std::pair<int, int> at);
// Whether text is exactly one line: text, then a single newline at its end.
::testing::AssertionResult IsOneLine(const std::string& text);
// How many of the snapshot's pixels are colour.
int CountColor(const Snapshot& snapshot, Color colour);
// Whether two snapshots hold the same pixels; when not, how many differ and
// where the first one is.
::testing::AssertionResult SamePicture(const Snapshot& seen, const Snapshot& expected);
// Whether seen, a part of a window (its Left and Top in the window), holds
// the pixels that whole has there.
::testing::AssertionResult SamePart(const Snapshot& seen, const Snapshot& whole);

// Waits up to within for the game to end with status 0 having said nothing
// on stderr; a failure says how it ended instead.
::testing::AssertionResult EndedWithStatusZeroSilently(ChildProcess& game, std::chrono::milliseconds within);

// A point of a screen_width × screen_height screen outside window and away
// from the screen's edges, where a press lands on the desktop.
std::pair<int, int> PointBeside(const Area& window, int screen_width, int screen_height);

// The game's layout, in the window's logical coordinates (before any scale).
namespace game {
constexpr int WindowWidth = Form1::Width, WindowHeight = Form1::Height;
// Picture1's drawing area, inside its one-pixel border.
constexpr int BoardLeft = Form1::BoardArea.X, BoardTop = Form1::BoardArea.Y;
constexpr int BoardWidth = Form1::BoardArea.Width, BoardHeight = Form1::BoardArea.Height;
constexpr int CellSize = NewForm::CellSize;
// The last row of cells starts here; the board shows 7 of its 8 rows of pixels.
constexpr int LastRowTop = BoardHeight / CellSize * CellSize;

// Where presses go: the middle of the close region.
constexpr int CloseX = static_cast<int>(Form1::CloseRegion.Left + Form1::CloseRegion.Right) / 2;
constexpr int CloseY = static_cast<int>(Form1::CloseRegion.Top + Form1::CloseRegion.Bottom) / 2;
constexpr int TitleBarX = 100, TitleBarY = 14;
constexpr int BoardPressX = BoardLeft + 100, BoardPressY = BoardTop + 100;
// A title-bar pixel clear of the title text.
constexpr int TitleBarProbeX = 300, TitleBarProbeY = 14;

// The colours the game paints besides those its headers name.
constexpr Color SnakeGrey = toolkit::Rgb(150, 150, 150);
constexpr Color Yellow = Form1::BoardTextColor;
constexpr Color CloseBoxFill = toolkit::Rgb(192, 192, 192);
constexpr Color Black = toolkit::Rgb(0, 0, 0);
// The frame's lines around the game's window (the first three of each side
// are its left, top and right edges).
Color FrameTopLine();
Color FrameLeftLine();
Color FrameRightLine();

// Points of the start-up picture, in the window's own pixels, and their colours.
struct PicturePoint {
  const char* What;
  int X, Y;
  Color Colour;
};
const std::vector<PicturePoint>& StartUpPoints();

// A rectangle of the board, in the board's own coordinates.
struct BoardRegion {
  int X, Y, Width, Height;
};
std::string Describe(const BoardRegion& region);
// The inner 4 × 4 pixels of a cell, clear of any neighbour's overlap.
constexpr BoardRegion CellCore(int column, int row) { return {CellSize * column + 2, CellSize * row + 2, 4, 4}; }
// Where the start text and the lose text begin.
constexpr BoardRegion TopLeftText{0, 0, 200, 20};
// The last row of cells, clear of its neighbours.
constexpr BoardRegion LastRow{0, LastRowTop + 2, BoardWidth, 4};
// The "Replay" banner ends 120 pixels short of the board's outer width.
constexpr BoardRegion ReplayBanner{140, 0, Form1::Picture1Bounds.Width - 120 - 140, 17};
}  // namespace game

// What the game is busy with while a test does what it checks: ends it from
// outside, drags its window, holds its title bar (DesktopTest::BeginActivity).
enum class GameActivity { Idle, Playing, HoldingTheTitleBar };
// A case of such a test, named by that, and the three of them.
struct BusyGame {
  const char* Name;
  GameActivity During;
};
inline void PrintTo(const BusyGame& busy, std::ostream* out) { *out << busy.Name; }
inline constexpr BusyGame EveryBusyGame[] = {{"WhileIdle", GameActivity::Idle},
                                             {"MidGame", GameActivity::Playing},
                                             {"DuringAWindowMove", GameActivity::HoldingTheTitleBar}};
// Idle or in a game, for a case that presses the title bar itself.
inline constexpr BusyGame IdleOrInAGame[] = {{"Idle", GameActivity::Idle}, {"DuringAGame", GameActivity::Playing}};

// The fixture every end-to-end test of the game stands on. Positions in the
// window are in the game's own pixels; on the screen in the pixels the
// pointer and windows are given in.
class DesktopTest : public ::testing::Test {
 public:
  // Starts the game on this desktop, finds its window and waits until it
  // shows its start-up picture. Use with ASSERT_NO_FATAL_FAILURE.
  virtual void StartGame() = 0;

  // The game's window on the screen, or nothing.
  virtual std::optional<Area> GameWindowArea() const = 0;
  // The screen's (the output's) size.
  virtual std::pair<int, int> ScreenSize() const = 0;
  // Screen pixels per pixel of the game's picture, for the pointer and the window.
  virtual int Scale() const = 0;
  // The pixels that show one of the game's pixels, in each direction, in
  // CaptureOutputPixels.
  virtual int PixelScale() const { return Scale(); }
  // The window's rectangle x, y, width, height of its own coordinates as the
  // screen shows it, PixelScale() pixels to each of the window's in each
  // direction; empty when it cannot be read.
  virtual std::optional<Snapshot> CaptureOutputPixels(int x, int y, int width, int height) const = 0;

  // The pointer at x, y of the screen; the buttons as X numbers them (1
  // left, 3 right); the arrow keys. Use with ASSERT_NO_FATAL_FAILURE.
  virtual void MovePointerToScreen(int x, int y) = 0;
  virtual void PressButton(unsigned button) = 0;
  virtual void ReleaseButton(unsigned button) = 0;
  virtual void PressKey(Arrow key) = 0;
  virtual void ReleaseKey(Arrow key) = 0;
  // Closes the game's window the way the desktop's user does without the
  // game's close box (the window manager's close, the compositor's
  // shortcut); false where the desktop did not take the request.
  virtual bool CloseFromTheDesktop() = 0;
  // Fails unless a move by dx, dy in screen pixels keeps the whole window
  // on the screen, after making room where the desktop lets the test.
  virtual void MakeRoomOnScreen(int dx, int dy) = 0;
  // Holds the desktop's compositor back, or lets it go on: the input sent
  // meanwhile waits for it and is then handled all at once, as by a
  // compositor that a loaded machine keeps waiting. False where this desktop
  // has none to hold.
  virtual bool HoldTheDesktop(bool /*held*/) { return false; }
  // How far from where the pointer puts it a moved window may end, in each
  // direction: a desktop that moves the window itself may place it from a
  // pointer it keeps in fractions of a pixel.
  virtual int MovedWindowSlack() const { return 0; }
  // How often the desktop may wake a game whose window is pressed, to ask
  // whether it still answers; none unless a side says otherwise.
  virtual long long AnswersToAPressedWindow() const { return 0; }

  // The top-left corner and the size of the game's window on the screen;
  // (0, 0) when there is none.
  std::pair<int, int> WindowPosition() const;
  std::pair<int, int> WindowSize() const;

  // The window's pixels in x, y, width, height of its own coordinates, one
  // pixel of each block of PixelScale() × PixelScale(); empty when the
  // window cannot be read.
  std::optional<Snapshot> Capture(int x = 0, int y = 0, int width = game::WindowWidth,
                                  int height = game::WindowHeight) const;
  std::optional<Snapshot> CaptureBoard() const {
    return Capture(game::BoardLeft, game::BoardTop, game::BoardWidth, game::BoardHeight);
  }
  std::optional<Snapshot> CaptureRegion(const game::BoardRegion& region) const {
    return Capture(game::BoardLeft + region.X, game::BoardTop + region.Y, region.Width, region.Height);
  }

  // The pointer at x, y of the game's window as it is now.
  void MovePointerTo(int x, int y);
  void ClickAt(int x, int y, unsigned button);
  // A screen point outside the game's window and away from the screen's
  // edges, where a press lands on the desktop.
  std::pair<int, int> DesktopPoint() const;

  // Waits until the window's rectangle x, y, width, height holds at least
  // at_least pixels of colour, or none when at_least is 0.
  ::testing::AssertionResult WaitForColorIn(std::string_view awaited, int x, int y, int width, int height, Color colour,
                                            int at_least, std::chrono::milliseconds timeout = SeenWithin) const;
  ::testing::AssertionResult WaitForColor(std::string_view awaited, const game::BoardRegion& region, Color colour,
                                          int at_least, std::chrono::milliseconds timeout = SeenWithin) const;
  ::testing::AssertionResult WaitForSnakeInCell(int column, int row, std::chrono::milliseconds timeout = SeenWithin) const;
  // The title bar right of the title in colour.
  ::testing::AssertionResult WaitForTitleBar(Color colour) const;
  // The window's top-left at x, y, give or take within in each direction.
  ::testing::AssertionResult WaitForWindowAt(int x, int y, std::chrono::milliseconds timeout = SeenWithin,
                                             int within = 0) const;
  // Where a drag should leave the window, give or take MovedWindowSlack().
  ::testing::AssertionResult WaitForMovedWindowAt(int x, int y) const {
    return WaitForWindowAt(x, y, SeenWithin, MovedWindowSlack());
  }
  // A title-bar drag in steps, each waited for, that ends with the window's
  // top-left at x, y on the screen.
  void DragWindowTo(int x, int y);
  // A left press on the board, then the head seen entering row 0's cells 1 … columns.
  void StartGameAlongRowZero(int columns);
  // Starts what the game is to be busy with: a game along row 0, or a
  // title-bar press held (release it at the end).
  void BeginActivity(GameActivity activity);

  // Starts the game as StartGame does, checking what the desktop shows of
  // the window before start-up is complete where it can tell: the first
  // picture shown must already be the finished one.
  virtual void StartGameShowingItsFirstPicture() = 0;
  // The start-up picture as every desktop shows it: the window at its size,
  // the frame, the title bar and the close box at their points, the start
  // text and the score strip, and nothing said on stderr.
  void ExpectTheStartUpPicture() const;
  // The start-up test of every desktop: the first picture shown is the
  // finished one, and it is what ExpectTheStartUpPicture says.
  void ShowsTheFinishedStartUpPicture() {
    ASSERT_NO_FATAL_FAILURE(StartGameShowingItsFirstPicture());
    ExpectTheStartUpPicture();
  }

  // The game's context switches, voluntary and not, over all its threads:
  // each is a wake-up.
  std::optional<WakeUps> GameWakeUps() const { return ProcessWakeUps(game_.Pid()); }
  // Waits until the game's threads have not been switched to for still_for
  // (a desktop goes on for a moment after a change, and a present ends with
  // a round trip to it), and gives their count then.
  std::optional<WakeUps> WaitForGameToSettle(std::chrono::milliseconds still_for) const {
    return WaitForProcessToSettle(game_.Pid(), still_for);
  }

 protected:
  // Teardown's first step on either side: ends the game with signal (and
  // SIGKILL after a grace) and, when the test failed, prints what the game
  // said on stderr and stdout.
  void EndTheGame(int signal);
  // Teardown's last step: a failed test's folder is kept, and where is
  // printed; a passed test's is removed.
  void KeepTheFolderOfAFailure();

  // The test's folder, kept when it fails.
  std::filesystem::path work_dir_;
  ChildProcess game_;
};

}  // namespace e2e
