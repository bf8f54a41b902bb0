#pragma once
// The end-to-end harness: an Xvfb of the test's own, a window manager in it
// when the test asks for one, the real vorrex started there, the pointer and
// the keys driven through XTest, and the screen read back with XGetImage, the
// last two through the X test driver (tools/xdriver).
// Every wait polls with a deadline and, when it runs out, says what it waited
// for and what it saw last. Xlib stays inside the harness's source: its
// macros (None, Bool, Expose…) collide with ordinary names.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "form/form1.h"
#include "game/board.h"
#include "toolkit/color.h"
#include "tools/xdriver/xdriver.h"
#include "window/frame.h"

namespace e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using toolkit::Color;

// How often a wait looks again: short against the game's 100 ms tick.
constexpr auto PollPeriod = 5ms;

// Polls condition until it succeeds or timeout has passed. condition returns
// an AssertionResult whose failure message describes what it saw.
template <class Condition>
::testing::AssertionResult WaitUntil(std::string_view awaited, std::chrono::milliseconds timeout, Condition condition) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    ::testing::AssertionResult seen = condition();
    if (seen) return seen;
    if (Clock::now() >= deadline) {
      return ::testing::AssertionFailure()
             << "waited " << timeout.count() << " ms for " << awaited << "; last seen: " << seen.message();
    }
    std::this_thread::sleep_for(PollPeriod);
  }
}

std::string DescribeColor(Color color);
// "(x, y)", for messages.
std::string DescribePosition(std::pair<int, int> at);
// Whether text is exactly one line: text, then a single newline at its end.
::testing::AssertionResult IsOneLine(const std::string& text);

// The whole content of a file; empty when it cannot be read.
std::string FileText(const std::filesystem::path& path);

// Where name is found in PATH as an executable file.
std::optional<std::filesystem::path> FindInPath(std::string_view name);

// How a child process ended.
struct ExitStatus {
  bool Exited = false;  // false: killed by Signal
  int Code = 0;
  int Signal = 0;
  bool ExitedWith(int code) const { return Exited && Code == code; }
};
std::ostream& operator<<(std::ostream& out, const ExitStatus& status);

// A child process whose stdout and stderr go to files.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { Kill(); }

  // Starts argv[0] (looked up in PATH) with exactly the environment given;
  // extra_fd, when not -1, becomes the child's descriptor 3. False when the
  // process could not be started.
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
             const std::filesystem::path& output_prefix, int extra_fd = -1);
  bool Running() const { return pid_ > 0 && !status_; }
  pid_t Pid() const { return pid_; }
  // Reaps the process if it has ended; its status once it has.
  std::optional<ExitStatus> Poll();
  std::optional<ExitStatus> WaitForExit(std::chrono::milliseconds timeout);
  void Signal(int signal) const;
  // Sends signal, then SIGKILL when it has not ended within grace; reaps it.
  void Kill(int signal = SIGKILL, std::chrono::milliseconds grace = 2000ms);
  std::string Stdout() const;
  std::string Stderr() const;

 private:
  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  std::filesystem::path stdout_path_, stderr_path_;
};

// Waits up to within for the game to end with status 0 having said nothing
// on stderr; a failure says how it ended instead.
::testing::AssertionResult EndedWithStatusZeroSilently(ChildProcess& game, std::chrono::milliseconds within);

// An Xvfb that picks a free display by itself (-displayfd) and reports it
// once it accepts connections.
class XvfbServer {
 public:
  // screen is Xvfb's WIDTHxHEIGHTxDEPTH of screen 0, options more of its
  // arguments. False, with the reason in Error(), when no server came up in time.
  bool Start(const std::filesystem::path& work_dir, const std::string& screen, std::chrono::milliseconds timeout,
             const std::vector<std::string>& options = {});
  const std::string& DisplayName() const { return display_name_; }
  const std::string& Error() const { return error_; }
  ChildProcess& Process() { return process_; }

 private:
  ChildProcess process_;
  std::string display_name_, error_;
};

