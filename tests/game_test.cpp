// The board and the game loop on the headless backend, as the player sees
// them: the snake's cells and the food on the board's pixels, the lose and win
// texts, the score label, and the game state behind them. Games start with a
// press due after 0 sleeps, so tick n ends with sleep n and backend.OnSleep
// looks at the board as tick n drew it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/fixture.h"

namespace {

using testing_support::FormTest;
using toolkit::Color;
using toolkit::Key;
using toolkit::Rgb;

constexpr Color Grey = Rgb(150, 150, 150), White = Rgb(255, 255, 255), Yellow = Rgb(255, 255, 0);
constexpr int Cell = NewForm::CellSize;

struct Square {
  int c, r;
  bool operator==(const Square&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Square& cell) {
  return out << "(" << cell.c << ", " << cell.r << ")";
}

Square Head() { return {NewForm::HeadX, NewForm::HeadY}; }
Square Food() { return {NewForm::FoodX, NewForm::FoodY}; }

class GameTest : public FormTest {
 protected:
  // Calls look(n) after sleep n, before its tick lets events in.
  void EachTick(std::function<void(int)> look) {
    backend.OnSleep = [this, look = std::move(look)] { look(backend.SleepCount()); };
  }

  void HoldInTick(Key key, int tick) { backend.HoldKey(key, tick, tick); }

  // The snake's grey at the cell's centre (the corner may be a neighbour's
  // box, which reaches one pixel into the next cell).
  bool ShowsSnake(Square cell) { return Board().Pixel(Cell * cell.c + 4, Cell * cell.r + 4) == Grey; }

  std::vector<Square> CellsShown() {
    std::vector<Square> cells;
    for (int c = 0; c <= NewForm::BoardMax[0]; ++c) {
      for (int r = 0; r <= NewForm::BoardMax[1]; ++r) {
        if (ShowsSnake({c, r})) cells.push_back({c, r});
      }
    }
    return cells;
  }

  // The food image over the cell, bar its transparent pixel, which may let the
  // board show through.
  bool ShowsFood(Square cell) {
    const toolkit::Image& food = form->Picture4.Picture();
    for (int y = 0; y < Cell; ++y) {
      for (int x = 0; x < Cell; ++x) {
        const Color pixel = food.At(x, y);
        if (pixel == food.TransparentColor) continue;
        if (Board().Pixel(Cell * cell.c + x, Cell * cell.r + y) != pixel) return false;
      }
    }
    return true;
  }

  // The white box over a struck cell; the lose texts may cross it.
  bool ShowsStruck(Square cell) {
    int white = 0;
    for (int y = 0; y < Cell; ++y) {
      for (int x = 0; x < Cell; ++x) {
        const Color pixel = Board().Pixel(Cell * cell.c + x, Cell * cell.r + y);
        if (pixel != White && pixel != Yellow) return false;
        white += pixel == White ? 1 : 0;
      }
    }
    return white >= 16;
  }

  // Pixels of the board that are neither the tiles nor text.
  int PixelsOtherThanTilesAndText(const std::function<Color(int, int)>& pixel) {
    const toolkit::Image& tile = form->Picture2.Picture();
    int other = 0;
    for (int y = 0; y < Board().Height(); ++y) {
      for (int x = 0; x < Board().Width(); ++x) {
        const Color shown = pixel(x, y);
        if (shown != Yellow && shown != tile.At(x % tile.Width, y % tile.Height)) ++other;
      }
    }
    return other;
  }
  int BoardPixelsOtherThanTilesAndText() {
    return PixelsOtherThanTilesAndText([this](int x, int y) { return Board().Pixel(x, y); });
  }
  int ScreenPixelsOtherThanTilesAndText() {
    return PixelsOtherThanTilesAndText([this](int x, int y) {
      return backend.ScreenPixel(static_cast<int>(testing_support::BoardLeft) + x,
                                 static_cast<int>(testing_support::BoardTop) + y);
    });
  }

  int YellowIn(int x1, int y1, int x2, int y2) {
    int count = 0;
    for (int y = y1; y <= y2; ++y) {
      for (int x = x1; x <= x2; ++x) count += Board().Pixel(x, y) == Yellow ? 1 : 0;
    }
    return count;
  }
  int LeftmostYellow(int y1, int y2) {
    for (int x = 0; x < Board().Width(); ++x) {
      for (int y = y1; y <= y2; ++y) {
        if (Board().Pixel(x, y) == Yellow) return x;
      }
    }
    return -1;
  }

