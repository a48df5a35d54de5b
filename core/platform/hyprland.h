#pragma once
// Hyprland, reached over the request socket of its instance folder
// ($XDG_RUNTIME_DIR/hypr/$HYPRLAND_INSTANCE_SIGNATURE/.socket.sock).

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin_core::platform::hyprland {

// How long one request may wait for the compositor (connect, write, answer).
inline constexpr std::chrono::milliseconds kRequestTimeout{3000};

// A running Hyprland that evaluates Lua over its request socket.
struct Hyprland {
  std::filesystem::path instance_folder;
};

// The Hyprland of this session, when its instance folder is named and it
// answers a Lua probe; a refused probe is logged as a warning.
std::optional<Hyprland> detect(std::chrono::milliseconds timeout = kRequestTimeout);

// One request: the command is written, the whole answer read until the
// compositor closes the connection. A compositor that stalls for longer than
// `timeout` fails the request.
std::expected<std::string, std::string> request(const std::filesystem::path& instance_folder,
                                                std::string_view command,
                                                std::chrono::milliseconds timeout = kRequestTimeout);

// Evaluates Lua; success only when the answer is "ok".
std::expected<void, std::string> eval(const std::filesystem::path& instance_folder, std::string_view lua,
                                      std::chrono::milliseconds timeout = kRequestTimeout);

}  // namespace tavrin_core::platform::hyprland
