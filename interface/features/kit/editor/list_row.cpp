/*
 * Builds the clickable shell of a list row and, separately, attaches a context menu to a row. Both
 * take or return the element by value, so a caller can chain content and handlers onto the result.
 */
#include "interface/features/kit/editor/list_row.h"

#include "interface/framework/window.h"
#include "interface/ui/button.h"
#include "interface/ui/surfaces.h"
#include "interface/ui/units.h"

namespace tavrin::features::kit::editor {

using namespace framework;
using ui::rpx;

StatefulDiv list_row(const std::string& id, std::string label, bool selected, bool ends_list, Window& window,
                     App& app) {
  auto row = ui::button(ElementId(id), std::move(label), true, window, app)
                 .w_full()
                 .flex_row()
                 .items_center()
                 .min_h(rpx(62))
                 .p_y(rpx(12))
                 .p_x(rpx(24))
                 .hover_fill(ui::row_hover_fill(app, selected ? 1.f : 0.f));
  if (ends_list) std::move(row).rounded_corners(px(0), px(0), rpx(16), rpx(16));
  // Selection is otherwise shown by the fill alone, so it is also recorded for assistive
  // technology. This has to happen before row is moved into the focus ring call.
  std::move(row).accessibility_ref().selected = selected;
  return ui::with_focus_ring(std::move(row), ElementId(id), window, app);
}

StatefulDiv with_row_menu(StatefulDiv row, std::vector<ui::menu::MenuEntry> menu) {
  return std::move(row).on_mouse_down(MouseButton::Right,
                                      [menu = std::move(menu)](const MouseDownEvent& e, Window& w, App& a) {
                                        // The handler keeps its own copy of the entries and does
                                        // not consume them, so each right press opens the same
                                        // menu.
                                        ui::menu_list::open(menu, e.position, w, a);
                                        // Keeps the press from also reaching handlers of the
                                        // elements around the row.
                                        w.stop_propagation();
                                      });
}

}  // namespace tavrin::features::kit::editor