  // Steers a game whose tick 1 is first_tick down column 0 to row 16, then
  // right along row 16 into the first food at (20, 16), eaten in the tick returned.
  int DriveToFirstFood(int first_tick = 1) {
    HoldInTick(Key::Down, first_tick);
    HoldInTick(Key::Right, first_tick + 16);
    return first_tick + 35;
  }

  // Food placement from a list of cells; after the list, placements wander
  // so that a wrong placement fails the test instead of hanging it.
  void PlaceFoodsAt(std::vector<Square> cells) {
    NewForm::SetRandomSource([this, cells = std::move(cells), next_is_row = false]() mutable {
      ++random_draws;
      const std::size_t placement = static_cast<std::size_t>((random_draws - 1) / 2);
      if (placement >= cells.size()) return Wander();
      next_is_row = !next_is_row;
      return next_is_row ? double(cells[placement].c) / NewForm::BoardMax[0]
                         : double(cells[placement].r) / NewForm::BoardMax[1];
    });
  }

  // Every new food lands on the cell ahead of the head; offset 0 puts it
  // under the head.
  void PlaceFoodsAheadOfHead(int offset) {
    NewForm::SetRandomSource([this, offset, next_is_row = false]() mutable {
      if (++random_draws > 2 * 60) return Wander();
      const int dc[] = {1, -1, 0, 0}, dr[] = {0, 0, -1, 1};
      const int columns = NewForm::BoardMax[0] + 1, rows = NewForm::BoardMax[1] + 1;
      const int c = (NewForm::HeadX + offset * dc[NewForm::Heading] + columns) % columns;
      const int r = (NewForm::HeadY + offset * dr[NewForm::Heading] + rows) % rows;
      next_is_row = !next_is_row;
      return next_is_row ? double(c) / NewForm::BoardMax[0] : double(r) / NewForm::BoardMax[1];
    });
  }

  // Scripts a whole game won, tick 1 being first_tick: the first food, then
  // every food on the next cell of row 16. The cells behind die young enough
  // that wrapping along the row never meets the body. Returns the winning tick.
  int ScriptWin(int first_tick = 1) {
    PlaceFoodsAheadOfHead(1);
    return DriveToFirstFood(first_tick) + 49;
  }

  int random_draws = 0;

