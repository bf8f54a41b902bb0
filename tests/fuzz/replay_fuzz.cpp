// The replay player fed any text of digits as MoveLog, of any length. Each
// input byte becomes one digit; a replay still running after TickLimit ticks
// is ended as the program ends it. After every tick the state must be one a
// replay can be in, and after the run the log must be as it was. Built with
// the address and undefined-behaviour sanitizers, which stop at any read
// outside the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "game/board.h"
#include "game/game.h"
#include "game/state.h"
#include "replay/replay.h"
#include "toolkit/errors.h"
#include "toolkit/headless.h"
#include "toolkit/text.h"
#include "form/form1.h"
#include "window/startup.h"

namespace {

constexpr int TickLimit = 300;

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "replay_fuzz: %s (TickCount %d, Level %d, head %d,%d)\n", what, NewForm::TickCount,
               NewForm::Level, NewForm::HeadX, NewForm::HeadY);
  std::abort();
}

void CheckTick(const toolkit::HeadlessBackend& backend) {
  using namespace NewForm;
  if (TickCount < 1000) Broken("TickCount below 1000");
  if (Level < 0 || SnakeLength != 5 + Level) Broken("SnakeLength does not follow Level");
  if (Score != std::int64_t{Level} * (Level + 11) / 2) Broken("Score does not follow Level");
  if (Heading < 0 || Heading > 9) Broken("Heading is not a digit");
  if (HeadX < 0 || HeadX > BoardMax[0] || HeadY < 0 || HeadY > BoardMax[1]) Broken("the head left the board");
  if (backend.Sleeps().back() != std::max(0, 100 - 2 * Level)) Broken("a sleep not paced by Level");
  for (int c = 0; c <= BoardMax[0]; ++c) {
    for (int r = 0; r <= BoardMax[1]; ++r) {
      if (Board(c, r).Life < 0 || Board(c, r).Life > SnakeLength) Broken("a Life out of range");
    }
  }
  // Marked with SnakeLength this tick, and aged once by its draw.
  if (Board(HeadX, HeadY).Life != SnakeLength - 1) Broken("the head's cell was not marked");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::unique_ptr<toolkit::Fonts> fonts = toolkit::Fonts::Open();
  // A fresh window and game state for every input, as the program starts.
  toolkit::HeadlessBackend backend;
  Form1 form(backend, *fonts);
  NewForm::Running = NewForm::False;
  NewForm::LoadForm1(form);

  // (b + 2) % 10 keeps the ASCII digits as they are, so a corpus can be
  // written as plain logs.
  std::string log(size, '0');
  std::transform(data, data + size, log.begin(),
                 [](std::uint8_t byte) { return static_cast<char>('0' + (byte + 2) % 10); });
  NewForm::MoveLog = log;
  backend.OnSleep = [&backend] { CheckTick(backend); };
  backend.QuitAt(TickLimit);
  try {
    NewForm::RunReplay();
  } catch (const toolkit::ProgramEnd&) {
  }
  if (backend.SleepCount() > TickLimit) Broken("the replay ran past its end");
  if (NewForm::MoveLog != log) Broken("the replay changed MoveLog");
  return 0;
}
