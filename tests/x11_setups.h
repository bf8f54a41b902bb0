#pragma once
// Connection setups as an X server sends them, for the tests of what the
// backend trusts: one honest setup of one screen with one depth-24 TrueColor
// visual, 124 bytes in all, and the places of the counts inside it that a
// lying server (or one flipped byte) changes.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace x11_setups {

// Where each count lies in the honest setup's bytes.
constexpr std::size_t VendorLength = 24, ScreenCount = 28, FormatCount = 29;
constexpr std::size_t DepthCount = 8 + 32 + 4 + 8 + 39;       // the screen's last byte
constexpr std::size_t VisualCount = 8 + 32 + 4 + 8 + 40 + 2;  // in the depth, after depth and pad
constexpr std::uint32_t RootVisual = 0x21;

// Little-endian, as the client asked for it ('l').
class Bytes {
 public:
  Bytes& U8(std::uint32_t value) {
    bytes_.push_back(static_cast<std::uint8_t>(value));
    return *this;
  }
  Bytes& U16(std::uint32_t value) { return U8(value & 0xFF).U8(value >> 8); }
  Bytes& U32(std::uint32_t value) { return U16(value & 0xFFFF).U16(value >> 16); }
  Bytes& Zeros(std::size_t count) {
    bytes_.insert(bytes_.end(), count, 0);
    return *this;
  }
  Bytes& Text(const char* text) {
    while (*text != '\0') U8(static_cast<unsigned char>(*text++));
    return *this;
  }
  std::vector<std::uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// The whole reply: its 8-byte head (success, protocol 11.0, the length in
// 4-byte units), then the setup itself.
inline std::vector<std::uint8_t> HonestSetup() {
  Bytes bytes;
  bytes.U8(1).U8(0).U16(11).U16(0).U16((124 - 8) / 4);
  // Release, resource ids' base and mask, motion buffer.
  bytes.U32(1).U32(0x00200000).U32(0x001FFFFF).U32(256);
  // Vendor length, largest request, screens, pixmap formats, image and
  // bitmap order (LSB first), scanline unit and pad, keycodes 8 to 255.
  bytes.U16(4).U16(0xFFFF).U8(1).U8(1).U8(0).U8(0).U8(32).U8(32).U8(8).U8(255).Zeros(4);
  bytes.Text("Fake");
  bytes.U8(24).U8(32).U8(32).Zeros(5);  // depth 24 in 32 bits, rows padded to 32
  // The screen: root, colormap, white, black, input masks, 800 x 600
  // pixels and 200 x 150 mm, maps, root visual, backing, save unders,
  // root depth, one depth.
  bytes.U32(0x100).U32(0x20).U32(0xFFFFFF).U32(0).U32(0).U16(800).U16(600).U16(200).U16(150).U16(1).U16(1);
  bytes.U32(RootVisual).U8(0).U8(0).U8(24).U8(1);
  bytes.U8(24).U8(0).U16(1).Zeros(4);  // depth 24, one visual
  bytes.U32(RootVisual).U8(4).U8(8).U16(256).U32(0xFF0000).U32(0x00FF00).U32(0x0000FF).Zeros(4);  // TrueColor
  return bytes.Take();
}

// The honest setup with the 16-bit count at at set to value.
inline std::vector<std::uint8_t> WithCount16(std::size_t at, std::uint16_t value) {
  std::vector<std::uint8_t> setup = HonestSetup();
  setup[at] = static_cast<std::uint8_t>(value & 0xFF);
  setup[at + 1] = static_cast<std::uint8_t>(value >> 8);
  return setup;
}

// The honest setup with the 8-bit count at at set to value.
inline std::vector<std::uint8_t> WithCount8(std::size_t at, std::uint8_t value) {
  std::vector<std::uint8_t> setup = HonestSetup();
  setup[at] = value;
  return setup;
}

// The server's refusal, with its reason, as Xorg words it.
inline std::vector<std::uint8_t> Refusal(const char* reason) {
  Bytes text;
  text.Text(reason);
  std::vector<std::uint8_t> said = text.Take();
  const std::size_t padded = (said.size() + 3) / 4 * 4;
  Bytes bytes;
  bytes.U8(0).U8(static_cast<std::uint32_t>(said.size())).U16(11).U16(0).U16(static_cast<std::uint32_t>(padded / 4));
  std::vector<std::uint8_t> reply = bytes.Take();
  reply.insert(reply.end(), said.begin(), said.end());
  reply.resize(reply.size() + padded - said.size(), 0);
  return reply;
}

}  // namespace x11_setups