 private:
  double Wander() {
    wander_ += 0.6180339887;
    wander_ -= static_cast<int>(wander_);
    return wander_;
  }
  double wander_ = 0;
};

TEST_F(GameTest, ResetPutsTheFirstFoodMidBoardAndTickOneStepsRight) {
  EXPECT_EQ(NewForm::BoardMax[0], 40);
  EXPECT_EQ(NewForm::BoardMax[1], 33);
  EXPECT_EQ(Food(), (Square{20, 16}));
  EXPECT_EQ(form->Label1.Text(), "Poeng: 0 - Level: 0");
  EXPECT_EQ(NewForm::Running, NewForm::False);

  EachTick([&](int tick) {
    if (tick != 1) return;
    EXPECT_EQ(NewForm::TickCount, 1001);
    EXPECT_EQ(Head(), (Square{1, 0}));
    EXPECT_TRUE(ShowsFood({20, 16}));
    EXPECT_EQ(CellsShown(), (std::vector<Square>{{0, 0}, {1, 0}}));
    EXPECT_EQ(YellowIn(0, 0, Board().Width() - 1, Board().Height() - 1), 0) << "the start text is cleared";
  });
  PressBoard(0);
  RunUntilSleep(1);
  EXPECT_EQ(backend.SleepCount(), 1);
}

TEST_F(GameTest, EveryGameStartsWithTheFoodAt20_16) {
  const int eaten = DriveToFirstFood();
  PlaceFoodsAt({{5, 5}});
  PressBoard(0);
  PressBoard(eaten);  // a new game, nested in the one that moved the food
  EachTick([&](int tick) {
    if (tick == eaten) {
      EXPECT_EQ(Food(), (Square{5, 5}));
      EXPECT_TRUE(ShowsFood({5, 5}));
    }
    if (tick == eaten + 1) {
      EXPECT_EQ(Food(), (Square{20, 16}));
      EXPECT_TRUE(ShowsFood({20, 16}));
      EXPECT_FALSE(ShowsFood({5, 5}));
    }
  });
  RunUntilSleep(eaten + 1);
  EXPECT_EQ(backend.SleepCount(), eaten + 1);
}

TEST_F(GameTest, TheSnakeGrowsFromItsStartCellToFiveCells) {
  // Draw n shows the cells entered in the last five ticks, and (0, 0) while
  // its start life lasts.
  const struct {
    int draw;
    int first_column, last_column;
  } draws[] = {{1, 0, 1}, {2, 0, 2}, {3, 0, 3}, {4, 0, 4}, {5, 0, 5}, {6, 2, 6}, {7, 3, 7}, {8, 4, 8}, {12, 8, 12}};
  std::vector<std::vector<Square>> shown(13);
  EachTick([&](int tick) {
    if (tick < 13) shown[static_cast<std::size_t>(tick)] = CellsShown();
  });
  PressBoard(0);
  RunUntilSleep(12);
  for (const auto& row : draws) {
    std::vector<Square> expected;
    for (int c = row.first_column; c <= row.last_column; ++c) expected.push_back({c, 0});
    EXPECT_EQ(shown[static_cast<std::size_t>(row.draw)], expected) << "draw " << row.draw;
  }
}

TEST_F(GameTest, GrowthShowsAsTheTailStandingStillForOneTick) {
  // Food eaten in tick 36 at (20, 16) on the way right along row 16; the
  // cells marked before it keep their life of 5.
  const int eaten = DriveToFirstFood();
  ASSERT_EQ(eaten, 36);
  PlaceFoodsAt({{0, 30}});
  const struct {
    int draw;
    int tail_column;
    int cells;
  } draws[] = {{35, 15, 5}, {36, 16, 5}, {37, 17, 5}, {38, 18, 5}, {39, 19, 5},
               {40, 20, 5}, {41, 20, 6}, {42, 21, 6}, {43, 22, 6}};
  std::vector<std::vector<Square>> shown(44);
  EachTick([&](int tick) {
    if (tick < 44) shown[static_cast<std::size_t>(tick)] = CellsShown();
    if (tick == eaten) {
      EXPECT_EQ(NewForm::SnakeLength, 6);
      EXPECT_EQ(Food(), (Square{0, 30}));
    }
  });
  PressBoard(0);
  RunUntilSleep(43);
  for (const auto& row : draws) {
    const std::vector<Square>& cells = shown[static_cast<std::size_t>(row.draw)];
    ASSERT_EQ(static_cast<int>(cells.size()), row.cells) << "draw " << row.draw;
    ASSERT_TRUE(std::all_of(cells.begin(), cells.end(), [](Square cell) { return cell.r == 16; }));
    EXPECT_EQ(cells.front().c, row.tail_column) << "draw " << row.draw;
    EXPECT_EQ(cells.back().c, row.draw - 16) << "the head, draw " << row.draw;
  }
}

// One tick's arrow keys against the heading that the ticks before left.
struct KeyCase {
  const char* name;
  std::vector<Key> before;  // one key in each tick before the tested one
  std::vector<Key> held;    // in the tested tick
  std::int16_t heading;     // after it
  const char* entries;      // appended to the log in it
  Square head;
  bool lost;
};

class KeyOrder : public GameTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyOrder, KeysAreTestedLeftRightUpDownAgainstTheHeadingSoFar) {
  const KeyCase& key_case = GetParam();
  const int tick = static_cast<int>(key_case.before.size()) + 1;
  for (int i = 1; i < tick; ++i) HoldInTick(key_case.before[static_cast<std::size_t>(i - 1)], i);
  for (const Key key : key_case.held) HoldInTick(key, tick);
  std::size_t log_before = 0;
  EachTick([&](int sleep) {
    if (sleep == tick - 1) log_before = NewForm::MoveLog.size();
  });
  PressBoard(0);
  RunUntilSleep(tick);

