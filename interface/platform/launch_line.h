#pragma once
// The launch socket's line: what a later launch writes and what the first
// instance makes of it, and the user's part of the socket's file name.

#include <sys/types.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::platform::instance {

// An empty text in the place of the program name, then the words of the line.
using LaunchArguments = std::vector<std::string>;

// The longest line a connection may send, its line feed included.
inline constexpr std::size_t kLineLimit = 8 * 1024;

// The arguments after the program name, joined with spaces, and a line feed.
std::string launch_line(std::span<const std::string> arguments);
// The words of a received line (its line feed, if any, included): nothing
// when it is not UTF-8 or longer than the limit.
std::optional<LaunchArguments> launch_arguments(std::string_view line);
// USER when it is a plain file-name component (or empty), else the numeric
// user id.
std::string socket_user(std::optional<std::string_view> user, uid_t uid);

}  // namespace tavrin::platform::instance
