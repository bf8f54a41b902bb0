#pragma once
#include <stdexcept>

namespace toolkit {

// Thrown when the program cannot start: no display, no usable font.
// main prints its message as one line on stderr and exits non-zero.
struct StartupError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Thrown to end the program at once from any depth of nested loops:
// unwinding guarantees that no interrupted loop resumes. Caught in main.
struct ProgramEnd {
  int Status = 0;
};

}  // namespace toolkit
