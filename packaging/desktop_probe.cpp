// desktop_probe: drives and inspects a program's top-level window on an X
// display, for the scripts that take the screenshot and check the package.
//   desktop_probe wait TITLE SECONDS           until a window named TITLE is mapped
//   desktop_probe press TITLE X Y [BUTTON]     a click at (X, Y) in the window
//   desktop_probe key TITLE KEY MILLISECONDS   holds Left, Right, Up or Down that long
//   desktop_probe grab TITLE FILE.png          writes what the window shows
//   desktop_probe icon TITLE FILE.png          checks the window's icon against FILE
//   desktop_probe still TITLE FILE.png SECONDS writes what the window shows once two
//                                              looks 200 ms apart see the same pixels
//   desktop_probe shows TITLE FILE.png SECONDS [MOST]
//                                              until the window shows FILE, exactly or
//                                              but for at most MOST pixels
// Every command but wait expects the window to be there already. Exits 0, or
// 1 with a one-line reason on stderr.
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

#include "tools/xdriver/xdriver.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Connection : public xdriver::Connection {
 public:
  Connection() : xdriver::Connection("") {
    if (!IsOpen()) throw Failure("cannot open the display");
  }
};

// The viewable window named title, wherever a window manager put it; 0 when there is none.
xdriver::WindowId FindMapped(const Connection& display, std::string_view title) {
  const std::string name(title);
  return display.FindViewable([&](xdriver::WindowId window) { return display.HasTitle(window, name); });
}

xdriver::WindowId Find(const Connection& display, std::string_view title) {
  const xdriver::WindowId window = FindMapped(display, title);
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

void Wait(const Connection& display, std::string_view title, int seconds) {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (FindMapped(display, title) == 0) {
    if (Clock::now() > deadline) {
      throw Failure("no window named \"" + std::string(title) + "\" within " + std::to_string(seconds) + " s");
    }
    Pause(50);
  }
}

void RequireXTest(const Connection& display) {
  if (!display.HasXTest()) throw Failure("the display has no XTEST extension");
}

void Press(const Connection& display, xdriver::WindowId window, int x, int y, unsigned button) {
  RequireXTest(display);
  const auto [root_x, root_y] = display.ToScreen(window, x, y).value_or(std::pair{0, 0});
  display.MovePointer(root_x, root_y);
  display.Button(button, true);
  display.Sync();
  // A press and release in the same instant look like no click at all to some programs.
  Pause(30);
  display.Button(button, false);
  display.Sync();
}

xdriver::Arrow ArrowKey(std::string_view name) {
  if (name == "Left") return xdriver::Arrow::Left;
  if (name == "Right") return xdriver::Arrow::Right;
  if (name == "Up") return xdriver::Arrow::Up;
  if (name == "Down") return xdriver::Arrow::Down;
  throw Failure("not an arrow key: " + std::string(name));
}

void HoldKey(const Connection& display, xdriver::WindowId window, xdriver::Arrow key, int milliseconds) {
  RequireXTest(display);
  display.Focus(window);
  if (!display.Key(key, true)) throw Failure("the keyboard has no such key");
  display.Sync();
  Pause(milliseconds);
  display.Key(key, false);
  display.Sync();
}

// What the window shows, as 8-bit RGB rows from the top.
struct Picture {
  unsigned Width = 0, Height = 0;
  std::vector<std::uint8_t> Rgb;
};

Picture Capture(const Connection& display, xdriver::WindowId window) {
  if (!display.Size(window)) throw Failure("the window went away");
  const auto pixels = display.Read(window);
  if (!pixels) throw Failure("cannot read the window's pixels (is its visual true colour?)");
  Picture picture{static_cast<unsigned>(pixels->Width), static_cast<unsigned>(pixels->Height), {}};
  picture.Rgb.reserve(pixels->Pixels.size() * 3);
  for (const std::uint32_t pixel : pixels->Pixels) {
    picture.Rgb.insert(picture.Rgb.end(), {static_cast<std::uint8_t>(pixel >> 16),
                                           static_cast<std::uint8_t>(pixel >> 8), static_cast<std::uint8_t>(pixel)});
  }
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

void Grab(const Connection& display, xdriver::WindowId window, const char* file) {
  WritePng(Capture(display, window), file);
}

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
void CheckIcon(const Connection& display, xdriver::WindowId window, const char* file) {
  const Rgba expected = ReadPng(file);
  const std::vector<unsigned long> values = display.Property(window, "_NET_WM_ICON", 1L << 24);
  if (values.empty()) throw Failure("the window has no icon");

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
          std::snprintf(message, sizeof message, "icon pixel (%zu, %zu) is %08lx, %s has %08lx", i % width, i / width,
                        argb & 0xFFFFFFFFUL, file, wanted);
          throw Failure(message);
        }
      }
      std::printf("icon %lux%lu matches %s\n", width, height, file);
      return;
    }
    at += 2 + pixels;
  }
  throw Failure("the window's icon has no " + std::to_string(expected.Width) + "x" + std::to_string(expected.Height) +
                " image, only" + sizes);
}

// A window's first frames may still be on their way: two looks some time
// apart that agree are taken as what it shows.
void Still(const Connection& display, xdriver::WindowId window, const char* file, int seconds) {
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

// Another release's font renderer may shade a few pixels of a glyph's edge
// otherwise: most is how many may differ.
void Shows(const Connection& display, xdriver::WindowId window, const char* file, int seconds, std::size_t most) {
  const Rgba expected = ReadPng(file, PNG_FORMAT_RGB);
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const Picture seen = Capture(display, window);
    if (seen.Width != expected.Width || seen.Height != expected.Height) {
      if (Clock::now() > deadline) {
        throw Failure("the window is " + std::to_string(seen.Width) + "x" + std::to_string(seen.Height) + ", " + file +
                      " " + std::to_string(expected.Width) + "x" + std::to_string(expected.Height));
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
      if (differing <= most) {
        std::printf("the window shows %s but for %zu pixels, the first at (%zu, %zu)\n", file, differing,
                    first % seen.Width, first / seen.Width);
        return;
      }
      if (Clock::now() > deadline) {
        char message[200];
        std::snprintf(message, sizeof message, "after %d s, %zu pixels differ from %s, the first at (%zu, %zu)",
                      seconds, differing, file, first % seen.Width, first / seen.Width);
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
                      (command == "shows" && (argc == 5 || argc == 6));
  if (!usable)
    throw Failure("usage: desktop_probe wait|press|key|grab|icon|still|shows TITLE ..., as its source begins");
  const Connection display;
  if (command == "wait" && argc == 4) {
    Wait(display, argv[2], Number(argv[3], "number of seconds"));
  } else if (command == "press" && (argc == 5 || argc == 6)) {
    const unsigned button = argc == 6 ? static_cast<unsigned>(Number(argv[5], "button")) : xdriver::LeftButton;
    Press(display, Find(display, argv[2]), Number(argv[3], "x"), Number(argv[4], "y"), button);
  } else if (command == "key" && argc == 5) {
    HoldKey(display, Find(display, argv[2]), ArrowKey(argv[3]), Number(argv[4], "number of milliseconds"));
  } else if (command == "grab" && argc == 4) {
    Grab(display, Find(display, argv[2]), argv[3]);
  } else if (command == "still") {
    Still(display, Find(display, argv[2]), argv[3], Number(argv[4], "number of seconds"));
  } else if (command == "shows") {
    const auto most = static_cast<std::size_t>(argc == 6 ? Number(argv[5], "number of pixels") : 0);
    Shows(display, Find(display, argv[2]), argv[3], Number(argv[4], "number of seconds"), most);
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
