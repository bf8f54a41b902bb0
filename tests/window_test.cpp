// Form1 after start-up, as the player sees it, and presses on the window's
// own surface: the title band moves the window, the close region ends the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/fixture.h"
#include "window/frame.h"

namespace {

using testing_support::FormTest;
using toolkit::Color;
using toolkit::Rgb;

constexpr int W = Form1::Width, H = Form1::Height;
constexpr Color TitleBar = NewForm::TitleBarNormal, Moving = NewForm::TitleBarMoving;
constexpr Color Back = Form1::BackColor, Yellow = Form1::BoardTextColor, White = Form1::WindowTextColor;

class StartedForm : public FormTest {
 protected:
  // Shows the window as it stands after start-up.
  StartedForm() {
    backend.OnPresent = [this] {
      const bool moving = backend.ScreenPixel(250, 14) == Moving;
      if (moving && !showed_moving_) ++moves_shown_;
      showed_moving_ = moving;
    };
    form->Window.ProcessPendingEvents();
  }

  // How often the title bar turned to the moving colour on the screen: a
  // move shows it from its press to its end, whether it moves the window or not.
  int MovesShown() const { return moves_shown_; }

  int CountInRegion(const toolkit::Surface& surface, Color colour, int x1, int y1, int x2, int y2) {
    int count = 0;
    for (int y = y1; y <= y2; ++y) {
      for (int x = x1; x <= x2; ++x) count += surface.Pixel(x, y) == colour ? 1 : 0;
    }
    return count;
  }

 private:
  int moves_shown_ = 0;
  bool showed_moving_ = false;
};

TEST_F(StartedForm, EveryFrameLineLiesOnItsPixels) {
  // The pixels a line covers, end to end, within the window: the bottom line
  // reaches one pixel past its right edge.
  struct Span {
    int X1, Y1, X2, Y2;
    bool Covers(int x, int y) const { return x >= X1 && x <= X2 && y >= Y1 && y <= Y2; }
  };
  const auto lines = NewForm::FrameLines(W, H);
  std::vector<Span> spans;
  for (const NewForm::FrameLine& line : lines) {
    spans.push_back({std::max(std::min(line.X1, line.X2), 0), std::max(std::min(line.Y1, line.Y2), 0),
                     std::min(std::max(line.X1, line.X2), W - 1), std::min(std::max(line.Y1, line.Y2), H - 1)});
  }
  // The later lines cover the earlier where they cross, so each is checked
  // where no line drawn after it lies.
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const Span& span = spans[i];
    int checked = 0;
    for (int y = span.Y1; y <= span.Y2; ++y) {
      for (int x = span.X1; x <= span.X2; ++x) {
        const auto later = spans.begin() + static_cast<std::ptrdiff_t>(i) + 1;
        if (std::any_of(later, spans.end(), [&](const Span& other) { return other.Covers(x, y); })) continue;
        ASSERT_EQ(backend.ScreenPixel(x, y), lines[i].Colour) << "line " << i << " at " << x << "," << y;
        ++checked;
      }
    }
    const int length = std::max(span.X2 - span.X1, span.Y2 - span.Y1) + 1;
    EXPECT_GE(checked, length - 3) << "line " << i << " shows along its length";
  }
}

TEST_F(StartedForm, TitleBarCloseBoxAndTheirTexts) {
  const toolkit::Surface& window = WindowCanvas();
  EXPECT_EQ(window.Pixel(5, 5), TitleBar);
  EXPECT_EQ(window.Pixel(W - 7, 23), TitleBar);
  EXPECT_EQ(window.Pixel(200, 20), TitleBar);
  EXPECT_EQ(window.Pixel(W - 24, 7), Rgb(0, 0, 0)) << "close box outline";
  EXPECT_EQ(window.Pixel(W - 10, 21), Rgb(0, 0, 0));
  EXPECT_EQ(window.Pixel(W - 22, 19), Rgb(192, 192, 192)) << "close box fill";
  EXPECT_GT(CountInRegion(window, White, 11, 8, 200, 22), 30) << "the title in white";
  EXPECT_EQ(CountInRegion(window, White, 0, 0, 10, 22), 0) << "the title starts at x = 11";
  EXPECT_GT(CountInRegion(window, Rgb(0, 0, 0), W - 21, 8, W - 11, 20), 6) << "the black X";
  EXPECT_EQ(window.TextColor(), White);
  EXPECT_EQ(window.GetFillStyle(), toolkit::FillStyle::Transparent) << "fill settings as before the paint";
}

