#pragma once
// The page of a tab whose controls live elsewhere: its title only.

#include <string>

#include "interface/framework/element.h"

namespace tavrin::features::settings {

struct PlainPage {
  std::string title;
  framework::AnyElement render(framework::Window& window, framework::Context<PlainPage>& cx);
};

}  // namespace tavrin::features::settings
