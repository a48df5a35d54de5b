#pragma once
// The selectable row shell shared by the Prompts, Dictionary and Apps lists.

#include <string>
#include <vector>

#include "interface/framework/element.h"
#include "interface/ui/menu_list.h"

namespace tavrin::features::kit::editor {

// A focusable row button with the hover and selection surface, at least 62 px
// high; `ends_list` rounds its bottom corners. The caller adds content and handlers.
framework::StatefulDiv list_row(const std::string& id, std::string label, bool selected, bool ends_list,
                                framework::Window& window, framework::App& app);
// Opens `menu` at the pointer on a right-button press over the row.
framework::StatefulDiv with_row_menu(framework::StatefulDiv row, std::vector<ui::menu::MenuEntry> menu);

}  // namespace tavrin::features::kit::editor
