/*
 * Builds the element trees of the dashboards' shared pieces, taking accent and title colours from
 * the active theme, while the activity card keeps its own fixed dark palette. The render methods
 * of the card and the section header move their members into the tree, so each object can be
 * rendered once and must be an rvalue. StatsSectionHeader gets its title from section_title;
 * card_page wraps finished content.
 */
#include "interface/features/kit/stats/badges.h"

#include "interface/features/kit/stats/summary_item.h"
#include "interface/features/kit/stats/text.h"
#include "interface/theme/theme.h"
#include "interface/ui/scrollbar.h"
#include "interface/ui/surfaces.h"
#include "interface/ui/tracked_text.h"

namespace tavrin::features::stats {

using framework::px;

// The circle must not shrink in a tight flex row, or it would become an oval. The icon has the
// full accent colour over a faint tint of it.
framework::Div icon_badge(float d, ui::icon::IconName icon, float icon_size, framework::App& app) {
  const auto accent = theme::ActiveTheme::theme(app).colors.accent;
  return framework::div()
      .size(px(d))
      .flex_shrink_0()
      .rounded(px(9999))
      .flex()
      .items_center()
      .justify_center()
      .bg(accent.opacity(0.12f))
      .child(ui::icon::Icon{icon_size, accent, icon}.render());
}

framework::AnyElement ActivityCard::render() && {
  ui::TrackedText title;
  title.id = "recent-activity-title";
  title.text = "RECENT ACTIVITY";
  title.face = ui::Face::NotoSansMono;
  title.size = 9.5f;
  title.weight = 500;
  title.tracking = 1.6f;
  title.color = framework::white().opacity(0.62f);
  // The card is positioned so that the last child, an absolute overlay with zero inset, can trace
  // its edge. Being last, the border is laid over the body and takes no room in the column. Its
  // 0.75 rem radius equals the card's 12 px at a 16 px root size, so the two radii should change
  // together.
  return framework::div()
      .relative_pos()
      .flex_col()
      .flex_shrink_0()
      .items_start()
      .gap(px(10))
      .p(px(14))
      .rounded(px(12))
      .bg(framework::rgb(0x0A0A08))
      .shadow({framework::BoxShadow{framework::black().opacity(0.55f), {0, 6}, 14, 0}})
      .child(std::move(title))
      .child(std::move(body))
      .child(ui::Typography::typeface(framework::div(), ui::Face::Inter, 11, 400)
                 .font_features(tabular_digits())
                 .text_color(framework::white().opacity(0.72f))
                 .whitespace_nowrap()
                 .child(framework::text(std::move(caption))))
      .child(framework::div()
                 .absolute()
                 .inset(px(0))
                 .rounded(framework::rems(0.75f))
                 .border(1)
                 .border_color(framework::white().opacity(0.1f)));
}

// The id comes from the title as given, before upper-casing, so sibling sections need different
// titles to keep their ids distinct.
framework::AnyElement section_title(std::string_view title, framework::App& app) {
  ui::TrackedText t;
  t.id = framework::ElementId(std::string(title));
  t.text = upper(title);
  t.face = ui::Face::Inter;
  t.size = 10.5f;
  t.weight = 600;
  t.tracking = 1.2f;
  t.color = theme::ActiveTheme::theme(app).colors.text_tertiary;
  return t;
}

framework::AnyElement StatsSectionHeader::render(framework::App& app) && {
  // The growing spacer after the title pushes the trailing element to the right edge and keeps at
  // least 8 px between them.
  auto row = framework::div()
                 .w_full()
                 .flex_row()
                 .items_center()
                 .gap(px(16))
                 .p_y(px(18))
                 .p_x(px(24))
                 .child(section_title(title, app))
                 .child(framework::div().flex_grow().min_w(px(8)));
  if (trailing) row.add_child(std::move(*trailing));
  return row;
}

framework::AnyElement card_page(std::string_view page_id, framework::AnyElement content,
                                framework::Window& window, framework::App& app) {
  const std::string id(page_id);
  // One handle goes to both the scroller and the scrollbar, which ties them together. The 40 px
  // top padding matches the scrollbar's track offset.
  auto handle = ui::scrollbar::keyed_scroll_handle(id, window, app);
  auto scroller = framework::div()
                      .id(framework::ElementId(id))
                      .size_full()
                      .overflow_y_scroll()
                      .track_scroll(handle)
                      .child(framework::div().w_full().pt(px(40)).pr(px(16)).pb(px(16)).pl(px(16)).child(
                          ui::content_card(std::move(content), true, app, 16).w_full()));
  return ui::scrollbar::Scrollbar(framework::AnyElement(std::move(scroller)), framework::ElementId(id),
                                  handle, 40);
}

}  // namespace tavrin::features::stats
