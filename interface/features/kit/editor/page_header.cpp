/*
 * Appends a title bar and a hairline to a page's column, with the search view and the action laid
 * out as one group handed to the title.
 */
#include "interface/features/kit/editor/page_header.h"

#include <utility>

#include "interface/framework/window.h"
#include "interface/ui/small_widgets.h"
#include "interface/ui/surfaces.h"
#include "interface/ui/units.h"

namespace tavrin::features::kit::editor {

void add_page_header(framework::Div& stack, std::string title,
                     const framework::Entity<ui::header_search::HeaderSearch>& search,
                     framework::AnyElement action, framework::App& app) {
  using framework::div;
  using ui::rpx;
  // The cast only selects the chaining overload: children are added to the caller's own stack,
  // which stays usable afterwards. Call this before adding the page's content, as children appear
  // in the order they are added.
  std::move(stack)
      .child(ui::SheetTitle{std::move(title), framework::AnyElement(div()
                                                                        .flex_row()
                                                                        .items_center()
                                                                        .gap(rpx(10))
                                                                        .child(framework::view(search))
                                                                        .child(std::move(action)))})
      .child(ui::hairline(app));
}

}  // namespace tavrin::features::kit::editor
