// Nothing is allocated during play except the board grid that every reset
// replaces. This executable replaces the global operator new with one that
// counts, and plays a whole won game tick by tick (food ticks included) and a
// replay of it, counting from the first tick's sleep to the end of the run.
//
// Games and replays run before the counted ones, as a player's first ones do:
// they fill the text cache with every score text and banner. The
// move log's memory is released before the counted game, so that it starts
// as the first game of a run starts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "bench/scripted_game.h"
#include "game/state.h"
#include "replay/replay.h"
#include "tests/fixture.h"
#include "toolkit/headless.h"
#include "form/form1.h"
#include "window/startup.h"

namespace {

bool Counting = false;
long Allocations = 0;
// Where the counter's own check lets its allocation escape, so that the
// compiler cannot leave the allocation out.
void* volatile Escaped = nullptr;

void* Allocate(std::size_t size) {
  if (Counting) ++Allocations;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  if (Counting) ++Allocations;
  void* memory = nullptr;
  const std::size_t align = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
  if (posix_memalign(&memory, align, size == 0 ? 1 : size) != 0) throw std::bad_alloc();
  return memory;
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void* operator new(std::size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }

namespace {

// Counts from a given sleep on, but not inside the backend's own record of
// the sleeps, which is the test's bookkeeping and not the game's.
class CountingBackend : public toolkit::HeadlessBackend {
 public:
  void CountFromNextSleep() { count_from_ = SleepCount() + 1; }
  void StopCounting() {
    count_from_ = std::numeric_limits<int>::max();
    Counting = false;
  }
  void Sleep(int milliseconds) override {
    Counting = false;
    HeadlessBackend::Sleep(milliseconds);
    Counting = SleepCount() >= count_from_;
  }

 private:
  int count_from_ = std::numeric_limits<int>::max();
};

class AllocationTest : public ::testing::Test {
 protected:
  AllocationTest() {
    NewForm::Running = NewForm::False;
    form = std::make_unique<Form1>(backend, testing_support::SharedFonts());
    NewForm::LoadForm1(*form);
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

  CountingBackend backend;
  scripted_game::WinningGame game{backend};
  std::unique_ptr<Form1> form;
};

TEST_F(AllocationTest, TheCounterSeesAnAllocation) {
  Allocations = 0;
  Counting = true;
  auto cell = std::make_unique<int>(1);
  Escaped = cell.get();
  Counting = false;
  EXPECT_EQ(Allocations, 1);
}

TEST_F(AllocationTest, AGameTickAllocatesNothing) {
  std::string().swap(NewForm::MoveLog);
  Allocations = 0;
  const int first_sleep = backend.SleepCount() + 1;
  backend.CountFromNextSleep();
  PlayGame();
  backend.StopCounting();

  // The counted game was won: hundreds of ticks, fifty of them food ticks.
  EXPECT_EQ(NewForm::Level, 50);
  EXPECT_GT(backend.SleepCount() - first_sleep, 350);
  EXPECT_EQ(Allocations, 0) << "allocations in " << backend.SleepCount() - first_sleep + 1 << " ticks";
}

TEST_F(AllocationTest, AReplayTickAllocatesNothing) {
  Allocations = 0;
  const int first_sleep = backend.SleepCount() + 1;
  backend.CountFromNextSleep();
  NewForm::RunReplay();
  backend.StopCounting();

  // The replay went through the whole game to its fiftieth food.
  EXPECT_EQ(NewForm::Level, 50);
  EXPECT_GT(backend.SleepCount() - first_sleep, 350);
  EXPECT_EQ(Allocations, 0) << "allocations in " << backend.SleepCount() - first_sleep + 1 << " ticks";
}

}  // namespace
