#include "replay/replay.h"

#include <cstdint>
#include <limits>

#include "game/board.h"
#include "game/game.h"
#include "game/state.h"
#include "form/form1.h"

namespace NewForm {

namespace {

constexpr double BannerPoints = 12, SmallPoints = 8;
constexpr int BannerRightMargin = 120;
constexpr std::int16_t BannerPhaseTicks = 3;  // a phase lasts until the count passes this

// The number written in count characters of MoveLog from position pos
// (counted from 1), or -1 when they run past its end or are not all digits:
// such a number matches no tick and names no cell.
int ReadNumber(std::int64_t pos, int count) {
  if (pos < 1 || pos - 1 + count > static_cast<std::int64_t>(MoveLog.size())) return -1;
  int value = 0;
  for (int i = 0; i < count; ++i) {
    const char digit = MoveLog[static_cast<std::size_t>(pos - 1 + i)];
    if (digit < '0' || digit > '9') return -1;
    value = value * 10 + (digit - '0');
  }
  return value;
}

std::int64_t LogLength() { return static_cast<std::int64_t>(MoveLog.size()); }

void StartReplay() {
  PutInStartPosition();
  Form->Picture1.Canvas().Clear();
}

void DrawBanner() {
  toolkit::Surface& board = Form->Picture1.Canvas();
  board.SetFontSize(BannerPoints);
  const int width = board.TextWidth("Replay");
  board.SetTextPosition(Form->Picture1.OuterWidth() - width - BannerRightMargin, 0);
  board.Print("Replay");
  board.SetFontSize(SmallPoints);
}

void CloseReplay() {
  toolkit::Surface& board = Form->Picture1.Canvas();
  board.Clear();
  board.SetFontSize(BannerPoints);
  board.Print("Trykk her for å begynne igjen");
  board.Print("Trykk høyre museknapp for å se replayen igjen");
  Form->Label1.SetText("Poeng: 0 - Level: 0");
  board.SetFontSize(SmallPoints);
}

}  // namespace

void RunReplay() {
  // Each run has its own read position and banner phase; a nested replay
  // starts its own, and this one goes on from where it was.
  std::int64_t ReadPos = 1;
  std::int16_t BannerTicks = 0;
  bool BannerOn = false;
  StartReplay();

  while (ReadPos < LogLength()) {
    // Uncapped, unlike the game's count; a replay that has lost its way stops
    // counting at the largest 16-bit value, and the snake goes on moving.
    if (TickCount < std::numeric_limits<std::int16_t>::max()) ++TickCount;

    if (++BannerTicks > BannerPhaseTicks) {
      BannerTicks = 0;
      BannerOn = !BannerOn;
      if (!BannerOn) Form->Picture1.Canvas().Clear();
    }

    // Heading entries of this tick, in log order. A food entry reads below
    // 1000 and never matches.
    while (ReadNumber(ReadPos, 4) == TickCount) {
      TickCount = TickCountStart;
      ReadPos += 4;
      if (const int digit = ReadNumber(ReadPos, 1); digit >= 0) Heading = static_cast<std::int16_t>(digit);
      ReadPos += 1;
      if (ReadPos > LogLength()) return;  // a final heading entry: no move, no closing texts
    }

    MoveHead();

    // The next food comes from the log where the game drew it at random.
    if (HeadX == FoodX && HeadY == FoodY) {
      ReadPos += 1;  // the entry's leading "0" is skipped unread
      FoodX = static_cast<std::int16_t>(ReadNumber(ReadPos, 2));
      ReadPos += 2;
      FoodY = static_cast<std::int16_t>(ReadNumber(ReadPos, 2));
      ReadPos += 2;
      GrowSnake();
      // A game this replay interrupted tests Running before its next tick:
      // once the replay has passed a food, that game ends when it returns.
      Running = False;
    }

    Board(HeadX, HeadY).Life = SnakeLength;
    DrawBoard();
    if (BannerOn) DrawBanner();
    EndTick();
  }
  CloseReplay();
}

}  // namespace NewForm
