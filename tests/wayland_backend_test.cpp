// The Wayland backend's rules that need no compositor: what the pointer and
// the keyboard become for the window (the move above all), the buffer scale
// the outputs give, and the picture copied into a buffer at that scale.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "game/state.h"
#include "tests/event_words.h"
#include "tests/fixture.h"
#include "toolkit/wayland/frame_buffer.h"
#include "toolkit/wayland/seat_events.h"
#include "window/frame.h"

namespace {

using toolkit::Event;
using toolkit::Key;
using toolkit::Rect;
using toolkit::wayland::BufferScale;
using toolkit::wayland::SeatEvents;
using testing_support::Drain;

// The title band is y <= 24; the board lies below it.
bool InTitleBand(float, float y) { return y <= 24; }

// What the compositor sends, one step of a case; EndOfRead: the backend
// has run the listeners for all it read so far, and asks for the move that
// is still wanted.
struct Step {
  enum { Enter, Leave, Motion, Press, Release, KeyboardLeave, KeyboardEnter, EndOfRead } What;
  float X = 0, Y = 0;             // Enter, Motion
  std::uint32_t Code = BTN_LEFT;  // Press, Release
};

// The steps up to the first EndOfRead (and those after the last) are read
// at once: every read ends with the backend asking for the move due.
struct PointerCase {
  const char* Name;
  std::vector<Step> Steps;
  std::vector<std::string> Events;
  // The presses whose move was asked, by their place among the steps (from 1).
  std::vector<std::uint32_t> MovesAsked;
  bool MovingAtTheEnd;
};

void PrintTo(const PointerCase& c, std::ostream* out) { *out << c.Name; }

class WaylandPointer : public ::testing::TestWithParam<PointerCase> {};

TEST_P(WaylandPointer, BecomesTheWindowsEventsAndAsksForEachMoveOnce) {
  SeatEvents seat;
  seat.SetMoveRegion(InTitleBand);
  std::vector<std::uint32_t> asked;
  auto end_of_read = [&] {
    if (const auto serial = seat.MoveToAsk()) asked.push_back(*serial);
  };
  std::uint32_t serial = 0;  // each button event's is its place among the steps
  for (const Step& step : GetParam().Steps) {
    ++serial;
    switch (step.What) {
      case Step::Enter: seat.PointerEnter(step.X, step.Y); break;
      case Step::Leave: seat.PointerLeave(); break;
      case Step::Motion: seat.PointerMotion(step.X, step.Y); break;
      case Step::Press: seat.PointerButton(step.Code, true, serial); break;
      case Step::Release: seat.PointerButton(step.Code, false, serial); break;
      case Step::KeyboardLeave: seat.KeyboardLeave(); break;
      case Step::KeyboardEnter: seat.KeyboardEnter(); break;
      case Step::EndOfRead: end_of_read(); break;
    }
  }
  end_of_read();
  EXPECT_EQ(Drain(seat), GetParam().Events);
  EXPECT_EQ(asked, GetParam().MovesAsked);
  EXPECT_EQ(seat.Moving(), GetParam().MovingAtTheEnd);
}

const Step EnterOnTitle{Step::Enter, 100, 14}, EnterOnBoard{Step::Enter, 100, 150};
const Step LeftDown{Step::Press}, LeftUp{Step::Release};
const Step RightDown{Step::Press, 0, 0, BTN_RIGHT}, RightUp{Step::Release, 0, 0, BTN_RIGHT};
const Step Leave{Step::Leave};
const Step KeyboardLeave{Step::KeyboardLeave}, KeyboardEnter{Step::KeyboardEnter};
const Step EndOfRead{Step::EndOfRead};
const Step MotionToTheBoard{Step::Motion, 100, 150};

INSTANTIATE_TEST_SUITE_P(
    Cases, WaylandPointer,
    ::testing::Values(
        // The compositor took the pointer (leave) and gave it back after the
        // release it kept (enter): the move ends there, with nothing held.
        PointerCase{"ADragTheCompositorCarriedOut",
                    {EnterOnTitle, LeftDown, EndOfRead, Leave, {Step::Enter, 140, 40}},
                    {"down 1 at 100,14", "move 0"},
                    {2},
                    false},
        // It refused, or the release came before the request: the release
        // ends the move.
        PointerCase{"AQuickClickTheCompositorRefused",
                    {EnterOnTitle, LeftDown, EndOfRead, LeftUp},
                    {"down 1 at 100,14", "up 1"},
                    {2},
                    false},
        // A click read with its release is over: a move asked now would
        // come to the compositor after the release, and mutter 48 would
        // start it and end it only at the next release.
        PointerCase{"AQuickClickReadWithItsReleaseAsksNoMove",
                    {EnterOnTitle, LeftDown, LeftUp},
                    {"down 1 at 100,14", "up 1"},
                    {},
                    false},
        PointerCase{"AQuickClickAndABoardPressReadTogetherAskNoMove",
                    {EnterOnTitle, LeftDown, LeftUp, MotionToTheBoard, LeftDown, LeftUp},
                    {"down 1 at 100,14", "up 1", "move 0", "down 1 at 100,150", "up 1"},
                    {},
                    false},
        // Of two title presses read together, the one still held asks.
        PointerCase{"AQuickClickAndATitlePressReadTogetherAskForTheSecond",
                    {EnterOnTitle, LeftDown, LeftUp, LeftDown},
                    {"down 1 at 100,14", "up 1", "down 1 at 100,14"},
                    {4},
                    true},
        // Motions and other buttons read with the press leave its move to ask.
        PointerCase{"MotionsAndOtherButtonsReadWithThePressStillAsk",
                    {EnterOnTitle, LeftDown, {Step::Motion, 104, 16}, RightDown, RightUp},
                    {"down 1 at 100,14", "move 1", "down 2 at 104,16", "up 2"},
                    {2},
                    true},
        // A leave before the move was asked is another grab's, not the
        // compositor's move: the move ends with nothing held, and nothing
        // waits for a pointer that no move will give back.
        PointerCase{"ALeaveBeforeTheMoveWasAskedEndsIt",
                    {EnterOnTitle, LeftDown, Leave, EndOfRead, EnterOnTitle},
                    {"down 1 at 100,14", "move 0"},
                    {},
                    false},
        // Nor is a keyboard that went before the move was asked the move's:
        // its return ends nothing, the pointer's does.
        PointerCase{"AKeyboardGoneBeforeTheMoveWasAskedIsNotTheMoves",
                    {EnterOnTitle, LeftDown, KeyboardLeave, EndOfRead, Leave, KeyboardEnter},
                    {"down 1 at 100,14"},
                    {2},
                    true},
        // The grab's leave alone does not end the move: the title bar keeps
        // its moving colour while the compositor moves the window.
        PointerCase{"StillMovingWhileTheCompositorHoldsThePointer",
                    {EnterOnTitle, LeftDown, EndOfRead, Leave},
                    {"down 1 at 100,14"},
                    {2},
                    true},
        PointerCase{"AMotionAfterTheGrabEndsItToo",
                    {EnterOnTitle, LeftDown, EndOfRead, Leave, {Step::Motion, 120, 20}},
                    {"down 1 at 100,14", "move 0"},
                    {2},
                    false},
        // mutter takes the keyboard too, and gives it back when the move
        // ends; the pointer comes back only with its next motion.
        PointerCase{"TheKeyboardsReturnAfterTheGrabEndsIt",
                    {EnterOnTitle, LeftDown, EndOfRead, KeyboardLeave, Leave, KeyboardEnter},
                    {"down 1 at 100,14", "move 0"},
                    {2},
                    false},
        // A keyboard that comes and goes outside a move ends nothing: the
        // next move still waits for its own end.
        PointerCase{"TheKeyboardAwayFromAMoveEndsNone",
                    {EnterOnTitle, KeyboardLeave, KeyboardEnter, LeftDown, EndOfRead, Leave, KeyboardEnter},
                    {"down 1 at 100,14"},
                    {4},
                    true},
        // Motions before the compositor takes the pointer are the window's,
        // with the button held.
        PointerCase{"MotionsBeforeTheGrabCarryTheButton",
                    {EnterOnTitle, LeftDown, EndOfRead, {Step::Motion, 104, 16}, Leave, EnterOnTitle},
                    {"down 1 at 100,14", "move 1", "move 0"},
                    {2},
                    false},
        PointerCase{"AnotherPressDuringTheMoveAsksNothing",
                    {EnterOnTitle, LeftDown, EndOfRead, RightDown, RightUp, LeftUp},
                    {"down 1 at 100,14", "down 2 at 100,14", "up 2", "up 1"},
                    {2},
                    false},
        PointerCase{"EachPressOfItsOwnAsksAgain",
                    {EnterOnTitle, LeftDown, EndOfRead, LeftUp, LeftDown, EndOfRead, Leave, EnterOnTitle},
                    {"down 1 at 100,14", "up 1", "down 1 at 100,14", "move 0"},
                    {2, 5},
                    false},
        PointerCase{"TheBoardAsksNoMove", {EnterOnBoard, LeftDown, LeftUp}, {"down 1 at 100,150", "up 1"}, {}, false},
        // The title band's other buttons move the window by the game's own
        // rule, which the compositor has no part in.
        PointerCase{"ARightPressOnTheTitleAsksNoMove",
                    {EnterOnTitle, RightDown, RightUp},
                    {"down 2 at 100,14", "up 2"},
                    {},
                    false},
        // Away from a move, a leave with a button held means another grab
        // took the pointer: the release will not come here.
        PointerCase{"ALeaveWithAButtonHeldLetsItGo",
                    {EnterOnBoard, RightDown, Leave, EnterOnBoard, RightUp},
                    {"down 2 at 100,150", "move 0", "up 2"},
                    {},
                    false},
        PointerCase{"TheOtherButtonsAreOneKind",
                    {EnterOnBoard, {Step::Press, 0, 0, BTN_MIDDLE}, {Step::Press, 0, 0, BTN_SIDE}},
                    {"down 4 at 100,150", "down 8 at 100,150"},
                    {},
                    false}),
    [](const ::testing::TestParamInfo<PointerCase>& info) { return std::string(info.param.Name); });

TEST(WaylandPointer, PressesCarryTheShiftStateAndTheLastPosition) {
  SeatEvents seat;
  seat.PointerEnter(10, 30);
  seat.PointerMotion(11.0f, 31.0f);
  seat.SetShift(toolkit::ShiftKey | toolkit::CtrlKey);
  seat.PointerButton(BTN_LEFT, true);
  EXPECT_EQ(Drain(seat), (std::vector<std::string>{"move 0", "down 1 at 11,31 shift 3"}));
}

TEST(WaylandKeyboard, ArrowKeysAreHeldFromPressToReleaseAndLetGoOnLeave) {
  SeatEvents seat;
  seat.ArrowKey(Key::Left, true);
  // The compositor's repeat of a held key is no new press.
  seat.ArrowKey(Key::Left, true);
  seat.ArrowKey(Key::Up, true);
  seat.ArrowKey(Key::Left, false);
  seat.ArrowKey(Key::Down, true);
  seat.KeyboardLeave();
  // Released elsewhere: nothing is held here to release.
  seat.ArrowKey(Key::Up, false);
  EXPECT_EQ(Drain(seat), (std::vector<std::string>{"key down Left", "key down Up", "key up Left", "key down Down",
                                                   "key up Up", "key up Down"}));
}

// ------------------------------------------------------------------ the move and the game

// A compositor as the window sees it through the backend: what it sends is
// queued by SeatEvents, while a tick sleeps (as the backend reads the
// connection then) or while the window waits. Each step is one read of the
// connection, at whose end the backend asks for the move due.
class CompositorScript : public toolkit::HeadlessBackend {
 public:
  CompositorScript() {
    seat.SetMoveRegion(NewForm::InMoveRegion);
    OnSleep = [this] {
      const auto due = during_sleep.find(SleepCount());
      if (due == during_sleep.end()) return;
      due->second();
      EndOfRead();
    };
  }
  bool PollEvent(Event& event) override { return seat.Pop(event); }
  bool WaitEvent() override {
    while (seat.Empty()) {
      if (while_waiting.empty()) return false;
      const auto step = while_waiting.front();
      while_waiting.pop_front();
      step();
      EndOfRead();
    }
    return true;
  }
  // A left press and its release as the backend reads them.
  void Press(float x, float y) {
    seat.PointerMotion(x, y);
    seat.PointerButton(BTN_LEFT, true, ++serial_);
  }
  void Release() { seat.PointerButton(BTN_LEFT, false, ++serial_); }

