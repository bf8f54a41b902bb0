// The real vorrex in its own Xvfb, bare and under each window manager: what
// the player sees, the mouse and the arrow keys, and how the program ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "form/form1.h"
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
using toolkit::Rgb;
using namespace game;

// The colours the game paints besides those its headers name.
constexpr Color BoardPlainBackColor = Rgb(0, 192, 0);  // the tiles must hide it everywhere
constexpr Color StruckCellWhite = Rgb(255, 255, 255);
// The struck cell's white box is 8 or 9 pixels wide; in the last row the
// board's edge leaves 7 of it.
constexpr int StruckCellShown = 7;

// Whether some size × size square of the snapshot is all colour.
bool HasSquare(const Snapshot& snapshot, Color colour, int size) {
  // Row by row: how many rows in a row, down to this one, have a run of at
  // least size pixels of colour that ends in each column.
  std::vector<int> rows_ending(static_cast<std::size_t>(snapshot.Width), 0);
  for (int y = 0; y < snapshot.Height; ++y) {
    int run = 0;  // pixels of colour in a row, ending at x
    for (int x = 0; x < snapshot.Width; ++x) {
      run = snapshot.Pixels[static_cast<std::size_t>(y * snapshot.Width + x)] == colour ? run + 1 : 0;
      int& rows = rows_ending[static_cast<std::size_t>(x)];
      rows = run >= size ? rows + 1 : 0;
      if (rows >= size) return true;
    }
  }
  return false;
}

bool Greenish(Color colour) {
  return toolkit::Green(colour) > toolkit::Red(colour) && toolkit::Green(colour) > toolkit::Blue(colour);
}

class VorrexWindow : public OnEachX11Desktop {
 protected:
  AssertionResult WaitForStruckCell(bool shown) const {
    return WaitUntil(shown ? "the white box of the struck cell" : "the white box to go", SeenWithin,
                     [&]() -> AssertionResult {
                       const auto board = CaptureBoard();
                       if (!board) return AssertionFailure() << "the window cannot be read";
                       const bool found = HasSquare(*board, StruckCellWhite, StruckCellShown);
                       if (found == shown) return AssertionSuccess();
                       return AssertionFailure() << (found ? "" : "no ") << StruckCellShown << " × " << StruckCellShown
                                                 << " white square on the board";
                     });
  }

  // Turns up, then holds Left and Down together: Left turns the snake left,
  // Down then turns it back into the cell it came from. Every set of keys
  // held on the way keeps it moving up, whichever tick sees it.
  void LoseGame() {
    PressKey(Arrow::Up);
    ASSERT_TRUE(WaitForColor("the snake wrapped to the last row", LastRow, SnakeGrey, 16));
    PressKey(Arrow::Down);
    PressKey(Arrow::Left);
    ReleaseKey(Arrow::Up);
    ASSERT_TRUE(WaitForStruckCell(true));
    ReleaseKey(Arrow::Down);
    ReleaseKey(Arrow::Left);
    ASSERT_TRUE(WaitForColor("the lose text", TopLeftText, Yellow, 20));
  }
};

INSTANTIATE_TEST_SUITE_P(Desktops, VorrexWindow, ValuesIn(EveryX11Desktop), X11DesktopName);

