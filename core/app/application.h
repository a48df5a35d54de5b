#pragma once
// What names this application on the system.

#include <filesystem>
#include <optional>
#include <string_view>

namespace tavrin_core::app {

// Names the data folder, the credential services and the windows.
inline constexpr std::string_view APPLICATION_ID = "app.tavrin.Tavrin";
// The version the platform information and the updater report.
inline constexpr std::string_view APPLICATION_VERSION = "1.0.70";

// The user's data directory joined with the application identifier: the
// XDG data home (XDG_DATA_HOME when it is an absolute path, else
// .local/share in the home folder named by HOME or, when HOME is unset or
// not absolute, the user database). None without a home folder.
std::optional<std::filesystem::path> data_directory();

}  // namespace tavrin_core::app
