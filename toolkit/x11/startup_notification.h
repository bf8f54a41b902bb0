#pragma once
// What the X11 backend tells the launcher that started it, as plain
// functions of plain values so that they can be tested without a display.
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace toolkit {

// The start-up notification that tells a launcher the program it started
// shows its window: "remove: ID=..." with the ID that the launcher gave in
// DESKTOP_STARTUP_ID, quoted where it holds a space, a quote or a
// backslash, and ended by a zero byte. It travels in client messages of 20
// bytes each to the root window (the first of type _NET_STARTUP_INFO_BEGIN,
// the rest _NET_STARTUP_INFO): these are their data, the last filled up
// with zeros.
std::string StartupRemoveMessage(std::string_view id);
std::vector<std::array<char, 20>> StartupMessagePieces(std::string_view message);

}  // namespace toolkit
