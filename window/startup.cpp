#include "window/startup.h"

#include "game/game.h"
#include "game/state.h"
#include "replay/replay.h"
#include "form/form1.h"
#include "window/frame.h"

namespace NewForm {

namespace {

int RunsInProgress = 0;

// Counts a run for as long as it lasts, also when ending the program unwinds it.
struct NestedRun {
  NestedRun() { ++RunsInProgress; }
  ~NestedRun() { --RunsInProgress; }
};

void Picture1_MouseDown(const toolkit::MouseDownArgs& press) {
  if (RunsInProgress >= MaxNestedRuns) return;
  const NestedRun run;
  if (press.Button == toolkit::LeftButton) {
    ResetGame();
    Running = True;
    RunGame();
  }
  if (press.Button == toolkit::RightButton && !MoveLog.empty()) RunReplay();
}

void Form1_MouseDown(const toolkit::MouseDownArgs& press) { TitleBarMouseDown(press.X, press.Y); }

// The board tiled with the grass tile, then kept as its background picture,
// so that every later clear shows the tiles in one copy.
void TileBoard() {
  toolkit::Surface& board = Form->Picture1.Canvas();
  const toolkit::Image& tile = Form->Picture2.Picture();
  const int tile_width = Form->Picture2.OuterWidth(), tile_height = Form->Picture2.OuterHeight();
  // The bounds are fractions (329 / 32 = 10.28125): i runs 0 … 10, j 0 … 8.
  const double columns = double(Form->Picture1.OuterWidth()) / tile_width;
  const double rows = double(Form->Picture1.OuterHeight()) / tile_height;
  for (int i = 0; i <= columns; ++i) {
    for (int j = 0; j <= rows; ++j) {
      board.Blit(tile, tile_width * i, tile_height * j, tile_width, tile_height, 0, 0);
    }
  }
  board.SetPictureFromDrawing();
}

void Form1_Load() {
  Form->Window.Canvas().SetBackColor(Form1::BackColor);
  TitleText = "Vorrex - Verdens beste spill";
  DrawWindowFrame(TitleBarNormal);
  Form->Window.Show();
  TileBoard();
  toolkit::Surface& board = Form->Picture1.Canvas();
  board.Clear();
  board.SetFontSize(12);
  board.Print("Trykk her for å begynne");
  ResetGame();
}

}  // namespace

void LoadForm1(Form1& form) {
  Form = &form;
  form.Picture1.MouseDown = Picture1_MouseDown;
  form.Window.MouseDown = Form1_MouseDown;
  form.Window.SetMoveRegion(InMoveRegion);
  Form1_Load();
}

int NestedRuns() { return RunsInProgress; }

}  // namespace NewForm
