#include "toolkit/x11/server_data.h"

#include <xcb/xcb.h>

namespace toolkit {

namespace {

// Whether length bytes from at lie inside the bytes from begin to end.
bool Inside(const void* at, std::size_t length, const std::uint8_t* begin, const std::uint8_t* end) {
  const auto* from = static_cast<const std::uint8_t*>(at);
  return from >= begin && from <= end && length <= static_cast<std::size_t>(end - from);
}

}  // namespace

bool SetupFits(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* begin = bytes.data();
  const std::uint8_t* end = begin + bytes.size();
  if (bytes.size() < sizeof(xcb_setup_t)) return false;
  const auto* setup = reinterpret_cast<const xcb_setup_t*>(begin);
  // xcb's own accessors find each list from the counts before it; each is
  // looked at only once everything before it is known to fit.
  if (!Inside(xcb_setup_vendor(setup), static_cast<std::size_t>(xcb_setup_vendor_length(setup)), begin, end)) {
    return false;
  }
  const xcb_format_t* formats = xcb_setup_pixmap_formats(setup);
  const auto format_bytes = static_cast<std::size_t>(xcb_setup_pixmap_formats_length(setup)) * sizeof(xcb_format_t);
  if (!Inside(formats, format_bytes, begin, end)) return false;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
  for (int left = xcb_setup_roots_length(setup); left > 0; --left) {
    if (!Inside(screens.data, sizeof(xcb_screen_t), begin, end)) return false;
    xcb_depth_iterator_t depths = xcb_screen_allowed_depths_iterator(screens.data);
    for (int depths_left = depths.rem; depths_left > 0; --depths_left) {
      if (!Inside(depths.data, sizeof(xcb_depth_t), begin, end)) return false;
      const auto visual_bytes =
          static_cast<std::size_t>(xcb_depth_visuals_length(depths.data)) * sizeof(xcb_visualtype_t);
      if (!Inside(xcb_depth_visuals(depths.data), visual_bytes, begin, end)) return false;
      xcb_depth_next(&depths);
    }
    // The next screen begins where this one's depths end: xcb's own step
    // walks them again, now that they are known to fit.
    xcb_screen_next(&screens);
  }
  return true;
}

std::size_t PropertyBytes(std::uint32_t value_length, std::uint8_t format, std::uint32_t length) {
  const std::uint64_t bytes = std::uint64_t{value_length} * (format / 8U);
  return bytes <= std::uint64_t{length} * 4U ? static_cast<std::size_t>(bytes) : 0;
}

}  // namespace toolkit