TEST_P(VorrexWindow, StartsUpUndecoratedWithItsFrameTilesAndStartText) {
  ASSERT_NO_FATAL_FAILURE(StartGame());

  EXPECT_EQ(WindowBorderWidth(), 0);
  // Flags, functions, decorations, input mode, status.
  const auto hints = WindowProperty("_MOTIF_WM_HINTS");
  ASSERT_EQ(hints.size(), 5u) << "the window asks for no decoration setting";
  constexpr unsigned long DecorationsFlag = 1ul << 1;
  EXPECT_TRUE((hints[0] & DecorationsFlag) != 0 && hints[2] == 0) << "the window asks to be decorated";
  const auto states = WindowProperty("_NET_WM_STATE");
  EXPECT_NE(std::find(states.begin(), states.end(), AtomNamed("_NET_WM_STATE_SKIP_TASKBAR")), states.end())
      << "the window asks to be shown in the task bar";
  // A window manager that says how wide its frame is has drawn none.
  const auto extents = WindowProperty("_NET_FRAME_EXTENTS");
  EXPECT_TRUE(std::all_of(extents.begin(), extents.end(), [](unsigned long side) { return side == 0; }))
      << "the window manager frames the window: " << ::testing::PrintToString(extents)
      << " pixels left, right, top and bottom";

  // The frame, the title bar, the close box, the start text and the score
  // strip, as every desktop shows them.
  ASSERT_NO_FATAL_FAILURE(ExpectTheStartUpPicture());

  const auto board = CaptureBoard();
  ASSERT_TRUE(board);
  EXPECT_EQ(CountColor(*board, BoardPlainBackColor), 0) << "the tiles leave the plain back colour showing";
  // Below the start text, the whole board is grass, up to its last pixel.
  int not_grass = 0;
  std::string first;
  for (int y = 24; y < BoardHeight; ++y) {
    for (int x = 0; x < BoardWidth; ++x) {
      const Color pixel = board->At(BoardLeft + x, BoardTop + y);
      if (Greenish(pixel)) continue;
      if (not_grass++ == 0)
        first = DescribeColor(pixel) + " at board (" + std::to_string(x) + ", " + std::to_string(y) + ")";
    }
  }
  EXPECT_EQ(not_grass, 0) << "pixels that are not grass, the first " << first;
}

// The first picture is the finished one, and it is the picture every
// desktop shows (the Wayland tests check the same picture in each compositor).
TEST_P(VorrexWindow, ShowsTheFinishedStartUpPictureFirst) { ShowsTheFinishedStartUpPicture(); }

// A launcher that started the game shows a busy cursor until the game ends
// its start-up notification: once the window shows, the game sends "remove"
// with the launcher's ID to the root window. The ID has a space and quotes,
// which the message must quote for the launcher to read it whole.
TEST_P(VorrexWindow, EndsTheLaunchersStartUpNotificationOnceItShows) {
  xdriver::Connection listener(DisplayName());
  ASSERT_TRUE(listener.IsOpen()) << "cannot open " << DisplayName();
  xdriver::StartupWatch watch(listener);
  GameLaunch launch;
  launch.Environment = {R"(DESKTOP_STARTUP_ID=launcher/vorrex-7_TIME1234 "e2e")"};
  ASSERT_NO_FATAL_FAILURE(StartGame(launch));
  const std::string expected = R"(remove: ID="launcher/vorrex-7_TIME1234 \"e2e\"")";
  std::vector<std::string> messages;
  EXPECT_TRUE(WaitUntil("the start-up notification's end", 5000ms, [&]() -> AssertionResult {
    watch.WaitForEvent(100ms);
    for (std::string& message : watch.Take()) messages.push_back(std::move(message));
    if (std::count(messages.begin(), messages.end(), expected) > 0) return AssertionSuccess();
    return AssertionFailure() << messages.size() << " messages, none " << expected;
  }));
  // Once only: the notification has ended.
  for (std::string& message : watch.Take()) messages.push_back(std::move(message));
  EXPECT_EQ(std::count(messages.begin(), messages.end(), expected), 1);
}

// A server without MIT-SHM (a display across a network) gets every picture
// in the requests themselves: the first is still the finished start-up
// picture, and the game and the title bar's colours still show.
class VorrexWithoutSharedMemory : public VorrexWindow {
 protected:
  X11Desktop WantedDesktop() const override { return {GetParam(), "800x600x24", {"-extension", "MIT-SHM"}}; }
};