// A D-Bus session bus of the test's own (dbus-daemon --session), for the
// desktops that need one; it ends with the test, and with it what it started.
class SessionBus {
 public:
  // Starts the bus listening at socket, run through prefix (setpriv and its
  // options, or nothing) with environment. False, with the reason in
  // Error(), when it did not say it was ready in time.
  bool Start(const std::filesystem::path& socket, const std::vector<std::string>& prefix,
             const std::vector<std::string>& environment, const std::filesystem::path& output_prefix,
             std::chrono::milliseconds timeout);
  // DBUS_SESSION_BUS_ADDRESS=…, for the environment of the bus's clients.
  std::string EnvironmentEntry() const { return "DBUS_SESSION_BUS_ADDRESS=" + address_; }
  const std::string& Error() const { return error_; }
  ChildProcess& Process() { return process_; }

 private:
  ChildProcess process_;
  std::string address_, error_;
};

// The window managers the tests run the game under. Bare is the server alone:
// the game's window is a child of the root and nothing else places, frames or
// moves it.
// Mutter and Kwin are GNOME's and KDE Plasma's window managers on X11.
enum class WindowManager { Bare, Openbox, Icewm, Mutter, Kwin };
// "Bare", "Openbox", "Icewm", "Mutter", "Kwin": the parts of test names.
std::string_view NameOf(WindowManager manager);
void PrintTo(WindowManager manager, std::ostream* out);
// The bare server and every window manager the harness runs reliably.
inline constexpr WindowManager EveryDesktop[] = {WindowManager::Bare, WindowManager::Openbox, WindowManager::Icewm,
                                                 WindowManager::Mutter, WindowManager::Kwin};
// Only the window managers.
inline constexpr WindowManager EveryWindowManager[] = {WindowManager::Openbox, WindowManager::Icewm,
                                                       WindowManager::Mutter, WindowManager::Kwin};

// The X server and the window manager a test runs in.
struct Desktop {
  WindowManager Manager = WindowManager::Bare;
  // Xvfb's -screen 0 argument.
  std::string Screen = "800x600x24";
  // More of Xvfb's arguments: "-extension MIT-SHM" (a server without
  // it), "-screen 1 640x480x24" (a second screen).
  std::vector<std::string> ServerOptions{};
  // The screen of the display where the window manager, the game and the
  // test's own connection run: 1 is ":N.1".
  int ScreenNumber = 0;
};

// A point of a screen_width × screen_height screen outside window and away
// from the screen's edges, where a press lands on the desktop.
std::pair<int, int> PointBeside(const xdriver::Area& window, int screen_width, int screen_height);

// Pixels read back from a window, 0x00RRGGBB (a Color) row by row.
using xdriver::Snapshot;

// Whether two snapshots hold the same pixels; when not, how many differ and
// where the first one is.
::testing::AssertionResult SamePicture(const Snapshot& seen, const Snapshot& expected);

// A picture the X server showed, as the frame probe grabbed it.
struct ShownFrame {
  Clock::duration SinceLaunch{};
  Snapshot Picture;
};

// The game's layout, in the window's logical coordinates (before any scale).
namespace game {
constexpr int WindowWidth = Form1::Width, WindowHeight = Form1::Height;
// Picture1's drawing area: inside its one-pixel border at (16, 56).
constexpr int BoardLeft = 17, BoardTop = 57, BoardWidth = 327, BoardHeight = 271;
constexpr int CellSize = NewForm::CellSize;
// The last row of cells starts here; the board shows 7 of its 8 rows of pixels.
constexpr int LastRowTop = 33 * CellSize;

// Where presses go.
constexpr int CloseX = 350, CloseY = 12;
constexpr int TitleBarX = 100, TitleBarY = 14;
constexpr int BoardPressX = BoardLeft + 100, BoardPressY = BoardTop + 100;
// A title-bar pixel clear of the title text.
constexpr int TitleBarProbeX = 300, TitleBarProbeY = 14;

// The colours the game paints besides those its headers name.
constexpr Color SnakeGrey = toolkit::Rgb(150, 150, 150);
constexpr Color Yellow = Form1::BoardTextColor;
constexpr Color FrameTopLine = toolkit::Rgb(255, 183, 145);
constexpr Color CloseBoxFill = toolkit::Rgb(192, 192, 192);
constexpr Color Black = toolkit::Rgb(0, 0, 0);

// Points of the start-up picture, in the window's own pixels, and their colours.
struct PicturePoint {
  const char* What;
  int X, Y;
  Color Colour;
};
inline constexpr PicturePoint StartUpPoints[] = {
    {"title bar right of the title", TitleBarProbeX, TitleBarProbeY, NewForm::TitleBarNormal},
    {"title bar left of the title", 7, 20, NewForm::TitleBarNormal},
    {"back colour above the score strip", 8, 28, Form1::BackColor},
    {"back colour below the board", 180, 338, Form1::BackColor},
    {"top frame line", 100, 0, FrameTopLine},
    {"close box fill", 345, 18, CloseBoxFill},
    {"close box outline", 338, 14, Black},
};

// A rectangle of the board, in the board's own coordinates.
struct BoardRegion {
  int X, Y, Width, Height;
};
std::string Describe(const BoardRegion& region);
// The inner 4 × 4 pixels of a cell, clear of any neighbour's overlap.
constexpr BoardRegion CellCore(int column, int row) { return {CellSize * column + 2, CellSize * row + 2, 4, 4}; }
// Where the start text and the lose text begin.
constexpr BoardRegion TopLeftText{0, 0, 200, 20};
}  // namespace game

