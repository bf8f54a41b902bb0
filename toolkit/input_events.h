#pragma once
// The window's input as both real backends queue it, with the rules that are
// the same on every window system: an arrow key is held from its press to
// its release, and a press of a key already held (the window system's
// repeat) counts for nothing; when the window loses the keyboard, every key
// held is released, because their releases will go to another window; and
// a motion with no button held ends whatever the window did while a button
// was down (a move of the window above all), also when the release itself
// never came. Each backend decodes its window system's events into these
// calls (toolkit/x11/input_events.h, toolkit/wayland/seat_events.h); its
// PollEvent takes the events out in the order they came.
#include <array>
#include <cstddef>

#include "toolkit/backend.h"

namespace toolkit {

class InputEvents {
 public:
  // The most events queued between two takes. A backend reads its
  // connection only when the queue is empty or while a tick sleeps, so a
  // display server that behaves never fills it; one that does not is kept
  // within it: a motion joins the motion queued last with the same buttons,
  // an Expose is already queued, and otherwise the oldest event goes.
  static constexpr std::size_t Capacity = 256;

  // An arrow key pressed or released.
  void ArrowKey(Key key, bool pressed);
  // The window lost the keyboard: every held arrow key is released, in the
  // order of Key.
  void ReleaseKeys();
  bool Held(Key key) const { return keys_[static_cast<std::size_t>(key)]; }

  // A pointer event as it is: MouseDown, MouseUp, or a MouseMove with the
  // buttons held (0: none, the end of a move or of a hold that the window
  // can no longer see).
  void Pointer(const Event& event) { Push(event); }
  // The whole window is to be presented again.
  void Expose();
  // The window is to close.
  void Close();

  // Takes the oldest event; false when none is queued.
  bool Pop(Event& event);
  bool Empty() const { return count_ == 0; }
  std::size_t Size() const { return count_; }

 private:
  void Push(const Event& event);
  Event& At(std::size_t index) { return queue_[(first_ + index) % Capacity]; }

  std::array<Event, Capacity> queue_{};
  std::size_t first_ = 0, count_ = 0;
  std::array<bool, KeyCount> keys_{};
};

}  // namespace toolkit
