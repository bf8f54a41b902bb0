// desktop_probe: drives and inspects a program's top-level window on an X
// display, for the scripts that take the screenshot and check the package.
//   desktop_probe wait TITLE SECONDS           until a window named TITLE is mapped
//   desktop_probe press TITLE X Y [BUTTON]     a click at (X, Y) in the window
//   desktop_probe key TITLE KEY MILLISECONDS   holds Left, Right, Up or Down that long
//   desktop_probe grab TITLE FILE.png          writes what the window shows
//   desktop_probe icon TITLE FILE.png          checks the window's icon against FILE
//   desktop_probe still TITLE FILE.png SECONDS writes what the window shows once two
//                                              looks 200 ms apart see the same pixels
//   desktop_probe shows TITLE FILE.png SECONDS until the window shows exactly FILE
// Every command but wait expects the window to be there already. Exits 0, or
// 1 with a one-line reason on stderr.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <png.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Connection {
 public:
  Connection() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) throw Failure("cannot open the display");
  }
  ~Connection() { XCloseDisplay(display_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  operator ::Display*() const { return display_; }

 private:
  ::Display* display_;
};

bool IsNamed(::Display* display, ::Window window, std::string_view title) {
  char* name = nullptr;
  if (XFetchName(display, window, &name) == 0 || name == nullptr) return false;
  const bool same = title == name;
  XFree(name);
  return same;
}

// Depth first, so that it also finds a window that a window manager reparented.
::Window FindMapped(::Display* display, ::Window under, std::string_view title) {
  ::Window root = 0, parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, under, &root, &parent, &children, &count) == 0) return 0;
  ::Window found = 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) == 0) continue;
    if (attributes.map_state != IsViewable) continue;
    found = IsNamed(display, children[i], title) ? children[i] : FindMapped(display, children[i], title);
  }
  if (children != nullptr) XFree(children);
  return found;
}

::Window Find(::Display* display, std::string_view title) {
  const ::Window window = FindMapped(display, DefaultRootWindow(display), title);
  if (window == 0) throw Failure("no window named \"" + std::string(title) + "\" is shown");
  return window;
}

int Number(const char* text, const char* what) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 0 || value > 1000000) {
    throw Failure(std::string("bad ") + what + ": " + text);
  }
  return static_cast<int>(value);
}

void Pause(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

void Wait(::Display* display, std::string_view title, int seconds) {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (FindMapped(display, DefaultRootWindow(display), title) == 0) {
    if (Clock::now() > deadline) {
      throw Failure("no window named \"" + std::string(title) + "\" within " + std::to_string(seconds) + " s");
    }
    Pause(50);
  }
}

void RequireXTest(::Display* display) {
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (XTestQueryExtension(display, &event_base, &error_base, &major, &minor) == 0) {
    throw Failure("the display has no XTEST extension");
  }
}

void Press(::Display* display, ::Window window, int x, int y, unsigned button) {
  RequireXTest(display);
  int root_x = 0, root_y = 0;
  ::Window child = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &root_x, &root_y, &child);
  XTestFakeMotionEvent(display, -1, root_x, root_y, CurrentTime);
  XTestFakeButtonEvent(display, button, True, CurrentTime);
  XSync(display, False);
  // A press and release in the same instant look like no click at all to some programs.
  Pause(30);
  XTestFakeButtonEvent(display, button, False, CurrentTime);
  XSync(display, False);
}

KeySym ArrowKey(std::string_view name) {
  if (name == "Left") return XK_Left;
  if (name == "Right") return XK_Right;
  if (name == "Up") return XK_Up;
  if (name == "Down") return XK_Down;
  throw Failure("not an arrow key: " + std::string(name));
}

void HoldKey(::Display* display, ::Window window, KeySym key, int milliseconds) {
  RequireXTest(display);
  const KeyCode code = XKeysymToKeycode(display, key);
  if (code == 0) throw Failure("the keyboard has no such key");
  // Without a window manager nothing gives the window the focus.
  XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XSync(display, False);
  Pause(milliseconds);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  XSync(display, False);
}

