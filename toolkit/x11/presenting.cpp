/*
 * Carries the toolkit's pixels to the X server, enlarged by scale_ and in the layout that writer_
 * produces. Present hands the changed parts to Send, which clips them and picks one way for them
 * all: the memory segment shared with the server if they fit and it is free, otherwise strips
 * copied into requests. AttachSharedImage opens the first way and needs bytes_per_line_ and
 * image_height_ set before it. PutFirstFrame sends the same strips, but has its rows drawn as it
 * goes.
 */
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "toolkit/x11/scale_and_exposures.h"
#include "toolkit/x11/x11_window.h"

namespace toolkit::x11 {

namespace {
// The most of a part that one PutImage request carries.
constexpr std::size_t StripBytes = 64 * 1024;
}  // namespace

void X11Backend::Present(const Color* pixels, int width, int height, std::span<const Rect> changed) {
  if (window_ == 0 || gone_) return;
  Send(pixels, width, changed, {0, 0, width, height});
  // xcb only queues requests: without the flush the picture could wait on this side.
  xcb_flush(c_);
}

void X11Backend::AttachSharedImage() {
  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c_, &xcb_shm_id);
  if (shm == nullptr || shm->present == 0) return;
  // A quarter of the window: a tick presents a few cells, and only the
  // pages written are ever in memory; a whole frame goes in requests.
  const std::size_t size =
      std::max(StripBytes, static_cast<std::size_t>(bytes_per_line_) * static_cast<std::size_t>(image_height_) / 4);
  const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (id < 0) return;
  void* memory = shmat(id, nullptr, 0);
  // Linux lets the server attach a segment marked for removal: it goes
  // once both sides have let go of it, also when the program is killed.
  shmctl(id, IPC_RMID, nullptr);
  if (memory == reinterpret_cast<void*>(-1)) return;
  shared_ = static_cast<std::uint8_t*>(memory);
  shared_size_ = size;
  segment_ = xcb_generate_id(c_);
  // The server gets the segment read-only. Whether it accepts is not waited for here:
  // SharedImageFree asks before the first use.
  attach_ = xcb_shm_attach_checked(c_, segment_, static_cast<std::uint32_t>(id), 1);
  attach_pending_ = true;
  completion_event_ = static_cast<std::uint8_t>(shm->first_event + XCB_SHM_COMPLETION);
}

// Asks for the attach's outcome once. After a refusal shared_ is null, so later presents go in
// requests.
bool X11Backend::SharedImageFree() {
  if (attach_pending_) {
    attach_pending_ = false;
    if (const Owned<xcb_generic_error_t> refused(xcb_request_check(c_, attach_)); refused != nullptr) {
      shmdt(shared_);
      shared_ = nullptr;
    }
  }
  return shared_ != nullptr && !segment_busy_;
}

std::size_t X11Backend::BytesOf(const Rect& part) const {
  if (part.Empty()) return 0;
  return static_cast<std::size_t>(writer_.BytesPerLine(part.Width * scale_)) *
         static_cast<std::size_t>(part.Height * scale_);
}

void X11Backend::Send(const Color* pixels, int width, std::span<const Rect> parts, const Rect& whole) {
  std::size_t bytes = 0;
  for (const Rect& part : parts) bytes += BytesOf(Intersect(part, whole));
  // Decided for all parts together, since they lie one after another in the segment. The size is
  // tested first: SharedImageFree may have to wait for the server.
  const bool shared = bytes <= shared_size_ && SharedImageFree();
  std::size_t offset = 0;
  Rect last{};
  for (const Rect& changed : parts) {
    const Rect part = Intersect(changed, whole);
    if (part.Empty()) continue;
    if (!shared) {
      PutInRequests(window_, pixels, width, part);
      continue;
    }
    // Each part is put one step late, so that only the last asks for the completion event. With
    // parts of 800 and 400 bytes, the first is put at offset 0 and the second written at 800.
    if (!last.Empty()) offset += PutShared(last, offset, false);
    writer_.Write(pixels, width, part, scale_, shared_ + offset, writer_.BytesPerLine(part.Width * scale_), 0, 0);
    last = part;
  }
  // One completion event for the whole present.
  if (!last.Empty()) PutShared(last, offset, true);
}

