#pragma once
// Food positions come from a uniform generator in [0, 1) with a fixed start:
// every start of the program meets the same sequence, and it runs on across
// the games of a run. Its own arithmetic, so the sequence is the same with
// every compiler and library.
#include <cstdint>
#include <functional>

namespace NewForm {

// Called by the food placement: the next number in [0, 1).
double Rnd();

// For tests: start the sequence afresh, or draw from a source of their own
// (an empty source restores the generator).
void RestartRandom();
void SetRandomSource(std::function<double()> source);

}  // namespace NewForm