using xdriver::Arrow;
using xdriver::LeftButton;
using xdriver::RightButton;

// What the game is busy with when a test ends it from outside.
enum class GameActivity { Idle, Playing, HoldingTheTitleBar };
// A case of such a test, and the three of them.
struct BusyGame {
  const char* Name;
  GameActivity During;
};
inline void PrintTo(const BusyGame& busy, std::ostream* out) { *out << busy.Name; }
inline constexpr BusyGame EveryBusyGame[] = {{"WhileIdle", GameActivity::Idle},
                                             {"MidGame", GameActivity::Playing},
                                             {"DuringAWindowMove", GameActivity::HoldingTheTitleBar}};

// How StartGame runs vorrex.
struct GameLaunch {
  // A command that runs the game, such as valgrind and its options: the
  // game's path becomes its last argument. Empty: the game itself.
  std::vector<std::string> Wrapper;
  // Entries added to the game's environment, such as "GDK_SCALE=2".
  std::vector<std::string> Environment;
  // For the window to appear and, again, for the start text.
  std::chrono::milliseconds Timeout = 10s;
  // Watch every picture the server shows of the window from before the game
  // starts until start-up is complete: see ShownFrames.
  bool ProbeFrames = false;
};

// Context switches of every thread of a process, read from /proc.
struct WakeUps {
  long long Total = 0;
  std::string PerThread;  // "name tid: count" for each thread, for messages
};
// Those of the process pid; nothing when it cannot be read.
std::optional<WakeUps> ProcessWakeUps(pid_t pid);
// Waits until the process has not been switched to for still_for, and gives
// its count then.
std::optional<WakeUps> WaitForProcessToSettle(pid_t pid, std::chrono::milliseconds still_for);

// The fixture of every end-to-end test: its own Xvfb, a window manager when
// WantedDesktop names one, and a connection to the server; StartGame runs
// vorrex there. Teardown ends the game, the window manager and the server.
class VorrexTest : public ::testing::Test {
 protected:
  // The server and window manager of this test; called once, by SetUp.
  virtual Desktop WantedDesktop() const { return {}; }

  void SetUp() override;
  void TearDown() override;

  // Starts vorrex with DISPLAY set to the test's server, finds its window,
  // checks its size (the logical size times Scale()) and waits until it shows
  // its start-up picture. Use with ASSERT_NO_FATAL_FAILURE.
  void StartGame() { StartGame(GameLaunch{}); }
  void StartGame(const GameLaunch& launch);
  // Starts vorrex with the given DISPLAY, or none; waits for nothing.
  void LaunchGame(const std::optional<std::string>& display) { LaunchGame(display, {}); }
  void LaunchGame(const std::optional<std::string>& display, const GameLaunch& launch);

  // X window ids.
  using WindowId = xdriver::WindowId;

