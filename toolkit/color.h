#pragma once
// Colours are (r, g, b) triples held in one 32-bit integer as 0x00RRGGBB,
// the layout of the pixels of every surface.
#include <cstdint>

namespace toolkit {

using Color = std::uint32_t;

constexpr Color Rgb(int r, int g, int b) {
  return (static_cast<Color>(r & 0xFF) << 16) | (static_cast<Color>(g & 0xFF) << 8) |
         static_cast<Color>(b & 0xFF);
}
constexpr int Red(Color c) { return static_cast<int>((c >> 16) & 0xFF); }
constexpr int Green(Color c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int Blue(Color c) { return static_cast<int>(c & 0xFF); }

}  // namespace toolkit