INSTANTIATE_TEST_SUITE_P(Desktops, VorrexWithoutSharedMemory, ValuesIn(EveryX11Desktop), X11DesktopName);

TEST_P(VorrexWithoutSharedMemory, ShowsTheFinishedPictureFirstAndPlays) {
  ASSERT_NO_FATAL_FAILURE(ShowsTheFinishedStartUpPicture());
  ASSERT_NO_FATAL_FAILURE(StartGameAlongRowZero(4));
  ASSERT_NO_FATAL_FAILURE(MakeRoomOnScreen(30, 20));
  const auto [left, top] = WindowPosition();
  ASSERT_NO_FATAL_FAILURE(DragWindowTo(left + 30, top + 20));
}

TEST_P(VorrexWindow, WakesNeverWhileIdle) {
  ASSERT_NO_FATAL_FAILURE(StartGame());
  const auto before = WaitForGameToSettle(200ms);
  ASSERT_TRUE(before);
  const auto cpu_before = GameCpuTicks();
  // A measured interval: the figures are the wake-ups and the processor time it took.
  std::this_thread::sleep_for(2s);
  const auto after = GameWakeUps();
  const auto cpu_after = GameCpuTicks();
  ASSERT_TRUE(after && cpu_before && cpu_after);
  EXPECT_EQ(after->Total - before->Total, 0)
      << "context switches in 2 s of idle; before: " << before->PerThread << "; after: " << after->PerThread;
  EXPECT_LE(*cpu_after - *cpu_before, 1) << "processor ticks used in 2 s of idle";
}

TEST_P(VorrexWindow, TitleBarDragMovesTheWindow) {
  ASSERT_NO_FATAL_FAILURE(StartGame());
  const auto [start_x, start_y] = WindowPosition();
  MovePointerTo(TitleBarX, TitleBarY);
  PressButton(LeftButton);
  ASSERT_TRUE(WaitForTitleBar(NewForm::TitleBarMoving));

  // The window follows the pointer step by step, whoever moves it.
  constexpr int Steps = 10, StepX = 4, StepY = 3;
  for (int step = 1; step <= Steps; ++step) {
    const int want_x = start_x + StepX * step, want_y = start_y + StepY * step;
    MovePointerToScreen(want_x + TitleBarX, want_y + TitleBarY);
    ASSERT_TRUE(WaitForWindowAt(want_x, want_y));
  }
  const auto held = Capture(TitleBarProbeX, TitleBarProbeY, 1, 1);
  ASSERT_TRUE(held);
  EXPECT_EQ(DescribeColor(held->Pixels[0]), DescribeColor(NewForm::TitleBarMoving)) << "with the button held";

  ReleaseButton(LeftButton);
  ASSERT_TRUE(WaitForTitleBar(NewForm::TitleBarNormal));
  const auto [end_x, end_y] = WindowPosition();
  EXPECT_EQ(end_x - start_x, Steps * StepX);
  EXPECT_EQ(end_y - start_y, Steps * StepY);
}

TEST_P(VorrexWindow, LeftPressPlaysAGameThatTheArrowKeysLose) {
  ASSERT_NO_FATAL_FAILURE(StartGame());
  ASSERT_NO_FATAL_FAILURE(StartGameAlongRowZero(10));
  // The snake is five cells long: its tail has left column 0.
  ASSERT_TRUE(WaitForColor("the tail to leave cell (0, 0)", CellCore(0, 0), SnakeGrey, 0));
  ASSERT_NO_FATAL_FAILURE(LoseGame());

  ClickAt(BoardPressX, BoardPressY, LeftButton);
  ASSERT_TRUE(WaitForStruckCell(false));
  ASSERT_TRUE(WaitForSnakeInCell(2, 0)) << "the new game's snake";
}

