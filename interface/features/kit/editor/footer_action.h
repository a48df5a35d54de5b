#pragma once
// One action of a footer bar (an editor's, the transcription detail
// sheet's): an equal share of the bar, an icon or a busy spinner,
// destructive colouring and a disabled state.

#include <optional>
#include <string>

#include "interface/framework/element.h"
#include "interface/ui/button.h"
#include "interface/ui/icon.h"

namespace tavrin::features::kit::editor {

struct FooterAction {
  ui::ClickHandler on_click;
  std::string label;
  framework::ElementId id;
  std::optional<ui::icon::IconName> icon{};
  float icon_size = 12;
  bool busy = false;
  bool destructive = false;
  bool enabled = true;
  // A disabled action fades; without, it keeps its colours and only ignores the pointer.
  bool fades_when_disabled = true;
  // The label truncates to its share; without, it keeps to one line at full width.
  bool truncates_label = true;

  static FooterAction create(framework::ElementId id, std::string label, ui::ClickHandler on_click) {
    return FooterAction{std::move(on_click), std::move(label), std::move(id)};
  }

  // The label colour, and the background while hot or pressed (none at rest).
  struct Look {
    framework::Hsla label;
    std::optional<framework::Hsla> background;
  };
  static Look look(const FooterAction& action, bool hovered, bool pressed, framework::App& app);
  // The action's button laid out as its share of the bar, in the colours of `look`.
  static framework::StatefulDiv frame(framework::StatefulDiv button, const Look& look);

  framework::AnyElement into_element() &&;
  operator framework::AnyElement() && { return std::move(*this).into_element(); }
};

}  // namespace tavrin::features::kit::editor
