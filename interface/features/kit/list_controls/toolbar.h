#pragma once
// The toolbar above the list pages: summary, filter button with its popover,
// sort menu, "Select", search and the removable filter chips; in selection
// mode the selection bar cross-fades in over the toolbar row.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "interface/features/kit/list_controls/selection.h"
#include "interface/framework/element.h"
#include "interface/framework/window.h"
#include "interface/ui/button.h"
#include "interface/ui/header_search.h"
#include "interface/ui/icon.h"
#include "interface/ui/menu_list.h"
#include "interface/ui/popover.h"

namespace tavrin::features::list_controls {

using Action = std::function<void(framework::Window&, framework::App&)>;

// Runs fn(page, window, cx) inside an update of the page when it still
// exists; does nothing once the page is gone.
template <class P, class F>
Action page_action(framework::WeakEntity<P> page, F fn) {
  return [page = std::move(page), fn = std::move(fn)](framework::Window& window, framework::App& app) {
    page.update(app, [&](P& p, framework::Context<P>& cx) { fn(p, window, cx); });
  };
}
// An action as a click handler.
ui::ClickHandler on_click(Action action);

// The toolbar button that opens a popover, with the popover while it is open.
struct PopoverButton {
  struct Open {
    framework::AnyElement content;
    Action on_dismiss;
  };
  framework::ElementId id;
  std::string label;
  ui::icon::IconName icon = ui::icon::IconName::ListFilter;
  ui::popover::AnchorBounds anchor;
  Action on_click;
  std::size_t count = 0;
  std::optional<Open> popover;

  // A press outside the popover asks it to close; one on the button itself
  // is left to the button's click (which toggles it).
  static bool dismiss_ignored(framework::Bounds button, framework::Point pointer);
  framework::AnyElement render(framework::Window& window, framework::App& app) &&;
};

// The toolbar button that opens a menu.
struct MenuButton {
  std::vector<ui::menu::MenuEntry> entries;
  framework::ElementId id;
  std::string label;
  ui::icon::IconName icon = ui::icon::IconName::ArrowUpDown;

  framework::AnyElement render(framework::Window& window, framework::App& app) &&;
};

// One filter category in the popover's tab column.
struct FilterTabButton {
  framework::ElementId id;
  std::string label;
  ui::icon::IconName icon;
  std::size_t count = 0;
  bool selected = false;
  ui::ClickHandler on_click;

  framework::AnyElement render(framework::Window& window, framework::App& app) &&;
};

// One option of the popover's current category.
struct FilterOptionButton {
  framework::ElementId id;
  std::string label;
  ui::ClickHandler on_click;
  bool selected = false;

  framework::AnyElement render(framework::Window& window, framework::App& app) &&;
};

// A removable chip of an active filter.
struct ListFilterChip {
  framework::ElementId id;
  std::string label;
  ui::ClickHandler on_remove;

  // "{category}: {label}", or the category alone for an empty label.
  static std::string text(const std::string& category, const std::string& label);
  framework::AnyElement render(framework::Window& window, framework::App& app) &&;
};

struct ListControls {
  MenuButton sort;
  std::vector<ListFilterChip> chips;
  std::optional<SelectionBar> selection_bar;
  ui::search_field::SearchField search;
  std::string summary;
  PopoverButton filter;
  ui::ClickHandler on_select;
  ui::ClickHandler on_clear_all;

  framework::AnyElement render(framework::Window& window, framework::App& app) &&;
};

}  // namespace tavrin::features::list_controls