std::size_t X11Backend::PutShared(const Rect& part, std::size_t offset, bool tell_completion) {
  const std::uint16_t width = Size(part.Width * scale_), height = Size(part.Height * scale_);
  xcb_shm_put_image(c_, window_, gc_, width, height, 0, 0, width, height, static_cast<std::int16_t>(part.X * scale_),
                    static_cast<std::int16_t>(part.Y * scale_), screen_.root_depth, XCB_IMAGE_FORMAT_Z_PIXMAP,
                    tell_completion ? 1 : 0, segment_, static_cast<std::uint32_t>(offset));
  // Until the event comes the server may still be reading the segment, so it must not be written
  // again.
  if (tell_completion) segment_busy_ = true;
  return BytesOf(part);
}

// Returns how many frame rows go into one strip, and grows strip_ to hold them; part must not be
// empty. At 800 pixels wide, scale 2 and 32 bits, a frame row takes 2 × 6400 bytes, so 65536 /
// 12800 gives 5 rows.
int X11Backend::StripRows(const Rect& part) {
  const int row_bytes = writer_.BytesPerLine(part.Width * scale_);
  // The server gives its limit in units of 4 bytes, and the request's head counts towards it.
  const std::size_t most = std::min(
      StripBytes, std::size_t{xcb_get_setup(c_)->maximum_request_length} * 4 - sizeof(xcb_put_image_request_t));
  const int rows = std::clamp(static_cast<int>(most / static_cast<std::size_t>(row_bytes * scale_)), 1, part.Height);
  const std::size_t strip_bytes = static_cast<std::size_t>(row_bytes) * static_cast<std::size_t>(rows * scale_);
  if (strip_bytes > strip_size_) {
    strip_ = std::make_unique_for_overwrite<std::uint8_t[]>(strip_bytes);
    strip_size_ = strip_bytes;
  }
  return rows;
}

void X11Backend::PutStrip(xcb_drawable_t to, const Rect& strip) {
  const int row_bytes = writer_.BytesPerLine(strip.Width * scale_);
  xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, to, gc_, Size(strip.Width * scale_), Size(strip.Height * scale_),
                static_cast<std::int16_t>(strip.X * scale_), static_cast<std::int16_t>(strip.Y * scale_), 0,
                screen_.root_depth, static_cast<std::uint32_t>(row_bytes * strip.Height * scale_), strip_.get());
}

void X11Backend::PutInRequests(xcb_drawable_t to, const Color* pixels, int width, const Rect& part) {
  const int rows = StripRows(part);
  const int row_bytes = writer_.BytesPerLine(part.Width * scale_);
  for (int top = part.Y; top < part.Y + part.Height; top += rows) {
    const Rect strip{part.X, top, part.Width, std::min(rows, part.Y + part.Height - top)};
    writer_.Write(pixels, width, strip, scale_, strip_.get(), row_bytes, 0, 0);
    PutStrip(to, strip);
  }
}

void X11Backend::PutFirstFrame(xcb_drawable_t to, FrameRows& frame, int width, int height) {
  const int rows = StripRows({0, 0, width, height});
  const int row_bytes = writer_.BytesPerLine(width * scale_);
  // A strip's rows are drawn a few at a time, so that the memory they are
  // drawn into stays a few kilobytes.
  constexpr int BandRows = 8;
  std::vector<Color> band(static_cast<std::size_t>(width) * BandRows);
  for (int top = 0; top < height; top += rows) {
    const Rect strip{0, top, width, std::min(rows, height - top)};
    for (int done = 0; done < strip.Height; done += BandRows) {
      const int count = std::min(BandRows, strip.Height - done);
      frame.Draw(top + done, count, band.data());
      // At scale 2, the band with done at 8 starts 16 image rows into the strip.
      writer_.Write(band.data(), width, {0, 0, width, count}, scale_,
                    strip_.get() + static_cast<std::ptrdiff_t>(done) * scale_ * row_bytes, row_bytes, 0, 0);
    }
    PutStrip(to, strip);
  }
}

// Moves the screen into the window's coordinates: an 800 × 600 image at (-50, 20) on a 1920 × 1080
// screen gives {50, 0, 750, 600}.
Rect X11Backend::PartOnTheScreen() const {
  const Point at = WindowPosition();
  return Intersect({0, 0, image_width_, image_height_},
                   {-at.X, -at.Y, screen_.width_in_pixels, screen_.height_in_pixels});
}

// With no background pixmap the server leaves exposed areas unpainted. The requests stay queued
// until the next flush.
void X11Backend::DropBackground() {
  if (background_ == 0) return;
  exposed_ = {};
  const std::uint32_t none = XCB_BACK_PIXMAP_NONE;
  xcb_change_window_attributes(c_, window_, XCB_CW_BACK_PIXMAP, &none);
  xcb_free_pixmap(c_, background_);
  background_ = 0;
}

}  // namespace toolkit::x11
