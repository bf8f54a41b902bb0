#include "game/random.h"

namespace NewForm {

namespace {
constexpr std::uint64_t StartState = 0x5EED'0F'F00D'2026ULL;
std::uint64_t State = StartState;
std::function<double()> Source;

// splitmix64: passes the usual statistical batteries and is a handful of operations.
std::uint64_t NextBits() {
  State += 0x9E3779B97F4A7C15ULL;
  std::uint64_t z = State;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}
}  // namespace

double Rnd() {
  if (Source) return Source();
  // The top 53 bits give every double in [0, 1) at spacing 2^-53.
  return static_cast<double>(NextBits() >> 11) * 0x1.0p-53;
}

void RestartRandom() { State = StartState; }

void SetRandomSource(std::function<double()> source) { Source = std::move(source); }

}  // namespace NewForm
