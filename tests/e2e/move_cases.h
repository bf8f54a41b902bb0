#pragma once
// The title-bar move cases that the X11 side and the Wayland side both run:
// quick title clicks and drags released at once, timed by what the test sees
// of a snake running right along row 0, and a title press held still. A move belongs to the press that
// started it and follows the input delivered after that press, in order, up
// to that press's release; a game lets events in once per tick, so its
// presses are handled up to a tick late, when the hand may have done much
// more. Each case is a member of MoveCases<Fixture>, for either side's
// fixture: it asks only what every desktop answers (desktop_test.h).
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "tests/e2e/desktop_test.h"
#include "tests/e2e/row_zero.h"
#include "window/frame.h"

namespace e2e {

// What the hand does right after a quick click on the title bar, all before
// the game's next tick lets the input in.
struct AfterATitleClick {
  const char* Name;
  enum class Then { BoardPress, DesktopPress, DesktopDrag } Next;
};
inline void PrintTo(const AfterATitleClick& c, std::ostream* out) { *out << c.Name; }
inline constexpr AfterATitleClick EveryAfterATitleClick[] = {
    {"ThenABoardPress", AfterATitleClick::Then::BoardPress},
    {"ThenADesktopPress", AfterATitleClick::Then::DesktopPress},
    {"ThenADesktopDrag", AfterATitleClick::Then::DesktopDrag}};

// A drag moved in a few steps and released at once after the last one:
// after its move has begun (the title bar shows it), or all of it inside
// one tick of a game, before the game has let the press in.
struct QuickRelease {
  const char* Name;
  GameActivity During;
  int OffsetX, OffsetY;  // of the pointer, in screen pixels
  bool InsideOneTick = false;
};
inline void PrintTo(const QuickRelease& c, std::ostream* out) { *out << c.Name; }
inline constexpr QuickRelease EveryQuickRelease[] = {{"IdleDownAndRight", GameActivity::Idle, 37, 23},
                                                     {"IdleUpAndLeft", GameActivity::Idle, -41, -29},
                                                     {"DuringAGame", GameActivity::Playing, 37, 23},
                                                     {"InsideOneTick", GameActivity::Playing, 35, 25, true}};

template <class Base>
class MoveCases : public AlongRowZero<Base> {
 protected:
  // The click's release is queued before its press is handled, so its move
  // has ended before it began: the window stays, whatever the pointer and
  // the buttons do next, and the game goes on as the other presses say.
  // held: the desktop is held back from the title press until the next
  // press is in, and then handles the hand's input all at once, so that the
  // game's move request reaches it after all of it, another button
  // perhaps held, as on a loaded machine.
  void QuickTitleClicksNeverMoveTheWindow(AfterATitleClick::Then next, int rounds, bool held = false) {
    using namespace game;
    ASSERT_NO_FATAL_FAILURE(this->StartGame());
    ASSERT_NO_FATAL_FAILURE(this->StartGameAlongRowZero(3));
    const auto start = this->WindowPosition();
    const auto [desktop_x, desktop_y] = this->DesktopPoint();
    // Screen points, found before any round: a held desktop tells nothing.
    const int scale = this->Scale();
    const std::pair<int, int> title{start.first + TitleBarX * scale, start.second + TitleBarY * scale};
    const std::pair<int, int> board{start.first + BoardPressX * scale, start.second + BoardPressY * scale};
    auto hold = [&](bool on) { return !held || this->HoldTheDesktop(on); };
    for (int round = 1; round <= rounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round) + " of " + std::to_string(rounds));
      const int head = this->AwaitTick();
      ASSERT_GE(head, 0);
      this->MovePointerToScreen(title.first, title.second);
      ASSERT_TRUE(hold(true)) << "the desktop cannot be held back";
      this->PressButton(LeftButton);
      switch (next) {
        case AfterATitleClick::Then::BoardPress:
          this->ReleaseButton(LeftButton);
          this->MovePointerToScreen(board.first, board.second);
          this->PressButton(LeftButton);
          this->ReleaseButton(LeftButton);
          ASSERT_TRUE(hold(false));
          ASSERT_TRUE(this->WaitForNewSnake(head));
          // With the next round's tick the head is far enough along to tell
          // a new game from this one for three ticks. The head is waited
          // for, not a cell, which the tail leaves again.
          ASSERT_TRUE(this->WaitForHeadAhead(0, 3));
          break;
        case AfterATitleClick::Then::DesktopPress:
          this->ReleaseButton(LeftButton);
          this->MovePointerToScreen(desktop_x, desktop_y);
          this->PressButton(LeftButton);
          this->ReleaseButton(LeftButton);
          ASSERT_TRUE(hold(false));
          ASSERT_TRUE(this->WaitForHeadAhead(head, 2));
          break;
        case AfterATitleClick::Then::DesktopDrag:
          // The desktop press is still held when the tick handles the title
          // press: a move that followed the buttons held now would take it.
          this->ReleaseButton(LeftButton);
          this->MovePointerToScreen(desktop_x, desktop_y);
          this->PressButton(LeftButton);
          ASSERT_TRUE(hold(false));
          EXPECT_TRUE(this->WaitForHeadAhead(head, 2))
              << "the game stood still while a button was held on the desktop";
          for (int step = 1; step <= 5; ++step) this->MovePointerToScreen(desktop_x - 8 * step, desktop_y + 6 * step);
          this->ReleaseButton(LeftButton);
          ASSERT_TRUE(this->WaitForHeadAhead(head, 3));
          break;
      }
      ASSERT_TRUE(this->WaitForTitleBar(NewForm::TitleBarNormal));
      ASSERT_EQ(DescribePosition(this->WindowPosition()), DescribePosition(start)) << "the window moved";
    }
  }

  // The window ends where the pointer's offset puts it: the pressed point
  // stays under the pointer.
  void QuickReleaseLeavesThePressedPointUnderThePointer(const QuickRelease& drag) {
    using namespace game;
    constexpr int Steps = 6;
    ASSERT_NO_FATAL_FAILURE(this->StartGame());
    // A window manager may keep windows on the screen: the move has room.
    ASSERT_NO_FATAL_FAILURE(this->MakeRoomOnScreen(drag.OffsetX, drag.OffsetY));
    ASSERT_NO_FATAL_FAILURE(this->BeginActivity(drag.During));
    const auto [start_x, start_y] = this->WindowPosition();
    const int press_x = start_x + TitleBarX * this->Scale(), press_y = start_y + TitleBarY * this->Scale();
    this->MovePointerToScreen(press_x, press_y);
    if (drag.InsideOneTick) {
      ASSERT_GE(this->AwaitTick(), 0);
    }
    this->PressButton(LeftButton);
    if (!drag.InsideOneTick) {
      ASSERT_TRUE(this->WaitForTitleBar(NewForm::TitleBarMoving));
    }
    const auto head = this->Head();
    for (int step = 1; step <= Steps; ++step) {
      // A hand's pace inside one tick: six motions 8 ms apart, about 50 ms
      // of the tick's 100. The game reads the press while it sleeps.
      if (drag.InsideOneTick) std::this_thread::sleep_for(8ms);
      this->MovePointerToScreen(press_x + drag.OffsetX * step / Steps, press_y + drag.OffsetY * step / Steps);
    }
    this->ReleaseButton(LeftButton);
    ASSERT_TRUE(this->WaitForTitleBar(NewForm::TitleBarNormal));
    EXPECT_TRUE(this->WaitForMovedWindowAt(start_x + drag.OffsetX, start_y + drag.OffsetY))
        << "the window started at " << DescribePosition({start_x, start_y}) << "; the pointer moved by "
        << DescribePosition({drag.OffsetX, drag.OffsetY});
    if (drag.During == GameActivity::Playing) {
      ASSERT_TRUE(head) << "no head on row 0 during the move";
      EXPECT_TRUE(this->WaitForHeadAhead(*head, 2)) << "the game after the move";
    }
  }

  // Nothing happens while the title bar is held still, so the game has no
  // reason to wake: a window manager on X11 moves nothing, and a Wayland
  // compositor holds the pointer while the game waits for it.
  void HeldTitlePressCostsNoWakeUps(GameActivity during) {
    ASSERT_NO_FATAL_FAILURE(this->StartGame());
    ASSERT_NO_FATAL_FAILURE(this->BeginActivity(during));
    ASSERT_NO_FATAL_FAILURE(this->BeginActivity(GameActivity::HoldingTheTitleBar));
    const auto before = this->WaitForGameToSettle(100ms);
    ASSERT_TRUE(before);
    // A measured interval: the figure is the wake-ups it took.
    std::this_thread::sleep_for(1s);
    const auto after = this->GameWakeUps();
    ASSERT_NO_FATAL_FAILURE(this->ReleaseButton(LeftButton));
    ASSERT_TRUE(after) << "the game's threads cannot be read";
    EXPECT_LE(after->Total - before->Total, this->AnswersToAPressedWindow())
        << "context switches in 1 s of a held press; before: " << before->PerThread << "; after: " << after->PerThread;
    EXPECT_TRUE(this->WaitForTitleBar(NewForm::TitleBarNormal));
  }
};

}  // namespace e2e
