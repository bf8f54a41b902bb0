#include "game/game.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "game/board.h"
#include "game/random.h"
#include "game/state.h"
#include "game/move_log.h"
#include "form/form1.h"

namespace NewForm {

namespace {

constexpr std::int16_t TickCountCap = 8999;
constexpr std::int16_t WinningLevel = 50;
constexpr toolkit::Color StruckCellColor = toolkit::Rgb(255, 255, 255);
// Room for the log of a long game, so that its ticks append without
// allocating: 3,276 entries, a key held in every tick of a game that long.
constexpr std::size_t MoveLogReserve = 16 * 1024;

// An arrow key's test: held, and not pointing opposite to the heading as the
// earlier tests of this tick left it.
struct ArrowTest {
  toolkit::Key Key;
  std::int16_t Refused;  // heading in which the key is refused
  std::int16_t Sets;
};
constexpr ArrowTest ArrowTests[] = {
    {toolkit::Key::Left, HeadingRight, HeadingLeft},
    {toolkit::Key::Right, HeadingLeft, HeadingRight},
    {toolkit::Key::Up, HeadingDown, HeadingUp},
    {toolkit::Key::Down, HeadingUp, HeadingDown},
};

void ReadArrowKeys() {
  for (const ArrowTest& test : ArrowTests) {
    if (Form->Window.KeyHeld(test.Key) && Heading != test.Refused) {
      Heading = test.Sets;
      AppendHeadingEntry();
      TickCount = TickCountStart;
    }
  }
}

// Called at the start of every tick of RunGame, before the arrow keys.
void CountTick() {
  if (TickCount < TickCountCap) ++TickCount;
  // A heading entry holds at most 8999, while the replay counts on without a
  // cap, so the entry after a longer straight run would be applied early.
  // Once the count reaches the cap, the heading the snake already has is
  // written down and the count starts again: the replay re-enacts every gap.
  // A nested replay may leave the count above the cap; it is written as 8999.
  if (TickCount >= TickCountCap) {
    TickCount = TickCountCap;
    AppendHeadingEntry();
    TickCount = TickCountStart;
  }
}

void PlaceFood() {
  // The head's cell is still unmarked here, so the food may land under the head.
  do {
    FoodX = RoundHalfEven(Rnd() * BoardMax[0]);
    FoodY = RoundHalfEven(Rnd() * BoardMax[1]);
  } while (Board(FoodX, FoodY).Life != 0);
}

// The new food is placed and recorded before the snake grows.
void EatFood() {
  PlaceFood();
  AppendFoodEntry();
  GrowSnake();
}

void LoseGame() {
  // This draw marks no head cell, so the snake shows one cell fewer.
  DrawBoard();
  toolkit::Surface& board = Form->Picture1.Canvas();
  const int x = CellSize * HeadX, y = CellSize * HeadY;
  board.FilledBox(x, y, x + CellSize, y + CellSize, StruckCellColor);
  board.SetTextPosition(0, 0);
  board.Print("Du tapte! Trykk for å begynne");
  board.Print("Du kan også trykke høyre\rmuseknapp for å se replayen");
}

}  // namespace

std::int16_t RoundHalfEven(double value) {
  // nearbyint rounds in the current mode, which is to nearest, ties to even.
  return static_cast<std::int16_t>(std::nearbyint(value));
}

std::string_view ScoreText() {
  static char text[64];
  const int length = std::snprintf(text, sizeof text, "Poeng: %d - Level: %d", int{Score}, int{Level});
  return {text, static_cast<std::size_t>(length)};
}

void ResetGame() {
  BoardMax[0] = RoundHalfEven(Form->Picture1.OuterWidth() / double{CellSize} - 1);
  BoardMax[1] = RoundHalfEven(Form->Picture1.OuterHeight() / double{CellSize} - 1);
  MoveLog.clear();
  MoveLog.reserve(MoveLogReserve);
  PutInStartPosition();
}

void PutInStartPosition() {
  Score = 0;
  Level = 0;
  HeadX = 0;
  HeadY = 0;
  FoodX = RoundHalfEven(BoardMax[0] / 2.0);
  FoodY = RoundHalfEven(BoardMax[1] / 2.0);
  Heading = HeadingRight;
  SnakeLength = 5;
  TickCount = TickCountStart;
  Form->Label1.SetText(ScoreText());
  NewBoard();
}

void GrowSnake() {
  ++Level;
  ++SnakeLength;
  Score += SnakeLength;
  Form->Label1.SetText(ScoreText());
}

void MoveHead() {
  switch (Heading) {
    case HeadingRight: ++HeadX; break;
    case HeadingLeft: --HeadX; break;
    case HeadingUp: --HeadY; break;
    case HeadingDown: ++HeadY; break;
    default: break;  // a heading digit the game never writes: the head stands still
  }
  if (HeadX < 0) HeadX = BoardMax[0];
  if (HeadX > BoardMax[0]) HeadX = 0;
  if (HeadY < 0) HeadY = BoardMax[1];
  if (HeadY > BoardMax[1]) HeadY = 0;
}

void EndTick() {
  Form->Window.Sleep(std::max(0, 100 - 2 * Level));
  Form->Window.ProcessPendingEvents();
}

void RunGame() {
  Form->Picture1.Canvas().Clear();
  while (Running != False) {
    CountTick();
    ReadArrowKeys();
    MoveHead();
    // Entering any occupied cell loses, even the food's: collision comes first.
    if (Board(HeadX, HeadY).Life != 0) {
      LoseGame();
      return;
    }
    if (HeadX == FoodX && HeadY == FoodY) EatFood();
    Board(HeadX, HeadY).Life = SnakeLength;
    DrawBoard();
    if (Level == WinningLevel) {
      Running = False;
      ShowWin();
    }
    EndTick();
  }
}

void ShowWin() {
  toolkit::Surface& board = Form->Picture1.Canvas();
  board.Clear();
  board.SetTextPosition(0, 0);
  board.Print("DU HAR VUNNET!");
}

}  // namespace NewForm
