/*
 * Fills a window buffer from the frame, tracks what each buffer still lacks, and picks the scale
 * to draw at. A present adds its rectangles to both buffers' lists; drawing a buffer copies its
 * own list through CopyScaled, then clears it.
 */
#include "toolkit/wayland/frame_buffer.h"

#include <algorithm>
#include <cstddef>

namespace toolkit::wayland {

void CopyScaled(const Color* frame, int width, const Rect& part, int scale, std::uint32_t* buffer) {
  const std::ptrdiff_t buffer_width = static_cast<std::ptrdiff_t>(width) * scale;
  for (int y = part.Y; y < part.Y + part.Height; ++y) {
    const Color* from = frame + static_cast<std::ptrdiff_t>(y) * width + part.X;
    // With width 100 and scale 2, a part at X 10, Y 3 starts at pixel 3 * 2 * 200 + 20 = 1220.
    std::uint32_t* first_row = buffer + static_cast<std::ptrdiff_t>(y) * scale * buffer_width + part.X * scale;
    if (scale == 1) {
      std::copy(from, from + part.Width, first_row);
      continue;
    }
    std::uint32_t* to = first_row;
    for (int x = 0; x < part.Width; ++x, to += scale) std::fill(to, to + scale, from[x]);
    // The block's other rows are the first one again.
    const std::ptrdiff_t row_pixels = static_cast<std::ptrdiff_t>(part.Width) * scale;
    for (int copy = 1; copy < scale; ++copy) {
      std::copy(first_row, first_row + row_pixels, first_row + copy * buffer_width);
    }
  }
}

void StaleParts::Add(std::span<const Rect> parts) {
  if (whole_) return;
  // Keeps the vector within its reserve: 250 held and 7 more would make 257, so the whole frame
  // replaces the list.
  if (parts_.size() + parts.size() > Room) {
    whole_ = true;
    parts_.clear();
    return;
  }
  parts_.insert(parts_.end(), parts.begin(), parts.end());
}

void BufferScale::SetOutputScale(std::uint32_t output, int scale) {
  for (Output& known : outputs_) {
    if (known.Name == output) {
      // Entered is left alone, so a new scale does not take the window off the output.
      known.Scale = Clamped(scale);
      return;
    }
  }
  outputs_.push_back({output, Clamped(scale), false});
}

void BufferScale::RemoveOutput(std::uint32_t output) {
  std::erase_if(outputs_, [&](const Output& known) { return known.Name == output; });
}

void BufferScale::SetEntered(std::uint32_t output, bool entered) {
  for (Output& known : outputs_) {
    if (known.Name == output) known.Entered = entered;
  }
}

int BufferScale::Current() const {
  if (preferred_ != 0) return preferred_;
  const bool on_any = std::any_of(outputs_.begin(), outputs_.end(), [](const Output& known) { return known.Entered; });
  int largest = 1;
  for (const Output& known : outputs_) {
    // Scales 1 and 2 give 2 while neither is entered, but 1 once only the first is.
    if (known.Entered || !on_any) largest = std::max(largest, known.Scale);
  }
  return largest;
}

}  // namespace toolkit::wayland
