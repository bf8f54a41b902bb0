// Nothing is allocated during play except the board grid that every reset
// replaces. This executable links the allocation counter, which counts every
// operator new while a test asks it to, and plays a whole won game tick by tick (food ticks included) and a
// replay of it, counting from the first tick's sleep to the end of the run.
//
// Games and replays run before the counted ones, as a player's first ones do:
// they fill the text cache with every score text and banner. The
// move log's memory is released before the counted game, so that it starts
// as the first game of a run starts.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

#include "game/state.h"
#include "replay/replay.h"
#include "tests/fixture.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/scripted_game.h"
#include "toolkit/headless.h"

namespace {

using testing_support::Allocations;
using testing_support::CountAllocations;

// Where the counter's own check lets its allocation escape, so that the
// compiler cannot leave the allocation out.
void* volatile Escaped = nullptr;

// Counts from a given sleep on, but not inside the backend's own record of
// the sleeps, which is the test's bookkeeping and not the game's.
class CountingBackend : public toolkit::HeadlessBackend {
 public:
  void CountFromNextSleep() { count_from_ = SleepCount() + 1; }
  void StopCounting() {
    count_from_ = std::numeric_limits<int>::max();
    CountAllocations(false);
  }
  void Sleep(int milliseconds) override {
    CountAllocations(false);
    HeadlessBackend::Sleep(milliseconds);
    CountAllocations(SleepCount() >= count_from_);
  }

 private:
  int count_from_ = std::numeric_limits<int>::max();
};

class AllocationTest : public testing_support::ProgramTest<CountingBackend> {
 protected:
  AllocationTest() {
    // Twice, since the replay leaves the board's text size at 8 points and the
    // win text of the next game is then printed at that size.
    for (int round = 0; round < 2; ++round) {
      PlayGame();
      NewForm::RunReplay();
    }
  }
  ~AllocationTest() override { backend.StopCounting(); }

  void PlayGame() {
    game.Script();
    form->Window.RunEventLoop();
  }

  // Places every food on the game's path; made once the program has started,
  // which takes the random source back to the plain one.
  scripted_game::WinningGame game{backend};
};

TEST_F(AllocationTest, TheCounterSeesAnAllocation) {
  const long before = Allocations();
  CountAllocations(true);
  auto cell = std::make_unique<int>(1);
  Escaped = cell.get();
  CountAllocations(false);
  EXPECT_EQ(Allocations() - before, 1);
}

TEST_F(AllocationTest, AGameTickAllocatesNothing) {
  std::string().swap(NewForm::MoveLog);
  const long before = Allocations();
  const int first_sleep = backend.SleepCount() + 1;
  backend.CountFromNextSleep();
  PlayGame();
  backend.StopCounting();

  // The counted game was won: hundreds of ticks, fifty of them food ticks.
  EXPECT_EQ(NewForm::Level, 50);
  EXPECT_GT(backend.SleepCount() - first_sleep, 350);
  EXPECT_EQ(Allocations() - before, 0) << "allocations in " << backend.SleepCount() - first_sleep + 1 << " ticks";
}

TEST_F(AllocationTest, AReplayTickAllocatesNothing) {
  const long before = Allocations();
  const int first_sleep = backend.SleepCount() + 1;
  backend.CountFromNextSleep();
  NewForm::RunReplay();
  backend.StopCounting();

  // The replay went through the whole game to its fiftieth food.
  EXPECT_EQ(NewForm::Level, 50);
  EXPECT_GT(backend.SleepCount() - first_sleep, 350);
  EXPECT_EQ(Allocations() - before, 0) << "allocations in " << backend.SleepCount() - first_sleep + 1 << " ticks";
}

}  // namespace
