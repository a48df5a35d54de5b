#pragma once
// The tray item as served on the session bus: an org.kde.StatusNotifierItem
// at /StatusNotifierItem with a com.canonical.dbusmenu menu at /MenuBar,
// registered with the desktop's StatusNotifierWatcher (again whenever the
// watcher's name gets a new owner, as when a bar restarts). Lives on the
// tray thread; every call comes from there.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/support/channel.h"
#include "interface/features/menu_bar/menu.h"
#include "interface/platform/tray/bitmap.h"

namespace sdbus {
class IConnection;
}

namespace tavrin::platform::tray::linux {

using features::menu_bar::command::MenuBarCommand;
using features::menu_bar::menu::MenuBarEntry;
using features::menu_bar::menu::MenuBarMenu;

inline constexpr const char* kItemPath = "/StatusNotifierItem";
inline constexpr const char* kMenuPath = "/MenuBar";
inline constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// The pictures of the item and its status line.
struct Images {
  bitmap::Rgba idle;
  bitmap::Rgba recording;
  std::vector<std::uint8_t> green_dot_png;
  std::vector<std::uint8_t> red_dot_png;

  // The glyphs for the taskbar's brightness and the two status dots.
  static Images make(bool light_taskbar);
};

// The menu's item ids: the root is 0, the status line 1, an item 100 plus
// its command, a separator 1000 plus its place. A command keeps its id as
// the menu changes, so a click sent against an older layout still means
// the same command, or nothing.
std::int32_t entry_id(const MenuBarEntry& entry, std::size_t index);

class StatusNotifierItem {
 public:
  StatusNotifierItem(MenuBarMenu menu, Images images, tavrin_core::support::Sender<MenuBarCommand> commands);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // Owns the item's bus name and serves both objects on `bus`, then asks
  // the watcher to show the item. An error when the bus refuses the name or
  // the objects; a missing watcher is only logged.
  std::expected<void, std::string> serve(sdbus::IConnection& bus);
  // Replaces the menu; the hosts are told what changed.
  void set_menu(MenuBarMenu menu);
  const MenuBarMenu& menu() const { return menu_; }

 private:
  struct Served;
  friend struct Served;
  // The command of a clicked item; nothing for an unknown or disabled one.
  std::optional<MenuBarCommand> command_at(std::int32_t id) const;
  bool has_id(std::int32_t id) const;

  MenuBarMenu menu_;
  Images images_;
  tavrin_core::support::Sender<MenuBarCommand> commands_;
  std::uint32_t revision_ = 1;
  std::unique_ptr<Served> served_;
};

}  // namespace tavrin::platform::tray::linux
