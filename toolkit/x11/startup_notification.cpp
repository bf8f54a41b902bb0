#include "toolkit/x11/startup_notification.h"

namespace toolkit {

std::string StartupRemoveMessage(std::string_view id) {
  const bool plain = !id.empty() && id.find_first_of(" \"\\") == std::string_view::npos;
  std::string message = "remove: ID=";
  if (plain) return message.append(id);
  message += '"';
  for (const char c : id) {
    if (c == '"' || c == '\\') message += '\\';
    message += c;
  }
  return message += '"';
}

std::vector<std::array<char, 20>> StartupMessagePieces(std::string_view message) {
  std::vector<std::array<char, 20>> pieces;
  // The zero byte that ends the message counts: it may need a piece of its own.
  for (std::size_t at = 0; at <= message.size(); at += 20) {
    std::array<char, 20> piece{};
    message.substr(at, 20).copy(piece.data(), 20);
    pieces.push_back(piece);
  }
  return pieces;
}

}  // namespace toolkit
