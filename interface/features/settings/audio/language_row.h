#pragma once
// One language in the picker's list: name, code and the check of the
// stored language.

#include <string>

#include "interface/features/settings/rows.h"

namespace tavrin::features::settings::audio {

struct SettingsLanguageRow {
  std::string name;
  std::string code;
  ClickCallback on_click;
  bool selected = false;

  framework::AnyElement into_element() &&;
  operator framework::AnyElement() && { return std::move(*this).into_element(); }
};

}  // namespace tavrin::features::settings::audio
