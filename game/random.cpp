/*
 * Hands out numbers from Source when one is set, and otherwise from State through SplitMix64.
 */
#include "game/random.h"

#include "toolkit/splitmix64.h"

namespace NewForm {

namespace {
constexpr std::uint64_t StartState = 0x5EED'0F'F00D'2026ULL;
std::uint64_t State = StartState;
std::function<double()> Source;
}  // namespace

double Rnd() {
  if (Source) return Source();
  return toolkit::UnitInterval(toolkit::SplitMix64(State));
}

// Leaves Source alone: while one is set, a restart changes nothing Rnd returns.
void RestartRandom() { State = StartState; }

void SetRandomSource(std::function<double()> source) { Source = std::move(source); }

}  // namespace NewForm