// Position of the lowest set bit and the width of a colour mask.
struct Channel {
  int Shift = 0;
  unsigned long Max = 0;
  explicit Channel(unsigned long mask) {
    if (mask == 0) throw Failure("the window's visual is not true colour");
    while ((mask & 1UL) == 0) {
      mask >>= 1;
      ++Shift;
    }
    Max = mask;
  }
  std::uint8_t Of(unsigned long pixel) const {
    return static_cast<std::uint8_t>((((pixel >> Shift) & Max) * 255UL + Max / 2) / Max);
  }
};

// What the window shows, as 8-bit RGB rows from the top.
struct Picture {
  unsigned Width = 0, Height = 0;
  std::vector<std::uint8_t> Rgb;
};

Picture Capture(::Display* display, ::Window window) {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, window, &attributes) == 0) throw Failure("the window went away");
  Picture picture{static_cast<unsigned>(attributes.width), static_cast<unsigned>(attributes.height), {}};
  XImage* image = XGetImage(display, window, 0, 0, picture.Width, picture.Height, AllPlanes, ZPixmap);
  if (image == nullptr) throw Failure("cannot read the window's pixels");
  const Channel red(image->red_mask), green(image->green_mask), blue(image->blue_mask);
  picture.Rgb.reserve(std::size_t{picture.Width} * picture.Height * 3);
  for (int y = 0; y < attributes.height; ++y) {
    for (int x = 0; x < attributes.width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      picture.Rgb.insert(picture.Rgb.end(), {red.Of(pixel), green.Of(pixel), blue.Of(pixel)});
    }
  }
  XDestroyImage(image);
  return picture;
}

void WritePng(const Picture& picture, const char* file) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = picture.Width;
  png.height = picture.Height;
  png.format = PNG_FORMAT_RGB;
  if (png_image_write_to_file(&png, file, 0, picture.Rgb.data(), 0, nullptr) == 0) {
    throw Failure(std::string("cannot write ") + file + ": " + png.message);
  }
}

void Grab(::Display* display, ::Window window, const char* file) { WritePng(Capture(display, window), file); }

struct Rgba {
  unsigned Width = 0, Height = 0;
  std::vector<std::uint8_t> Bytes;
};

Rgba ReadPng(const char* file, png_uint_32 format = PNG_FORMAT_RGBA) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&png, file) == 0) {
    throw Failure(std::string("cannot read ") + file + ": " + png.message);
  }
  png.format = format;
  Rgba picture{png.width, png.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(png))};
  if (png_image_finish_read(&png, nullptr, picture.Bytes.data(), 0, nullptr) == 0) {
    throw Failure(std::string("cannot decode ") + file + ": " + png.message);
  }
  return picture;
}

// _NET_WM_ICON holds images one after the other: width, height, then
// width × height pixels in ARGB, each in a long whatever its size.
void CheckIcon(::Display* display, ::Window window, const char* file) {
  const Rgba expected = ReadPng(file);
  const Atom icon_atom = XInternAtom(display, "_NET_WM_ICON", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, icon_atom, 0, 1L << 24, False, XA_CARDINAL, &type, &format, &count,
                         &remaining, &data) != Success ||
      data == nullptr || format != 32 || count == 0) {
    if (data != nullptr) XFree(data);
    throw Failure("the window has no icon");
  }
  std::vector<unsigned long> values(count);
  std::memcpy(values.data(), data, count * sizeof(unsigned long));
  XFree(data);

  std::string sizes;
  for (std::size_t at = 0; at + 2 <= values.size();) {
    const unsigned long width = values[at], height = values[at + 1];
    const std::size_t pixels = width * height;
    if (at + 2 + pixels > values.size()) break;
    sizes += " " + std::to_string(width) + "x" + std::to_string(height);
    if (width == expected.Width && height == expected.Height) {
      for (std::size_t i = 0; i < pixels; ++i) {
        const unsigned long argb = values[at + 2 + i];
        const std::uint8_t* want = &expected.Bytes[i * 4];
        const unsigned long wanted = static_cast<unsigned long>(want[3]) << 24 |
                                     static_cast<unsigned long>(want[0]) << 16 |
                                     static_cast<unsigned long>(want[1]) << 8 | want[2];
        if ((argb & 0xFFFFFFFFUL) != wanted) {
          char message[160];
          std::snprintf(message, sizeof message, "icon pixel (%zu, %zu) is %08lx, %s has %08lx", i % width,
                        i / width, argb & 0xFFFFFFFFUL, file, wanted);
          throw Failure(message);
        }
      }
      std::printf("icon %lux%lu matches %s\n", width, height, file);
      return;
    }
    at += 2 + pixels;
  }
  throw Failure("the window's icon has no " + std::to_string(expected.Width) + "x" +
                std::to_string(expected.Height) + " image, only" + sizes);
}

