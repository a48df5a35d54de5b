#pragma once
// The alert that reports a user's update check, shown as an informational
// prompt with one "OK" in the main window.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "interface/framework/app.h"

namespace tavrin_core::updates {
struct UpdateCheck;
}

namespace tavrin::framework {
struct PromptRequest;
}

namespace tavrin::features::menu_bar::alert {

inline constexpr const char* kMakerSite = "https://tavrin.app";

struct MenuBarAlert {
  std::string_view title;
  std::string message;

  // The alert for a check's result; a failure carries its message.
  static MenuBarAlert update_check(
      const std::expected<tavrin_core::updates::UpdateCheck, std::string>& result);
  // The prompt the main window shows for it.
  framework::PromptRequest prompt() const;
  // Shows the main window and the alert in it; `dismissed` runs once it is
  // answered. Without a main window the alert is dropped.
  void show(framework::App& app, std::function<void()> dismissed = {}) const;

  bool operator==(const MenuBarAlert&) const = default;
};

}  // namespace tavrin::features::menu_bar::alert
