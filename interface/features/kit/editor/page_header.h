#pragma once
// The top of the Prompts, Dictionary and Apps pages.

#include <string>

#include "interface/framework/element.h"
#include "interface/ui/header_search.h"

namespace tavrin::features::kit::editor {

// Adds to the page's column its title with the search and the page's one
// action beside it, then the hairline under them.
void add_page_header(framework::Div& stack, std::string title,
                     const framework::Entity<ui::header_search::HeaderSearch>& search,
                     framework::AnyElement action, framework::App& app);

}  // namespace tavrin::features::kit::editor
