#pragma once
// A whole Form1 on the headless backend, started up as the program starts it,
// with the game state and the random sequence fresh for every test.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "game/board.h"
#include "game/random.h"
#include "game/state.h"
#include "toolkit/errors.h"
#include "toolkit/headless.h"
#include "toolkit/text.h"
#include "form/form1.h"
#include "window/startup.h"

namespace testing_support {

inline toolkit::Fonts& SharedFonts() {
  static const std::unique_ptr<toolkit::Fonts> fonts = toolkit::Fonts::Open();
  return *fonts;
}

// Where Picture1's drawing area starts in the window.
constexpr float BoardLeft = Form1::BoardArea.X, BoardTop = Form1::BoardArea.Y;

// Called by every test that runs the program, before it scripts anything:
// starts it afresh on the backend as main does, with Running false and the
// random sequence from its start: a new Form1 and its start-up, which shows
// the window at the first event processing.
inline std::unique_ptr<Form1> StartProgram(toolkit::HeadlessBackend& backend) {
  NewForm::Running = NewForm::False;
  NewForm::RestartRandom();
  NewForm::SetRandomSource({});
  auto form = std::make_unique<Form1>(backend, SharedFonts());
  NewForm::LoadForm1(*form);
  return form;
}

// The program started on a backend of the headless kind: the plain one, or
// a test's own that watches what the window does with it.
template <class Backend>
class ProgramTest : public ::testing::Test {
 protected:
  ~ProgramTest() override { NewForm::SetRandomSource({}); }

  toolkit::Surface& Board() { return form->Picture1.Canvas(); }
  toolkit::Surface& WindowCanvas() { return form->Window.Canvas(); }

  // A press on the board at (x, y) of its drawing area, due after that many sleeps.
  void PressBoard(int after_sleeps, std::int16_t button = toolkit::LeftButton, float x = 100, float y = 100) {
    backend.PressAt(after_sleeps, BoardLeft + x, BoardTop + y, button);
  }

  // Runs the idle loop until the script is used up or the program ends; true
  // when it ended (a scripted Quit or the close box).
  bool Run() {
    try {
      form->Window.RunEventLoop();
    } catch (const toolkit::ProgramEnd&) {
      return true;
    }
    return false;
  }

  // Runs until the pump after the given number of sleeps, where the program is
  // ended: for games that would otherwise never stop.
  void RunUntilSleep(int sleeps) {
    backend.QuitAt(sleeps);
    EXPECT_TRUE(Run());
  }

  // How many cells of the board show the snake's grey at their centre (a
  // cell's box reaches one pixel into its right and lower neighbours).
  int SnakeCellsShown() {
    int count = 0;
    for (int c = 0; c <= NewForm::BoardMax[0]; ++c) {
      for (int r = 0; r <= NewForm::BoardMax[1]; ++r) {
        if (Board().Pixel(8 * c + 4, 8 * r + 4) == toolkit::Rgb(150, 150, 150)) ++count;
      }
    }
    return count;
  }

  Backend backend;
  std::unique_ptr<Form1> form = StartProgram(backend);
};

using FormTest = ProgramTest<toolkit::HeadlessBackend>;

}  // namespace testing_support
