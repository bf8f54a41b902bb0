#pragma once
// The picture side of the Wayland backend, with no protocol in it: the frame
// copied into a shared-memory buffer at the buffer's scale, and what each of
// the buffers still lacks of the frame. The backend keeps two buffers and
// draws into the one the compositor has given back; everything presented
// while the other one was shown is missing from it.
#include <cstdint>
#include <span>
#include <vector>

#include "toolkit/color.h"
#include "toolkit/rect.h"

namespace toolkit::wayland {

// The frame (width pixels a row) inside part copied into buffer, a picture
// of width × scale pixels a row, each frame pixel a scale × scale block.
// XRGB8888 in memory is the frame's 0x00RRGGBB.
void CopyScaled(const Color* frame, int width, const Rect& part, int scale, std::uint32_t* buffer);

// The parts of the frame that changed since a buffer was last drawn: a list
// of rectangles, or the whole frame once more changed than the list holds.
// Its room is taken when it is made, so a game's presents allocate nothing.
class StaleParts {
 public:
  static constexpr std::size_t Room = 256;
  StaleParts() { parts_.reserve(Room); }

  void Add(std::span<const Rect> parts);
  void AddWhole() { whole_ = true; }
  // What to draw, each clipped to the frame of width × height.
  template <class Draw>
  void ForEach(int width, int height, Draw draw) const {
    const Rect frame{0, 0, width, height};
    if (whole_) {
      draw(frame);
      return;
    }
    for (const Rect& part : parts_) {
      const Rect clipped = Intersect(part, frame);
      if (!clipped.Empty()) draw(clipped);
    }
  }
  void Clear() {
    parts_.clear();
    whole_ = false;
  }
  bool Whole() const { return whole_; }

 private:
  std::vector<Rect> parts_;
  bool whole_ = false;
};

// The scale the window's buffers are drawn at: the one the compositor
// prefers for the window where it says so (wl_surface v6), else the largest
// integer scale of the outputs the window is on, or of every output before
// it is on one. Outputs are known by their registry names. A scale the
// compositor gives outside 1 … Largest is taken as the nearest of them: a
// buffer of a larger scale would be hundreds of megabytes.
class BufferScale {
 public:
  static constexpr int Largest = 8;

  void SetOutputScale(std::uint32_t output, int scale);
  void RemoveOutput(std::uint32_t output);
  void Enter(std::uint32_t output) { SetEntered(output, true); }
  void Leave(std::uint32_t output) { SetEntered(output, false); }
  void SetPreferred(int scale) { preferred_ = Clamped(scale); }
  int Current() const;

 private:
  struct Output {
    std::uint32_t Name;
    int Scale;
    bool Entered;
  };
  static int Clamped(int scale) { return scale < 1 ? 1 : scale > Largest ? Largest : scale; }
  void SetEntered(std::uint32_t output, bool entered);

  std::vector<Output> outputs_;
  int preferred_ = 0;  // 0: none said
};

}  // namespace toolkit::wayland
