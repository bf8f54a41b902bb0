// BMP decoding through SDL's own loader; needs no video driver.
#include <SDL.h>

#include <stdexcept>
#include <string>

#include "toolkit/image.h"

namespace toolkit {

// Whatever the file's own pixel format, the result is one 0xRRGGBB value per pixel, row after row;
// a failed load or conversion throws.
Image DecodeBmp(std::span<const std::uint8_t> file) {
  SDL_RWops* stream = SDL_RWFromConstMem(file.data(), static_cast<int>(file.size()));
  // The 1 has SDL close the stream, even when loading fails.
  SDL_Surface* loaded = stream == nullptr ? nullptr : SDL_LoadBMP_RW(stream, 1);
  if (loaded == nullptr) throw std::runtime_error(std::string("cannot decode an image: ") + SDL_GetError());

  Image image;
  image.Width = loaded->w;
  image.Height = loaded->h;
  // Despite its name this format takes 32 bits a pixel, so rows can be read as Uint32.
  SDL_Surface* converted = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGB888, 0);
  SDL_FreeSurface(loaded);
  if (converted == nullptr) throw std::runtime_error(std::string("cannot convert an image: ") + SDL_GetError());
  image.Pixels.resize(static_cast<std::size_t>(image.Width) * static_cast<std::size_t>(image.Height));
  for (int y = 0; y < image.Height; ++y) {
    // The pitch counts bytes and may include padding, so the offset is added before the cast.
    const auto* row = reinterpret_cast<const Uint32*>(static_cast<const std::uint8_t*>(converted->pixels) +
                                                      y * converted->pitch);
    for (int x = 0; x < image.Width; ++x) {
      // The mask clears the unused top byte.
      image.Pixels[static_cast<std::size_t>(y * image.Width + x)] = row[x] & 0xFFFFFF;
    }
  }
  SDL_FreeSurface(converted);
  return image;
}

}  // namespace toolkit
