#pragma once
// The window's events as the backends queue them, in words that a case's
// table can list: "down 1 at 100,14 shift 3", "up 1", "move 0",
// "key down Left", "expose", "quit". With Place::OfEveryPointerEvent every
// pointer event says where it was, and a press where on the screen too:
// "down 1 at 10,20 screen 110,220", "up 1 at 12,20", "move 9 at 5,6".
#include <string>
#include <vector>

#include "toolkit/backend.h"

namespace testing_support {

enum class Place { OfPresses, OfEveryPointerEvent };

inline std::string Words(const toolkit::Event& event, Place place) {
  using toolkit::Event;
  static const char* const keys[] = {"Left", "Right", "Up", "Down"};
  const bool every = place == Place::OfEveryPointerEvent;
  const std::string button = std::to_string(event.Button);
  const std::string at =
      " at " + std::to_string(static_cast<int>(event.X)) + "," + std::to_string(static_cast<int>(event.Y));
  switch (event.Type) {
    case Event::Kind::MouseDown:
      return "down " + button + at +
             (every ? " screen " + std::to_string(event.Screen.X) + "," + std::to_string(event.Screen.Y) : "") +
             (event.Shift != 0 ? " shift " + std::to_string(event.Shift) : "");
    case Event::Kind::MouseUp: return "up " + button + (every ? at : "");
    case Event::Kind::MouseMove: return "move " + button + (every ? at : "");
    case Event::Kind::KeyDown: return std::string("key down ") + keys[static_cast<int>(event.ArrowKey)];
    case Event::Kind::KeyUp: return std::string("key up ") + keys[static_cast<int>(event.ArrowKey)];
    case Event::Kind::Expose: return "expose";
    case Event::Kind::Quit: return "quit";
  }
  return "?";
}

// Takes every queued event out of a queue with Pop(Event&).
template <class Queue>
std::vector<std::string> Drain(Queue& queue, Place place = Place::OfPresses) {
  std::vector<std::string> seen;
  toolkit::Event event;
  while (queue.Pop(event)) seen.push_back(Words(event, place));
  return seen;
}

}  // namespace testing_support
