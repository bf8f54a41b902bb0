#pragma once
// splitmix64: a generator of 64-bit numbers in a handful of operations that
// passes the usual statistical batteries. Its own arithmetic, so that a seed
// gives the same sequence with every compiler and library: the food's places
// in the game and the grain of the drawn assets both come from it.
#include <cstdint>

namespace toolkit {

// Advances state and gives the next 64 bits.
constexpr std::uint64_t SplitMix64(std::uint64_t& state) {
  state += 0x9E3779B97F4A7C15ULL;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// A number in [0, 1) from 64 bits: their top 53 give every double there at
// spacing 2^-53.
constexpr double UnitInterval(std::uint64_t bits) { return static_cast<double>(bits >> 11) * 0x1.0p-53; }

}  // namespace toolkit
