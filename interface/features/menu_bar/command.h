#pragma once
// What a tray menu entry asks the interface to do. Only travels inside the
// process: the tray thread sends it, the interface thread performs it.

#include <cstdint>
#include <string_view>

namespace tavrin::features::menu_bar::command {

enum class MenuBarCommand : std::uint8_t {
  TogglePause,
  StopSession,
  SessionSettings,
  CopyLatestTranscription,
  OpenMainWindow,
  OpenSettings,
  CheckForUpdates,
  InstallUpdate,
  ManageAccount,
  Quit,
};

// "TogglePause", for logs.
std::string_view name(MenuBarCommand command);

}  // namespace tavrin::features::menu_bar::command
