/*
 * Translates X pointer button numbers into the toolkit's button values, with 0 for the wheel's
 * steps.
 */
#include "toolkit/x11/input_events.h"

#include "toolkit/backend.h"

namespace toolkit {

std::int16_t ButtonFromX(unsigned x_button) {
  switch (x_button) {
    case 1: return LeftButton;
    case 2: return MiddleButton;
    case 3: return RightButton;
    case 4: case 5: case 6: case 7: return 0;
    default: return OtherButton;
  }
}

}  // namespace toolkit
