#pragma once
// An image the program carries: pixels in 0x00RRGGBB, row by row.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "toolkit/color.h"

namespace toolkit {

struct Image {
  int Width = 0;
  int Height = 0;
  std::vector<Color> Pixels;
  // Palette images may mark one colour transparent; -1 when none is.
  std::int64_t TransparentColor = -1;

  Color At(int x, int y) const { return Pixels[static_cast<std::size_t>(y * Width + x)]; }
};

// Decodes a BMP file held in memory (24-bit, or 8-bit with a palette and
// optionally a transparent colour). Throws std::runtime_error on a malformed file.
Image DecodeBmp(std::span<const std::uint8_t> file);

}  // namespace toolkit
