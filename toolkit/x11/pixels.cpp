/*
 * Turns frame colours into the bytes of a server image. The constructor works out one table per
 * channel from the format's masks, so that a pixel costs three lookups and an OR instead of a
 * division. Write then fills the image row by row, by plain copy where the layouts agree, and
 * enlarges by repeating bytes already written. Nothing changes after construction.
 */
#include "toolkit/x11/pixels.h"

#include <algorithm>
#include <cstring>

namespace toolkit {

namespace {

// The 8-bit channel values in a mask: 0 … 255 spread over its width.
std::array<std::uint32_t, 256> ChannelValues(std::uint32_t mask) {
  std::array<std::uint32_t, 256> values{};
  // An empty mask has no lowest set bit, so the search below would never find one.
  if (mask == 0) return values;
  int shift = 0;
  while (((mask >> shift) & 1U) == 0) ++shift;
  const std::uint64_t top = mask >> shift;
  for (std::uint32_t level = 0; level < 256; ++level) {
    // Adding 127 rounds to nearest: for a 5-bit mask top is 31, and level 128 gives 4095 / 255 =
    // 16.
    values[level] = static_cast<std::uint32_t>((level * top + 127) / 255) << shift;
  }
  return values;
}

}  // namespace

PixelWriter::PixelWriter(const PixelFormat& format)
    : format_(format),
      bytes_per_pixel_(format.BitsPerPixel / 8),
      red_(ChannelValues(format.RedMask)),
      green_(ChannelValues(format.GreenMask)),
      blue_(ChannelValues(format.BlueMask)) {
  // Shifting a 32-bit value by 32 is undefined, hence the separate case.
  const std::uint32_t depth_bits = format.Depth >= 32 ? 0xFFFFFFFFU : (1U << format.Depth) - 1U;
  unused_bits_ = depth_bits & ~(format.RedMask | format.GreenMask | format.BlueMask);
  // Needs unused_bits_ from the line above: a plain copy could not set those bits.
  copies_frame_ = format.BitsPerPixel == 32 && !format.MostSignificantFirst && format.RedMask == 0xFF0000 &&
                  format.GreenMask == 0xFF00 && format.BlueMask == 0xFF && unused_bits_ == 0;
}

int PixelWriter::BytesPerLine(int width) const {
  const int pad = std::max(format_.ScanlinePad, 8);
  // Rounds the bits up to whole pads: 3 pixels of 24 bits with a pad of 32 make 72, then 96 bits,
  // 12 bytes.
  return (width * format_.BitsPerPixel + pad - 1) / pad * pad / 8;
}

std::uint32_t PixelWriter::Value(Color colour) const {
  return red_[static_cast<std::size_t>(Red(colour))] | green_[static_cast<std::size_t>(Green(colour))] |
         blue_[static_cast<std::size_t>(Blue(colour))] | unused_bits_;
}

void PixelWriter::WriteValue(std::uint32_t value, std::uint8_t* to) const {
  for (int byte = 0; byte < bytes_per_pixel_; ++byte) {
    const int shift = 8 * (format_.MostSignificantFirst ? bytes_per_pixel_ - 1 - byte : byte);
    to[byte] = static_cast<std::uint8_t>(value >> shift);
  }
}

void PixelWriter::Write(const Color* frame, int frame_width, const Rect& part, int scale, std::uint8_t* image,
                        int bytes_per_line, int to_x, int to_y) const {
  const std::size_t block_bytes = static_cast<std::size_t>(bytes_per_pixel_) * static_cast<std::size_t>(scale);
  // Leaves out the row's padding, which is never written.
  const std::size_t row_bytes = block_bytes * static_cast<std::size_t>(part.Width);
  for (int y = 0; y < part.Height; ++y) {
    const Color* from = frame + static_cast<std::ptrdiff_t>(part.Y + y) * frame_width + part.X;
    // to_x and to_y count image pixels and are not scaled.
    std::uint8_t* const row =
        image + static_cast<std::ptrdiff_t>(to_y + y * scale) * bytes_per_line + to_x * bytes_per_pixel_;
    if (copies_frame_ && scale == 1) {
      std::memcpy(row, from, row_bytes);
    } else {
      std::uint8_t* to = row;
      for (int x = 0; x < part.Width; ++x) {
        WriteValue(copies_frame_ ? from[x] : Value(from[x]), to);
        // The rest of the block's first row repeats its first pixel.
        for (int copy = 1; copy < scale; ++copy) {
          std::memcpy(to + copy * bytes_per_pixel_, to, static_cast<std::size_t>(bytes_per_pixel_));
        }
        to += block_bytes;
      }
    }
    // The block's other rows repeat its first.
    for (int copy = 1; copy < scale; ++copy) std::memcpy(row + copy * bytes_per_line, row, row_bytes);
  }
}

}  // namespace toolkit
