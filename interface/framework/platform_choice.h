#pragma once

// Which Qt platform the application runs on, settled before Qt starts: a
// Wayland session gets the `wayland` platform, `xcb` only without a Wayland
// display, and an explicit QT_QPA_PLATFORM is kept. Qt aborts when no
// platform it tries can start, so the displays and plugins are looked at
// first and the failure is reported instead.

#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace tavrin::framework {

struct PlatformEnvironment {
  std::string qt_platform;      // QT_QPA_PLATFORM
  std::string wayland_display;  // WAYLAND_DISPLAY
  std::string x11_display;      // DISPLAY
  bool wayland_socket = false;  // WAYLAND_SOCKET (an inherited connection)
};

// What the machine offers; each probe answers nothing when it can be used,
// or why not.
struct PlatformProbes {
  std::function<std::optional<std::string>(const std::string& display)> wayland;
  std::function<std::optional<std::string>(const std::string& display)> x11;
  // A Qt platform plugin by the name it is asked for ("wayland", "xcb").
  std::function<bool(const std::string& name)> plugin;
};

// The platform list for QT_QPA_PLATFORM (names separated by ';', tried in
// order), or why no display can be reached.
std::expected<std::string, std::string> choose_platform(const PlatformEnvironment& env,
                                                        const PlatformProbes& probes);

// The same for this process: reads its environment, probes the real
// displays and plugins and, on success, sets QT_QPA_PLATFORM.
std::expected<std::string, std::string> choose_platform();

}  // namespace tavrin::framework
