#pragma once

namespace NewForm {

// Called by a right press on the board when MoveLog is not empty: re-enacts
// the recorded game tick by tick on a fresh board, taking headings and food
// positions from the log, with a blinking "Replay" banner. Returns when the
// log is used up (after the closing texts), or at once after consuming a
// final heading entry.
void RunReplay();

}  // namespace NewForm
