#pragma once
// The move log: a text of five-digit entries, oldest first, written by the
// game loop at two points of its tick and read by the replay.
//   heading entry: TickCount (four digits, 1000 to 8999), then the new Heading digit
//   food entry:    "0", then TwoDigits(FoodX), then TwoDigits(FoodY)
// A heading entry never begins with "0", so the first character tells the kinds apart.
#include <cstdint>
#include <string>

namespace NewForm {

constexpr int EntryLength = 5;

// Called twice per food entry: v in decimal, with a leading "0" when it has one digit.
std::string TwoDigits(std::int16_t v);

// Called by the game's tick for each accepted arrow key, after Heading is set,
// and when its count of ticks reaches the cap, for the heading it has.
void AppendHeadingEntry();
// Called by the game's tick once the new food is placed, before Level grows.
void AppendFoodEntry();

}  // namespace NewForm
