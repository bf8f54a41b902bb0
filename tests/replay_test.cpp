// Recording games into MoveLog and replaying them: the entries a game writes,
// how a replay ends, its banner, its pace, its nesting with games, and the
// property that a replay passes through the game it re-enacts, tick by tick.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "game/state.h"
#include "game/move_log.h"
#include "replay/replay.h"
#include "tests/fixture.h"

namespace {

using testing_support::FormTest;
using testing_support::SharedFonts;
using toolkit::Color;
using toolkit::Key;
using toolkit::Rgb;

constexpr Color Yellow = Rgb(255, 255, 0), Grey = Rgb(150, 150, 150);
constexpr int BoardWidth = Form1::BoardArea.Width, BoardHeight = Form1::BoardArea.Height;
constexpr int BoardOuterWidth = Form1::Picture1Bounds.Width;
constexpr const char* ScoreZero = "Poeng: 0 - Level: 0";
constexpr const char* WorkedExampleLog = "10213007251016110082100121004110002";

struct Cell {
  int Column, Row;
};

struct KeyPress {
  int Tick;
  Key Arrow;
};

// A food entry as the game writes it.
std::string FoodEntry(int column, int row) {
  char entry[8];
  std::snprintf(entry, sizeof entry, "0%02d%02d", column, row);
  return entry;
}

// A number in [0, 1) that the food placement rounds to this index.
double NumberFor(int index, int highest) { return std::max(0.0, index - 0.25) / highest; }

// Where the banner's text lies on the board: 120 pixels left of the board's
// right edge, less its own width, at the top.
struct Box {
  int X1, Y1, X2, Y2;  // X2 and Y2 outside
  bool Contains(int x, int y) const { return x >= X1 && x < X2 && y >= Y1 && y < Y2; }
};
Box BannerBox() {
  const toolkit::TextMask& mask = SharedFonts().Render(12, "Replay");
  const int x = BoardOuterWidth - SharedFonts().Width(12, "Replay") - 120;
  return {x, 0, x + mask.Width, mask.Height};
}

// The banner is shown in ticks 4 to 7 of every eight.
bool BannerTick(int tick) { return tick % 8 >= 4; }

class ReplayTest : public FormTest {
 protected:
  ReplayTest() : tiles_(Board()) { tiles_.Clear(); }

  // A fresh window on a fresh backend, as every test starts: for tests that
  // play many games.
  void StartAfresh() {
    form.reset();
    backend = toolkit::HeadlessBackend{};
    form = testing_support::StartProgram(backend);
    tiles_ = Board();
    tiles_.Clear();
  }

  // Each key is held for the key tests of its tick, in a game whose first
  // tick follows `start` sleeps.
  void HoldInTicks(std::vector<KeyPress> keys, int start = 0) {
    std::stable_sort(keys.begin(), keys.end(), [](KeyPress a, KeyPress b) { return a.Tick < b.Tick; });
    for (const KeyPress& press : keys) backend.HoldKey(press.Arrow, start + press.Tick, start + press.Tick);
  }

  // The food placements find these cells, in order, at their first try.
  void PlaceFoodsAt(const std::vector<Cell>& cells) {
    std::vector<double> numbers;
    for (const Cell& cell : cells) {
      numbers.push_back(NumberFor(cell.Column, NewForm::BoardMax[0]));
      numbers.push_back(NumberFor(cell.Row, NewForm::BoardMax[1]));
    }
    NewForm::SetRandomSource([numbers, next = std::size_t{0}]() mutable {
      if (next < numbers.size()) return numbers[next++];
      ADD_FAILURE() << "a food placement drew more numbers than the test has";
      return 0.0;
    });
  }

  // The log replayed from a right press on the idle board. Should the replay
  // not end by itself, the program ends after `deadline` sleeps.
  void ReplayByRightPress(const std::string& log, int deadline) {
    NewForm::MoveLog = log;
    PressBoard(0, toolkit::RightButton);
    backend.QuitAt(deadline);
    Run();
  }

  int YellowIn(const Box& box) {
    int count = 0;
    for (int y = box.Y1; y < box.Y2; ++y) {
      for (int x = box.X1; x < box.X2; ++x) count += Board().Pixel(x, y) == Yellow ? 1 : 0;
    }
    return count;
  }
  int YellowOnBoard() { return YellowIn({0, 0, BoardWidth, BoardHeight}); }

  // Every ink pixel of "Replay" at 12 points shows yellow at the banner's place.
  bool BannerShown() {
    const toolkit::TextMask& mask = SharedFonts().Render(12, "Replay");
    const Box box = BannerBox();
    for (int y = 0; y < mask.Height; ++y) {
      for (int x = 0; x < mask.Width; ++x) {
        if (mask.Ink[static_cast<std::size_t>(y * mask.Width + x)] != 0 &&
            Board().Pixel(box.X1 + x, box.Y1 + y) != Yellow) {
          return false;
        }
      }
    }
    return true;
  }

  std::vector<Color> BoardPixels() {
    return {Board().Row(0), Board().Row(0) + static_cast<std::ptrdiff_t>(BoardWidth) * BoardHeight};
  }

  static int DifferingPixels(const toolkit::Surface& a, const toolkit::Surface& b) {
    int count = 0;
    for (int y = 0; y < BoardHeight; ++y) {
      for (int x = 0; x < BoardWidth; ++x) count += a.Pixel(x, y) != b.Pixel(x, y) ? 1 : 0;
    }
    return count;
  }

