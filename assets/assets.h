#pragma once
// The three images the program carries, embedded in the executable as BMP
// files so that start-up cannot fail to find them. Drawn by generate_assets.cpp.
#include <cstdint>
#include <span>

#include "toolkit/color.h"

namespace assets {

std::span<const std::uint8_t> BackgroundTileBmp();  // 32 × 32 grass
std::span<const std::uint8_t> FoodSpriteBmp();      // 9 × 9 fruit, 8-bit palette
std::span<const std::uint8_t> StoneStripBmp();      // 329 × 17 stone

// The food sprite's palette marks this colour transparent; one pixel uses it.
constexpr toolkit::Color FoodTransparentColor = toolkit::Rgb(172, 2, 44);

}  // namespace assets
