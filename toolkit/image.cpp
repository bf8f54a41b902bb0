// BMP decoding of the two forms the program's own images take: uncompressed
// 24-bit, and uncompressed 8-bit with a palette; rows bottom-up, each padded
// to four bytes. Every field is checked against the file before it is used.
#include "toolkit/image.h"

#include <stdexcept>
#include <string>

namespace toolkit {

namespace {

constexpr std::size_t FileHeaderSize = 14;
// BITMAPINFOHEADER; the later versions of the header only add fields after it.
constexpr std::size_t InfoHeaderSize = 40;
constexpr std::size_t MaxPaletteSize = 256;

[[noreturn]] void Malformed(const std::string& why) { throw std::runtime_error("cannot decode an image: " + why); }

// Little-endian fields at offsets that the caller has checked lie in the file.
std::uint32_t U32(std::span<const std::uint8_t> file, std::size_t at) {
  return static_cast<std::uint32_t>(file[at]) | static_cast<std::uint32_t>(file[at + 1]) << 8 |
         static_cast<std::uint32_t>(file[at + 2]) << 16 | static_cast<std::uint32_t>(file[at + 3]) << 24;
}
std::uint16_t U16(std::span<const std::uint8_t> file, std::size_t at) {
  return static_cast<std::uint16_t>(file[at] | file[at + 1] << 8);
}

}  // namespace

Image DecodeBmp(std::span<const std::uint8_t> file) {
  if (file.size() < FileHeaderSize + InfoHeaderSize) Malformed("the file is shorter than its headers");
  if (file[0] != 'B' || file[1] != 'M') Malformed("not a BMP file");
  const std::uint32_t pixel_offset = U32(file, 10);
  const std::uint32_t header_size = U32(file, 14);
  const auto width = static_cast<std::int32_t>(U32(file, 18));
  const auto height = static_cast<std::int32_t>(U32(file, 22));
  const std::uint16_t planes = U16(file, 26);
  const std::uint16_t bits = U16(file, 28);
  const std::uint32_t compression = U32(file, 30);
  const std::uint32_t colors_used = U32(file, 46);

  if (header_size < InfoHeaderSize || header_size > file.size() - FileHeaderSize) {
    Malformed("a header of " + std::to_string(header_size) + " bytes");
  }
  if (planes != 1 || (bits != 24 && bits != 8)) {
    Malformed(std::to_string(bits) + " bits a pixel in " + std::to_string(planes) + " planes, not 24 or 8 in 1");
  }
  if (compression != 0) Malformed("compressed pixels");
  // A negative height would store the rows top-down, which our images never do.
  if (width <= 0 || height <= 0) Malformed(std::to_string(width) + " x " + std::to_string(height) + " pixels");

  // The palette follows the headers: blue, green, red and one unused byte a colour.
  const std::size_t palette_at = FileHeaderSize + header_size;
  std::size_t palette_size = 0;
  if (bits == 8) {
    palette_size = colors_used == 0 ? MaxPaletteSize : colors_used;
    if (palette_size > MaxPaletteSize) Malformed(std::to_string(colors_used) + " colours in an 8-bit palette");
  }
  if (pixel_offset < palette_at + 4 * palette_size || pixel_offset > file.size()) {
    Malformed("the pixels start at " + std::to_string(pixel_offset) + ", inside the headers or past the end");
  }
  // In 64 bits the stride cannot overflow, and comparing it with what the
  // file holds per row keeps the product from overflowing.
  const std::uint64_t stride = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
  if (stride > (file.size() - pixel_offset) / static_cast<std::uint64_t>(height)) {
    Malformed(std::to_string(width) + " x " + std::to_string(height) + " pixels do not fit in the file");
  }

  Image image;
  image.Width = width;
  image.Height = height;
  image.Pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
    // The file's first row is the image's bottom one.
    const std::uint8_t* row = file.data() + pixel_offset + (static_cast<std::size_t>(height) - 1 - y) * stride;
    Color* to = image.Pixels.data() + y * static_cast<std::size_t>(width);
    for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x) {
      const std::uint8_t* color = row + 3 * x;
      if (bits == 8) {
        if (row[x] >= palette_size) {
          Malformed("a pixel names colour " + std::to_string(row[x]) + " of a palette of " +
                    std::to_string(palette_size));
        }
        color = file.data() + palette_at + 4 * std::size_t{row[x]};
      }
      to[x] = Rgb(color[2], color[1], color[0]);
    }
  }
  return image;
}

}  // namespace toolkit
