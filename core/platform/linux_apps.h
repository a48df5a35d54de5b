#pragma once
// Installed applications from freedesktop desktop entries in the XDG data
// folders, and their icons from the hicolor theme and the pixmaps folders.
// Plain functions without state; every call reads the file system afresh.

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/models.h"

namespace tavrin_core::platform {

// "data:{media_type};base64,{standard base64 of bytes}".
std::string image_data_url(std::string_view media_type, std::string_view bytes);

}  // namespace tavrin_core::platform

namespace tavrin_core::platform::linux {

// The values read from one desktop entry's "[Desktop Entry]" group.
struct DesktopEntry {
  std::optional<std::string> name;
  std::optional<std::string> icon;
  std::optional<std::string> startup_wm_class;
  bool application = false;
  bool hidden = false;

  static DesktopEntry parse(std::string_view text);

  bool operator==(const DesktopEntry&) const = default;
};

// One listed application.
struct DesktopApp {
  std::string name;
  // The desktop file id: the path below "applications" without ".desktop",
  // each "/" replaced by "-".
  std::string id;
  std::string path;
  std::optional<std::string> startup_wm_class;

  bool operator==(const DesktopApp&) const = default;
};

// The user's data folder, then the system's, in priority order.
std::vector<std::filesystem::path> data_directories();

// Adds every ".desktop" file below `folder`, descending into folders and
// symbolic links to folders; a folder reached twice is walked once.
void desktop_files(const std::filesystem::path& folder, std::vector<std::filesystem::path>& found);

// The applications of every "applications" folder, an id seen in an earlier
// folder hiding later files with that id, sorted by lower-cased name.
std::vector<DesktopApp> desktop_apps(std::span<const std::filesystem::path> data_dirs);
// The same, kept from one call to the next while no folder the last walk
// saw has changed: adding, removing or replacing an entry changes its
// folder. A folder changed within two seconds before its walk is walked
// again, since its time stamp could miss a change in the same tick. An
// entry rewritten in place, without replacing the file, is seen with the
// next change of its folder. The kept list is shared, not copied.
std::shared_ptr<const std::vector<DesktopApp>> known_desktop_apps(
    std::span<const std::filesystem::path> data_dirs);

std::vector<models::InstalledApplication> installed_applications();

// The icon of the desktop entry at `path` as a data URL. Only entries inside
// an "applications" folder of the data folders are read.
std::optional<std::string> app_icon(const std::string& path);

}  // namespace tavrin_core::platform::linux
