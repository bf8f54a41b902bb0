#include "tests/e2e/compositor.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "window/frame.h"

namespace e2e::wayland {

std::string_view NameOf(CompositorKind kind) {
  switch (kind) {
    case CompositorKind::Sway: return "Sway";
    case CompositorKind::Kwin: return "Kwin";
    case CompositorKind::Mutter: return "Mutter";
    case CompositorKind::Gnome: return "Gnome";
    case CompositorKind::GnomeXwayland: return "GnomeXwayland";
  }
  return "Unknown";
}

void PrintTo(CompositorKind kind, std::ostream* out) { *out << NameOf(kind); }

std::unique_ptr<Compositor> MakeCompositor(CompositorKind kind) {
  switch (kind) {
    case CompositorKind::Sway: return MakeSway(SwayLayout::Floating);
    case CompositorKind::Kwin: return MakeKwin();
    case CompositorKind::Mutter: return MakeMutter();
    case CompositorKind::Gnome: return MakeGnome();
    case CompositorKind::GnomeXwayland: return MakeGnome(true);
  }
  return nullptr;
}

std::vector<std::string> Session::Environment() const {
  const char* path = std::getenv("PATH");
  std::vector<std::string> environment = {"PATH=" + std::string(path != nullptr ? path : "/usr/bin:/bin"),
                                          "HOME=" + Home.string(), "XDG_RUNTIME_DIR=" + RuntimeDir.string(),
                                          "LANG=C.UTF-8"};
  if (!WaylandDisplay.empty()) environment.push_back("WAYLAND_DISPLAY=" + WaylandDisplay);
  if (!BusEntry.empty()) environment.push_back(BusEntry);
  environment.insert(environment.end(), XEntries.begin(), XEntries.end());
  return environment;
}

bool Session::Start(ChildProcess& process, std::vector<std::string> argv, const std::vector<std::string>& extra,
                    const std::string& output_name) const {
  std::vector<std::string> environment = Environment();
  // An entry of extra takes the place of the session's own.
  for (const std::string& entry : extra) {
    // Keeps the "=", so that PATH= does not also remove a longer name such as PATHS=. Entries must
    // contain one: without it the name is empty, and every entry starts with that.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(environment, [&](const std::string& given) { return given.starts_with(name); });
    environment.push_back(entry);
  }
  argv.insert(argv.begin(), AsUser.begin(), AsUser.end());
  return process.Start(argv, environment, WorkDir / output_name);
}

std::optional<std::filesystem::path> FindSocket(const std::filesystem::path& folder, std::string_view prefix) {
  // With an error code, a folder that cannot be opened gives an empty loop and so nothing, rather
  // than an exception.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && entry.is_socket(error)) return entry.path();
  }
  return std::nullopt;
}

int ConnectUnix(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path as long as sun_path is refused too, since strcpy also writes the closing null.
  if (path.string().size() >= sizeof address.sun_path) return -1;
  std::strcpy(address.sun_path, path.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The game's window on the screen by its frame: the top line, the window's width
// of one colour, with the left line's and the right line's colours below its
// ends. Nothing when no whole frame shows.
std::optional<WindowRect> FindFrame(const Snapshot& screen) {
  const Color top_line = game::FrameTopLine(), left_line = game::FrameLeftLine(), right_line = game::FrameRightLine();
  constexpr int Width = game::WindowWidth, Height = game::WindowHeight;
  for (int y = screen.Top; y + 1 < screen.Top + screen.Height; ++y) {
    int run = 0;
    for (int x = screen.Left; x < screen.Left + screen.Width; ++x) {
      run = screen.At(x, y) == top_line ? run + 1 : 0;
      if (run != Width) continue;
      const int left = x - Width + 1;
      if (screen.At(left, y + 1) == left_line && screen.At(x, y + 1) == right_line) {
        return WindowRect{left, y, Width, Height};
      }
    }
  }
  return std::nullopt;
}

// Seen nested and in GNOME's session alike: the move that a title press
// asked for goes on past the rig's release, and the next press ends it. The
// game asks for no move where it read the release with the press, but where
// it read the press alone the board press after it is lost, even when the
// rig releases only once the game shows that it asked.
std::string MutterLosesAPressRightAfterAMove(int version) {
  if (version < 48) return {};
  return "mutter " + std::to_string(version) +
         " ends a move that the rig's title click asked for at the next press, not at the click's release, "
         "and keeps that press from the window, so the board press after the click does not reach the game";
}

std::string Tail(const std::string& said, std::size_t limit) {
  return said.size() > limit ? "…" + said.substr(said.size() - limit) : said;
}

}  // namespace e2e::wayland
