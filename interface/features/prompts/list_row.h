#pragma once
// The selectable row shell shared by the Prompts, Dictionary and Apps lists.

#include <string>

#include "interface/framework/element.h"

namespace tavrin::features::prompts {

// A focusable row button with the hover and selection surface, at least 62 px
// high; `ends_list` rounds its bottom corners. The caller adds content and handlers.
framework::StatefulDiv list_row(const std::string& id, std::string label, bool selected, bool ends_list,
                                framework::Window& window, framework::App& app);
}  // namespace tavrin::features::prompts
