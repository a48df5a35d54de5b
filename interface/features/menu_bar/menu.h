#pragma once
// The tray menu as a value: built from the core's snapshot on the interface
// thread, compared with the one shown last, and handed to the tray thread.

#include <string>
#include <variant>
#include <vector>

#include "core/state.h"
#include "interface/features/menu_bar/command.h"

namespace tavrin::features::menu_bar::menu {

using command::MenuBarCommand;

struct MenuBarEntry {
  // A disabled line that tells what runs now.
  struct Status {
    std::string text;
    bool operator==(const Status&) const = default;
  };
  struct Item {
    MenuBarCommand command = MenuBarCommand::Quit;
    bool enabled = true;
    std::string label;
    bool operator==(const Item&) const = default;
  };
  struct Separator {
    bool operator==(const Separator&) const = default;
  };

  std::variant<Status, Item, Separator> value;
  bool operator==(const MenuBarEntry&) const = default;
};

struct MenuBarMenu {
  std::vector<MenuBarEntry> entries;
  // A dictation records: the title and the icon say so.
  bool recording = false;

  // The menu for the snapshot.
  static MenuBarMenu create(const tavrin_core::state::AppStateSnapshot& snapshot);
  bool operator==(const MenuBarMenu&) const = default;
};

}  // namespace tavrin::features::menu_bar::menu