// A window's first frames may still be on their way: two looks some time
// apart that agree are taken as what it shows.
void Still(::Display* display, ::Window window, const char* file, int seconds) {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  Picture last = Capture(display, window);
  for (;;) {
    Pause(200);
    Picture now = Capture(display, window);
    if (now.Width == last.Width && now.Height == last.Height && now.Rgb == last.Rgb) break;
    if (Clock::now() > deadline) throw Failure("the window kept changing for " + std::to_string(seconds) + " s");
    last = std::move(now);
  }
  WritePng(last, file);
}

void Shows(::Display* display, ::Window window, const char* file, int seconds) {
  const Rgba expected = ReadPng(file, PNG_FORMAT_RGB);
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const Picture seen = Capture(display, window);
    if (seen.Width != expected.Width || seen.Height != expected.Height) {
      if (Clock::now() > deadline) {
        throw Failure("the window is " + std::to_string(seen.Width) + "x" + std::to_string(seen.Height) + ", " +
                      file + " " + std::to_string(expected.Width) + "x" + std::to_string(expected.Height));
      }
    } else {
      std::size_t differing = 0, first = 0;
      for (std::size_t i = 0; i < seen.Rgb.size(); i += 3) {
        if (std::memcmp(&seen.Rgb[i], &expected.Bytes[i], 3) == 0) continue;
        if (differing++ == 0) first = i / 3;
      }
      if (differing == 0) {
        std::printf("the window shows %s\n", file);
        return;
      }
      if (Clock::now() > deadline) {
        char message[200];
        std::snprintf(message, sizeof message, "after %d s, %zu pixels differ from %s, the first at (%zu, %zu)", seconds,
                      differing, file, first % seen.Width, first / seen.Width);
        throw Failure(message);
      }
    }
    Pause(50);
  }
}

int Run(int argc, char** argv) {
  const std::string_view command = argc >= 3 ? argv[1] : "";
  const bool usable = (command == "wait" && argc == 4) || (command == "press" && (argc == 5 || argc == 6)) ||
                      (command == "key" && argc == 5) || (command == "grab" && argc == 4) ||
                      (command == "icon" && argc == 4) || (command == "still" && argc == 5) ||
                      (command == "shows" && argc == 5);
  if (!usable) throw Failure("usage: desktop_probe wait|press|key|grab|icon|still|shows TITLE ..., as its source begins");
  const Connection display;
  if (command == "wait" && argc == 4) {
    Wait(display, argv[2], Number(argv[3], "number of seconds"));
  } else if (command == "press" && (argc == 5 || argc == 6)) {
    const unsigned button = argc == 6 ? static_cast<unsigned>(Number(argv[5], "button")) : Button1;
    Press(display, Find(display, argv[2]), Number(argv[3], "x"), Number(argv[4], "y"), button);
  } else if (command == "key" && argc == 5) {
    HoldKey(display, Find(display, argv[2]), ArrowKey(argv[3]), Number(argv[4], "number of milliseconds"));
  } else if (command == "grab" && argc == 4) {
    Grab(display, Find(display, argv[2]), argv[3]);
  } else if (command == "still") {
    Still(display, Find(display, argv[2]), argv[3], Number(argv[4], "number of seconds"));
  } else if (command == "shows") {
    Shows(display, Find(display, argv[2]), argv[3], Number(argv[4], "number of seconds"));
  } else {
    CheckIcon(display, Find(display, argv[2]), argv[3]);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const Failure& failure) {
    std::fprintf(stderr, "desktop_probe: %s\n", failure.what());
    return 1;
  }
}
