// The game under any input, on the headless backend and its virtual clock:
// seeded storms of presses and held keys with the game's state checked after
// every tick, a thousand presses queued in one tick, a key held for 100 000
// ticks and the replay of its log, and a replay paced after a nested one left
// Level past 50.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "game/game.h"
#include "tests/fixture.h"
#include "tests/support/allocation_counter.h"

namespace {

using testing_support::BoardLeft;
using testing_support::BoardTop;
using testing_support::FormTest;
using toolkit::HeadlessBackend;
using toolkit::Key;

constexpr std::string_view ClosingScoreText = "Poeng: 0 - Level: 0";

// A broken invariant; ends the run it is found in.
struct Violation {
  std::string What;
};

int EnvironmentNumber(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

int Digits(std::string_view text) {
  int value = 0;
  for (const char digit : text) value = value * 10 + (digit - '0');
  return value;
}

// One of the two entries the game writes: a heading entry (1000 to 8999, then
// a heading 0 to 3) or a food entry ("0", then a column and a row on the board).
bool IsLogEntry(std::string_view entry) {
  if (!std::all_of(entry.begin(), entry.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  if (entry[0] != '0') return entry[0] <= '8' && entry[4] <= '3';
  return Digits(entry.substr(1, 2)) <= NewForm::BoardMax[0] && Digits(entry.substr(3, 2)) <= NewForm::BoardMax[1];
}

// Watches the board's presses from outside the game, to know which run each
// one starts: the checks after a tick depend on whether a game or a replay is
// the innermost run.
class RunWatch {
 public:
  enum class Kind : std::uint8_t { Game, Replay, Ignored, Nothing };

  RunWatch(Form1& form, const HeadlessBackend& backend) : backend_(backend) {
    form.Picture1.MouseDown = [this, handler = form.Picture1.MouseDown](const toolkit::MouseDownArgs& press) {
      Watch(press, handler);
    };
  }
  RunWatch(const RunWatch&) = delete;
  RunWatch& operator=(const RunWatch&) = delete;

  // The runs in progress, outermost first.
  const std::vector<Kind>& Runs() const { return runs_; }
  // Grows whenever a run starts or ends: unchanged between two ticks means
  // that the second tick went on from the first.
  long Changes() const { return changes_; }
  long Presses() const { return presses_; }
  long Ignored() const { return ignored_; }

 private:
  void Watch(const toolkit::MouseDownArgs& press, const toolkit::MouseDownHandler& handler) {
    const int sleeps = backend_.SleepCount();
    Kind kind = Kind::Nothing;
    if (NewForm::NestedRuns() >= NewForm::MaxNestedRuns) {
      kind = Kind::Ignored;
    } else if (press.Button == toolkit::LeftButton) {
      kind = Kind::Game;
    } else if (press.Button == toolkit::RightButton && !NewForm::MoveLog.empty()) {
      kind = Kind::Replay;
    }
    ++presses_;
    if (kind == Kind::Ignored) ++ignored_;
    runs_.push_back(kind);
    ++changes_;
    struct Ended {
      RunWatch& watch;
      ~Ended() {
        watch.runs_.pop_back();
        ++watch.changes_;
      }
    } ended{*this};
    handler(press);
    if ((kind == Kind::Ignored || kind == Kind::Nothing) && backend_.SleepCount() != sleeps) {
      throw Violation{"a board press that starts no run ran ticks"};
    }
  }

  const HeadlessBackend& backend_;
  std::vector<Kind> runs_;
  long changes_ = 0, presses_ = 0, ignored_ = 0;
};

using Kind = RunWatch::Kind;

// What the storms went through, summed over all scripts.
struct StormTotals {
  long Ticks = 0, Presses = 0, Ignored = 0, GameTicks = 0, ReplayTicks = 0;
  long ReplayInGame = 0, GameInReplay = 0, ReplayInReplay = 0;
  int Deepest = 0, HighestGameLevel = 0, HighestReplayLevel = 0;
};

// One run of the program under a seeded storm: a fresh Form1 on its own
// backend, presses of every button on every part of the window, bursts of
// presses inside one tick, arrow keys held and released in random overlaps,
// and sometimes a player steering to the food. Ends with the program's end at
// a fixed sleep.
class Storm {
 public:
  Storm(std::uint32_t seed, StormTotals& totals) : random_(seed), totals_(totals) {
    form_ = testing_support::StartProgram(backend_);
    watch_ = std::make_unique<RunWatch>(*form_, backend_);
    backend_.OnSleep = [this] { AfterTick(); };
    Script();
  }

  // Throws Violation at the first broken invariant.
  void Run() {
    bool ended = false;
    try {
      form_->Window.RunEventLoop();
    } catch (const toolkit::ProgramEnd&) {
      ended = true;
    }
    if (!ended) throw Violation{"the script ran out before the program ended"};
    if (!backend_.ScriptDone()) throw Violation{"events were left undelivered"};
    if (NewForm::NestedRuns() != 0 || !watch_->Runs().empty()) throw Violation{"ending left runs counted"};
    totals_.Ticks += backend_.SleepCount();
    totals_.Presses += watch_->Presses() + other_presses_;
    totals_.Ignored += watch_->Ignored();
  }

 private:
  bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }
  int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  float Coordinate(float low, float high) { return std::uniform_real_distribution<float>(low, high)(random_); }

  std::int16_t AnyButton() {
    constexpr std::int16_t Buttons[] = {toolkit::LeftButton, toolkit::RightButton, toolkit::MiddleButton, 8, 16};
    return Buttons[Between(0, 4)];
  }

  static bool Inside(const toolkit::Rect& widget, float x, float y) {
    const float left = static_cast<float>(widget.X), top = static_cast<float>(widget.Y);
    return x >= left && x < left + static_cast<float>(widget.Width) && y >= top &&
           y < top + static_cast<float>(widget.Height);
  }
  static bool OnBoard(float x, float y) { return Inside(Form1::Picture1Bounds, x, y); }
  static bool OnStrip(float x, float y) { return Inside(Form1::Picture3Bounds, x, y); }
  void PointIn(const toolkit::Rect& widget, float& x, float& y) {
    x = Coordinate(static_cast<float>(widget.X), static_cast<float>(widget.X + widget.Width));
    y = Coordinate(static_cast<float>(widget.Y), static_cast<float>(widget.Y + widget.Height));
  }

  // A press somewhere in the window, in window coordinates; never in the
  // close region, which would end the program.
  void Press(int after_sleeps) {
    const int where = Between(0, 19);
    float x = 0, y = 0;
    std::int16_t button = AnyButton();
    if (where < 12) {  // the board, mostly with the two buttons that start runs
      PointIn(Form1::Picture1Bounds, x, y);
      if (where < 10) button = where % 2 == 0 ? toolkit::LeftButton : toolkit::RightButton;
    } else if (where < 14) {  // the score strip
      PointIn(Form1::Picture3Bounds, x, y);
    } else if (where < 17) {  // the title band: a window move, which lasts until the release
      do {
        x = Coordinate(0, Form1::Width);
        y = Coordinate(0, 24.5f);
      } while (Form1::CloseRegion.Contains(x, y) || y > 24);
    } else {  // the window's own surface below the band, around the widgets: nothing
      do {
        x = Coordinate(0, Form1::Width);
        y = Coordinate(24.5f, Form1::Height);
      } while (OnBoard(x, y) || OnStrip(x, y));
    }
    if (!OnBoard(x, y)) ++other_presses_;
    backend_.PressAt(after_sleeps, x, y, button, static_cast<std::int16_t>(Between(0, 7)));
    // Every press is released: mostly at once, as a click, sometimes after a
    // tick or two and a shake of the hand, which drags the window about.
    const toolkit::Point pressed{toolkit::HeadlessBackend::StartPosition.X + static_cast<int>(x),
                                 toolkit::HeadlessBackend::StartPosition.Y + static_cast<int>(y)};
    const int released = std::max(after_sleeps, std::min(after_sleeps + (Chance(0.8) ? 0 : Between(1, 2)), horizon_ - 1));
    if (released > after_sleeps) {
      backend_.MovePointerAt(released - 1, {pressed.X + Between(-9, 9), pressed.Y + Between(-9, 9)}, button);
    }
    backend_.ReleaseAt(released, pressed, button);
  }

  void KeyEvent(int after_sleeps, Key key, bool down) {
    toolkit::Event event;
    event.Type = down ? toolkit::Event::Kind::KeyDown : toolkit::Event::Kind::KeyUp;
    event.ArrowKey = key;
    backend_.At(after_sleeps, event);
  }

  void Script() {
    horizon_ = Between(60, 320);
    // From a calm player whose games run long enough to be replayed up to
    // their foods, to one mashing every button.
    const double calm = Coordinate(0, 1);
    const double press_rate = 0.25 * calm * calm, burst_rate = Chance(0.5) ? Coordinate(0, 0.03f) : 0;
    steer_rate_ = Coordinate(0.2f, 0.8f);
    backend_.PressAt(0, BoardLeft + 100, BoardTop + 100);
    for (int t = 0; t < horizon_; ++t) {
      if (Chance(press_rate)) Press(t);
      if (Chance(burst_rate)) {
        for (int n = Between(2, 48); n > 0; --n) Press(t);
      }
    }
    // Now and then a flood of left presses on the board in one tick, each
    // starting a game in the one before, past the nesting bound.
    if (Chance(0.02)) {
      const int t = Between(0, horizon_ - 1);
      const toolkit::Point pressed{toolkit::HeadlessBackend::StartPosition.X + 77,
                                   toolkit::HeadlessBackend::StartPosition.Y + 117};
      for (int n = NewForm::MaxNestedRuns + Between(1, 16); n > 0; --n) {
        backend_.PressAt(t, BoardLeft + 60, BoardTop + 60);
        backend_.ReleaseAt(t, pressed);
      }
    }
    // Held for 0 to 30 ticks; 0 is a press and release that no key test sees.
    for (int n = Between(0, horizon_ / 4); n > 0; --n) {
      const Key key = static_cast<Key>(Between(0, toolkit::KeyCount - 1));
      const int from = Between(0, horizon_ - 1);
      KeyEvent(from, key, true);
      KeyEvent(std::min(from + Between(0, 30), horizon_), key, false);
    }
    backend_.QuitAt(horizon_);
  }

  // A player who sometimes steers to the food, so that games eat and logs
  // hold food entries: the arrow key towards it, held for the next tick; and
  // who, having eaten, sometimes asks for the replay.
  void Steer() {
    const int now = backend_.SleepCount();
    if (now + 1 > horizon_) return;
    if (Chance(0.006 * NewForm::Level)) backend_.PressAt(now, BoardLeft + 50, BoardTop + 50, toolkit::RightButton);
    if (!Chance(steer_rate_)) return;
    const int columns = NewForm::BoardMax[0] + 1, rows = NewForm::BoardMax[1] + 1;
    if (NewForm::FoodX < 0 || NewForm::FoodX >= columns || NewForm::FoodY < 0 || NewForm::FoodY >= rows) return;
    int dx = (NewForm::FoodX - NewForm::HeadX + columns) % columns;
    int dy = (NewForm::FoodY - NewForm::HeadY + rows) % rows;
    if (dx > columns / 2) dx -= columns;
    if (dy > rows / 2) dy -= rows;
    if (dx == 0 && dy == 0) return;
    const bool horizontal = dy == 0 || (dx != 0 && Chance(0.5));
    const Key key = horizontal ? (dx > 0 ? Key::Right : Key::Left) : (dy > 0 ? Key::Down : Key::Up);
    KeyEvent(now, key, true);
    KeyEvent(now + 1, key, false);
  }

  [[noreturn]] void Fail(const std::string& what) {
    throw Violation{what + " (after sleep " + std::to_string(backend_.SleepCount()) + " of " +
                    std::to_string(horizon_) + ")"};
  }

  // The state after every tick, whatever ran it.
  void AfterTick() {
    using namespace NewForm;
    const std::vector<Kind>& runs = watch_->Runs();
    // Presses queued ahead of the program's end each start a run that ticks
    // once before the next is delivered; no more than the bound allows.
    if (backend_.SleepCount() > horizon_ + MaxNestedRuns) Fail("still running after the program's end was due");
    if (NestedRuns() < 1 || NestedRuns() > MaxNestedRuns) Fail("nesting depth " + std::to_string(NestedRuns()));
    if (static_cast<int>(runs.size()) != NestedRuns()) Fail("runs counted differ from runs started");
    const Kind innermost = runs.back();
    if (innermost != Kind::Game && innermost != Kind::Replay) Fail("a tick outside any game or replay");

    if (BoardMax[0] != 40 || BoardMax[1] != 33) Fail("the board changed size");
    if (TickCount < 1000) Fail("TickCount " + std::to_string(TickCount));
    // A game's count that reaches 8999 starts again at once with an entry.
    if (innermost == Kind::Game && TickCount >= 8999) Fail("TickCount left at 8999 or above in a game");
    if (Level < 0 || SnakeLength != 5 + Level) Fail("SnakeLength " + std::to_string(SnakeLength));
    if (Score != std::int64_t{Level} * (Level + 11) / 2) Fail("Score " + std::to_string(Score));
    if (Heading < HeadingRight || Heading > HeadingDown) Fail("Heading " + std::to_string(Heading));
    if (HeadX < 0 || HeadX > BoardMax[0] || HeadY < 0 || HeadY > BoardMax[1]) Fail("the head left the board");
    if (backend_.Sleeps().back() != std::max(0, 100 - 2 * Level)) Fail("a sleep not paced by Level");
    const std::string_view label = form_->Label1.Text();
    if (label != ScoreText() && label != ClosingScoreText) Fail("Label1 shows " + std::string(label));
    if (innermost == Kind::Game && Running == False && Level != 50) Fail("a game tick with Running false");
    for (int c = 0; c <= BoardMax[0]; ++c) {
      for (int r = 0; r <= BoardMax[1]; ++r) {
        if (Board(c, r).Life < 0 || Board(c, r).Life > SnakeLength) Fail("a Life out of range");
      }
    }
    // Marked with SnakeLength this tick, and aged once by its draw.
    if (Board(HeadX, HeadY).Life != SnakeLength - 1) Fail("the head's cell was not marked");

    // Every entry is checked once: a log that still starts with the one
    // checked last tick is checked from where that one ended.
    const std::string& log = MoveLog;
    const bool grew = std::string_view(log).starts_with(checked_log_);
    if (log.size() % 5 != 0) Fail("MoveLog's length " + std::to_string(log.size()));
    for (std::size_t at = grew ? checked_log_.size() : 0; at < log.size(); at += 5) {
      if (!IsLogEntry(std::string_view(log).substr(at, 5))) Fail("the entry " + log.substr(at, 5));
    }

    // Two ticks of the same run with no run started or ended between them:
    // the second goes on from the first.
    if (watch_->Changes() == last_changes_) {
      const std::int16_t step_x = Heading == HeadingRight ? 1 : Heading == HeadingLeft ? -1 : 0;
      const std::int16_t step_y = Heading == HeadingDown ? 1 : Heading == HeadingUp ? -1 : 0;
      if (HeadX != (last_head_x_ + step_x + BoardMax[0] + 1) % (BoardMax[0] + 1) ||
          HeadY != (last_head_y_ + step_y + BoardMax[1] + 1) % (BoardMax[1] + 1)) {
        Fail("the head did not move one cell");
      }
      if (Level != last_level_ && Level != last_level_ + 1) Fail("more than one food in a tick");
      // The replay's count stops at the largest 16-bit value; the game's never stays.
      const int next = innermost == Kind::Game ? last_tick_count_ + 1 : std::min(last_tick_count_ + 1, 32767);
      if (TickCount != 1000 && TickCount != next) Fail("TickCount skipped");
      if (innermost == Kind::Replay && log != checked_log_) Fail("the replay changed MoveLog");
      // The heading written down at the count's cap, two keys and a food.
      if (innermost == Kind::Game && (!grew || log.size() > checked_log_.size() + 20)) {
        Fail("the game did more than append up to four entries");
      }
    }
    checked_log_ = log;
    last_changes_ = watch_->Changes();
    last_head_x_ = HeadX;
    last_head_y_ = HeadY;
    last_level_ = Level;
    last_tick_count_ = TickCount;

    const bool replay = innermost == Kind::Replay;
    ++(replay ? totals_.ReplayTicks : totals_.GameTicks);
    int& highest = replay ? totals_.HighestReplayLevel : totals_.HighestGameLevel;
    highest = std::max(highest, int{Level});
    if (runs.size() >= 2) {
      const Kind outer = runs[runs.size() - 2];
      if (replay && outer == Kind::Game) ++totals_.ReplayInGame;
      if (replay && outer == Kind::Replay) ++totals_.ReplayInReplay;
      if (!replay && outer == Kind::Replay) ++totals_.GameInReplay;
    }
    totals_.Deepest = std::max(totals_.Deepest, NestedRuns());
    if (innermost == Kind::Game) Steer();
  }

  std::mt19937 random_;
  StormTotals& totals_;
  HeadlessBackend backend_;
  std::unique_ptr<Form1> form_;
  std::unique_ptr<RunWatch> watch_;
  int horizon_ = 0;
  double steer_rate_ = 0;
  long other_presses_ = 0;
  std::string checked_log_;
  long last_changes_ = -1;
  int last_head_x_ = 0, last_head_y_ = 0, last_level_ = 0, last_tick_count_ = 0;
};

// VORREX_STORMS scripts (250 unless set; about 45 000 ticks), seeded from
// VORREX_STORM_SEED on (1 unless set): a failure names its seed, and
// VORREX_STORM_SEED=<seed> VORREX_STORMS=1 runs that script alone.
TEST(Storms, EveryTickKeepsTheStateConsistentWhateverIsPressedOrHeld) {
  const int scripts = EnvironmentNumber("VORREX_STORMS", 250);
  const int first_seed = EnvironmentNumber("VORREX_STORM_SEED", 1);
  StormTotals totals;
  for (int seed = first_seed; seed < first_seed + scripts; ++seed) {
    Storm storm(static_cast<std::uint32_t>(seed), totals);
    try {
      storm.Run();
    } catch (const Violation& violation) {
      FAIL() << "storm seed " << seed << ": " << violation.What;
    }
  }
  std::printf("storms: %d scripts survived %ld ticks (%ld in games, %ld in replays) and %ld presses "
              "(%ld ignored at the nesting bound, deepest nesting %d)\n",
              scripts, totals.Ticks, totals.GameTicks, totals.ReplayTicks, totals.Presses, totals.Ignored,
              totals.Deepest);

  // The storms reach what they are for; a few scripts, as when one seed is
  // run again, need not.
  if (scripts >= 200) {
    EXPECT_EQ(totals.Deepest, NewForm::MaxNestedRuns);
    EXPECT_GT(totals.Ignored, 0);
    EXPECT_GT(totals.ReplayInGame, 0);
    EXPECT_GT(totals.GameInReplay, 0);
    EXPECT_GT(totals.ReplayInReplay, 0);
    EXPECT_GE(totals.HighestGameLevel, 3);
    EXPECT_GE(totals.HighestReplayLevel, 3);
  }
}

// ---------------------------------------------------------------- depth

struct PressFlood {
  const char* Name;
  std::int16_t Button;
  // A log whose replay never ends: the head runs along row 0 and never
  // meets the food, so each replay stays and takes the next press.
  const char* Log;
};
void PrintTo(const PressFlood& flood, std::ostream* out) { *out << flood.Name; }

class ThousandPressesPastTheBound : public FormTest, public ::testing::WithParamInterface<PressFlood> {};

TEST_P(ThousandPressesPastTheBound, InOneTickNestUpToTheBoundAndTheRestAreIgnored) {
  constexpr int Deepest = NewForm::MaxNestedRuns, Presses = Deepest + 1000, LastSleep = Deepest + 8;
  const PressFlood flood = GetParam();
  RunWatch watch(*form, backend);
  NewForm::MoveLog = flood.Log;
  PressBoard(0, flood.Button);
  for (int i = 0; i < Presses; ++i) PressBoard(1, flood.Button);

  // Each run takes one press in the events of its first tick, so the run
  // started after sleep n - 1 takes sleep n, until the deepest allowed one.
  std::vector<int> depths, wrong_ticks;
  backend.OnSleep = [&] {
    const int sleep = backend.SleepCount(), tick = sleep - std::min(sleep, Deepest) + 1;
    depths.push_back(NewForm::NestedRuns());
    // The innermost run, game or replay, starts afresh and is never disturbed.
    if (NewForm::HeadX != tick || NewForm::HeadY != 0 || NewForm::TickCount != 1000 + tick ||
        NewForm::MoveLog != flood.Log) {
      wrong_ticks.push_back(sleep);
    }
  };
  RunUntilSleep(LastSleep);

  std::vector<int> expected_depths;
  for (int sleep = 1; sleep <= LastSleep; ++sleep) expected_depths.push_back(std::min(sleep, Deepest));
  EXPECT_EQ(depths, expected_depths);
  EXPECT_EQ(wrong_ticks, std::vector<int>{});
  EXPECT_EQ(watch.Presses(), Presses + 1);
  EXPECT_EQ(watch.Ignored(), Presses + 1 - Deepest);
  EXPECT_EQ(NewForm::NestedRuns(), 0) << "ending the program unwound every run";
}

INSTANTIATE_TEST_SUITE_P(Table, ThousandPressesPastTheBound,
                         ::testing::Values(PressFlood{"Games", toolkit::LeftButton, ""},
                                           PressFlood{"Replays", toolkit::RightButton, "00505"}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------- long runs

class LongRun : public FormTest {};

TEST_F(LongRun, AKeyHeldForAHundredThousandTicksGrowsOnlyTheLogAndItsReplayFinishes) {
  // Right, the heading from the start: one entry 10010 every tick along row
  // 0, which never meets the food and never crosses the snake.
  constexpr int Held = 100'000, Columns = 41;
  constexpr std::size_t LogLength = 5 * std::size_t{Held};
  backend.HoldKey(Key::Right, 1, Held);
  PressBoard(0);
  // Right after the last held tick: a replay nested in the game, which goes
  // on afterwards for one more tick.
  PressBoard(Held, toolkit::RightButton);
  constexpr int ReplayTicks = Held - 1;  // the last entry ends it before it moves
  constexpr int LastSleep = Held + ReplayTicks + 1;

  std::vector<int> wrong_ticks;
  long allocations_at_start = 0, allocations_while_held = -1;
  backend.OnSleep = [&] {
    const int sleep = backend.SleepCount();
    bool right = NewForm::SnakeLength == 5 && NewForm::Level == 0 && NewForm::HeadY == 0;
    if (sleep <= Held) {
      const std::string_view log = NewForm::MoveLog;
      right = right && log.size() == 5 * std::size_t(sleep) && log.substr(log.size() - 5) == "10010" &&
              NewForm::HeadX == sleep % Columns && NewForm::TickCount == 1000;
    } else if (sleep < LastSleep) {
      right = right && NewForm::MoveLog.size() == LogLength && NewForm::HeadX == (sleep - Held) % Columns &&
              NewForm::TickCount == 1000;
    } else {
      right = right && NewForm::MoveLog.size() == LogLength && NewForm::HeadX == Held % Columns &&
              NewForm::TickCount == 1001;
    }
    if (!right && wrong_ticks.size() < 5) wrong_ticks.push_back(sleep);
    if (sleep == 1000) allocations_at_start = testing_support::Allocations();
    if (sleep == Held) allocations_while_held = testing_support::Allocations() - allocations_at_start;
  };
  testing_support::CountAllocations(true);
  RunUntilSleep(LastSleep);
  testing_support::CountAllocations(false);

  EXPECT_EQ(wrong_ticks, std::vector<int>{}) << "ticks with another log, head or count than expected";
  EXPECT_EQ(backend.SleepCount(), LastSleep) << "the replay finished and the game went on";
  // The log's buffer and the virtual clock's record double now and then;
  // anything allocated once a tick would count 99 000.
  EXPECT_LT(allocations_while_held, 64);
  EXPECT_EQ(NewForm::MoveLog.size(), LogLength) << "the replay left the log as it was";
}

// ---------------------------------------------------------------- pace

class Pace : public FormTest {};

TEST_F(Pace, AReplayResumedAfterANestedOneWithLevelFiftyEatsOnWithoutWaiting) {
  // A log no game can write: a turn down in tick 21, then 50 foods, each the
  // cell ahead of the head. The nested replay eats all 50; the outer one
  // resumes from its state with its own read position still at the first
  // entry, and takes it for a food when its head meets the next food.
  std::string log = "10213";
  for (int k = 1; k <= 50; ++k) {
    char entry[8];
    std::snprintf(entry, sizeof entry, "020%02d", (16 + k) % 34);
    log += entry;
  }
  NewForm::MoveLog = log;
  PressBoard(0, toolkit::RightButton);
  PressBoard(3, toolkit::RightButton);
  constexpr int OuterTicksBefore = 3, NestedTicks = 85;
  constexpr int LastSleep = OuterTicksBefore + NestedTicks + 5;
  std::vector<int> levels;
  backend.OnSleep = [&] { levels.push_back(NewForm::Level); };
  RunUntilSleep(LastSleep);

  std::vector<int> expected_sleeps, expected_levels;
  for (int tick = 1; tick <= OuterTicksBefore + 35; ++tick) expected_levels.push_back(0);
  for (int level = 1; level <= 50; ++level) expected_levels.push_back(level);
  // Resumed, the outer replay eats the entry 10213 as the food (02, 13) in its
  // first tick and never meets that food again.
  for (int tick = 1; tick <= 5; ++tick) expected_levels.push_back(51);
  for (const int level : expected_levels) expected_sleeps.push_back(std::max(0, 100 - 2 * level));
  EXPECT_EQ(levels, expected_levels);
  EXPECT_EQ(backend.Sleeps(), expected_sleeps);
  EXPECT_EQ(NewForm::Score, 51 * 62 / 2);
  EXPECT_EQ(NewForm::FoodX, 2);
  EXPECT_EQ(NewForm::FoodY, 13);
}

}  // namespace