  EXPECT_EQ(backend.SleepCount(), key_case.lost ? tick - 1 : tick) << "a lost tick does not sleep";
  EXPECT_EQ(NewForm::Heading, key_case.heading);
  EXPECT_EQ(NewForm::MoveLog.substr(log_before), key_case.entries);
  EXPECT_EQ(NewForm::TickCount, *key_case.entries == '\0' ? 1001 : 1000);
  EXPECT_EQ(Head(), key_case.head);
  if (key_case.lost) {
    EXPECT_TRUE(ShowsStruck(key_case.head));
    EXPECT_GT(YellowIn(0, 0, 200, 20), 50) << "the lose text";
  } else {
    EXPECT_TRUE(ShowsSnake(key_case.head));
  }
}

using enum toolkit::Key;
constexpr std::int16_t R = NewForm::HeadingRight, L = NewForm::HeadingLeft, U = NewForm::HeadingUp,
                       D = NewForm::HeadingDown;

INSTANTIATE_TEST_SUITE_P(
    Table, KeyOrder,
    ::testing::Values(
        KeyCase{"RightRefusesLeft", {}, {Left}, R, "", {1, 0}, false},
        KeyCase{"RightAcceptsRight", {}, {Right}, R, "10010", {1, 0}, false},
        KeyCase{"RightTakesUp", {}, {Up}, U, "10012", {0, 33}, false},
        KeyCase{"RightTakesDown", {}, {Down}, D, "10013", {0, 1}, false},
        KeyCase{"RightWithLeftAndUpTakesUpAlone", {}, {Left, Up}, U, "10012", {0, 33}, false},
        KeyCase{"RightWithRightAndDownTakesBothDownDecides", {}, {Right, Down}, D, "1001010003", {0, 1}, false},
        KeyCase{"RightWithAllFourTakesRightThenUp", {}, {Left, Right, Up, Down}, U, "1001010002", {0, 33}, false},
        KeyCase{"UpRefusesDown", {Up}, {Down}, U, "", {0, 32}, false},
        KeyCase{"UpWithLeftAndDownReversesAndLoses", {Up}, {Left, Down}, D, "1001110003", {0, 0}, true},
        KeyCase{"UpWithRightAndDownReversesAndLoses", {Up}, {Right, Down}, D, "1001010003", {0, 0}, true},
        KeyCase{"UpWithLeftAndRightTakesLeftAlone", {Up}, {Left, Right}, L, "10011", {40, 33}, false},
        KeyCase{"UpWithAllFourTakesLeftThenUp", {Up}, {Left, Right, Up, Down}, U, "1001110002", {0, 32}, false},
        KeyCase{"DownRefusesUp", {Down}, {Up}, D, "", {0, 2}, false},
        KeyCase{"DownWithLeftAndUpReversesAndLoses", {Down}, {Left, Up}, U, "1001110002", {0, 0}, true},
        KeyCase{"DownWithRightAndUpReversesAndLoses", {Down}, {Right, Up}, U, "1001010002", {0, 0}, true},
        KeyCase{"LeftRefusesRight", {Up, Left}, {Right}, L, "", {39, 33}, false},
        KeyCase{"LeftAcceptsLeft", {Up, Left}, {Left}, L, "10011", {39, 33}, false},
        KeyCase{"LeftWithRightAndUpTakesUpAlone", {Up, Left}, {Right, Up}, U, "10012", {40, 32}, false}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST_F(GameTest, HoldingTheHeadingsKeyAppendsAnEntryEveryTick) {
  backend.HoldKey(Key::Right, 3, 6);
  const struct {
    int tick;
    std::int16_t tick_count;
    const char* log;
  } ticks[] = {{1, 1001, ""},
               {2, 1002, ""},
               {3, 1000, "10030"},
               {4, 1000, "1003010010"},
               {6, 1000, "10030100101001010010"},
               {7, 1001, "10030100101001010010"}};
  std::vector<std::pair<std::int16_t, std::string>> seen(8);
  std::vector<Square> heads(8);
  EachTick([&](int tick) {
    if (tick < 8) {
      seen[static_cast<std::size_t>(tick)] = {NewForm::TickCount, NewForm::MoveLog};
      heads[static_cast<std::size_t>(tick)] = Head();
    }
  });
  PressBoard(0);
  RunUntilSleep(7);
  for (const auto& row : ticks) {
    EXPECT_EQ(seen[static_cast<std::size_t>(row.tick)].first, row.tick_count) << "tick " << row.tick;
    EXPECT_EQ(seen[static_cast<std::size_t>(row.tick)].second, row.log) << "tick " << row.tick;
  }
  EXPECT_EQ(heads[7], (Square{7, 0})) << "the snake went on right";
  EXPECT_TRUE(ShowsSnake({7, 0}));
}

// The head crossing an edge: in tick `tick` it goes from `from` to `to`.
struct WrapCase {
  const char* name;
  std::vector<std::pair<Key, int>> keys;  // each held in one tick
  int tick;
  Square from, to;
};

class Wrapping : public GameTest, public ::testing::WithParamInterface<WrapCase> {};

TEST_P(Wrapping, TheHeadComesBackAtTheOppositeEdge) {
  const WrapCase& wrap = GetParam();
  for (const auto& [key, tick] : wrap.keys) HoldInTick(key, tick);
  Square from{0, 0};
  bool shown_before = true;
  EachTick([&](int tick) {
    if (tick == wrap.tick - 1) {
      from = Head();
      shown_before = ShowsSnake(from);
    }
  });
  PressBoard(0);
  RunUntilSleep(wrap.tick);
  EXPECT_EQ(backend.SleepCount(), wrap.tick) << "no collision";
  EXPECT_EQ(from, wrap.from);
  EXPECT_TRUE(shown_before);
  EXPECT_EQ(Head(), wrap.to);
  EXPECT_TRUE(ShowsSnake(wrap.to));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Wrapping,
    ::testing::Values(WrapCase{"RightEdgeToColumn0", {}, 41, {40, 0}, {0, 0}},
                      WrapCase{"LeftEdgeToColumn40", {{Down, 1}, {Left, 2}}, 2, {0, 1}, {40, 1}},
                      WrapCase{"TopEdgeToRow33", {{Up, 1}}, 1, {0, 0}, {0, 33}},
                      WrapCase{"BottomEdgeToRow0", {{Down, 1}}, 34, {0, 33}, {0, 0}}),
    [](const ::testing::TestParamInfo<WrapCase>& info) { return std::string(info.param.name); });

TEST_F(GameTest, FoodUnderTheBodyIsACollisionNotAMeal) {
  // The first food's successor lands under the head; a square of four moves
  // brings the head back into it while the cell is still occupied.
  const int eaten = DriveToFirstFood();
  PlaceFoodsAheadOfHead(0);
  HoldInTick(Key::Down, eaten + 2);
  HoldInTick(Key::Left, eaten + 3);
  HoldInTick(Key::Up, eaten + 4);
  PressBoard(0);
  RunUntilSleep(eaten + 4);

  EXPECT_EQ(backend.SleepCount(), eaten + 3) << "lost in the tick that entered the food";
  EXPECT_EQ(Head(), (Square{20, 16}));
  EXPECT_EQ(Food(), (Square{20, 16}));
  EXPECT_EQ(NewForm::Level, 1);
  EXPECT_EQ(NewForm::Score, 6);
  EXPECT_EQ(form->Label1.Text(), "Poeng: 6 - Level: 1");
  EXPECT_EQ(random_draws, 2) << "no second placement";
  EXPECT_TRUE(ShowsStruck({20, 16}));
}

TEST_F(GameTest, FoodPlacedUnderTheHeadWaitsUntilTheCellIsEnteredAgain) {
  // Right along row 16, the head is back in (20, 16) 41 ticks after eating
  // there, long after the tail has left it.
  const int eaten = DriveToFirstFood();
  PlaceFoodsAheadOfHead(0);
  const int back = eaten + 41;
  std::vector<std::int16_t> levels(static_cast<std::size_t>(back + 1));
  EachTick([&](int tick) {
    if (tick <= back) levels[static_cast<std::size_t>(tick)] = NewForm::Level;
    if (tick == eaten || tick == eaten + 3) {
      EXPECT_EQ(Food(), (Square{20, 16}));
      EXPECT_TRUE(ShowsFood({20, 16})) << "painted over the body, tick " << tick;
      EXPECT_TRUE(ShowsSnake({19, 16}));
      EXPECT_TRUE(ShowsSnake({21, 16}) || tick == eaten);
    }
  });
  PressBoard(0);
  RunUntilSleep(back);

  EXPECT_EQ(levels[static_cast<std::size_t>(eaten)], 1);
  EXPECT_EQ(levels[static_cast<std::size_t>(back - 1)], 1) << "passing over it under the body ate nothing";
  EXPECT_EQ(levels[static_cast<std::size_t>(back)], 2);
  EXPECT_EQ(form->Label1.Text(), "Poeng: 13 - Level: 2");
  EXPECT_EQ(NewForm::MoveLog, "10013" "10160" "02016" "02016");
}

TEST_F(GameTest, LosingShowsTheLastDrawTheStruckCellAndBothTexts) {
  // Down column 0 to row 20, then Left and Up together turn back into row 19.
  HoldInTick(Key::Down, 1);
  HoldInTick(Key::Left, 21);
  HoldInTick(Key::Up, 21);
  std::vector<Square> before_losing;
  EachTick([&](int tick) {
    if (tick == 20) before_losing = CellsShown();
  });
  PressBoard(0);
  RunUntilSleep(21);

  ASSERT_EQ(backend.SleepCount(), 20);
  EXPECT_EQ(before_losing, (std::vector<Square>{{0, 16}, {0, 17}, {0, 18}, {0, 19}, {0, 20}}));
  EXPECT_EQ(CellsShown(), (std::vector<Square>{{0, 17}, {0, 18}, {0, 20}})) << "one cell fewer, the struck one white";
  EXPECT_TRUE(ShowsStruck({0, 19}));
  EXPECT_EQ(Head(), (Square{0, 19}));
  EXPECT_NE(NewForm::Running, NewForm::False);
  EXPECT_EQ(NewForm::NestedRuns(), 0);

  // The texts: three lines, each from the left edge, exactly as printed one
  // line at a time.
  const int line = testing_support::SharedFonts().LineHeight(12);
  ASSERT_LT(4 * line, Cell * 16) << "the texts end above the snake";
  for (int i = 0; i < 3; ++i) {
    EXPECT_GT(YellowIn(0, i * line, Board().Width() - 1, (i + 1) * line - 1), 50) << "line " << i;
    EXPECT_LE(LeftmostYellow(i * line, (i + 1) * line - 1), 2) << "line " << i;
  }
  EXPECT_EQ(YellowIn(0, 3 * line + line / 2, Board().Width() - 1, Board().Height() - 1), 0);
  toolkit::Surface expected(Board().Width(), Board().Height(), &testing_support::SharedFonts());
  expected.SetTextColor(Yellow);
  expected.SetFontSize(12);
  expected.Print("Du tapte! Trykk for å begynne");
  expected.Print("Du kan også trykke høyre");
  expected.Print("museknapp for å se replayen");
  int differing = 0;
  for (int y = 0; y < 4 * line; ++y) {
    for (int x = 0; x < Board().Width(); ++x) {
      differing += (Board().Pixel(x, y) == Yellow) != (expected.Pixel(x, y) == Yellow) ? 1 : 0;
    }
  }
  EXPECT_EQ(differing, 0);

  const int screen_x = static_cast<int>(testing_support::BoardLeft) + 4;
  const int screen_y = static_cast<int>(testing_support::BoardTop) + Cell * 19 + 4;
  EXPECT_EQ(backend.ScreenPixel(screen_x, screen_y), White) << "and the screen shows it";
}

TEST_F(GameTest, TheFiftiethFoodWinsAndOnlyTheWinTextShows) {
  const int won = ScriptWin();
  ASSERT_EQ(won, 85);
  std::vector<std::string> labels(static_cast<std::size_t>(won + 1));
  int other_at_winning_sleep = -1;
  bool screen_showed_last_draw = false;
  EachTick([&](int tick) {
    labels[static_cast<std::size_t>(tick)] = std::string(form->Label1.Text());
    if (tick == won - 1) {
      EXPECT_EQ(NewForm::Level, 49);
      EXPECT_EQ(NewForm::SnakeLength, 54);
    }
    if (tick == won) {
      // The board already holds only the win text; the screen still shows
      // the tick before, with the head at (27, 16) and the food beside it.
      other_at_winning_sleep = BoardPixelsOtherThanTilesAndText();
      const int x = static_cast<int>(testing_support::BoardLeft) + Cell * 27 + 4;
      const int y = static_cast<int>(testing_support::BoardTop) + Cell * 16 + 4;
      screen_showed_last_draw = backend.ScreenPixel(x, y) == Grey;
    }
  });
  PressBoard(0);
  EXPECT_FALSE(Run()) << "the game ended by itself";

  EXPECT_EQ(NewForm::Level, 50);
  EXPECT_EQ(NewForm::SnakeLength, 55);
  EXPECT_EQ(NewForm::Score, 1525);
  EXPECT_EQ(NewForm::Running, NewForm::False);
  EXPECT_EQ(Head(), (Square{28, 16}));
  EXPECT_EQ(Food(), (Square{29, 16})) << "the fiftieth food is placed like any other";
  EXPECT_EQ(NewForm::MoveLog.substr(NewForm::MoveLog.size() - 5), "02916");
  EXPECT_EQ(random_draws, 100);

  EXPECT_EQ(BoardPixelsOtherThanTilesAndText(), 0) << "no snake, no food";
  EXPECT_GT(YellowIn(0, 0, Board().Width() - 1, 20), 50) << "DU HAR VUNNET!";
  EXPECT_LE(LeftmostYellow(0, 20), 2);
  EXPECT_EQ(YellowIn(0, 24, Board().Width() - 1, Board().Height() - 1), 0) << "one line";
  EXPECT_EQ(other_at_winning_sleep, 0);
  EXPECT_TRUE(screen_showed_last_draw);
  EXPECT_EQ(ScreenPixelsOtherThanTilesAndText(), 0) << "the screen went straight to the win text";

  std::vector<int> sleeps(static_cast<std::size_t>(won - 50), 100);
  for (int level = 1; level <= 50; ++level) sleeps.push_back(100 - 2 * level);
  EXPECT_EQ(backend.Sleeps(), sleeps);

  const struct {
    int foods;
    const char* label;
  } scores[] = {{0, "Poeng: 0 - Level: 0"},    {1, "Poeng: 6 - Level: 1"},      {2, "Poeng: 13 - Level: 2"},
                {3, "Poeng: 21 - Level: 3"},   {10, "Poeng: 105 - Level: 10"},  {49, "Poeng: 1470 - Level: 49"},
                {50, "Poeng: 1525 - Level: 50"}};
  for (const auto& row : scores) {
    const int tick = won - 50 + row.foods;  // food n is eaten in tick 35 + n
    EXPECT_EQ(labels[static_cast<std::size_t>(tick)], row.label) << row.foods << " foods";
  }
  EXPECT_EQ(form->Label1.Text(), "Poeng: 1525 - Level: 50");
}

TEST_F(GameTest, TickCountRestartsAt8999WithAnEntryForTheHeadingItHas) {
  // Right along row 0 from the start, Down in tick 8501, then down column 13
  // for good: the count reaches 8999 in tick 7999 and again 7999 ticks after
  // the Down, and each time the heading of the moment is written down.
  HoldInTick(Key::Down, 8501);
  const struct {
    int tick;
    std::int16_t tick_count;
    const char* log;
  } ticks[] = {{1, 1001, ""},
               {7998, 8998, ""},
               {7999, 1000, "89990"},
               {8000, 1001, "89990"},
               {8500, 1501, "89990"},
               {8501, 1000, "89990" "15023"},
               {16499, 8998, "89990" "15023"},
               {16500, 1000, "89990" "15023" "89993"},
               {16501, 1001, "89990" "15023" "89993"}};
  constexpr int LastTick = 16501;
  std::vector<std::pair<std::int16_t, std::string>> seen(LastTick + 1);
  std::vector<std::int16_t> headings(LastTick + 1);
  EachTick([&](int tick) {
    if (tick > LastTick) return;
    seen[static_cast<std::size_t>(tick)] = {NewForm::TickCount, NewForm::MoveLog};
    headings[static_cast<std::size_t>(tick)] = NewForm::Heading;
  });
  PressBoard(0);
  RunUntilSleep(LastTick);
  for (const auto& row : ticks) {
    EXPECT_EQ(seen[static_cast<std::size_t>(row.tick)].first, row.tick_count) << "tick " << row.tick;
    EXPECT_EQ(seen[static_cast<std::size_t>(row.tick)].second, row.log) << "tick " << row.tick;
  }
  EXPECT_EQ(headings[7999], NewForm::HeadingRight) << "writing the heading down does not turn the snake";
  EXPECT_EQ(headings[16500], NewForm::HeadingDown);
  // 8500 steps right along row 0 end in column 8500 mod 41 = 13; then 8001
  // steps down end in row 8001 mod 34 = 11.
  EXPECT_EQ(Head(), (Square{13, 11}));
  EXPECT_TRUE(ShowsSnake({13, 11}));
}

TEST_F(GameTest, AKeyInTheTickThatReachesTheCapCarries1000) {
  // The heading entry of tick 7999 comes first; Down, accepted after it in
  // the same tick, counts from the 1000 it left.
  HoldInTick(Key::Down, 7999);
  PressBoard(0);
  RunUntilSleep(8000);
  EXPECT_EQ(NewForm::MoveLog, "89990" "10003");
  EXPECT_EQ(NewForm::TickCount, 1001);
  // 7998 steps right end in column 7998 mod 41 = 3, then two steps down.
  EXPECT_EQ(Head(), (Square{3, 2}));
  EXPECT_TRUE(ShowsSnake({3, 2}));
}

TEST_F(GameTest, ANestedGameThatIsLostHandsItsStateToTheInterruptedOne) {
  // The outer game runs three ticks; a press then starts a nested game that
  // goes Down, Left, Up and Right round into its own start cell (0, 0).
  PressBoard(0);
  PressBoard(3);
  HoldInTick(Key::Down, 4);
  HoldInTick(Key::Left, 5);
  HoldInTick(Key::Up, 6);
  HoldInTick(Key::Right, 7);
  int depth_in_nested = 0, depth_after = 0;
  Square outer_before{0, 0}, outer_after{0, 0};
  std::string log_after;
  int yellow_after = -1;
  bool struck_gone = false;
  EachTick([&](int tick) {
    if (tick == 3) outer_before = Head();
    if (tick == 6) depth_in_nested = NewForm::NestedRuns();
    if (tick == 7) {
      depth_after = NewForm::NestedRuns();
      outer_after = Head();
      log_after = NewForm::MoveLog;
      yellow_after = YellowIn(0, 0, Board().Width() - 1, Board().Height() - 1);
      struck_gone = !ShowsStruck({0, 0});
    }
  });
  RunUntilSleep(9);

  EXPECT_EQ(outer_before, (Square{3, 0}));
  EXPECT_EQ(depth_in_nested, 2);
  EXPECT_EQ(depth_after, 1) << "the nested game lost in its fourth tick, which did not sleep";
  // The Right that lost the nested game is still held in the outer game's next tick.
  EXPECT_EQ(outer_after, (Square{1, 0})) << "on from the struck cell (0, 0)";
  EXPECT_EQ(log_after, "10013" "10011" "10012" "10010" "10010");
  EXPECT_EQ(yellow_after, 0) << "the next draw erased the lose texts";
  EXPECT_TRUE(struck_gone);
  EXPECT_EQ(Head(), (Square{3, 0}));
  EXPECT_TRUE(ShowsSnake({3, 0}));
}

TEST_F(GameTest, ANestedGameThatIsWonEndsTheInterruptedOne) {
  PressBoard(0);
  PressBoard(2);
  const int won = ScriptWin(3);
  EXPECT_FALSE(Run()) << "both games ended by themselves";

  EXPECT_EQ(backend.SleepCount(), won) << "the outer game ran no tick after the win";
  EXPECT_EQ(NewForm::Level, 50);
  EXPECT_EQ(NewForm::Running, NewForm::False);
  EXPECT_EQ(NewForm::NestedRuns(), 0);
  EXPECT_EQ(BoardPixelsOtherThanTilesAndText(), 0);
  EXPECT_GT(YellowIn(0, 0, Board().Width() - 1, 20), 50) << "the win text stays";
  EXPECT_EQ(ScreenPixelsOtherThanTilesAndText(), 0);
}

TEST_F(GameTest, PressesBeyondTheNestingBoundAreIgnored) {
  // Every game in the chain takes one press in its first tick's events, until
  // the deepest allowed game ignores the rest and plays on undisturbed.
  constexpr int Presses = NewForm::MaxNestedRuns + 8;
  PressBoard(0);
  for (int i = 0; i < Presses; ++i) PressBoard(1);
  int deepest = 0;
  // The stack's lowest point seen in each run, by its depth: a local of the
  // tick's sleep, the same place in every run.
  std::vector<std::uintptr_t> lowest(NewForm::MaxNestedRuns + 1, UINTPTR_MAX);
  EachTick([&](int) {
    const int depth = NewForm::NestedRuns();
    deepest = std::max(deepest, depth);
    volatile char probe = 0;
    lowest[static_cast<std::size_t>(depth)] =
        std::min(lowest[static_cast<std::size_t>(depth)], reinterpret_cast<std::uintptr_t>(&probe));
  });
  RunUntilSleep(NewForm::MaxNestedRuns + 8);

  EXPECT_EQ(deepest, NewForm::MaxNestedRuns);
  EXPECT_EQ(NewForm::NestedRuns(), 0) << "ending the program unwound every run";
  EXPECT_TRUE(backend.ScriptDone());
  // The deepest game started in the events after sleep MaxNestedRuns - 1 and ran 9 ticks.
  EXPECT_EQ(Head(), (Square{9, 0}));
  EXPECT_EQ(NewForm::TickCount, 1009);
  EXPECT_EQ(CellsShown(), (std::vector<Square>{{5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}}));

  const std::uintptr_t used = lowest[1] - lowest[NewForm::MaxNestedRuns];
  const std::uintptr_t per_run = used / (NewForm::MaxNestedRuns - 1);
  std::printf("one nested run takes %zu bytes of stack; %d of them %zu KiB\n", static_cast<std::size_t>(per_run),
              NewForm::MaxNestedRuns, static_cast<std::size_t>(used / 1024));
#if defined(__OPTIMIZE__) && !defined(__SANITIZE_ADDRESS__) && !defined(VORREX_SANITIZED)
  // Unoptimised and sanitized builds keep bigger frames; the bound is for the program as shipped.
  EXPECT_LE(used, static_cast<std::uintptr_t>(NewForm::NestedRunsStackBytes))
      << "the deepest nesting would take more stack than the bound allows for";
#endif
}

TEST_F(GameTest, ARightPressBeforeAnyGameDoesNothing) {
  form->Window.ProcessPendingEvents();
  const std::vector<Color> board_before(Board().Row(0), Board().Row(0) + Board().Width() * Board().Height());
  const std::vector<Color> screen_before = backend.Screen();
  PressBoard(0, toolkit::RightButton);
  EXPECT_FALSE(Run());

  EXPECT_EQ(std::vector<Color>(Board().Row(0), Board().Row(0) + Board().Width() * Board().Height()), board_before);
  EXPECT_EQ(backend.Screen(), screen_before);
  EXPECT_TRUE(backend.Sleeps().empty());
  EXPECT_EQ(NewForm::Running, NewForm::False);
  EXPECT_EQ(NewForm::MoveLog, "");
  EXPECT_EQ(Head(), (Square{0, 0}));
  EXPECT_EQ(form->Label1.Text(), "Poeng: 0 - Level: 0");
  EXPECT_TRUE(backend.ScriptDone());
}

}  // namespace
