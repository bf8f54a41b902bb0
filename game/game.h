#pragma once
// The game: the reset, the game loop and its end texts.
#include <cstdint>
#include <string_view>

namespace NewForm {

// Called at start-up and by a left press on the board before each game:
// puts the game state in its start position. Draws nothing; leaves Running.
void ResetGame();

// Called by ResetGame and by the replay's start, which keeps MoveLog and
// BoardMax: score, level, head, heading, first food, length and tick count as
// at the start of a game, the score label, and a new board.
void PutInStartPosition();

// Called by a left press on the board after ResetGame, with Running set: the
// game loop. Returns when the game is lost, or when Running is false at its
// test (after the winning tick, or after a nested run cleared it).
void RunGame();

// Called by the winning tick: the board shows only its tiles and the win text.
void ShowWin();

// Called by every tick of the game and the replay: one step of the head in
// its heading, wrapping around the board's edges.
void MoveHead();

// Called by the tick of the game and of the replay in which the head reaches
// the food, once the next food is in place: one more Level, one more cell of
// SnakeLength, the new length added to Score, and the score label shows them.
void GrowSnake();

// Called at the end of every tick of the game and the replay: sleeps
// 100 - 2·Level ms (none once that falls below zero), then lets pending events in.
void EndTick();

// The score label text, "Poeng: <Score> - Level: <Level>", in a buffer that
// the next call overwrites.
std::string_view ScoreText();

// Rounds to the nearest integer, a half to the even neighbour.
std::int16_t RoundHalfEven(double value);

}  // namespace NewForm
