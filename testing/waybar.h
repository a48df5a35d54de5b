#pragma once
// A real tray host: waybar with only its tray module, on a headless sway
// and a private session bus. Its tray is a StatusNotifierWatcher and host in
// one; it draws each item's pixmap, reads its menu and sends dbusmenu
// events. Stopped by its pid; a new one is a new watcher (a bar restart).

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/support/process.h"
#include "testing/temp_dir.h"
#include "testing/wayland_display.h"

namespace tavrin_testing {

class Waybar {
 public:
  static std::optional<std::string> unavailable();
  // Starts the bar on `sway` and the bus at `bus_address`; ready once the
  // watcher's name is owned and the bar is configured.
  static std::expected<std::unique_ptr<Waybar>, std::string> start(const HeadlessSway& sway,
                                                                   const std::string& bus_address);
  ~Waybar();
  Waybar(const Waybar&) = delete;
  Waybar& operator=(const Waybar&) = delete;

  // What the bar logged so far (its debug log and its errors).
  std::string log() const;

  // The bar's height in pixels, at the top of the output.
  static constexpr int kHeight = 40;

 private:
  Waybar() = default;
  TempDir dir_;
  std::optional<tavrin_core::support::ChildProcess> bar_;
};

// A screenshot of the compositor's output, as a PNG file in `dir`.
std::expected<std::filesystem::path, std::string> screenshot(const HeadlessSway& sway,
                                                             const std::filesystem::path& dir,
                                                             const std::string& name);

}  // namespace tavrin_testing
