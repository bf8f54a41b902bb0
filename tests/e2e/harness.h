#pragma once
// The end-to-end harness: an Xvfb of the test's own, the real vorrex started
// in it, the pointer and the keys driven through XTest, and the screen read
// back with XGetImage. Every wait polls with a deadline and, when it runs
// out, says what it waited for and what it saw last. Xlib stays inside the
// harness's source: its macros (None, Bool, Expose…) collide with ordinary names.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "game/board.h"
#include "toolkit/color.h"
#include "window/form1.h"

struct _XDisplay;

namespace e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using toolkit::Color;

// How often a wait looks again: short against the game's 100 ms tick.
constexpr auto PollPeriod = 5ms;

// Polls condition until it succeeds or timeout has passed. condition returns
// an AssertionResult whose failure message describes what it saw.
template <class Condition>
::testing::AssertionResult WaitUntil(std::string_view awaited, std::chrono::milliseconds timeout,
                                     Condition condition) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    ::testing::AssertionResult seen = condition();
    if (seen) return seen;
    if (Clock::now() >= deadline) {
      return ::testing::AssertionFailure() << "waited " << timeout.count() << " ms for " << awaited
                                           << "; last seen: " << seen.message();
    }
    std::this_thread::sleep_for(PollPeriod);
  }
}

std::string DescribeColor(Color color);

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

// An Xvfb that picks a free display by itself (-displayfd) and reports it
// once it accepts connections.
class XvfbServer {
 public:
  // False, with the reason in Error(), when no server came up in time.
  bool Start(const std::filesystem::path& work_dir, std::chrono::milliseconds timeout);
  const std::string& DisplayName() const { return display_name_; }
  const std::string& Error() const { return error_; }
  ChildProcess& Process() { return process_; }

 private:
  ChildProcess process_;
  std::string display_name_, error_;
};

// Pixels read back from a window, 0x00RRGGBB row by row.
struct Snapshot {
  int Left = 0, Top = 0, Width = 0, Height = 0;  // in the window's coordinates
  std::vector<Color> Pixels;

  // x, y in the window's coordinates.
  Color At(int x, int y) const {
    return Pixels[static_cast<std::size_t>((y - Top) * Width + (x - Left))];
  }
};

// The game's layout, in the window's coordinates.
namespace game {
constexpr int WindowWidth = Form1::Width, WindowHeight = Form1::Height;
// Picture1's drawing area: inside its one-pixel border at (16, 56).
constexpr int BoardLeft = 17, BoardTop = 57, BoardWidth = 327, BoardHeight = 271;
constexpr int CellSize = NewForm::CellSize;
// The last row of cells starts here; the board shows 7 of its 8 rows of pixels.
constexpr int LastRowTop = 33 * CellSize;
}  // namespace game

enum class Arrow { Left, Right, Up, Down };

// How StartGame runs vorrex.
struct GameLaunch {
  // A command that runs the game, such as valgrind and its options: the
  // game's path becomes its last argument. Empty: the game itself.
  std::vector<std::string> Wrapper;
  // For the window to appear and, again, for the start text.
  std::chrono::milliseconds Timeout = 10s;
};

// The fixture of every end-to-end test: its own Xvfb and a connection to it;
// StartGame runs vorrex there. Teardown ends the game and the server.
class VorrexTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts vorrex with DISPLAY set to the test's server, finds its window and
  // waits until it shows its start-up picture. Use with ASSERT_NO_FATAL_FAILURE.
  void StartGame() { StartGame(GameLaunch{}); }
  void StartGame(const GameLaunch& launch);
  // Starts vorrex with the given DISPLAY, or none; waits for nothing.
  void LaunchGame(const std::optional<std::string>& display) { LaunchGame(display, {}); }
  void LaunchGame(const std::optional<std::string>& display, const std::vector<std::string>& wrapper);

  // X window ids.
  using WindowId = unsigned long;

  // The viewable top-level window of the game, or 0.
  WindowId FindGameWindow() const;
  // The top-left corner of the game's window on the screen.
  std::pair<int, int> WindowPosition() const;
  std::optional<int> WindowBorderWidth() const;
  // The X atom of name, made if the server has none yet.
  unsigned long AtomNamed(const char* name) const;
  // The 32-bit items of a property of the game's window; empty when it has none.
  std::vector<unsigned long> WindowProperty(const char* name) const;
  // The window's pixels in x, y, width, height of its own coordinates; empty
  // when the window cannot be read.
  std::optional<Snapshot> Capture(int x = 0, int y = 0, int width = game::WindowWidth,
                                  int height = game::WindowHeight) const;
  std::optional<Snapshot> CaptureBoard() const {
    return Capture(game::BoardLeft, game::BoardTop, game::BoardWidth, game::BoardHeight);
  }
  std::optional<Snapshot> CaptureWindow(WindowId window, int x, int y, int width, int height) const;
  // Writes the whole screen as a binary PPM.
  void SaveScreen(const std::filesystem::path& path) const;

  // Pointer and keys through XTest; positions in the window's coordinates,
  // buttons as X numbers them (1 left, 3 right).
  void MovePointerTo(int x, int y) const;
  void MovePointerToScreen(int x, int y) const;
  void PressButton(unsigned button) const;
  void ReleaseButton(unsigned button) const;
  void ClickAt(int x, int y, unsigned button) const;
  void PressKey(Arrow key) const;
  void ReleaseKey(Arrow key) const;

  // Waits until the window's rectangle x, y, width, height holds at least
  // at_least pixels of colour, or none when at_least is 0.
  ::testing::AssertionResult WaitForColorIn(std::string_view awaited, int x, int y, int width, int height,
                                            Color colour, int at_least, std::chrono::milliseconds timeout) const;

  // utime + stime of the game, in clock ticks.
  std::optional<long long> GameCpuTicks() const;

  // Whether an X server accepts a connection at display_name.
  static bool ServerAnswersAt(const std::string& display_name);

  // Closes the test's own connection: the server may then go away without
  // taking the test with it.
  void CloseDisplay();

  std::filesystem::path work_dir_;
  XvfbServer server_;
  _XDisplay* display_ = nullptr;
  ChildProcess game_;
  WindowId window_ = 0;
};

}  // namespace e2e
