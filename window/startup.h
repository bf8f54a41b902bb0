#pragma once
// Start-up and the event handlers of Form1.

class Form1;

namespace NewForm {

// Games and replays nest inside each other's ticks; a board press that would
// start a run deeper than this is ignored, so the stack can never run out.
// One nested run takes about 200 bytes of stack in an optimised build (about
// 1.1 KiB in a debug build with the sanitizers): this many take at most
// 1 MiB, an eighth of a main thread's usual 8 MiB (game_test measures it).
constexpr int MaxNestedRuns = 4096;
// The stack that MaxNestedRuns nested runs may take.
constexpr long NestedRunsStackBytes = 1L << 20;

// Called once by the program after creating Form1: makes it the game's
// window, connects the event handlers and runs the Load event (the start-up
// sequence), which shows the window.
void LoadForm1(Form1& form);

// How many games and replays are running, nested in each other.
int NestedRuns();

}  // namespace NewForm
