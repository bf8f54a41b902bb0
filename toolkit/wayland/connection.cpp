#include "toolkit/wayland/wayland_window.h"

#include <poll.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "toolkit/errors.h"

namespace toolkit::wayland {

timespec Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

// What is left from now to deadline; zero once it has passed.
timespec Until(const timespec& deadline) {
  const timespec now = Now();
  long long left = (deadline.tv_sec - now.tv_sec) * 1000000000LL + (deadline.tv_nsec - now.tv_nsec);
  if (left < 0) left = 0;
  return {static_cast<time_t>(left / 1000000000LL), static_cast<long>(left % 1000000000LL)};
}

bool Passed(const timespec& deadline) {
  const timespec left = Until(deadline);
  return left.tv_sec == 0 && left.tv_nsec == 0;
}

// The last line that libwayland wrote, made one line.
std::string& LibraryLine() {
  static std::string line;
  return line;
}

void KeepLibraryLine(const char* format, va_list arguments) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, arguments);
  std::string_view line = text;
  // Its own label for what ends the connection; the program's line says so already.
  if (line.starts_with("error: ")) line.remove_prefix(7);
  LibraryLine() = OneLine(line);
}

std::string CompositorName() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  return "\"" + OneLine(name != nullptr ? name : "") + "\"";
}

void ReturnFreedHeap() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

void WaylandBackend::AwaitStart(const bool& done, const char* otherwise) {
  timespec deadline = Now();
  deadline.tv_sec += StartupAnswerSeconds;
  while (!done) {
    if (Passed(deadline)) {
      throw StartupError("the Wayland compositor " + CompositorName() + " " + otherwise + " within " +
                         std::to_string(StartupAnswerSeconds) + " s");
    }
    const timespec left = Until(deadline);
    ReadConnection(&left);
  }
}

void WaylandBackend::Lost() {
  const int error = wl_display_get_error(display_);
  // What libwayland said names the cause better than its errno, which for
  // a message it could not read is one that means nothing here.
  std::string why = LibraryLine().empty() ? std::strerror(error != 0 ? error : EPIPE) : LibraryLine();
  if (error == EPROTO) {
    const wl_interface* interface = nullptr;
    std::uint32_t id = 0;
    const std::uint32_t code = wl_display_get_protocol_error(display_, &interface, &id);
    why = std::string("protocol error ") + std::to_string(code) + " on " +
          (interface != nullptr ? interface->name : "an object") +
          (LibraryLine().empty() ? "" : " (" + LibraryLine() + ")");
  }
  Fail("lost the Wayland compositor: " + why);
}

void WaylandBackend::Fail(const std::string& why) const {
  if (!shown_) throw StartupError(why);
  throw PlayError(why);
}

void WaylandBackend::Flush() {
  // Also from the listeners, which must not throw: a full socket keeps the
  // rest for the next read of the connection, which waits until it can be
  // written as well, and finds a connection that is gone.
  wl_display_flush(display_);
}

void WaylandBackend::ReadConnection(const timespec* timeout) {
  while (wl_display_prepare_read(display_) != 0) {
    if (wl_display_dispatch_pending(display_) < 0) Lost();
  }
  short wanted = POLLIN;
  if (wl_display_flush(display_) < 0) {
    if (errno != EAGAIN) {
      wl_display_cancel_read(display_);
      Lost();
    }
    wanted |= POLLOUT;
  }
  pollfd connection{wl_display_get_fd(display_), wanted, 0};
  const int ready = ppoll(&connection, 1, timeout, nullptr);
  if (ready <= 0 || (connection.revents & (POLLIN | POLLERR | POLLHUP)) == 0) {
    wl_display_cancel_read(display_);
    // A signal that does not end the program cuts the wait short.
    if (ready < 0 && errno != EINTR) Lost();
  } else if (wl_display_read_events(display_) < 0) {
    Lost();
  }
  if (wl_display_dispatch_pending(display_) < 0) Lost();
  // Only now: a press read together with its release asks no move.
  AskForTheMove();
}

bool WaylandBackend::PollEvent(Event& event) {
  if (seat_events_.Empty()) {
    static constexpr timespec Now{};
    ReadConnection(&Now);
  }
  return seat_events_.Pop(event);
}

bool WaylandBackend::WaitEvent() {
  while (seat_events_.Empty()) ReadConnection(nullptr);
  return true;
}

void WaylandBackend::Sleep(int milliseconds) {
  if (milliseconds <= 0) return;
  timespec deadline = Now();
  deadline.tv_sec += milliseconds / 1000;
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  // The connection is read while the tick sleeps, so that a press in the
  // title band reaches the compositor as a move at once, not a tick late;
  // the events wait in the queue for the tick's event pass.
  do {
    const timespec left = Until(deadline);
    ReadConnection(&left);
  } while (!Passed(deadline));
}

}  // namespace toolkit::wayland
