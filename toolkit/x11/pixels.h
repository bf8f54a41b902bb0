#pragma once
// The frame's pixels in the layout an X server wants in its images, for the
// X11 backend's presents: a plain function of the server's pixel format, so
// that every format can be tested without a display.
#include <array>
#include <cstdint>

#include "toolkit/color.h"
#include "toolkit/rect.h"

namespace toolkit {

// How the server lays out the pixels of the window's true-colour visual in
// a ZPixmap image, from its connection set-up.
struct PixelFormat {
  int Depth = 24;
  int BitsPerPixel = 32;  // 16, 24 or 32
  int ScanlinePad = 32;   // each row's bits are a multiple of this
  bool MostSignificantFirst = false;
  std::uint32_t RedMask = 0xFF0000, GreenMask = 0xFF00, BlueMask = 0xFF;
};

class PixelWriter {
 public:
  explicit PixelWriter(const PixelFormat& format);

  // Bytes from one row of an image width pixels wide to the next.
  int BytesPerLine(int width) const;
  // The pixel value of a colour: each channel scaled to its mask's width,
  // and the bits of the depth that no channel uses (a visual's alpha) set.
  std::uint32_t Value(Color colour) const;
  // Writes part of a frame frame_width pixels wide into an image whose rows
  // are bytes_per_line apart, each frame pixel a scale × scale block; the
  // block of the part's top-left pixel lands at (to_x, to_y) of the image.
  void Write(const Color* frame, int frame_width, const Rect& part, int scale, std::uint8_t* image, int bytes_per_line,
             int to_x, int to_y) const;

 private:
  void WriteValue(std::uint32_t value, std::uint8_t* to) const;

  PixelFormat format_;
  int bytes_per_pixel_;
  // The frame's own layout, 0x00RRGGBB in 32 bits, least significant byte first.
  bool copies_frame_;
  std::array<std::uint32_t, 256> red_{}, green_{}, blue_{};
  std::uint32_t unused_bits_ = 0;
};

}  // namespace toolkit