TEST_P(VorrexWindow, RightPressReplaysTheLostGameUnderABlinkingBanner) {
  ASSERT_NO_FATAL_FAILURE(StartGame());
  // Long enough for the replay to pass the banner's first dark phase (tick 8).
  ASSERT_NO_FATAL_FAILURE(StartGameAlongRowZero(12));
  ASSERT_NO_FATAL_FAILURE(LoseGame());

  ClickAt(BoardPressX, BoardPressY, RightButton);
  // The replay starts on a cleared board, then shows the banner in ticks 4 to 7.
  ASSERT_TRUE(WaitForColor("the lose text to be cleared", {0, 0, BoardWidth, 60}, Yellow, 0));
  ASSERT_TRUE(WaitForStruckCell(false));
  ASSERT_TRUE(WaitForColor("the Replay banner", ReplayBanner, Yellow, 20));
  ASSERT_TRUE(WaitForColor("the Replay banner to blink off", ReplayBanner, Yellow, 0));
}

// Ways to end the program from its idle loop.
struct Ending {
  const char* Name;
  unsigned Button;  // a press in the close region, or 0
  int Signal;       // or a signal
};

void PrintTo(const Ending& c, std::ostream* out) { *out << c.Name; }

class VorrexEnding : public OnEachX11DesktopWith<Ending> {};

