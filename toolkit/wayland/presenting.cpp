/*
 * Turns the program's frame into what the compositor shows: shared-memory buffers drawn at the
 * window's scale, attached with their damage and committed. Present notes the changed parts as
 * stale in each buffer, takes one that is not busy, brings it up to date through Show and hands it
 * over in Commit; the release listener makes it usable again. When no buffer is free the present
 * is owed, and a release then queues an expose. Scale changes take the same way: the listeners
 * record them and queue an expose, and the next Present makes the buffers anew.
 */
#include "toolkit/wayland/wayland_window.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "toolkit/errors.h"

namespace toolkit::wayland {

const wl_output_listener WaylandBackend::OutputListener = {
    .geometry = [](void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, const char*,
                   const char*, std::int32_t) {},
    .mode = [](void*, wl_output*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {},
    .done =
        [](void* data, wl_output*) {
          // The output's new scale counts from here.
          static_cast<WaylandBackend*>(data)->ScaleMayHaveChanged();
        },
    .scale =
        [](void* data, wl_output* output, std::int32_t factor) {
          auto& self = *static_cast<WaylandBackend*>(data);
          // The event carries the proxy, while scales_ knows outputs by registry name, so the
          // handle is looked up first. The factor is only recorded here; done acts on it.
          for (const Output& known : self.outputs_) {
            if (known.Handle == output) self.scales_.SetOutputScale(known.Name, factor);
          }
        },
    .name = [](void*, wl_output*, const char*) {},
    .description = [](void*, wl_output*, const char*) {},
};

const wl_surface_listener WaylandBackend::SurfaceListener = {
    .enter = [](void* data, wl_surface*,
                wl_output* output) { static_cast<WaylandBackend*>(data)->SetOnOutput(output, true); },
    .leave = [](void* data, wl_surface*,
                wl_output* output) { static_cast<WaylandBackend*>(data)->SetOnOutput(output, false); },
#ifdef WL_SURFACE_PREFERRED_BUFFER_SCALE_SINCE_VERSION
    .preferred_buffer_scale =
        [](void* data, wl_surface*, std::int32_t factor) {
          auto& self = *static_cast<WaylandBackend*>(data);
          self.scales_.SetPreferred(factor);
          self.ScaleMayHaveChanged();
        },
    .preferred_buffer_transform = [](void*, wl_surface*, std::uint32_t) {},
#endif
};

const wl_buffer_listener WaylandBackend::BufferListener = {
    .release =
        [](void* data, wl_buffer* released) {
          auto& self = *static_cast<WaylandBackend*>(data);
          for (ShmBuffer& buffer : self.buffers_) {
            if (buffer.Buffer == released) buffer.Busy = false;
          }
          // The flag stays set until a Present finds a free buffer, so a release before that asks
          // again.
          if (self.present_owed_) self.seat_events_.Expose();
        },
};

// Replaces all buffers with new ones at the given scale, cut from one shared mapping. Their pixels
// hold no frame yet, so each starts wholly stale. For a 200 × 100 window at scale 2 a buffer is
// 400 × 200 = 80000 pixels or 320000 bytes, and buffer 1 starts at byte 320000.
void WaylandBackend::MakeBuffers(int scale) {
  DropBuffers();
  scale_ = scale;
  const std::size_t pixels = static_cast<std::size_t>(width_ * scale) * static_cast<std::size_t>(height_ * scale);
  const std::size_t bytes = pixels * sizeof(std::uint32_t);
  const int fd = memfd_create("vorrex-window", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes * buffers_.size())) != 0) {
    if (fd >= 0) close(fd);
    Fail(std::string("cannot make the window's picture memory: ") + std::strerror(errno));
  }
  mapping_bytes_ = bytes * buffers_.size();
  mapping_ = mmap(nullptr, mapping_bytes_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapping_ == MAP_FAILED) {
    // MAP_FAILED is not null, and DropBuffers would take it for a mapping to undo.
    mapping_ = nullptr;
    close(fd);
    Fail(std::string("cannot map the window's picture memory: ") + std::strerror(errno));
  }
  wl_shm_pool* pool = wl_shm_create_pool(shm_, fd, static_cast<std::int32_t>(mapping_bytes_));
  close(fd);  // the compositor has its own descriptor once the request is sent
  for (std::size_t i = 0; i < buffers_.size(); ++i) {
    ShmBuffer& buffer = buffers_[i];
    buffer.Buffer = wl_shm_pool_create_buffer(pool, static_cast<std::int32_t>(bytes * i), width_ * scale,
                                              height_ * scale, width_ * scale * 4, WL_SHM_FORMAT_XRGB8888);
    wl_buffer_add_listener(buffer.Buffer, &BufferListener, this);
    buffer.Pixels = static_cast<std::uint32_t*>(mapping_) + pixels * i;
    buffer.Busy = false;
    buffer.Stale.Clear();
    buffer.Stale.AddWhole();
  }
  // The buffers hold the pool's memory for as long as they live.
  wl_shm_pool_destroy(pool);
  // Pending surface state: it takes effect with the next commit, together with the first buffer of
  // that size.
  if (compositor_version_ >= WL_SURFACE_SET_BUFFER_SCALE_SINCE_VERSION) wl_surface_set_buffer_scale(surface_, scale);
}

