// The window composes and shows only the parts that changed since the last
// frame. Whatever a run draws, the screen after every present must be the
// frame composed afresh from every surface: each present here is followed by
// a whole repaint, and the two screens are compared.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "form/form1.h"
#include "game/state.h"
#include "replay/replay.h"
#include "tests/fixture.h"
#include "tests/support/scripted_game.h"
#include "toolkit/headless.h"

namespace {

using testing_support::BoardLeft;
using testing_support::BoardTop;
using toolkit::Key;

// After each present of changed parts, repaints the whole window and counts
// the presents whose screen differed from that.
class CheckingBackend : public toolkit::HeadlessBackend {
 public:
  toolkit::Window* Checked = nullptr;
  int Presents = 0;
  std::vector<int> StaleAfterSleeps;

  void Present(const toolkit::Color* pixels, int width, int height,
               std::span<const toolkit::Rect> changed) override {
    HeadlessBackend::Present(pixels, width, height, changed);
    if (checking_ || Checked == nullptr) return;
    checking_ = true;
    ++Presents;
    shown_ = Screen();
    // The whole repaint is the check's, not a frame of the program's.
    const std::function<void()> on_present = std::exchange(OnPresent, nullptr);
    Checked->Repaint(true);
    OnPresent = on_present;
    if (Screen() != shown_ && StaleAfterSleeps.size() < 5) StaleAfterSleeps.push_back(SleepCount());
    checking_ = false;
  }

 private:
  bool checking_ = false;
  std::vector<toolkit::Color> shown_;
};

// Each case twice: the window keeping its own copy of the frame shown (as on
// X11), and comparing with the frame the backend lends (as on Wayland).
class RepaintTest : public testing_support::ProgramTest<CheckingBackend>,
                    public ::testing::WithParamInterface<bool> {
 protected:
  // Start-up draws without presenting: the first frame is shown by the first
  // event processing, which is checked like every later one.
  RepaintTest() {
    backend.Checked = &form->Window;
    backend.LendsScreen(GetParam());
  }
};

INSTANTIATE_TEST_SUITE_P(ShownFrame, RepaintTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "LentByTheBackend" : "CopiedByTheWindow";
                         });

TEST_P(RepaintTest, EveryPresentShowsWhatAWholeRepaintShows) {
  // A won game, its replay, a game lost in its fourth tick with its texts, a
  // window move from the title bar, and a replay of the short log with its
  // last entry a heading entry.
  {
    scripted_game::WinningGame game(backend);
    game.Script();
    form->Window.RunEventLoop();
  }
  ASSERT_EQ(NewForm::Level, 50);
  backend.PressAt(backend.SleepCount(), BoardLeft + 5, BoardTop + 5, toolkit::RightButton);
  form->Window.RunEventLoop();

  const int start = backend.SleepCount();
  backend.PressAt(start, BoardLeft + 5, BoardTop + 5);
  backend.HoldKey(Key::Up, start + 3, start + 3);
  backend.HoldKey(Key::Left, start + 4, start + 4);
  backend.HoldKey(Key::Down, start + 4, start + 4);
  // The lost game runs no fourth sleep: what follows comes in the idle loop.
  // The move ends at its release, so that the right press reaches the board.
  const toolkit::Point title{toolkit::HeadlessBackend::StartPosition.X + 100,
                             toolkit::HeadlessBackend::StartPosition.Y + 12};
  backend.PressAt(start + 4, 100, 12);
  backend.MovePointerAt(start + 4, {title.X + 6, title.Y + 4});
  backend.ReleaseAt(start + 4, {title.X + 6, title.Y + 4});
  backend.PressAt(start + 4, BoardLeft + 5, BoardTop + 5, toolkit::RightButton);
  form->Window.RunEventLoop();

  EXPECT_EQ(backend.Placements().size(), 1u) << "the title-bar press moved the window";
  EXPECT_EQ(NewForm::MoveLog,
            "10032"
            "10011"
            "10003");
  // The replay applies the last two entries in its fourth tick and returns there.
  EXPECT_EQ(backend.SleepCount(), start + 3 + 3) << "the lost game's three ticks and the replay's three";
  EXPECT_GE(backend.Presents, backend.SleepCount()) << "every tick of the runs presented a change";
  EXPECT_EQ(backend.StaleAfterSleeps, std::vector<int>{}) << "sleeps after which a present left a part stale";
}

// A tick that moves the snake changes its head's cell and its tail's, not
// the cells it still covers; a tick that eats also moves the food and
// changes the score label's digits. The present carries those few pixels,
// however long the snake is.
TEST_P(RepaintTest, ATickPresentsOnlyWhatItChangedWhateverTheSnakesLength) {
  scripted_game::WinningGame game(backend);
  game.Script();
  struct Largest {
    long Pixels = 0;
    int Level = 0;
  } plain, eating;
  int ticks = 0, eating_ticks = 0, level_seen = 0;
  bool started = false;
  backend.OnPresent = [&] {
    // The first tick clears the start text, and the winning one shows the win text.
    if (!started || NewForm::Running == NewForm::False) {
      started = true;
      return;
    }
    const bool ate = NewForm::Level != level_seen;
    level_seen = NewForm::Level;
    Largest& largest = ate ? eating : plain;
    ++(ate ? eating_ticks : ticks);
    if (backend.LastPresentPixels() > largest.Pixels) largest = {backend.LastPresentPixels(), NewForm::Level};
  };
  form->Window.RunEventLoop();
  ASSERT_EQ(NewForm::Level, 50);
  EXPECT_GT(ticks, 300);
  EXPECT_EQ(eating_ticks, 49);
  EXPECT_LE(plain.Pixels, 1000) << "pixels in the present of a tick at Level " << plain.Level;
  EXPECT_LE(eating.Pixels, 1000) << "pixels in the present of a tick that ate, reaching Level " << eating.Level;
  std::printf("largest presents: %ld pixels in a plain tick, %ld in one that ate\n", plain.Pixels, eating.Pixels);
}

}  // namespace