  // The game's own viewable window, wherever a window manager put it in the
  // tree (its _NET_WM_PID or WM_CLASS says whose it is), or 0.
  WindowId FindGameWindow() const;
  // The top-left corner of the game's window on the screen.
  std::pair<int, int> WindowPosition() const;
  // The game's window's size in screen pixels.
  std::pair<int, int> WindowSize() const;
  std::pair<int, int> ScreenSize() const;
  std::optional<int> WindowBorderWidth() const;
  // The X atom of name, made if the server has none yet.
  unsigned long AtomNamed(const char* name) const;
  // The 32-bit items of a property of the game's window; empty when it has none.
  std::vector<unsigned long> WindowProperty(const char* name) const;
  // Sets the root's RESOURCE_MANAGER, as a desktop's settings daemon does.
  void SetResources(const std::string& resources) const;
  // The server's screen saver: a timeout in seconds, 0 for never.
  void SetScreenSaverTimeout(int seconds) const;
  // Whether the server's screen saver is on now, with its state in words.
  ::testing::AssertionResult ScreenSaverIsOn() const;

  // How many screen pixels one of the game's pixels is, in each direction,
  // for the pointer and the captures. Set by a test before StartGame.
  int Scale() const { return scale_; }
  void SetScale(int scale) { scale_ = scale; }

  // The window's pixels in x, y, width, height of its logical coordinates,
  // one pixel of each Scale() × Scale() block; empty when the window cannot
  // be read.
  std::optional<Snapshot> Capture(int x = 0, int y = 0, int width = game::WindowWidth,
                                  int height = game::WindowHeight) const;
  std::optional<Snapshot> CaptureBoard() const {
    return Capture(game::BoardLeft, game::BoardTop, game::BoardWidth, game::BoardHeight);
  }
  std::optional<Snapshot> CaptureRegion(const game::BoardRegion& region) const {
    return Capture(game::BoardLeft + region.X, game::BoardTop + region.Y, region.Width, region.Height);
  }
  // The game's whole window as the screen shows it, in screen pixels.
  std::optional<Snapshot> CaptureScreenPixels() const;
  std::optional<Snapshot> CaptureWindow(WindowId window, int x, int y, int width, int height) const;
  // Writes the whole screen as a binary PPM.
  void SaveScreen(const std::filesystem::path& path) const;

  // The window's picture as it was once start-up was complete, in screen
  // pixels; empty when the window did not fit on the screen.
  const Snapshot& StartUpPicture() const { return startup_picture_; }
  // Every top-left corner on the screen the window was seen at during start-up.
  const std::vector<std::pair<int, int>>& StartUpCorners() const { return startup_corners_; }
  // With GameLaunch::ProbeFrames: the pictures of the game's window grabbed
  // as soon as it was found viewable, then at every change the server
  // reported in its area (X DAMAGE on the root) and at every map of a
  // top-level window, from the launch until start-up was complete.
  const std::vector<ShownFrame>& ShownFrames() const { return shown_frames_; }

  // Pointer and keys through XTest; positions in the window's logical
  // coordinates (times Scale() on the screen), or on the screen in screen
  // pixels; buttons as X numbers them (1 left, 3 right).
  void MovePointerTo(int x, int y) const;
  void MovePointerToScreen(int x, int y) const;
  void PressButton(unsigned button) const;
  void ReleaseButton(unsigned button) const;
  void ClickAt(int x, int y, unsigned button) const;
  void PressKey(Arrow key) const;
  void ReleaseKey(Arrow key) const;
  // A screen point outside the game's window and away from the screen's
  // edges, where a press lands on the desktop.
  std::pair<int, int> DesktopPoint() const;

  // What a window manager does to close a window: WM_DELETE_WINDOW sent to
  // the game's window, or _NET_CLOSE_WINDOW asked of the window manager.
  void SendDeleteWindow() const;
  void RequestNetCloseWindow() const;
  // Destroys the game's window from the test's connection, as a tool that
  // closes windows by force does.
  void DestroyGameWindow() const;

