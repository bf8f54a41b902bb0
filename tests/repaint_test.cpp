// The window composes and shows only the parts that changed since the last
// frame. Whatever a run draws, the screen after every present must be the
// frame composed afresh from every surface: each present here is followed by
// a whole repaint, and the two screens are compared.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/scripted_game.h"
#include "game/state.h"
#include "replay/replay.h"
#include "tests/fixture.h"
#include "toolkit/headless.h"
#include "form/form1.h"
#include "window/startup.h"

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
  std::function<void()> OnPresent;

  void Present(const toolkit::Color* pixels, int width, int height,
               std::span<const toolkit::Rect> changed) override {
    HeadlessBackend::Present(pixels, width, height, changed);
    if (!checking_ && OnPresent) OnPresent();
    if (checking_ || Checked == nullptr) return;
    checking_ = true;
    ++Presents;
    shown_ = Screen();
    Checked->Repaint(true);
    if (Screen() != shown_ && StaleAfterSleeps.size() < 5) StaleAfterSleeps.push_back(SleepCount());
    checking_ = false;
  }

 private:
  bool checking_ = false;
  std::vector<toolkit::Color> shown_;
};

class RepaintTest : public ::testing::Test {
 protected:
  RepaintTest() {
    NewForm::Running = NewForm::False;
    NewForm::RestartRandom();
    form = std::make_unique<Form1>(backend, testing_support::SharedFonts());
    backend.Checked = &form->Window;
    NewForm::LoadForm1(*form);
  }

  void Hold(Key key, int start, int tick) {
    toolkit::Event down;
    down.Type = toolkit::Event::Kind::KeyDown;
    down.ArrowKey = key;
    backend.At(start + tick - 1, down);
    toolkit::Event up = down;
    up.Type = toolkit::Event::Kind::KeyUp;
    backend.At(start + tick, up);
  }

  CheckingBackend backend;
  std::unique_ptr<Form1> form;
};

TEST_F(RepaintTest, EveryPresentShowsWhatAWholeRepaintShows) {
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
  Hold(Key::Up, start, 3);
  Hold(Key::Left, start, 4);
  Hold(Key::Down, start, 4);
  backend.PressAt(start + 4, 100, 12);
  backend.PressAt(start + 4, BoardLeft + 5, BoardTop + 5, toolkit::RightButton);
  form->Window.RunEventLoop();

  EXPECT_EQ(backend.MoveCount(), 1);
  EXPECT_GE(backend.Presents, backend.SleepCount()) << "every tick of the runs presented a change";
  EXPECT_EQ(backend.StaleAfterSleeps, std::vector<int>{}) << "sleeps after which a present left a part stale";
}

// A tick that moves the snake changes its head's cell and its tail's, not
// the cells it still covers; a tick that eats also moves the food and
// changes the score label's digits. The present carries those few pixels,
// however long the snake is.
TEST_F(RepaintTest, ATickPresentsOnlyWhatItChangedWhateverTheSnakesLength) {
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
