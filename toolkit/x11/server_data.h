#pragma once
// What the X server sends that the backend walks by the counts inside it,
// checked against the bytes that really came, so that a server that lies or
// a connection that corrupts a count ends start-up in one line instead of a
// read past the reply. Plain functions of bytes: tested without a display.
#include <cstddef>
#include <cstdint>
#include <span>

namespace toolkit {

// Whether the connection setup, exactly as long as it came (8 bytes and the
// length that they give in 4-byte units), holds every list that it counts:
// the vendor's name, the pixmap formats, the screens, each screen's depths
// and each depth's visuals.
bool SetupFits(std::span<const std::uint8_t> setup);

// How many bytes of its value a GetProperty reply of length units of 4 bytes
// after its 32-byte head really holds: the value's own count, or 0 when that
// count runs past the reply.
std::size_t PropertyBytes(std::uint32_t value_length, std::uint8_t format, std::uint32_t length);

}  // namespace toolkit