  // Waits until the window's rectangle x, y, width, height holds at least
  // at_least pixels of colour, or none when at_least is 0.
  ::testing::AssertionResult WaitForColorIn(std::string_view awaited, int x, int y, int width, int height, Color colour,
                                            int at_least, std::chrono::milliseconds timeout) const;
  ::testing::AssertionResult WaitForColor(std::string_view awaited, const game::BoardRegion& region, Color colour,
                                          int at_least, std::chrono::milliseconds timeout = 3000ms) const;
  ::testing::AssertionResult WaitForSnakeInCell(int column, int row, std::chrono::milliseconds timeout = 3000ms) const;
  ::testing::AssertionResult WaitForTitleBar(Color colour) const;
  ::testing::AssertionResult WaitForWindowAt(int x, int y, std::chrono::milliseconds timeout = 3000ms) const;
  // Where a drag should leave the window: the game moves it itself, to the pixel.
  ::testing::AssertionResult WaitForMovedWindowAt(int x, int y) const { return WaitForWindowAt(x, y); }
  // A title-bar drag in steps, each waited for, that ends with the window's
  // top-left at x, y on the screen.
  void DragWindowTo(int x, int y);
  // Drags the window to the middle of the screen when a move by dx, dy in
  // screen pixels would take any of it off the screen.
  void MakeRoomOnScreen(int dx, int dy);
  // A left press on the board, then the head seen entering row 0's cells 1 … columns.
  void StartGameAlongRowZero(int columns);

  // utime + stime of the game, in clock ticks.
  std::optional<long long> GameCpuTicks() const;
  // The game's context switches, voluntary and not, over all its threads:
  // each is a wake-up.
  std::optional<WakeUps> GameWakeUps() const;
  // Waits until the game's threads have not been switched to for still_for
  // (a window manager goes on for a moment after a change, and a present
  // ends with a round trip to the server), and gives their count then.
  std::optional<WakeUps> WaitForGameToSettle(std::chrono::milliseconds still_for);

  // Starts what the game is to be busy with: a game along row 0, or a
  // title-bar press held (release it at the end).
  void BeginActivity(GameActivity activity);

  // Whether an X server accepts a connection at display_name.
  static bool ServerAnswersAt(const std::string& display_name);
  // The test's display and screen, ":N" or ":N.S".
  std::string DisplayName() const;

  // Closes the test's own connection: the server may then go away without
  // taking the test with it.
  void CloseDisplay();

  std::filesystem::path work_dir_;
  XvfbServer server_;
  xdriver::Connection connection_;
  ChildProcess window_manager_;
  // The window manager's, where it needs one.
  SessionBus session_bus_;
  ChildProcess game_;
  WindowId window_ = 0;

 private:
  void StartWindowManager(WindowManager manager);
  // StartGame's part after the launch: waits for the window and the start
  // text, probing frames when watch is given.
  void AwaitStartUp(const GameLaunch& launch, xdriver::ScreenWatch* watch);
  // Drains the pending events; true when a damage touched the game's window
  // or a top-level window was mapped.
  bool TakeScreenChanges(xdriver::ScreenWatch& watch);

  Desktop desktop_;
  int scale_ = 1;
  Snapshot startup_picture_;
  std::vector<std::pair<int, int>> startup_corners_;
  std::vector<ShownFrame> shown_frames_;
};

// A case of a table run on the bare server and under each window manager.
// Its test names read "Openbox_CaseName".
template <class Case>
class OnEachDesktop : public VorrexTest, public ::testing::WithParamInterface<std::tuple<WindowManager, Case>> {
 protected:
  Desktop WantedDesktop() const override { return {Manager()}; }
  WindowManager Manager() const { return std::get<0>(this->GetParam()); }
  const Case& TheCase() const { return std::get<1>(this->GetParam()); }
};

template <class Case>
std::string DesktopAndCaseName(const ::testing::TestParamInfo<std::tuple<WindowManager, Case>>& info) {
  return std::string(NameOf(std::get<0>(info.param))) + "_" + std::get<1>(info.param).Name;
}

// The bare server and each window manager, with nothing else varying.
class OnDesktop : public VorrexTest, public ::testing::WithParamInterface<WindowManager> {
 protected:
  Desktop WantedDesktop() const override { return {GetParam()}; }
};

std::string DesktopName(const ::testing::TestParamInfo<WindowManager>& info);

}  // namespace e2e
