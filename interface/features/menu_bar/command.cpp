/*
 * Maps tray commands to fixed names that match their enumerators, returned as views of string
 * literals that need no owner.
 */
#include "interface/features/menu_bar/command.h"

namespace tavrin::features::menu_bar::command {

std::string_view name(MenuBarCommand command) {
  switch (command) {
    case MenuBarCommand::TogglePause: return "TogglePause";
    case MenuBarCommand::StopSession: return "StopSession";
    case MenuBarCommand::SessionSettings: return "SessionSettings";
    case MenuBarCommand::CopyLatestTranscription: return "CopyLatestTranscription";
    case MenuBarCommand::OpenMainWindow: return "OpenMainWindow";
    case MenuBarCommand::OpenSettings: return "OpenSettings";
    case MenuBarCommand::CheckForUpdates: return "CheckForUpdates";
    case MenuBarCommand::InstallUpdate: return "InstallUpdate";
    case MenuBarCommand::ManageAccount: return "ManageAccount";
    case MenuBarCommand::Quit: return "Quit";
  }
  // Reached only by a value outside the enum, so a log line still gets some text. A new command
  // needs its own case above.
  return "?";
}

}  // namespace tavrin::features::menu_bar::command
