#pragma once
// The interface side's handle on the tray: the thread "tray" that serves the
// item on the session bus, fed with menus over an unbounded channel. Menus
// are applied one at a time in the order shown; a failed send (the thread
// has ended) is ignored. Dropping the handle ends the thread and joins it.

#include <memory>

#include "core/support/channel.h"
#include "interface/features/menu_bar/menu.h"

namespace tavrin::platform::tray::linux {

class Tray {
 public:
  // Starts the thread; nothing (after logging "could not start the tray
  // thread: {}") when it cannot start. Chosen items' commands go to
  // `commands`.
  static std::unique_ptr<Tray> create(
      tavrin_core::support::Sender<features::menu_bar::command::MenuBarCommand> commands, bool light_taskbar);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Hands a copy of the menu to the tray thread without waiting.
  void show(const features::menu_bar::menu::MenuBarMenu& menu);

 private:
  struct State;
  explicit Tray(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tavrin::platform::tray::linux