  SeatEvents seat;
  std::map<int, std::function<void()>> during_sleep;
  std::deque<std::function<void()>> while_waiting;
  // The serials of the presses whose move the backend asked for.
  std::vector<std::uint32_t> moves_asked;

 private:
  void EndOfRead() {
    if (const auto press = seat.MoveToAsk()) moves_asked.push_back(*press);
  }
  std::uint32_t serial_ = 0;
};

class WaylandMoveDuringAGame : public ::testing::Test {
 protected:
  WaylandMoveDuringAGame() {
    NewForm::Running = NewForm::False;
    NewForm::RestartRandom();
    form = std::make_unique<Form1>(compositor, testing_support::SharedFonts());
    NewForm::LoadForm1(*form);
    compositor.seat.PointerEnter(0, 0);
  }
  toolkit::Color TitleBar() const { return compositor.ScreenPixel(300, 14); }

  CompositorScript compositor;
  std::unique_ptr<Form1> form;
};

// The press is read while the third tick sleeps, and the compositor takes
// the pointer for its move at once. The game stands still with the moving
// title bar while the compositor holds the pointer, and goes on once it
// gives it back.
TEST_F(WaylandMoveDuringAGame, StandsStillWithTheMovingTitleBarUntilThePointerComesBack) {
  int tick_of_the_press = 0, tick_while_held = 0;
  compositor.while_waiting.push_back([&] {
    compositor.Press(testing_support::BoardLeft + 100, testing_support::BoardTop + 100);
    compositor.Release();
  });
  compositor.during_sleep[3] = [&] {
    compositor.Press(100, 14);
    tick_of_the_press = NewForm::TickCount;
  };
  // The compositor has the request and takes the pointer for its move.
  compositor.while_waiting.push_back([&] { compositor.seat.PointerLeave(); });
  std::vector<toolkit::Color> title_while_held;
  for (int wait = 0; wait < 3; ++wait) {
    compositor.while_waiting.push_back([&] {
      title_while_held.push_back(TitleBar());
      tick_while_held = NewForm::TickCount;
      // Nothing comes while the pointer is the compositor's; the window
      // waits again.
      compositor.seat.Expose();
    });
  }
  compositor.while_waiting.push_back([&] { compositor.seat.PointerEnter(140, 30); });
  compositor.during_sleep[6] = [&] { compositor.seat.Close(); };

  EXPECT_THROW(form->Window.RunEventLoop(), toolkit::ProgramEnd);
  EXPECT_EQ(compositor.moves_asked, std::vector<std::uint32_t>{3}) << "the title press asked no move, or more";
  EXPECT_EQ(title_while_held, std::vector<toolkit::Color>(3, NewForm::TitleBarMoving));
  EXPECT_EQ(tick_while_held, tick_of_the_press) << "the game went on during the move";
  EXPECT_EQ(NewForm::TickCount, tick_of_the_press + 3) << "the game did not go on after the move";
  EXPECT_EQ(TitleBar(), NewForm::TitleBarNormal);
  EXPECT_EQ(compositor.Placements(), std::vector<toolkit::Point>{}) << "the program moved the window itself";
}

// mutter 48 starts a move asked for after its press's release has gone out,
// and ends it only at the next release, keeping that release and its press
// from the window. A quick title click read with its release asks nothing,
// so the board press that follows it within the tick starts a new game.
TEST_F(WaylandMoveDuringAGame, AQuickTitleClickLeavesTheNextBoardPressToTheGame) {
  compositor.while_waiting.push_back([&] {
    compositor.Press(testing_support::BoardLeft + 100, testing_support::BoardTop + 100);
    compositor.Release();
  });
  // The click comes whole within one sleep, as on a busy machine.
  compositor.during_sleep[8] = [&] {
    compositor.Press(100, 14);
    compositor.Release();
  };
  int head_at_the_board_press = -1;
  compositor.during_sleep[9] = [&] {
    head_at_the_board_press = NewForm::HeadX;
    if (!compositor.moves_asked.empty()) {
      // The grab mutter started: the pointer goes, and comes back after the
      // press and release that it kept.
      compositor.seat.PointerLeave();
      compositor.seat.PointerEnter(testing_support::BoardLeft + 100, testing_support::BoardTop + 100);
      return;
    }
    compositor.Press(testing_support::BoardLeft + 100, testing_support::BoardTop + 100);
    compositor.Release();
  };
  compositor.during_sleep[12] = [&] { compositor.seat.Close(); };

  EXPECT_THROW(form->Window.RunEventLoop(), toolkit::ProgramEnd);
  EXPECT_EQ(compositor.moves_asked, std::vector<std::uint32_t>{}) << "the click asked for a move after it was over";
  ASSERT_GT(head_at_the_board_press, 3) << "the first game did not run";
  EXPECT_LT(NewForm::HeadX, head_at_the_board_press) << "the board press started no new game";
  EXPECT_EQ(TitleBar(), NewForm::TitleBarNormal);
}

// ------------------------------------------------------------------ the buffer scale

TEST(WaylandBufferScale, IsTheLargestOfTheOutputsTheWindowIsOn) {
  BufferScale scale;
  EXPECT_EQ(scale.Current(), 1) << "no output";
  scale.SetOutputScale(10, 1);
  scale.SetOutputScale(11, 2);
  EXPECT_EQ(scale.Current(), 2) << "on no output yet: the largest there is";
  scale.Enter(10);
  EXPECT_EQ(scale.Current(), 1) << "on the 1x output";
  scale.Enter(11);
  EXPECT_EQ(scale.Current(), 2) << "across both";
  scale.SetOutputScale(11, 3);
  EXPECT_EQ(scale.Current(), 3) << "the output's scale changed";
  scale.Leave(11);
  EXPECT_EQ(scale.Current(), 1) << "back on the 1x output alone";
  scale.Enter(11);
  scale.RemoveOutput(11);
  EXPECT_EQ(scale.Current(), 1) << "the 3x output unplugged";
  scale.SetPreferred(2);
  EXPECT_EQ(scale.Current(), 2) << "the compositor's preference wins";
}

TEST(WaylandBufferScale, KeepsScalesTheCompositorGetsWrongWithinBounds) {
  struct Case {
    int Given, Taken;
  };
  for (const Case c : {Case{0, 1}, Case{-3, 1}, Case{4, 4}, Case{BufferScale::Largest + 1, BufferScale::Largest},
                       Case{1 << 30, BufferScale::Largest}}) {
    BufferScale output, preferred;
    output.SetOutputScale(1, c.Given);
    preferred.SetPreferred(c.Given);
    EXPECT_EQ(output.Current(), c.Taken) << "an output of scale " << c.Given;
    EXPECT_EQ(preferred.Current(), c.Taken) << "a preferred scale of " << c.Given;
  }
}

// ------------------------------------------------------------------ the buffer

TEST(WaylandFrameBuffer, CopiesThePartAsBlocksAndLeavesTheRest) {
  // A 3 × 2 frame; at scale 2 its buffer is 6 × 4.
  const std::vector<toolkit::Color> frame = {1, 2, 3, 4, 5, 6};
  std::vector<std::uint32_t> buffer(24, 0);
  toolkit::wayland::CopyScaled(frame.data(), 3, {1, 0, 2, 2}, 2, buffer.data());
  EXPECT_EQ(buffer, (std::vector<std::uint32_t>{0, 0, 2, 2, 3, 3,  //
                                                0, 0, 2, 2, 3, 3,  //
                                                0, 0, 5, 5, 6, 6,  //
                                                0, 0, 5, 5, 6, 6}));
  std::vector<std::uint32_t> plain(6, 0);
  toolkit::wayland::CopyScaled(frame.data(), 3, {0, 1, 2, 1}, 1, plain.data());
  EXPECT_EQ(plain, (std::vector<std::uint32_t>{0, 0, 0, 4, 5, 0}));
}

TEST(WaylandFrameBuffer, StalePartsAreClippedAndOverflowIntoTheWholeFrame) {
  toolkit::wayland::StaleParts stale;
  const Rect parts[] = {{-2, 1, 4, 2}, {8, 8, 4, 4}, {20, 0, 3, 3}};
  stale.Add(parts);
  std::vector<std::string> drawn;
  auto list = [&] {
    drawn.clear();
    stale.ForEach(10, 10, [&](const Rect& r) {
      drawn.push_back(std::to_string(r.X) + "," + std::to_string(r.Y) + " " + std::to_string(r.Width) + "x" +
                      std::to_string(r.Height));
    });
    return drawn;
  };
  EXPECT_EQ(list(), (std::vector<std::string>{"0,1 2x2", "8,8 2x2"}));
  const std::vector<Rect> many(toolkit::wayland::StaleParts::Room, Rect{1, 1, 1, 1});
  stale.Add(many);
  EXPECT_TRUE(stale.Whole());
  EXPECT_EQ(list(), (std::vector<std::string>{"0,0 10x10"}));
  stale.Clear();
  EXPECT_EQ(list(), (std::vector<std::string>{}));
}

}  // namespace