void WaylandObjects::DropBuffers() {
  // A buffer the compositor still shows may go: it keeps what it has.
  for (ShmBuffer& buffer : buffers_) {
    if (buffer.Buffer != nullptr) wl_buffer_destroy(buffer.Buffer);
    buffer.Buffer = nullptr;
    buffer.Pixels = nullptr;
  }
  if (mapping_ != nullptr) munmap(mapping_, mapping_bytes_);
  mapping_ = nullptr;
  // Its pixels are unmapped now, so ShownFrame must not hand them out.
  committed_ = nullptr;
}

// Null while the compositor holds every buffer; writing into a busy one could show a half-drawn
// picture.
ShmBuffer* WaylandBackend::FreeBuffer() {
  for (ShmBuffer& buffer : buffers_) {
    if (!buffer.Busy) return &buffer;
  }
  return nullptr;
}

void WaylandBackend::Show(ShmBuffer& buffer, const Color* pixels, std::span<const Rect> changed) {
  // Draws what this buffer lacks, which may be more than changed: it also missed what was
  // presented while another was shown.
  buffer.Stale.ForEach(width_, height_,
                       [&](const Rect& part) { wayland::CopyScaled(pixels, width_, part, scale_, buffer.Pixels); });
  Commit(buffer, changed);
}

void WaylandBackend::DrawFirstFrame(ShmBuffer& buffer, FrameRows& frame) {
  if (scale_ == 1) {
    frame.Draw(0, height_, buffer.Pixels);
    return;
  }
  // At a larger scale the frame is drawn a band at a time, each band then
  // copied into the buffer scaled up.
  constexpr int BandRows = 16;
  std::vector<Color> band(static_cast<std::size_t>(width_) * BandRows);
  const std::ptrdiff_t buffer_row = static_cast<std::ptrdiff_t>(width_) * scale_;
  // With a height of 100 the bands start at 0, 16, … 96, and the last has 4 rows. At scale 2 and
  // width 200, the band at 16 goes to buffer row 32, pixel 32 × 400 = 12800.
  for (int top = 0; top < height_; top += BandRows) {
    const int rows = std::min(BandRows, height_ - top);
    frame.Draw(top, rows, band.data());
    wayland::CopyScaled(band.data(), width_, {0, 0, width_, rows}, scale_,
                        buffer.Pixels + static_cast<std::ptrdiff_t>(top) * scale_ * buffer_row);
  }
}

// Expects the buffer to hold the whole current frame already, since its stale list is emptied
// here. Attach and damage are pending until the commit applies them together.
void WaylandBackend::Commit(ShmBuffer& buffer, std::span<const Rect> changed) {
  buffer.Stale.Clear();
  wl_surface_attach(surface_, buffer.Buffer, 0, 0);
  const Rect whole{0, 0, width_, height_};
  for (const Rect& part : changed) {
    const Rect shown = Intersect(part, whole);
    if (shown.Empty()) continue;
    // Buffer damage counts buffer pixels, so it is scaled: {10, 5, 20, 8} at scale 2 becomes {20,
    // 10, 40, 16}. The older request counts surface units, which are the frame's own pixels.
    if (compositor_version_ >= WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION) {
      wl_surface_damage_buffer(surface_, shown.X * scale_, shown.Y * scale_, shown.Width * scale_,
                               shown.Height * scale_);
    } else {
      wl_surface_damage(surface_, shown.X, shown.Y, shown.Width, shown.Height);
    }
  }
  wl_surface_commit(surface_);
  buffer.Busy = true;
  committed_ = &buffer;
  Flush();
}

void WaylandBackend::Present(const Color* pixels, int width, int height, std::span<const Rect> changed) {
  if (!shown_ || width != width_ || height != height_) return;
  const Rect whole{0, 0, width, height};
  if (scales_.Current() != scale_) {
    // The buffers are made anew at the new scale: all of them is damage.
    MakeBuffers(scales_.Current());
    changed = std::span(&whole, 1);
  }
  // Before a buffer is chosen, so that the ones not drawn now, or all of them when none is free,
  // remember these parts for their next turn.
  for (ShmBuffer& buffer : buffers_) buffer.Stale.Add(changed);
  ShmBuffer* buffer = FreeBuffer();
  if (buffer == nullptr) {
    present_owed_ = true;
    return;
  }
  // The damage is what differs from the picture the compositor has.
  Show(*buffer, pixels, present_owed_ ? std::span(&whole, 1) : changed);
  present_owed_ = false;
}

// Only at scale 1 does a buffer have the frame's own layout; otherwise, or before any commit, the
// caller gets null.
const Color* WaylandBackend::ShownFrame() const {
  return committed_ != nullptr && scale_ == 1 ? committed_->Pixels : nullptr;
}

void WaylandBackend::SetOnOutput(wl_output* output, bool on) {
  for (const Output& known : outputs_) {
    if (known.Handle != output) continue;
    if (on) {
      scales_.Enter(known.Name);
    } else {
      scales_.Leave(known.Name);
    }
  }
  ScaleMayHaveChanged();
}

// Called from listeners, so it only queues an expose: making buffers can fail and throw, which is
// left to Present.
void WaylandBackend::ScaleMayHaveChanged() {
  // The window is shown again at the new scale by the next present.
  if (shown_ && scales_.Current() != scale_) seat_events_.Expose();
}

}  // namespace toolkit::wayland
