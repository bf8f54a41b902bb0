#pragma once
// How every end-to-end wait waits: it polls with a deadline and, when the
// deadline passes, says what it waited for and what it saw last. Used by the
// desktops, the compositors and the tests alike.
#include <gtest/gtest.h>

#include <chrono>
#include <string_view>
#include <thread>

namespace e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How often a wait looks again: short against the game's 100 ms tick.
constexpr auto PollPeriod = 5ms;

// How long a wait gives the desktop to show what the game does: seconds,
// for a compositor drawing with Mesa's software renderer on two cores that
// other work keeps busy. A wait ends as soon as it sees what it waits for;
// only a failure takes this long.
constexpr std::chrono::milliseconds SeenWithin = 10s;

// Polls condition until it succeeds or timeout has passed. condition returns
// an AssertionResult whose failure message describes what it saw.
template <class Condition>
::testing::AssertionResult WaitUntil(std::string_view awaited, std::chrono::milliseconds timeout, Condition condition) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    ::testing::AssertionResult seen = condition();
    if (seen) return seen;
    if (Clock::now() >= deadline) {
      return ::testing::AssertionFailure()
             << "waited " << timeout.count() << " ms for " << awaited << "; last seen: " << seen.message();
    }
    std::this_thread::sleep_for(PollPeriod);
  }
}

}  // namespace e2e
