#pragma once
#include <stdexcept>
#include <string>
#include <string_view>

namespace toolkit {

// The two ways the program fails, by when they happen. main prints either's
// message as one line on stderr and exits with status 1.
//
// Before the window shows: no display, a display that cannot show the
// game's colours or lacks what the window needs, no answer within
// StartupAnswerSeconds, no usable font, no memory for the first picture.
struct StartupError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Once the window shows, during play: the connection to the X server or
// the compositor lost, a request the server refused, no memory for the
// window's picture when the compositor asks for it at another scale.
struct PlayError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Thrown to end the program at once from any depth of nested loops:
// unwinding guarantees that no interrupted loop resumes. Caught in main.
struct ProgramEnd {
  int Status = 0;
};

// How long start-up waits for each answer of the display server (the
// connection's setup, the first round trip, the first configure) before it
// gives up: long for a loaded machine, short for a person looking at no window.
constexpr int StartupAnswerSeconds = 5;

// Text that a server or a library wrote, made fit for the one line of an
// ending: every run of control characters (its own line ends among them)
// becomes one space, and none is left at either end.
inline std::string OneLine(std::string_view text) {
  std::string line;
  bool space = false;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == ' ') {
      space = !line.empty();
      continue;
    }
    if (space) line += ' ';
    space = false;
    line += c;
  }
  return line;
}

}  // namespace toolkit
