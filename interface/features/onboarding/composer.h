#pragma once
// The practice text area of the practice steps, with an optional header
// (the prompt picker) and a footer naming the shortcut to use.

#include <optional>
#include <string>
#include <vector>

#include "interface/framework/element.h"
#include "interface/ui/text_input.h"

namespace tavrin::features::onboarding::composer {

struct ShortcutHint {
  std::vector<std::string> keys;
  std::string prefix;
  std::string suffix;
  bool done = false;

  static ShortcutHint make(std::string prefix, std::vector<std::string> keys, std::string suffix, bool done);
  framework::AnyElement render(framework::App& app) const;
};

struct Composer {
  ShortcutHint hint;
  framework::Entity<ui::text_input::TextInput> editor;
  std::optional<framework::AnyElement> header;

  framework::AnyElement render(framework::Window& window, framework::App& app) &&;
};

}  // namespace tavrin::features::onboarding::composer
