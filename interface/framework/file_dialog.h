#pragma once

// Open and save dialogs through the desktop portal's file chooser.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::framework::platform {

struct FileFilter {
  std::string name;                   // "JSON files"
  std::vector<std::string> patterns;  // "*.json"
};

struct FileDialogOptions {
  std::string title;
  bool save = false;
  bool multiple = false;                    // open only
  std::optional<std::string> current_name;  // save only: the suggested file name
  std::optional<std::string> current_folder;
  std::vector<FileFilter> filters;
};

// The chosen local paths; empty when the user cancelled.
using FileDialogResult = std::expected<std::vector<std::string>, std::string>;

// Asks the desktop portal's file chooser on the session bus. `done` runs on
// the interface thread once the user has answered, or with the error when
// the portal cannot be reached (its call is bounded by `call_timeout_ms`).
void choose_files(const FileDialogOptions& options, std::function<void(FileDialogResult)> done,
                  int call_timeout_ms = 10000);

}  // namespace tavrin::framework::platform
