#pragma once
// The pieces bulk selection is drawn with: the counter that tells a clicked
// mode change (animated) from any other (at once), the toolbar's cross-fade
// progress, the selection bar, the animated checkbox column of a row and the
// checkbox itself.

#include <cstdint>
#include <optional>
#include <string>

#include "interface/framework/element.h"
#include "interface/ui/button.h"

namespace tavrin::features::list_controls {

// Application-wide count of the clicks that change a list's mode ("Select",
// "Done"); a mode change animates only in the frame that sees it move.
struct AnimatedToggles {
  std::uint64_t count = 0;
  static std::uint64_t current(framework::App& app);
  static void increment(framework::App& app);
};

// 0..1 towards the mode, kept under `key`: animated (eased over `duration`,
// or a spring of that response) only when the counter moved since the last
// frame, otherwise straight at the target.
float selection_mode_progress(const framework::ElementId& key, bool active, bool ease, double duration,
                              framework::Window& window, framework::App& app);

// The bar that replaces a list toolbar's row in selection mode.
struct SelectionBar {
  ui::ClickHandler on_select_all, on_clear, on_delete, on_delete_all, on_done;
  std::size_t selected_count = 0;
  bool can_select_all = false;
  bool can_delete_all = false;

  // The same count and flags with actions that do nothing (the fading-out copy).
  SelectionBar inert_copy() const;
  framework::AnyElement render(framework::Window& window, framework::App& app) const;
};

// A row's checkbox column for this frame.
struct SelectionColumn {
  float progress = 0;        // how far the column is shown
  float check_progress = 0;  // progress while the row's remembered state is checked
  bool checked = false;      // the row's state now; false outside selection mode

  // `selection`: nothing outside selection mode, else whether the row is checked.
  static SelectionColumn of(const framework::ElementId& row, std::optional<bool> selection,
                            framework::Window& window, framework::App& app);
  // The cell to put first in the row, or nothing while the column is hidden.
  std::optional<framework::AnyElement> checkbox() const;
};

// The checkbox of a row or a form, with its spring and drawn checkmark.
struct SelectionToggle {
  bool checked = false;
  // Its own accessible check box; empty inside a control that is one.
  std::string accessible_label = "Selected";
  framework::AnyElement into_element() const;
};

// The checkmark in a box, drawn up to `progress` of its length.
void paint_checkmark(framework::Bounds box, framework::Hsla color, float progress, framework::Window& window);

}  // namespace tavrin::features::list_controls
