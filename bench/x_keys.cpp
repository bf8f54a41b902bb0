/*
 * Forwards arrow presses and releases to the X server and keeps in held_ the last state sent for
 * each key, from which the destructor knows what to release.
 */
#include "bench/x_keys.h"

#include <stdexcept>

namespace bench {

namespace {

// toolkit::Key and xdriver::Arrow name the arrows in the same order.
xdriver::Arrow ArrowOf(std::size_t key) { return static_cast<xdriver::Arrow>(key); }

}  // namespace

XKeys::XKeys() : connection_("") {
  if (!connection_.IsOpen()) throw std::runtime_error("cannot open the display for the keys");
  if (!connection_.HasXTest()) throw std::runtime_error("the display has no XTest");
}

XKeys::~XKeys() {
  for (std::size_t key = 0; key < held_.size(); ++key) {
    if (held_[key]) connection_.Key(ArrowOf(key), false);
  }
  // The releases above are only queued, so they are written out here, before connection_ is
  // destroyed.
  connection_.Sync();
}

void XKeys::Focus(std::uintptr_t window) { connection_.Focus(window); }

void XKeys::Key(toolkit::Key key, bool down) {
  const auto index = static_cast<std::size_t>(key);
  connection_.Key(ArrowOf(index), down);
  held_[index] = down;
}

void XKeys::Send() { connection_.Sync(); }

}  // namespace bench
