#pragma once
// The game state: inline globals of the module NewForm, one of each for the
// whole run (the board's are in board.h), shared by the game loop, the replay
// and the window's start-up.
#include <cstdint>
#include <string>

#include "game/board.h"

class Form1;

namespace NewForm {

// Flags are 16-bit: 0 is false, -1 is written for true, any non-zero counts as true.
constexpr std::int16_t True = -1;
constexpr std::int16_t False = 0;

enum : std::int16_t { HeadingRight = 0, HeadingLeft = 1, HeadingUp = 2, HeadingDown = 3 };

// The window the game draws on; set once by start-up.
inline Form1* Form = nullptr;

inline std::int16_t Heading = HeadingRight;
inline std::int16_t Running = False;
inline std::int16_t SnakeLength = 5;
inline std::int16_t Level = 0;
inline std::int32_t Score = 0;
// The recording of the current or last game: five-digit heading and food entries.
inline std::string MoveLog;
// What TickCount starts from at the reset and after every heading entry, in
// the game and in the replay.
constexpr std::int16_t TickCountStart = 1000;
// 1000 plus the ticks since the last heading entry (or the reset).
inline std::int16_t TickCount = TickCountStart;
inline std::int16_t HeadX = 0, HeadY = 0;
inline std::int16_t FoodX = 20, FoodY = 16;
// The text painted in the title bar, set once at start-up.
inline std::string TitleText;

}  // namespace NewForm
