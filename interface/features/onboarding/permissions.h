#pragma once
// The permission cards of the permissions step: what a permission is for,
// whether it is granted, the one action that can change it, and a pulse
// when it turns granted.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "interface/framework/element.h"
#include "interface/ui/icon.h"

namespace tavrin::features::onboarding::permissions {

using ActionHandler = std::function<void(const framework::ClickEvent&, framework::Window&, framework::App&)>;

struct PermissionBadge {
  framework::Hsla color;
  ui::icon::IconName icon = ui::icon::IconName::Mic;
  bool granted = false;
  framework::AnyElement render() const;
};

struct PermissionItem {
  std::string id;
  std::shared_ptr<ActionHandler> on_action;
  std::optional<std::string> note;
  std::optional<std::string> action_label;
  std::string title;
  std::string description;
  ui::icon::IconName icon = ui::icon::IconName::Mic;
  bool granted = false;

  framework::AnyElement render(framework::Window& window, framework::App& app) const;
};

}  // namespace tavrin::features::onboarding::permissions
