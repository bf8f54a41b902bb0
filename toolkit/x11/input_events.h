#pragma once
// What the X server says of the pointer and the keyboard, as the window's
// events: plain functions of plain values so that they can be tested
// without a display.
#include <cstdint>

namespace toolkit {

// The toolkit's button for an X pointer button: 1 left, 2 middle, 3 right;
// 4 to 7 are the wheel's steps and no press at all (0); every other number
// is OtherButton.
std::int16_t ButtonFromX(unsigned x_button);

}  // namespace toolkit