TEST_F(StartedForm, BackColourShowsBetweenTheFrameAndTheWidgets) {
  for (auto [x, y] : {std::pair{8, 28}, {12, 200}, {350, 200}, {180, 52}, {180, 340}}) {
    EXPECT_EQ(backend.ScreenPixel(x, y), Back) << x << "," << y;
  }
}

TEST_F(StartedForm, BoardIsCoveredByElevenByNineTilesAndShowsTheStartText) {
  const toolkit::Image& tile = form->Picture2.Picture();
  toolkit::Surface& board = Board();
  // Tile pixel (tx, ty) shows at (32i + tx, 32j + ty); the text covers the top rows.
  for (int i = 0; i <= 10; ++i) {
    for (int j = 1; j <= 8; ++j) {
      for (auto [tx, ty] : {std::pair{0, 0}, {3, 5}, {6, 14}}) {
        const int x = 32 * i + tx, y = 32 * j + ty;
        if (x < board.Width() && y < board.Height()) {
          ASSERT_EQ(board.Pixel(x, y), tile.At(tx, ty)) << x << "," << y;
        }
      }
    }
  }
  EXPECT_EQ(board.Pixel(320, 256), tile.At(0, 0)) << "the last tile column and row";
  EXPECT_EQ(board.Pixel(326, 270), tile.At(6, 14));

  const int text_pixels = CountInRegion(board, Yellow, 0, 0, 250, 20);
  EXPECT_GT(text_pixels, 100) << "Trykk her for å begynne";
  EXPECT_EQ(CountInRegion(board, Yellow, 0, 24, 326, 270), 0);
  EXPECT_EQ(board.FontSize(), 12);
  EXPECT_EQ(form->Label1.Text(), "Poeng: 0 - Level: 0");

  board.Clear();
  EXPECT_EQ(board.Pixel(100, 5), tile.At(100 % 32, 5)) << "a clear shows the tiles, not (0, 192, 0)";
}

TEST_F(StartedForm, ScoreLabelShowsYellowOverTheStrip) {
  const toolkit::Image& strip = form->Picture3.Picture();
  // The label text at the top-left of the strip's drawing area.
  const toolkit::Rect area = Form1::StripArea;
  int yellow = 0, strip_pixels = 0;
  for (int y = area.Y; y < area.Y + area.Height; ++y) {
    for (int x = area.X; x < area.X + area.Width; ++x) {
      const Color shown = backend.ScreenPixel(x, y);
      yellow += shown == Yellow ? 1 : 0;
      strip_pixels += shown == strip.At(x - area.X, y - area.Y) ? 1 : 0;
    }
  }
  EXPECT_GT(yellow, 50);
  EXPECT_EQ(yellow + strip_pixels, area.Width * area.Height) << "the strip shows wherever the text is not";
  EXPECT_EQ(backend.ScreenPixel(Form1::Picture3Bounds.X, Form1::Picture3Bounds.Y), Rgb(0, 0, 0))
      << "the strip's border";
}

TEST_F(StartedForm, ImageHoldersNeverShowInsideTheWindow) {
  EXPECT_GE(form->Picture2.X(), W);
  EXPECT_GE(form->Picture4.X(), W);
  EXPECT_EQ(form->Picture4.OuterWidth(), form->Picture4.Picture().Width + 2);
  // Right of the board and strip only the back colour and the frame show.
  for (int y = 30; y < H - 5; ++y) {
    for (int x = 346; x < W - 5; ++x) ASSERT_EQ(backend.ScreenPixel(x, y), Back) << x << "," << y;
  }
}

// Presses on the window's own surface, by position and button.
struct TitlePress {
  float x, y;
  std::int16_t button;
  enum { Closes, Moves, Nothing } effect;
};

class TitleBandPresses : public StartedForm, public ::testing::WithParamInterface<TitlePress> {};

