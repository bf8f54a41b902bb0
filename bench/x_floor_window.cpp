// The floor of the start-up measurement: the least a window with one line of
// text costs on X11, with nothing between the program and the server but
// Xlib. It opens the display, renders the title line with FreeType straight
// into an XShm image of the game's size, maps the window, puts the image on
// the first Expose and then waits, without waking, until SIGTERM or SIGINT
// (then it ends with 0, as the game does) or until the server goes away.
//
//   x_floor_window FONT_FILE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr int Width = 362, Height = 350;
constexpr std::uint32_t Fill = 0xFFC5A8, Ink = 0xFFFFFF;
constexpr const char* Title = "Vorrex - Verdens beste spill";
// 8.25 points at 96 pixels per inch, in FreeType's 26.6 fixed point.
constexpr FT_F26Dot6 TitleSize = 825 * 64 / 100;
constexpr int TitleX = 11, TitleBaseline = 19;

int Fail(const char* what) {
  std::fprintf(stderr, "x_floor_window: %s\n", what);
  return 1;
}

// Prints the text with monochrome glyphs (as the game's text is) into 32-bit pixels.
bool PrintLine(const char* font_file, XImage& image) {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, font_file, 0, &face) != 0) return false;
  if (FT_Set_Char_Size(face, 0, TitleSize, 96, 96) != 0) return false;
  int pen_x = TitleX;
  for (const char* c = Title; *c != '\0'; ++c) {
    if (FT_Load_Char(face, static_cast<unsigned char>(*c), FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) return false;
    const FT_GlyphSlot glyph = face->glyph;
    const FT_Bitmap& bitmap = glyph->bitmap;
    for (unsigned row = 0; row < bitmap.rows; ++row) {
      const int y = TitleBaseline - glyph->bitmap_top + static_cast<int>(row);
      if (y < 0 || y >= image.height) continue;
      auto* line = reinterpret_cast<std::uint32_t*>(image.data + y * image.bytes_per_line);
      for (unsigned column = 0; column < bitmap.width; ++column) {
        const int x = pen_x + glyph->bitmap_left + static_cast<int>(column);
        const bool ink = (bitmap.buffer[row * static_cast<unsigned>(bitmap.pitch) + column / 8] >> (7 - column % 8)) & 1;
        if (ink && x >= 0 && x < image.width) line[x] = Ink;
      }
    }
    pen_x += static_cast<int>(glyph->advance.x >> 6);
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return Fail("usage: x_floor_window FONT_FILE");
  // The end signals come through a descriptor, so that one poll waits for both.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  sigprocmask(SIG_BLOCK, &ending, nullptr);
  const int signals = signalfd(-1, &ending, SFD_CLOEXEC);

  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return Fail("cannot open the display");
  if (XShmQueryExtension(display) == False) return Fail("no MIT-SHM");
  const int screen = DefaultScreen(display);
  Visual* visual = DefaultVisual(display, screen);
  const int depth = DefaultDepth(display, screen);

  XShmSegmentInfo segment{};
  XImage* image = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &segment, Width, Height);
  if (image == nullptr || image->bits_per_pixel != 32) return Fail("no 32-bit shared image");
  segment.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * Height, IPC_CREAT | 0600);
  if (segment.shmid < 0) return Fail("no shared memory");
  segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
  segment.readOnly = False;
  XShmAttach(display, &segment);

  for (int y = 0; y < Height; ++y) {
    auto* line = reinterpret_cast<std::uint32_t*>(image->data + y * image->bytes_per_line);
    for (int x = 0; x < Width; ++x) line[x] = Fill;
  }
  if (!PrintLine(argv[1], *image)) return Fail("cannot render the font");

  XSetWindowAttributes attributes{};
  attributes.event_mask = ExposureMask;
  const Window window = XCreateWindow(display, RootWindow(display, screen), 0, 0, Width, Height, 0, depth,
                                      InputOutput, visual, CWEventMask, &attributes);
  XStoreName(display, window, "floor");
  const GC gc = XCreateGC(display, window, 0, nullptr);
  XMapWindow(display, window);
  XFlush(display);

  bool first = true;
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != Expose || event.xexpose.count != 0) continue;
      XShmPutImage(display, window, gc, image, 0, 0, 0, 0, Width, Height, False);
      if (first) {
        // The server has attached the segment once this returns; it can go when both let go.
        XSync(display, False);
        shmctl(segment.shmid, IPC_RMID, nullptr);
        first = false;
      }
    }
    XFlush(display);
    pollfd waits[2] = {{ConnectionNumber(display), POLLIN, 0}, {signals, POLLIN, 0}};
    if (poll(waits, 2, -1) < 0) continue;
    if ((waits[1].revents & POLLIN) != 0) break;
    if ((waits[0].revents & (POLLHUP | POLLERR)) != 0) return Fail("lost the display");
  }
  XShmDetach(display, &segment);
  XCloseDisplay(display);
  shmdt(segment.shmaddr);
  if (first) shmctl(segment.shmid, IPC_RMID, nullptr);
  return 0;
}
