#include "game/move_log.h"

#include "game/state.h"

namespace NewForm {

// Short texts stay in the string's own buffer: nothing here allocates but the
// log's growth.
std::string TwoDigits(std::int16_t v) {
  std::string text = std::to_string(v);
  return text.size() < 2 ? "0" + text : text;
}

void AppendHeadingEntry() {
  MoveLog += std::to_string(TickCount);
  MoveLog += std::to_string(Heading);
}

void AppendFoodEntry() {
  MoveLog += '0';
  MoveLog += TwoDigits(FoodX);
  MoveLog += TwoDigits(FoodY);
}

}  // namespace NewForm
