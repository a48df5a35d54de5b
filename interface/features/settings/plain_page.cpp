/*
 * Draws the page's title in the shared page column with the active theme's text color; the title
 * is read at each render, so a changed one shows at the next.
 */
#include "interface/features/settings/plain_page.h"

#include "interface/features/settings/rows.h"
#include "interface/theme/theme.h"
#include "interface/ui/typography.h"

namespace tavrin::features::settings {

framework::AnyElement PlainPage::render(framework::Window&, framework::Context<PlainPage>& cx) {
  const auto& c = theme::ActiveTheme::theme(cx.app()).colors;
  return page_column().child(
      ui::Typography::typeface(framework::div().id("settings-plain-page"), ui::Face::Inter, 13, 500)
          .text_color(c.text_primary)
          .child(framework::text(title)));
}

}  // namespace tavrin::features::settings