TEST_P(VorrexEnding, EndsWithStatusZeroAndSaysNothing) {
  ASSERT_NO_FATAL_FAILURE(StartGame());
  if (TheCase().Button != 0) {
    ClickAt(CloseX, CloseY, TheCase().Button);
  } else {
    game_.Signal(TheCase().Signal);
  }
  const auto status = game_.WaitForExit(SeenWithin);
  ASSERT_TRUE(status) << "vorrex still runs " << SeenWithin.count() << " ms later";
  EXPECT_TRUE(status->ExitedWith(0)) << *status;
  EXPECT_EQ(game_.Stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(Closing, VorrexEnding,
                         Combine(ValuesIn(EveryX11Desktop),
                                 Values(Ending{"LeftPressInCloseRegion", LeftButton, 0},
                                        Ending{"RightPressInCloseRegion", RightButton, 0},
                                        Ending{"Sigterm", 0, SIGTERM}, Ending{"Sigint", 0, SIGINT})),
                         X11DesktopAndCaseName<Ending>);

// Displays the program cannot open.
struct MissingDisplay {
  const char* Name;
  std::optional<std::string> Display;  // DISPLAY, or unset
};

void PrintTo(const MissingDisplay& missing, std::ostream* out) { *out << missing.Name; }

class VorrexWithoutDisplay : public X11DesktopTest, public ::testing::WithParamInterface<MissingDisplay> {};

TEST_P(VorrexWithoutDisplay, SaysWhyInOneLineAndFails) {
  if (const auto& display = GetParam().Display) {
    ASSERT_FALSE(ServerAnswersAt(*display)) << "a server answers at " << *display;
  }
  ASSERT_NO_FATAL_FAILURE(LaunchGame(GetParam().Display));
  const auto status = game_.WaitForExit(5000ms);
  ASSERT_TRUE(status) << "vorrex still runs 5 s later";
  EXPECT_TRUE(status->Exited && status->Code != 0) << *status;
  EXPECT_TRUE(IsOneLine(game_.Stderr()));
}

INSTANTIATE_TEST_SUITE_P(StartUp, VorrexWithoutDisplay,
                         Values(MissingDisplay{"DisplayUnset", std::nullopt},
                                MissingDisplay{"DisplayWithNoServer", ":999"}),
                         [](const auto& info) { return std::string(info.param.Name); });

class VorrexServerLoss : public OnEachX11DesktopWith<BusyGame> {};

TEST_P(VorrexServerLoss, EndsWithAReasonInOneLine) {
  ASSERT_NO_FATAL_FAILURE(StartGame());
  ASSERT_NO_FATAL_FAILURE(BeginActivity(TheCase().During));
  CloseDisplay();
  // The window manager goes with its server; the game is the one under test.
  EndServer();
  const auto status = game_.WaitForExit(SeenWithin);
  ASSERT_TRUE(status) << "vorrex still runs " << SeenWithin.count() / 1000 << " s after its server went away";
  EXPECT_TRUE(status->Exited && status->Code != 0) << *status;
  EXPECT_TRUE(IsOneLine(game_.Stderr()));
}

INSTANTIATE_TEST_SUITE_P(ServerGone, VorrexServerLoss, Combine(ValuesIn(EveryX11Desktop), ValuesIn(EveryBusyGame)),
                         X11DesktopAndCaseName<BusyGame>);

// A signal that arrives while the program is deep in its own loops.
struct SignalAtDepth {
  const char* Name;
  enum class Activity { NestedGame, WindowMove } During;
  int Signal;
};

void PrintTo(const SignalAtDepth& c, std::ostream* out) { *out << c.Name; }

class VorrexSignalAtDepth : public OnEachX11DesktopWith<SignalAtDepth> {};

TEST_P(VorrexSignalAtDepth, EndsWithStatusZeroAndSaysNothing) {
  ASSERT_NO_FATAL_FAILURE(StartGame());
  switch (TheCase().During) {
    case SignalAtDepth::Activity::NestedGame: {
      // The outer snake has left the cells where the nested one starts.
      constexpr int OuterHead = 12, NestedHead = 2;
      ASSERT_NO_FATAL_FAILURE(StartGameAlongRowZero(OuterHead));
      ClickAt(BoardPressX, BoardPressY, LeftButton);
      // The nested game has cleared the outer snake and drawn its own.
      ASSERT_TRUE(
          WaitUntil("the nested game's snake in cell (2, 0), the outer one gone", SeenWithin, [&]() -> AssertionResult {
            const auto nested = CaptureRegion(CellCore(NestedHead, 0));
            const auto outer = CaptureRegion(CellCore(OuterHead, 0));
            if (!nested || !outer) return AssertionFailure() << "the window cannot be read";
            const int nested_grey = CountColor(*nested, SnakeGrey);
            const int outer_grey = CountColor(*outer, SnakeGrey);
            if (nested_grey == 16 && outer_grey == 0) return AssertionSuccess();
            return AssertionFailure() << nested_grey << " grey pixels in cell (" << NestedHead << ", 0), " << outer_grey
                                      << " in cell (" << OuterHead << ", 0)";
          }));
      break;
    }
    case SignalAtDepth::Activity::WindowMove:
      MovePointerTo(TitleBarProbeX, TitleBarProbeY);
      PressButton(LeftButton);
      ASSERT_TRUE(WaitForTitleBar(NewForm::TitleBarMoving));
      break;
  }
  game_.Signal(TheCase().Signal);
  const auto status = game_.WaitForExit(SeenWithin);
  // The button is still held during a move; let go of it whatever happened.
  ReleaseButton(LeftButton);
  ASSERT_TRUE(status) << "vorrex still runs " << SeenWithin.count() << " ms later";
  EXPECT_TRUE(status->ExitedWith(0)) << *status;
  EXPECT_EQ(game_.Stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(
    ClosingAtDepth, VorrexSignalAtDepth,
    Combine(ValuesIn(EveryX11Desktop),
            Values(SignalAtDepth{"SigtermInANestedGame", SignalAtDepth::Activity::NestedGame, SIGTERM},
                   SignalAtDepth{"SigintInANestedGame", SignalAtDepth::Activity::NestedGame, SIGINT},
                   SignalAtDepth{"SigtermDuringAWindowMove", SignalAtDepth::Activity::WindowMove, SIGTERM},
                   SignalAtDepth{"SigintDuringAWindowMove", SignalAtDepth::Activity::WindowMove, SIGINT})),
    X11DesktopAndCaseName<SignalAtDepth>);

}  // namespace
}  // namespace e2e
