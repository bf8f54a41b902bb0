/*
 * Keeps window input in a fixed ring: keys, exposure and closing become events that Push adds at
 * the tail and Pop takes from the head.
 */
#include "toolkit/input_events.h"

namespace toolkit {

namespace {
Event Of(Event::Kind kind) {
  Event event;
  event.Type = kind;
  return event;
}
}  // namespace

void InputEvents::ArrowKey(Key key, bool pressed) {
  bool& held = keys_[static_cast<std::size_t>(key)];
  // ReleaseKeys relies on this too: keys not held queue nothing.
  if (held == pressed) return;
  held = pressed;
  Event change = Of(pressed ? Event::Kind::KeyDown : Event::Kind::KeyUp);
  change.ArrowKey = key;
  Push(change);
}

void InputEvents::ReleaseKeys() {
  for (int key = 0; key < KeyCount; ++key) ArrowKey(static_cast<Key>(key), false);
}

void InputEvents::Expose() { Push(Of(Event::Kind::Expose)); }

void InputEvents::Close() { Push(Of(Event::Kind::Quit)); }

void InputEvents::Push(const Event& event) {
  if (count_ == Capacity) {
    Event& last = At(count_ - 1);
    // Only the last event is replaced, so a motion never passes a press queued before it.
    if (event.Type == Event::Kind::MouseMove && last.Type == Event::Kind::MouseMove && last.Button == event.Button) {
      last = event;
      return;
    }
    if (event.Type == Event::Kind::Expose) {
      for (std::size_t i = 0; i < count_; ++i) {
        if (At(i).Type == Event::Kind::Expose) return;
      }
    }
    // From first_ 0 with 256 queued, first_ becomes 1 and count_ 255, so At(count_) below is the
    // freed slot 0.
    first_ = (first_ + 1) % Capacity;
    --count_;
  }
  At(count_) = event;
  ++count_;
}

bool InputEvents::Pop(Event& event) {
  if (count_ == 0) return false;
  event = At(0);
  first_ = (first_ + 1) % Capacity;
  --count_;
  return true;
}

}  // namespace toolkit
