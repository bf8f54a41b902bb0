#pragma once
// Start-up and the event handlers of Form1.

class Form1;

namespace NewForm {

// Games and replays nest inside each other's ticks; a board press that would
// start a run deeper than this is ignored, so the stack can never run out.
constexpr int MaxNestedRuns = 32;

// Called once by the program after creating Form1: makes it the game's
// window, connects the event handlers and runs the Load event (the start-up
// sequence), which shows the window.
void LoadForm1(Form1& form);

// How many games and replays are running, nested in each other.
int NestedRuns();

}  // namespace NewForm