  // The board holds only its tiles and the two closing lines, at 12 points
  // from the top-left corner, and is left at 8 points.
  void ExpectClosingTexts() {
    toolkit::Surface expected = tiles_;
    expected.SetFontSize(12);
    expected.Print("Trykk her for å begynne igjen");
    expected.Print("Trykk høyre museknapp for å se replayen igjen");
    EXPECT_EQ(DifferingPixels(Board(), expected), 0) << "the board shows exactly the two closing lines";
    const int line = SharedFonts().LineHeight(12);
    EXPECT_GT(YellowIn({0, 0, BoardWidth, line}), 300) << "the first line";
    EXPECT_GT(YellowIn({0, line, BoardWidth, 2 * line}), 300) << "the second line";
    EXPECT_EQ(Board().FontSize(), 8);
  }

  // What the last event pass put on the screen is the board as drawn now.
  void ExpectScreenShowsBoard() {
    int differing = 0;
    for (int y = 0; y < BoardHeight; ++y) {
      for (int x = 0; x < BoardWidth; ++x) {
        differing += backend.ScreenPixel(Form1::BoardArea.X + x, Form1::BoardArea.Y + y) != Board().Pixel(x, y) ? 1 : 0;
      }
    }
    EXPECT_EQ(differing, 0) << "board pixels on the screen that differ from the board";
  }

  // The board's pixels that differ from its tiles, as index << 32 | colour.
  std::vector<std::uint64_t> ChangedPixels() {
    std::vector<std::uint64_t> changed;
    for (int y = 0; y < BoardHeight; ++y) {
      const Color* shown = Board().Row(y);
      const Color* tile = tiles_.Row(y);
      if (std::equal(shown, shown + BoardWidth, tile)) continue;
      for (int x = 0; x < BoardWidth; ++x) {
        if (shown[x] != tile[x]) {
          changed.push_back(std::uint64_t(y * BoardWidth + x) << 32 | shown[x]);
        }
      }
    }
    return changed;
  }

