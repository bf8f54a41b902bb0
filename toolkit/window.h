#pragma once
// The top-level window: borderless and of fixed size, with its own persistent
// drawing surface and a list of child widgets. It routes input to its handlers
// and repaints the screen from the surfaces, but only while pending events are
// processed (ProcessPendingEvents, or the idle loop of RunEventLoop): what is
// drawn and cleared again between two of those never reaches the screen.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "toolkit/backend.h"
#include "toolkit/surface.h"
#include "toolkit/widget.h"

namespace toolkit {

class Window {
 public:
  Window(Backend& backend, Fonts* fonts, int width, int height, const char* title);
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  Surface& Canvas() { return canvas_; }
  const Surface& Canvas() const { return canvas_; }
  int Width() const { return canvas_.Width(); }
  int Height() const { return canvas_.Height(); }

  // Children in the order of the widget list; the window does not own them.
  void AddChild(Widget& child) { children_.push_back(&child); }

  // Presses on the window's own surface, where no child widget is.
  MouseDownHandler MouseDown;
  // Raised by Unload; ends the program when it returns (or when there is none).
  std::function<void()> Unload;

  // The icon that window lists show; called before Show.
  void SetIcon(const Image& icon) { icon_ = icon; }
  // The window appears at the next repaint, with everything drawn until
  // then: the screen never shows it half built.
  void Show() { show_pending_ = !shown_; }
  std::uintptr_t NativeHandle() const { return backend_.NativeHandle(); }

  // Delivers every queued event, each handler running at once and nested in
  // the caller, then repaints; returns when the queue is empty.
  void ProcessPendingEvents();
  // The idle loop: waits in the window system without using the processor and
  // processes events as they come. Returns only when no event can come again.
  void RunEventLoop();

  // Held state of an arrow key as the events delivered so far leave it.
  bool KeyHeld(Key key) const { return keys_held_[static_cast<std::size_t>(key)]; }
  void Sleep(int milliseconds) { backend_.Sleep(milliseconds); }
  // Called by a MouseDown handler: shows the window as drawn now, then moves
  // it after the mouse, driven by the input that followed the press, in
  // order, until the press's button is released. The window ends where the
  // pointer's offset from the press point puts it at the release, also when
  // the whole drag was queued before the move began; a release with no
  // motion before it leaves the window where it is. Keys, repaints and the
  // close are handled meanwhile; other presses are not.
  // Where the window system moves the window itself (SetMoveRegion), the
  // window only holds still in here until that move has ended.
  void MoveWithMouse();
  // Called once by start-up, before Show: where a left press on the window
  // starts a move (see MoveWithMouse), for the window systems that move
  // windows themselves.
  void SetMoveRegion(bool (*in_region)(float x, float y)) { backend_.SetMoveRegion(in_region); }

  // Raises the Unload event, then ends the program: throws ProgramEnd, which
  // unwinds every nested loop.
  [[noreturn]] void UnloadAndEnd();

  // Composes what changed in the window and its widgets since the last frame
  // into the frame, and shows those parts; nothing when nothing changed. force
  // composes and shows the whole frame.
  void Repaint(bool force = false);

 private:
  void Dispatch(const Event& event);
  // Composes the finished picture and gives it to the backend to show.
  void ShowFirstFrame();
  // Collects what changed on every surface; false when more changed than fits.
  bool TakeAllChanges();
  void RouteMouseDown(const Event& event);
  bool TakeChanges(Widget& widget, int origin_x, int origin_y, const Rect& clip);
  bool AddChange(const Rect& part);
  bool ListDifferingPixels(std::size_t index, const Color* shown);
  // The frame as last shown: the backend's where it keeps one, else the
  // window's copy; nullptr when neither is there yet.
  const Color* Shown() const;
  // After a present of parts: the copy follows them where the backend keeps
  // no shown frame, and goes where it does.
  void KeepShown(std::span<const Rect> parts);
  // Composes part of the frame into the target.
  void Compose(const Rect& part);
  void ComposeWidget(Widget& widget, int origin_x, int origin_y, int clip_x1, int clip_y1, int clip_x2,
                     int clip_y2);

  Backend& backend_;
  Surface canvas_;
  const char* title_;
  Image icon_;
  std::vector<Widget*> children_;
  std::array<bool, KeyCount> keys_held_{};
  // The frame composed, made once the window shows.
  std::vector<Color> frame_;
  // Where Compose draws: memory that holds the frame's rows from FirstRow
  // on, the frame's width apart. The frame, or while the first frame is
  // drawn the backend's band of rows.
  struct Target {
    Color* Rows = nullptr;
    int FirstRow = 0;
    Color* At(int x, int y, int stride) const {
      return Rows + static_cast<std::ptrdiff_t>(y - FirstRow) * stride + x;
    }
  } target_;
  // The frame as the backend last showed it, kept only where the backend
  // keeps none it can lend (Backend::ShownFrame); empty otherwise.
  std::vector<Color> presented_;
  // The parts to compose and show, in frame coordinates; its capacity is fixed
  // at the start, and more changes than fit repaint the whole frame.
  std::vector<Rect> changed_;
  // The parts of them that differ from the frame shown, for the backend.
  std::vector<Rect> differing_;
  // While one part is listed: the earlier parts that overlap it, by their
  // left edges.
  std::vector<Rect> overlaps_;
  bool repaint_all_ = true;
  bool show_pending_ = false;
  bool shown_ = false;
  Event last_press_;  // the press whose handler is running, for the move
};

}  // namespace toolkit