TEST_P(TitleBandPresses, CloseMoveOrNothing) {
  const TitlePress press = GetParam();
  // Where the window system moves the window itself, start-up has told it
  // where a press moves.
  ASSERT_NE(backend.MoveRegion(), nullptr);
  EXPECT_EQ(backend.MoveRegion()(press.x, press.y), press.effect == TitlePress::Moves);
  backend.PressAt(0, press.x, press.y, press.button);
  const bool ended = Run();
  EXPECT_EQ(ended, press.effect == TitlePress::Closes);
  EXPECT_EQ(MovesShown(), press.effect == TitlePress::Moves ? 1 : 0) << "the moving colour shows during a move";
  if (press.effect == TitlePress::Moves) {
    EXPECT_EQ(WindowCanvas().Pixel(250, 14), TitleBar) << "and the normal one after it";
    EXPECT_EQ(WindowCanvas().GetFillStyle(), toolkit::FillStyle::Transparent);
    EXPECT_EQ(WindowCanvas().TextColor(), White);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TitleBandPresses,
    ::testing::Values(TitlePress{342, 4, 1, TitlePress::Closes}, TitlePress{358, 20, 1, TitlePress::Closes},
                      TitlePress{356, 10, 1, TitlePress::Closes}, TitlePress{350, 12, 2, TitlePress::Closes},
                      TitlePress{350, 12, 4, TitlePress::Closes}, TitlePress{341, 10, 1, TitlePress::Moves},
                      TitlePress{359, 10, 1, TitlePress::Moves}, TitlePress{345, 21, 1, TitlePress::Moves},
                      TitlePress{100, 24, 1, TitlePress::Moves}, TitlePress{100, 14, 2, TitlePress::Moves},
                      TitlePress{100, 14, 4, TitlePress::Moves}, TitlePress{100, 25, 1, TitlePress::Nothing},
                      TitlePress{5, 300, 2, TitlePress::Nothing}));

// ---------------------------------------------------------------- the move

using toolkit::Point;
using Headless = toolkit::HeadlessBackend;

// A title-band press at (100, 14), and on the screen where that is.
constexpr float TitleX = 100, TitleY = 14;
constexpr Point TitlePoint{Headless::StartPosition.X + 100, Headless::StartPosition.Y + 14};

Point Offset(Point from, int dx, int dy) { return {from.X + dx, from.Y + dy}; }

// One step of the pointer after a title press, due after that many sleeps;
// in the idle loop and in a move, sleeps do not pass, so a step due later
// than the press arrives only once the move waits for it.
struct PointerStep {
  enum { Move, Release, Press, KeyDown, Quit } What;
  int AfterSleeps;
  int Dx = 0, Dy = 0;                     // from the title press's screen point
  std::int16_t Button = toolkit::LeftButton;
};

struct MoveCase {
  const char* Name;
  bool DuringAGame;  // the title press lands in a game's first tick, else in the idle loop
  std::vector<PointerStep> Steps;
  std::vector<Point> Placements;  // where the window is moved to, in order
};

void PrintTo(const MoveCase& move, std::ostream* out) { *out << move.Name; }

class TitleBarMove : public StartedForm, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(TitleBarMove, FollowsTheInputAfterItsPressUntilItsRelease) {
  const MoveCase& move = GetParam();
  const int start = move.DuringAGame ? 1 : 0;
  if (move.DuringAGame) PressBoard(0);
  backend.PressAt(start, TitleX, TitleY);
  for (const PointerStep& step : move.Steps) {
    const Point at = Offset(TitlePoint, step.Dx, step.Dy);
    switch (step.What) {
      case PointerStep::Move: backend.MovePointerAt(start + step.AfterSleeps, at, step.Button); break;
      case PointerStep::Release: backend.ReleaseAt(start + step.AfterSleeps, at, step.Button); break;
      case PointerStep::Press: PressBoard(start + step.AfterSleeps, step.Button); break;
      case PointerStep::KeyDown: {
        toolkit::Event down;
        down.Type = toolkit::Event::Kind::KeyDown;
        down.ArrowKey = toolkit::Key::Down;
        backend.At(start + step.AfterSleeps, down);
        break;
      }
      case PointerStep::Quit: backend.QuitAt(start + step.AfterSleeps); break;
    }
  }
  // A game started on the board would run on: the end comes after the script.
  if (move.DuringAGame) backend.QuitAt(start + 4);
  Run();

  EXPECT_EQ(MovesShown(), 1) << "the moving colour shows during the move";
  EXPECT_EQ(backend.Placements(), move.Placements);
  if (!move.Placements.empty()) {
    EXPECT_EQ(backend.ScreenAtLastMove()[250 + 14 * W], Moving) << "and while the window moves";
  }
  EXPECT_EQ(WindowCanvas().Pixel(250, 14), TitleBar) << "and the normal one after it";
}

const Point Start = Headless::StartPosition;

INSTANTIATE_TEST_SUITE_P(
    Table, TitleBarMove,
    ::testing::Values(
        MoveCase{"AClickStaysPut", false, {{PointerStep::Release, 0}}, {}},
        MoveCase{"AClickWithAShakeMovesByTheShake", false,
                 {{PointerStep::Move, 0, 3, 2}, {PointerStep::Release, 0, 3, 2}},
                 {Offset(Start, 3, 2)}},
        MoveCase{"AClickInATickStaysPutAndTheBoardPressAfterItStartsAGame", true,
                 {{PointerStep::Release, 0}, {PointerStep::Press, 0}}, {}},
        MoveCase{"AWholeDragQueuedInATickEndsWhereItsReleasePutsIt", true,
                 {{PointerStep::Move, 0, 20, 10}, {PointerStep::Move, 0, 40, 30}, {PointerStep::Release, 0, 41, 30}},
                 {Offset(Start, 41, 30)}},
        MoveCase{"ADragFollowsEveryMotionAndEndsAtTheRelease", false,
                 {{PointerStep::Move, 1, 4, 3}, {PointerStep::Move, 2, 8, 6}, {PointerStep::Release, 3, 9, 7}},
                 {Offset(Start, 4, 3), Offset(Start, 8, 6), Offset(Start, 9, 7)}},
        MoveCase{"ADragReleasedRightAfterItsLastMotionEndsAtTheRelease", false,
                 {{PointerStep::Move, 1, -20, 5}, {PointerStep::Release, 2, -25, 9}},
                 {Offset(Start, -20, 5), Offset(Start, -25, 9)}},
        MoveCase{"ADragBegunDuringATickCatchesUpWithTheLastQueuedMotion", true,
                 {{PointerStep::Move, 0, 5, 5}, {PointerStep::Move, 0, 10, 12}, {PointerStep::Release, 1, 11, 12}},
                 {Offset(Start, 10, 12), Offset(Start, 11, 12)}},
        MoveCase{"PressesAndOtherReleasesDuringADragCountForNothing", false,
                 {{PointerStep::Move, 1, 6, 0},
                  {PointerStep::Press, 2, 0, 0, toolkit::RightButton},
                  {PointerStep::Release, 3, 7, 0, toolkit::RightButton},
                  {PointerStep::Release, 4, 8, 1}},
                 {Offset(Start, 6, 0), Offset(Start, 8, 1)}},
        MoveCase{"AMotionWithTheButtonNoLongerHeldEndsTheDrag", false,
                 {{PointerStep::Move, 1, 6, 6}, {PointerStep::Move, 2, 12, 3, 0}, {PointerStep::Move, 3, 20, 20}},
                 {Offset(Start, 6, 6), Offset(Start, 12, 3)}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(StartedForm, KeysPressedDuringAMoveAreHeldAfterIt) {
  backend.PressAt(0, TitleX, TitleY);
  toolkit::Event down;
  down.Type = toolkit::Event::Kind::KeyDown;
  down.ArrowKey = toolkit::Key::Up;
  backend.At(1, down);
  backend.ReleaseAt(2, TitlePoint);
  Run();
  EXPECT_TRUE(form->Window.KeyHeld(toolkit::Key::Up));
  EXPECT_EQ(backend.Placements(), std::vector<Point>{});
}

TEST_F(StartedForm, TheCloseDuringAMoveEndsTheProgram) {
  backend.PressAt(0, TitleX, TitleY);
  backend.MovePointerAt(1, Offset(TitlePoint, 5, 5));
  backend.QuitAt(2);
  EXPECT_TRUE(Run());
  EXPECT_EQ(backend.Placements(), std::vector<Point>{Offset(Start, 5, 5)});
}

// Start-up before any event has been processed.
using FreshForm = FormTest;

TEST_F(FreshForm, TheFirstFrameShownIsTheFinishedStartUpPicture) {
  EXPECT_TRUE(backend.FirstFrame().empty()) << "start-up shows nothing before events are processed";
  form->Window.ProcessPendingEvents();
  ASSERT_FALSE(backend.FirstFrame().empty());
  EXPECT_EQ(backend.PresentCount(), 0) << "the window shows its first picture itself";
  // Everything start-up draws is in it, the score label too: a whole repaint shows nothing else.
  form->Window.Repaint(true);
  EXPECT_EQ(backend.FirstFrame(), backend.Screen());
  EXPECT_EQ(form->Label1.Text(), "Poeng: 0 - Level: 0");
}

// A window system that takes the first frame a band of rows at a time, as
// the real ones do, each band into memory of its own rows only: guard rows
// above and below it must stay as they were.
class BandedBackend : public toolkit::HeadlessBackend {
 public:
  void ShowWindow(toolkit::FrameRows& first_frame, int width, int height, const char* title,
                  const toolkit::Image* icon) override {
    constexpr Color Guard = Rgb(1, 254, 3);
    const auto row_pixels = static_cast<std::size_t>(width);
    for (int top = 0; top < height; top += BandRows) {
      const int rows = std::min(BandRows, height - top);
      std::vector<Color> band((static_cast<std::size_t>(rows) + 2) * row_pixels, Guard);
      first_frame.Draw(top, rows, band.data() + row_pixels);
      GuardsKept = GuardsKept && std::all_of(band.begin(), band.begin() + static_cast<std::ptrdiff_t>(row_pixels),
                                             [](Color c) { return c == Guard; }) &&
                   std::all_of(band.end() - static_cast<std::ptrdiff_t>(row_pixels), band.end(),
                               [](Color c) { return c == Guard; });
      Banded.insert(Banded.end(), band.begin() + static_cast<std::ptrdiff_t>(row_pixels),
                    band.end() - static_cast<std::ptrdiff_t>(row_pixels));
    }
    HeadlessBackend::ShowWindow(first_frame, width, height, title, icon);
  }

  int BandRows = 1;
  std::vector<Color> Banded;
  bool GuardsKept = true;
};

TEST(FirstFrame, DrawnInBandsIsTheFrameDrawnWhole) {
  // Bands that cut the title, the frame's lines, the borders and the label.
  for (const int rows : {1, 2, 7, 16, 45, H - 1, H}) {
    BandedBackend banded;
    banded.BandRows = rows;
    const auto started = testing_support::StartProgram(banded);
    started->Window.ProcessPendingEvents();
    ASSERT_EQ(banded.FirstFrame().size(), static_cast<std::size_t>(W * H));
    EXPECT_TRUE(banded.Banded == banded.FirstFrame()) << "bands of " << rows << " rows";
    EXPECT_TRUE(banded.GuardsKept) << "bands of " << rows << " rows: drawn outside the band";
  }
}

TEST_F(StartedForm, RepeatedPaintsLeaveTheFillSettingsAsTheyWere) {
  toolkit::Surface& window = WindowCanvas();
  window.SetFillStyle(toolkit::FillStyle::Solid);
  window.SetFillColor(Rgb(1, 2, 3));
  for (int i = 0; i < 3; ++i) {
    NewForm::DrawWindowFrame(Moving);
    NewForm::DrawWindowFrame(TitleBar);
  }
  EXPECT_EQ(window.GetFillStyle(), toolkit::FillStyle::Solid);
  EXPECT_EQ(window.FillColor(), Rgb(1, 2, 3));
  EXPECT_EQ(window.TextColor(), White);
  EXPECT_EQ(window.Pixel(100, 20), TitleBar);
}

TEST_F(StartedForm, ClosingDuringAGameEndsAtOnce) {
  PressBoard(0);
  backend.PressAt(3, 350, 12);
  EXPECT_TRUE(Run());
  EXPECT_EQ(backend.SleepCount(), 3) << "no tick ran after the close";
  EXPECT_EQ(NewForm::NestedRuns(), 0);
}

}  // namespace