  toolkit::Surface tiles_;  // the board as a clear leaves it
};

// ---------------------------------------------------------------- TwoDigits

struct TwoDigitsCase {
  std::int16_t Value;
  const char* Text;
};
void PrintTo(const TwoDigitsCase& c, std::ostream* os) { *os << c.Value << " -> " << c.Text; }

class TwoDigitsRule : public ::testing::TestWithParam<TwoDigitsCase> {};

TEST_P(TwoDigitsRule, OneDigitGetsALeadingZeroLongerTextsStayAsTheyAre) {
  EXPECT_EQ(NewForm::TwoDigits(GetParam().Value), GetParam().Text);
}

constexpr TwoDigitsCase TwoDigitsCases[] = {{0, "00"},  {7, "07"},  {9, "09"},   {10, "10"},
                                            {40, "40"}, {-5, "-5"}, {100, "100"}};
INSTANTIATE_TEST_SUITE_P(Table, TwoDigitsRule, ::testing::ValuesIn(TwoDigitsCases));

// ---------------------------------------------------------------- recording

TEST_F(ReplayTest, WorkedExampleRecordsSevenEntries) {
  PlaceFoodsAt({{7, 25}});
  HoldInTicks({{21, Key::Down},
               {37, Key::Left},
               {45, Key::Up},
               {45, Key::Right},
               {46, Key::Up},
               {50, Key::Left},
               {50, Key::Up}});
  PressBoard(0);
  RunUntilSleep(50);

  EXPECT_EQ(NewForm::MoveLog, WorkedExampleLog);
  EXPECT_EQ(form->Label1.Text(), "Poeng: 6 - Level: 1");
  EXPECT_EQ(NewForm::HeadX, 12);
  EXPECT_EQ(NewForm::HeadY, 10);
  const toolkit::Image& food = form->Picture4.Picture();
  EXPECT_EQ(Board().Pixel(8 * 7 + 4, 8 * 25 + 4), food.At(4, 4)) << "the food shows at (7, 25)";
}

struct RecordingCase {
  const char* Name;
  std::vector<KeyPress> Keys;
  std::vector<Cell> Foods;  // where the food placements land
  int Ticks;
  std::string Log;
};
void PrintTo(const RecordingCase& c, std::ostream* os) { *os << c.Name; }

class Recording : public ReplayTest, public ::testing::WithParamInterface<RecordingCase> {};

TEST_P(Recording, AppendsItsEntriesInTickOrder) {
  const RecordingCase& c = GetParam();
  PlaceFoodsAt(c.Foods);
  HoldInTicks(c.Keys);
  PressBoard(0);
  RunUntilSleep(c.Ticks);

  EXPECT_EQ(NewForm::MoveLog, c.Log);
  if (!c.Foods.empty()) {
    EXPECT_EQ(NewForm::FoodX, c.Foods.back().Column);
    EXPECT_EQ(NewForm::FoodY, c.Foods.back().Row);
  }
}

const RecordingCase RecordingCases[] = {
    {"DownInTickOneCarries1001", {{1, Key::Down}}, {}, 3, "10013"},
    {"UpInTickOneCarries1001", {{1, Key::Up}}, {}, 3, "10012"},
    {"LeftRefusedWhileHeadingRight", {{1, Key::Left}}, {}, 3, ""},
    {"SecondKeyOfATickCarries1000", {{3, Key::Right}, {3, Key::Down}}, {}, 4, "10030" "10003"},
    {"HeldKeyRepeatsWith1001", {{5, Key::Down}, {6, Key::Down}, {7, Key::Down}}, {}, 8, "10053" "10013" "10013"},
    {"KeyJustShortOfTheCapCarries8998", {{1, Key::Down}, {7999, Key::Down}}, {}, 8000, "10013" "89983"},
    {"KeyInTheTickOfTheCapComesAfterTheHeadingItHad", {{1, Key::Down}, {8000, Key::Left}}, {}, 8001,
     "10013" "89993" "10001"},
    {"HeadingEntryBeforeTheFoodEntryOfItsTick",
     {{21, Key::Down}, {36, Key::Down}},
     {{7, 5}},
     36,
     "10213" "10153" "00705"},
    {"FoodAtTheOrigin", {{21, Key::Down}}, {{0, 0}}, 36, "10213" "00000"},
    {"FoodUnderTheHead", {{21, Key::Down}}, {{20, 16}}, 36, "10213" "02016"},
    {"FoodInTheFarCorner", {{21, Key::Down}}, {{40, 33}}, 36, "10213" "04033"},
};
INSTANTIATE_TEST_SUITE_P(Table, Recording, ::testing::ValuesIn(RecordingCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------- replay ends

struct ReplayCase {
  const char* Name;
  std::string Log;
  int Ticks;  // sleeps the replay takes
  Cell Head;
  std::int16_t Heading;
  Cell Food;
  std::int16_t Level;
  std::int32_t Score;
  const char* Label;
  enum Ending { ClosingTexts, FrameOfLastTickKept, ClearedBoard } End;
  bool Banner;  // shown on the board at the end
  int SnakeCells;
  double Points;  // the board's text size at the end
};
void PrintTo(const ReplayCase& c, std::ostream* os) { *os << c.Name; }

class ReplayEnds : public ReplayTest, public ::testing::WithParamInterface<ReplayCase> {};

TEST_P(ReplayEnds, AtTheLogsLastEntry) {
  const ReplayCase& c = GetParam();
  std::vector<Color> last_frame;
  backend.OnSleep = [&] {
    if (backend.SleepCount() == c.Ticks) last_frame = BoardPixels();
  };
  ReplayByRightPress(c.Log, c.Ticks + 40);

  EXPECT_EQ(backend.SleepCount(), c.Ticks);
  EXPECT_EQ(NewForm::HeadX, c.Head.Column);
  EXPECT_EQ(NewForm::HeadY, c.Head.Row);
  EXPECT_EQ(NewForm::Heading, c.Heading);
  EXPECT_EQ(NewForm::FoodX, c.Food.Column);
  EXPECT_EQ(NewForm::FoodY, c.Food.Row);
  EXPECT_EQ(NewForm::Level, c.Level);
  EXPECT_EQ(NewForm::SnakeLength, 5 + c.Level);
  EXPECT_EQ(NewForm::Score, c.Score);
  EXPECT_EQ(form->Label1.Text(), c.Label);
  EXPECT_EQ(NewForm::MoveLog, c.Log) << "the replay leaves the log as it was";
  switch (c.End) {
    case ReplayCase::ClosingTexts:
      ExpectClosingTexts();
      break;
    case ReplayCase::FrameOfLastTickKept:
      EXPECT_EQ(BoardPixels(), last_frame) << "the board keeps the frame of the tick before";
      break;
    case ReplayCase::ClearedBoard:
      EXPECT_EQ(DifferingPixels(Board(), tiles_), 0) << "the banner's turning off cleared the board";
      break;
  }
  if (c.Banner) {
    EXPECT_TRUE(BannerShown());
  } else if (c.End != ReplayCase::ClosingTexts) {  // the first closing line crosses the banner's place
    EXPECT_EQ(YellowIn(BannerBox()), 0) << "no banner";
  }
  EXPECT_EQ(SnakeCellsShown(), c.SnakeCells);
  EXPECT_EQ(Board().FontSize(), c.Points);
  ExpectScreenShowsBoard();
}

using End = ReplayCase::Ending;
// clang-format off
const ReplayCase ReplayCases[] = {
    {.Name = "FoodEntryLastClosesAfterTick36", .Log = "10213" "00507", .Ticks = 36,
     .Head = {20, 16}, .Heading = NewForm::HeadingDown, .Food = {5, 7}, .Level = 1, .Score = 6, .Label = ScoreZero,
     .End = End::ClosingTexts, .Banner = false, .SnakeCells = 0, .Points = 8},
    {.Name = "FoodEntryAfterTwoHeadingEntriesOfOneTick", .Log = "10210" "10003" "00507", .Ticks = 36,
     .Head = {20, 16}, .Heading = NewForm::HeadingDown, .Food = {5, 7}, .Level = 1, .Score = 6, .Label = ScoreZero,
     .End = End::ClosingTexts, .Banner = false, .SnakeCells = 0, .Points = 8},
    {.Name = "FinalHeadingEntryInTick5KeepsTheFrameOfTick4", .Log = "10050", .Ticks = 4,
     .Head = {4, 0}, .Heading = NewForm::HeadingRight, .Food = {20, 16}, .Level = 0, .Score = 0, .Label = ScoreZero,
     .End = End::FrameOfLastTickKept, .Banner = true, .SnakeCells = 5, .Points = 8},
    {.Name = "FinalHeadingEntryInTick3BeforeAnyBanner", .Log = "10030", .Ticks = 2,
     .Head = {2, 0}, .Heading = NewForm::HeadingRight, .Food = {20, 16}, .Level = 0, .Score = 0, .Label = ScoreZero,
     .End = End::FrameOfLastTickKept, .Banner = false, .SnakeCells = 3, .Points = 12},
    {.Name = "FinalHeadingEntryInTick8AsTheBannerTurnsOff", .Log = "10080", .Ticks = 7,
     .Head = {7, 0}, .Heading = NewForm::HeadingRight, .Food = {20, 16}, .Level = 0, .Score = 0, .Label = ScoreZero,
     .End = End::ClearedBoard, .Banner = false, .SnakeCells = 0, .Points = 8},
    {.Name = "FinalHeadingEntryAfterAFoodKeepsTheReplaysScore", .Log = "10213" "00507" "10161", .Ticks = 36,
     .Head = {20, 16}, .Heading = NewForm::HeadingLeft, .Food = {5, 7}, .Level = 1, .Score = 6,
     .Label = "Poeng: 6 - Level: 1", .End = End::FrameOfLastTickKept, .Banner = true, .SnakeCells = 5, .Points = 8},
    {.Name = "TwoEntriesOfOneTickInLogOrder", .Log = "10040" "10002" "10033", .Ticks = 6,
     .Head = {3, 31}, .Heading = NewForm::HeadingDown, .Food = {20, 16}, .Level = 0, .Score = 0, .Label = ScoreZero,
     .End = End::FrameOfLastTickKept, .Banner = true, .SnakeCells = 5, .Points = 8},
    {.Name = "TwoEntriesOfOneTickTheOtherWayRound", .Log = "10042" "10000" "10033", .Ticks = 6,
     .Head = {6, 0}, .Heading = NewForm::HeadingDown, .Food = {20, 16}, .Level = 0, .Score = 0, .Label = ScoreZero,
     .End = End::FrameOfLastTickKept, .Banner = true, .SnakeCells = 5, .Points = 8},
    // As a game writes Right in tick 1 and Down in tick 8000: 7999 ticks
    // after the entry of tick 1 the count is 8999 again, and the entry for
    // the heading the game had and the Down after it both match in tick 8000.
    {.Name = "Entry8999AndAKeyOfItsTickApplied7999TicksAfterTheOneBefore", .Log = "10010" "89990" "10003" "10053",
     .Ticks = 8004,
     .Head = {4, 5}, .Heading = NewForm::HeadingDown, .Food = {20, 16}, .Level = 0, .Score = 0, .Label = ScoreZero,
     .End = End::FrameOfLastTickKept, .Banner = true, .SnakeCells = 5, .Points = 8},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Table, ReplayEnds, ::testing::ValuesIn(ReplayCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------- replay ticks

TEST_F(ReplayTest, BannerShowsInTicksFourToSevenOfEveryEight) {
  const Box banner = BannerBox();
  std::vector<int> wrong_ticks;
  backend.OnSleep = [&] {
    const int tick = backend.SleepCount();
    const bool right = BannerTick(tick) ? BannerShown() : YellowIn(banner) == 0;
    if (!right || YellowOnBoard() != YellowIn(banner)) wrong_ticks.push_back(tick);
  };
  ReplayByRightPress("10213" "00507", 80);

  EXPECT_EQ(backend.SleepCount(), 36);
  EXPECT_EQ(wrong_ticks, std::vector<int>{}) << "ticks where the banner shows when it should not, or not when it should";
}

TEST_F(ReplayTest, RightPressWithAnEmptyLogChangesNothing) {
  form->Window.ProcessPendingEvents();
  const toolkit::Surface board_before = Board();
  const std::vector<Color> screen_before = backend.Screen();
  PressBoard(0, toolkit::RightButton);
  Run();

  EXPECT_EQ(backend.SleepCount(), 0);
  EXPECT_EQ(DifferingPixels(Board(), board_before), 0);
  EXPECT_EQ(backend.Screen(), screen_before);
  EXPECT_EQ(Board().FontSize(), 12);
  EXPECT_EQ(form->Label1.Text(), ScoreZero);
  EXPECT_EQ(NewForm::Running, NewForm::False);
  EXPECT_EQ(NewForm::TickCount, 1000);
}

TEST_F(ReplayTest, RightPressDuringAGameWithNoEntriesYetChangesNothing) {
  PressBoard(0);
  PressBoard(5, toolkit::RightButton);
  RunUntilSleep(10);

  EXPECT_EQ(backend.SleepCount(), 10);
  EXPECT_EQ(NewForm::HeadX, 10) << "the game went on from its own head";
  EXPECT_EQ(NewForm::TickCount, 1010);
  EXPECT_EQ(NewForm::Running, NewForm::True);
  EXPECT_EQ(SnakeCellsShown(), 5);
  EXPECT_EQ(Board().FontSize(), 12) << "no replay set the text size";
  EXPECT_EQ(YellowOnBoard(), 0);
}

TEST_F(ReplayTest, ReplayingTheSameLogTwiceShowsTheSameTicks) {
  struct Shown {
    std::vector<Color> BoardPixels;
    std::string Label;
    std::int16_t HeadX, HeadY, FoodX, FoodY, SnakeLength;
    std::int32_t Score;
    bool operator==(const Shown&) const = default;
  };
  std::vector<Shown> ticks;
  backend.OnSleep = [&] {
    ticks.push_back({BoardPixels(), std::string(form->Label1.Text()), NewForm::HeadX, NewForm::HeadY,
                     NewForm::FoodX, NewForm::FoodY, NewForm::SnakeLength, NewForm::Score});
  };
  NewForm::MoveLog = WorkedExampleLog;
  PressBoard(0, toolkit::RightButton);
  PressBoard(60, toolkit::RightButton);  // due after the first replay's 49 ticks
  backend.QuitAt(200);
  Run();

  // The final heading entry is consumed in tick 50, before its sleep.
  ASSERT_EQ(ticks.size(), 2 * 49u);
  for (std::size_t i = 0; i < 49; ++i) EXPECT_TRUE(ticks[i] == ticks[49 + i]) << "tick " << i + 1;
  EXPECT_NE(ticks[0].BoardPixels, ticks[48].BoardPixels);
  EXPECT_EQ(ticks[48].Label, "Poeng: 6 - Level: 1");
  EXPECT_EQ(NewForm::MoveLog, WorkedExampleLog);
}

struct RunningCase {
  const char* Name;
  std::string Log;
  std::int16_t Before, After;
};
void PrintTo(const RunningCase& c, std::ostream* os) { *os << c.Name; }

class ReplayRunning : public ReplayTest, public ::testing::WithParamInterface<RunningCase> {};

TEST_P(ReplayRunning, IsClearedByAFoodEntryAndOtherwiseKept) {
  NewForm::Running = GetParam().Before;
  ReplayByRightPress(GetParam().Log, 100);
  EXPECT_EQ(NewForm::Running, GetParam().After);
}

const RunningCase RunningCases[] = {
    {"FoodEntryClearsTrue", "10213" "00507", NewForm::True, NewForm::False},
    {"FoodEntryLeavesFalse", "10213" "00507", NewForm::False, NewForm::False},
    {"NoFoodEntryKeepsTrue", "10050", NewForm::True, NewForm::True},
    {"NoFoodEntryKeepsFalse", "10050", NewForm::False, NewForm::False},
    {"NoFoodEntryKeepsAnyNonZeroValue", "10050", 1, 1},
};
INSTANTIATE_TEST_SUITE_P(Table, ReplayRunning, ::testing::ValuesIn(RunningCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ReplayTest, TickCountStopsAt32767InAReplayThatConsumesNothing) {
  // The count is above 1000 at every test, so the one entry never matches.
  constexpr int LastTick = 31770;
  std::vector<int> wrong_ticks;
  backend.OnSleep = [&] {
    const int tick = backend.SleepCount();
    const bool right = NewForm::TickCount == std::min(1000 + tick, 32767) && NewForm::HeadX == tick % 41 &&
                       NewForm::HeadY == 0;
    if (!right && wrong_ticks.size() < 5) wrong_ticks.push_back(tick);
  };
  ReplayByRightPress("10000", LastTick);

  EXPECT_EQ(wrong_ticks, std::vector<int>{}) << "ticks with another count or head than expected";
  EXPECT_EQ(backend.SleepCount(), LastTick) << "still running when the program ended";
  EXPECT_EQ(NewForm::TickCount, 32767);
  EXPECT_EQ(Board().Pixel(8 * (LastTick % 41) + 4, 4), Grey) << "the snake is still shown moving";
  EXPECT_EQ(SnakeCellsShown(), 5);
}

TEST_F(ReplayTest, DelayNeverFallsBelowZero) {
  // A log no game can write: 55 foods, each one the cell ahead of the head,
  // so Level passes 50 as it can after nested runs.
  std::string log = "10213";
  for (int k = 1; k <= 55; ++k) log += FoodEntry(20, (16 + k) % 34);
  ReplayByRightPress(log, 200);

  std::vector<int> expected(35, 100);
  for (int level = 1; level <= 55; ++level) expected.push_back(std::max(0, 100 - 2 * level));
  EXPECT_EQ(backend.Sleeps(), expected);
  EXPECT_EQ(NewForm::Level, 55);
  EXPECT_EQ(NewForm::Score, 55 * 66 / 2);
  ExpectClosingTexts();
}

// ---------------------------------------------------------------- nesting

TEST_F(ReplayTest, ReplayDuringAGameThatPassesAFoodEndsTheGame) {
  PlaceFoodsAt({{5, 7}});
  HoldInTicks({{21, Key::Down}});
  PressBoard(0);
  PressBoard(40, toolkit::RightButton);
  backend.QuitAt(200);
  Run();

  EXPECT_EQ(backend.SleepCount(), 40 + 36) << "no game tick after the replay";
  EXPECT_EQ(NewForm::Running, NewForm::False);
  EXPECT_EQ(NewForm::MoveLog, "10213" "00507");
  ExpectClosingTexts();
  EXPECT_EQ(form->Label1.Text(), ScoreZero);
  ExpectScreenShowsBoard();
}

TEST_F(ReplayTest, ReplayDuringAGameThatPassesNoFoodLetsItGoOn) {
  HoldInTicks({{5, Key::Down}});
  PressBoard(0);
  PressBoard(10, toolkit::RightButton);
  RunUntilSleep(20);

  // The replay took 4 sleeps and left the head at (4, 0), heading down.
  EXPECT_EQ(backend.SleepCount(), 20);
  EXPECT_EQ(NewForm::Running, NewForm::True);
  EXPECT_EQ(NewForm::HeadX, 4);
  EXPECT_EQ(NewForm::HeadY, 6) << "six game ticks after the replay";
  EXPECT_EQ(NewForm::MoveLog, "10053");
  EXPECT_EQ(Board().Pixel(8 * 4 + 4, 8 * 6 + 4), Grey);
  EXPECT_EQ(SnakeCellsShown(), 5);
  EXPECT_EQ(YellowOnBoard(), 0) << "the game's draws erased the banner";
}

TEST_F(ReplayTest, GameDuringAReplayReplacesTheLogWhichTheReplayReadsOnFromItsPosition) {
  // The replay has consumed one entry when the game starts; the game's log
  // holds three, and the replay goes on with the second and third.
  NewForm::MoveLog = "10213" "00507";
  PressBoard(0, toolkit::RightButton);
  PressBoard(25);
  // Heading down, Left and Up together turn the head back into its body.
  HoldInTicks({{1, Key::Down}, {3, Key::Left}, {3, Key::Up}}, 25);
  backend.QuitAt(200);
  Run();

  EXPECT_EQ(NewForm::MoveLog, "10013" "10021" "10002");
  // 25 replay ticks, 2 game ticks, then the replay's tick 26; its tick 27
  // consumes the last two entries and returns.
  EXPECT_EQ(backend.SleepCount(), 25 + 2 + 1);
  EXPECT_EQ(NewForm::HeadX, 0);
  EXPECT_EQ(NewForm::HeadY, 0) << "one step up from where the game struck";
  EXPECT_EQ(NewForm::Heading, NewForm::HeadingUp);
  EXPECT_EQ(NewForm::Running, NewForm::True) << "as the lost game left it";
  EXPECT_EQ(YellowOnBoard(), 0) << "the replay's draw erased the game's lose texts";
  EXPECT_EQ(Board().Pixel(4, 8 + 4), Grey) << "and its white box";
  ExpectScreenShowsBoard();
}

TEST_F(ReplayTest, GameDuringAReplayLeavesAShorterLogAndTheReplayClosesAtOnce) {
  // By tick 40 the replay has read three entries, 15 characters; the game's
  // log has 15 in all.
  NewForm::MoveLog = "10213" "00507" "10160" "10103";
  PressBoard(0, toolkit::RightButton);
  PressBoard(40);
  HoldInTicks({{1, Key::Down}, {3, Key::Left}, {3, Key::Up}}, 40);
  backend.QuitAt(200);
  Run();

  EXPECT_EQ(NewForm::MoveLog, "10013" "10021" "10002");
  EXPECT_EQ(backend.SleepCount(), 40 + 2) << "no replay tick after the game";
  ExpectClosingTexts();  // in place of the game's lose texts
  EXPECT_EQ(form->Label1.Text(), ScoreZero);
  ExpectScreenShowsBoard();
}

// ---------------------------------------------------------------- property

// What one tick leaves: the state the replay must reproduce, and the board.
struct TickSeen {
  std::int16_t HeadX, HeadY, FoodX, FoodY, SnakeLength, Level;
  std::int32_t Score;
  std::size_t LogLength;
  std::vector<std::uint64_t> Changed;  // see ChangedPixels
};

constexpr Key KeyOf[] = {Key::Right, Key::Left, Key::Up, Key::Down};  // by heading
constexpr int Opposite[] = {NewForm::HeadingLeft, NewForm::HeadingRight, NewForm::HeadingDown,
                            NewForm::HeadingUp};
bool Vertical(int heading) { return heading >= NewForm::HeadingUp; }

Cell Step(Cell cell, int heading, int steps = 1) {
  const int columns = NewForm::BoardMax[0] + 1, rows = NewForm::BoardMax[1] + 1;
  const int dx[] = {1, -1, 0, 0}, dy[] = {0, 0, -1, 1};
  return {((cell.Column + steps * dx[heading]) % columns + columns) % columns,
          ((cell.Row + steps * dy[heading]) % rows + rows) % rows};
}
bool Free(Cell cell) { return NewForm::Board(cell.Column, cell.Row).Life == 0; }
int Distance(Cell a, Cell b) {
  const int dx = std::abs(a.Column - b.Column), dy = std::abs(a.Row - b.Row);
  return std::min(dx, NewForm::BoardMax[0] + 1 - dx) + std::min(dy, NewForm::BoardMax[1] + 1 - dy);
}

// Plays one seeded game: holds keys tick by tick as it looks at the board,
// and places the foods as the random source.
class ScriptedPlayer {
 public:
  enum class Style { Wanderer, Chaser };

  ScriptedPlayer(unsigned seed, toolkit::HeadlessBackend& backend) : rng_(seed), backend_(backend) {
    style_ = seed % 16 == 0 ? Style::Chaser : Style::Wanderer;
    press_chance_ = 0.08 + 0.3 * Uniform();
    two_keys_chance_ = 0.5 * Uniform();
    // Long straight runs without a key. Two scripts run past the count's
    // cap: one for 8134 ticks, and one twice, with the entries on either side
    // 7999 ticks (the cap reached in the tick of the key) and 16101 ticks (the
    // cap reached twice) apart.
    if (seed % 100 == 37) {
      const int from = 5 + static_cast<int>(rng_() % 20);
      AddGaps(from, {500 + static_cast<int>(rng_() % 300)});
    }
    if (seed == 73) AddGaps(5 + static_cast<int>(rng_() % 20), {8134});
    if (seed == 173) AddGaps(5 + static_cast<int>(rng_() % 20), {7998, 16100});
    // A game that is lost ends its long runs early: their player never turns
    // into the body. Foods near the head would be eaten over and over on a
    // run that long, until the snake is longer than a row and meets its tail.
    careful_ = gap_span_ >= 8000;
    foods_near_head_ = !careful_;
  }

  int TickLimit() const { return (style_ == Style::Chaser ? 800 : 60) + gap_span_; }

  // Called before the given tick, with the state as the tick before left it.
  void PlanTick(int tick) {
    for (const Gap& gap : gaps_) {
      if (tick >= gap.From && tick < gap.From + gap.Ticks) return;
      // The key of the heading, which is always accepted, in the ticks on
      // either side: their entries lie exactly Ticks + 1 ticks apart.
      if (tick == gap.From - 1 || tick == gap.From + gap.Ticks) {
        repeats_left_ = 0;
        backend_.HoldKey(KeyOf[NewForm::Heading], tick, tick);
        return;
      }
    }
    if (repeats_left_ > 0) {
      --repeats_left_;
    } else {
      keys_ = style_ == Style::Chaser ? ChaseKeys() : WanderKeys();
      // A wanderer holds its keys for a few ticks now and then.
      if (style_ == Style::Wanderer && !keys_.empty() && Uniform() < 0.2) {
        repeats_left_ = 1 + static_cast<int>(rng_() % 3);
      }
    }
    for (Key key : keys_) backend_.HoldKey(key, tick, tick);
  }

  // The random source: one pair of numbers per food placement.
  double NextNumber() {
    if (row_pending_) {
      row_pending_ = false;
      return row_number_;
    }
    const double roll = Uniform();
    const double under_head = !foods_near_head_ ? 0 : style_ == Style::Chaser ? 0.04 : 0.15;
    const double near_head = !foods_near_head_ ? 0 : style_ == Style::Chaser ? 0.9 : 0.5;
    const Cell head{NewForm::HeadX, NewForm::HeadY};
    Cell target{};
    if (roll < under_head) {
      target = head;
    } else if (roll < under_head + near_head) {
      const int heading = Uniform() < 0.7 ? NewForm::Heading : static_cast<int>(rng_() % 4);
      target = Step(head, heading, 1 + static_cast<int>(rng_() % (style_ == Style::Chaser ? 3 : 4)));
    } else {
      row_pending_ = true;
      row_number_ = Uniform();
      return Uniform();
    }
    row_pending_ = true;
    row_number_ = NumberFor(target.Row, NewForm::BoardMax[1]);
    return NumberFor(target.Column, NewForm::BoardMax[0]);
  }

 private:
  double Uniform() { return std::uniform_real_distribution<double>(0, 1)(rng_); }

  // Gaps of these lengths from the given tick on, with 20 to 39 ticks of play
  // between them.
  void AddGaps(int from, std::initializer_list<int> lengths) {
    for (const int length : lengths) {
      if (!gaps_.empty()) from = gaps_.back().From + gaps_.back().Ticks + 20 + static_cast<int>(rng_() % 20);
      gaps_.push_back({from, length});
    }
    gap_span_ = gaps_.back().From + gaps_.back().Ticks - gaps_.front().From;
  }

  std::vector<Key> WanderKeys() {
    if (Uniform() >= press_chance_) return {};
    if (!careful_ && Uniform() < two_keys_chance_) {
      return {rng_() % 2 != 0 ? Key::Left : Key::Right, rng_() % 2 != 0 ? Key::Up : Key::Down};
    }
    const int heading = static_cast<int>(rng_() % 4);
    if (careful_ && heading != Opposite[NewForm::Heading] && !Free(Step({NewForm::HeadX, NewForm::HeadY}, heading))) {
      return {};
    }
    return {KeyOf[heading]};
  }

  // Towards the food through free cells, into the largest free room, now and
  // then a random turn.
  std::vector<Key> ChaseKeys() {
    const int heading = NewForm::Heading;
    const Cell head{NewForm::HeadX, NewForm::HeadY}, food{NewForm::FoodX, NewForm::FoodY};
    const bool wander = Uniform() < 0.05;
    int best = -1;
    double best_score = 1e9;
    for (int candidate = 0; candidate < 4; ++candidate) {
      const Cell next = Step(head, candidate);
      if (candidate == Opposite[heading] || !Free(next)) continue;
      const bool cramped = FreeRoom(next, 3 * NewForm::SnakeLength) < 3 * NewForm::SnakeLength;
      const double score = (cramped ? 1000 : 0) + (wander ? 0 : Distance(next, food)) +
                           (candidate != heading ? 0.5 : 0) + Uniform();
      if (score < best_score) best = candidate, best_score = score;
    }
    if (best < 0) return {};  // boxed in: the game is lost
    if (best == heading) return Uniform() < 0.1 ? std::vector<Key>{KeyOf[heading]} : std::vector<Key>{};
    // Both keys from a horizontal heading: the current one, then the turn.
    if (Vertical(best) && !Vertical(heading) && Uniform() < 0.3) return {KeyOf[heading], KeyOf[best]};
    return {KeyOf[best]};
  }

  // Free cells reachable from a free cell, counted up to enough.
  static int FreeRoom(Cell from, int enough) {
    const int columns = NewForm::BoardMax[0] + 1, rows = NewForm::BoardMax[1] + 1;
    std::vector<bool> seen(static_cast<std::size_t>(columns * rows));
    std::vector<Cell> todo{from};
    seen[static_cast<std::size_t>(from.Column * rows + from.Row)] = true;
    int room = 0;
    while (!todo.empty() && room < enough) {
      const Cell cell = todo.back();
      todo.pop_back();
      ++room;
      for (int heading = 0; heading < 4; ++heading) {
        const Cell next = Step(cell, heading);
        const auto index = static_cast<std::size_t>(next.Column * rows + next.Row);
        if (!seen[index] && Free(next)) {
          seen[index] = true;
          todo.push_back(next);
        }
      }
    }
    return room;
  }

  std::mt19937 rng_;
  toolkit::HeadlessBackend& backend_;
  Style style_;
  double press_chance_, two_keys_chance_;
  struct Gap {
    int From, Ticks;
  };
  std::vector<Gap> gaps_;
  int gap_span_ = 0;  // from the first gap's start to the last one's end
  bool careful_ = false, foods_near_head_ = true;
  std::vector<Key> keys_;
  int repeats_left_ = 0;
  bool row_pending_ = false;
  double row_number_ = 0;
};

class ReplayProperty : public ReplayTest {
 protected:
  TickSeen See() {
    TickSeen seen{NewForm::HeadX, NewForm::HeadY, NewForm::FoodX,          NewForm::FoodY, NewForm::SnakeLength,
                  NewForm::Level, NewForm::Score, NewForm::MoveLog.size(), ChangedPixels()};
    seen.Changed.shrink_to_fit();  // a game of 30 000 ticks keeps them all
    return seen;
  }

  // Where the replay's tick differs from the game's, or empty. The game's
  // winning tick shows the win text in place of its board; the replay's
  // banner ticks are compared outside the banner.
  static std::string Difference(const TickSeen& game, const TickSeen& replay, int tick) {
    char text[160];
    auto state = [&](const TickSeen& s) {
      std::snprintf(text, sizeof text, "head (%d, %d), food (%d, %d), length %d, level %d, score %d", s.HeadX,
                    s.HeadY, s.FoodX, s.FoodY, s.SnakeLength, s.Level, s.Score);
      return std::string(text);
    };
    auto fields = [](const TickSeen& s) {
      return std::tuple(s.HeadX, s.HeadY, s.FoodX, s.FoodY, s.SnakeLength, s.Level, s.Score);
    };
    if (fields(game) != fields(replay)) return "game " + state(game) + "; replay " + state(replay);
    if (game.Level == 50 || (!BannerTick(tick) && game.Changed == replay.Changed)) return {};
    const Box banner = BannerBox();
    auto outside_banner = [&](const std::vector<std::uint64_t>& changed) {
      if (!BannerTick(tick)) return changed;
      std::vector<std::uint64_t> kept;
      for (std::uint64_t pixel : changed) {
        const int index = static_cast<int>(pixel >> 32);
        if (!banner.Contains(index % BoardWidth, index / BoardWidth)) kept.push_back(pixel);
      }
      return kept;
    };
    const std::vector<std::uint64_t> in_game = outside_banner(game.Changed);
    const std::vector<std::uint64_t> in_replay = outside_banner(replay.Changed);
    if (in_game == in_replay) return {};
    const auto [g, r] = std::mismatch(in_game.begin(), in_game.end(), in_replay.begin(), in_replay.end());
    const std::uint64_t first = g != in_game.end() ? *g : *r;
    const int index = static_cast<int>(first >> 32);
    std::snprintf(text, sizeof text, "board pixels differ, the first at (%d, %d)", index % BoardWidth,
                  index / BoardWidth);
    return text;
  }
};

TEST_F(ReplayProperty, ReplayPassesThroughTheGameTickForTick) {
  constexpr unsigned Scripts = 200;
  bool lost = false, won = false, food_under_head = false, two_keys_in_a_tick = false, long_gap = false;
  // Runs past the count's cap: an entry 8999 at all, three in one game, and
  // one followed by a key's 1000 from the same tick.
  bool past_the_cap = false, three_past_the_cap = false, key_in_the_tick_of_the_cap = false;

  for (unsigned seed = 1; seed <= Scripts; ++seed) {
    StartAfresh();
    ScriptedPlayer player(seed, backend);
    NewForm::SetRandomSource([&] { return player.NextNumber(); });

    std::vector<TickSeen> game;
    backend.OnSleep = [&] {
      game.push_back(See());
      const TickSeen& now = game.back();
      const bool ate = now.Level > (game.size() > 1 ? game[game.size() - 2].Level : 0);
      food_under_head |= ate && now.FoodX == now.HeadX && now.FoodY == now.HeadY;
      player.PlanTick(backend.SleepCount() + 1);
    };
    player.PlanTick(1);
    PressBoard(0);
    backend.QuitAt(player.TickLimit());
    Run();

    const std::string log = NewForm::MoveLog;
    const int game_ticks = static_cast<int>(game.size());
    won |= NewForm::Level == 50;
    lost |= NewForm::Level < 50 && game_ticks < player.TickLimit();
    int at_the_cap = 0;
    for (std::size_t at = 0; at < log.size(); at += 5) {
      const int number = std::stoi(log.substr(at, 4));
      two_keys_in_a_tick |= number == 1000;
      long_gap |= number >= 1400;
      at_the_cap += number == 8999 ? 1 : 0;
      key_in_the_tick_of_the_cap |= number == 1000 && at >= 5 && log.compare(at - 5, 4, "8999") == 0;
    }
    past_the_cap |= at_the_cap >= 1;
    three_past_the_cap |= at_the_cap >= 3;
    if (log.empty()) continue;

    // The tick that appended the last entry: the losing tick, which does not
    // sleep, when no sleep saw the whole log.
    int last_entry_tick = game_ticks + 1;
    for (int t = 0; t < game_ticks; ++t) {
      if (game[static_cast<std::size_t>(t)].LogLength == log.size()) {
        last_entry_tick = t + 1;
        break;
      }
    }
    // A final heading entry is consumed before its tick moves or sleeps.
    const bool ends_with_food = log[log.size() - 5] == '0';
    const int replay_ticks = ends_with_food ? last_entry_tick : last_entry_tick - 1;

    int tick = 0;
    std::string difference;
    backend.OnSleep = [&] {
      ++tick;
      if (tick > replay_ticks) {
        difference = "the replay goes on after the log's last entry";
      } else {
        difference = Difference(game[static_cast<std::size_t>(tick - 1)], See(), tick);
      }
      if (!difference.empty()) throw toolkit::ProgramEnd{};
    };
    NewForm::SetRandomSource([&] {
      difference = "the replay drew a random number";
      return 0.0;
    });
    PressBoard(backend.SleepCount(), toolkit::RightButton);
    Run();

    ASSERT_EQ(difference, "") << "seed " << seed << ", tick " << tick << ", log " << log;
    ASSERT_EQ(tick, replay_ticks) << "seed " << seed << ": the replay ended early";
    ASSERT_EQ(NewForm::MoveLog, log) << "seed " << seed;
  }

  // The scripts cover what the replay has to get right.
  EXPECT_TRUE(lost);
  EXPECT_TRUE(won);
  EXPECT_TRUE(food_under_head);
  EXPECT_TRUE(two_keys_in_a_tick);
  EXPECT_TRUE(long_gap);
  EXPECT_TRUE(past_the_cap);
  EXPECT_TRUE(three_past_the_cap);
  EXPECT_TRUE(key_in_the_tick_of_the_cap);
}

}  // namespace
