// The Sessions page's toolbar: its summary, filter popover, sort menu,
// chips, search and, in selection mode, the selection bar.

#include "interface/features/list_controls/filter_popover.h"
#include "interface/features/list_controls/toolbar.h"
#include "interface/features/sessions/sessions_page.h"
#include "interface/features/sessions/shown.h"

namespace tavrin::features::sessions {

namespace fw = framework;
namespace lc = list_controls;
using fw::App;
using fw::Context;
using fw::Window;
using ui::icon::IconName;

namespace {

using Page = SessionsPage;

IconName section_icon(FilterSection s) {
  switch (s) {
    case FilterSection::Date: return IconName::Calendar;
    case FilterSection::Status: return IconName::CircleCheck;
    case FilterSection::Prompt: return IconName::MessageSquareText;
    case FilterSection::App: return IconName::AppWindow;
  }
  return IconName::Calendar;
}

template <class F>
ui::ClickHandler page_click(fw::WeakEntity<Page> page, F fn) {
  return lc::on_click(lc::page_action(std::move(page), std::move(fn)));
}

}  // namespace

fw::AnyElement SessionsPage::render_controls(Window& window, Context<SessionsPage>& cx) {
  App& app = cx.app();
  const Shown& sh = shown(app);
  const auto& p = sh.presentation;
  auto weak = cx.weak_entity();
  auto clear_all = page_click(weak, [](Page& page, Window&, Context<Page>& c) {
    page.update_query([](SessionListQuery& q) { q.clear_filters(); }, c);
  });

  lc::MenuButton sort{{}, "sessions-sort", list_model::label(query.sort), IconName::ArrowUpDown};
  for (auto option : list_model::kSortOptions) {
    auto entry = ui::menu::MenuEntry::item(
        list_model::label(option), lc::page_action(weak, [option](Page& page, Window&, Context<Page>& c) {
          page.update_query([&](SessionListQuery& q) { q.sort = option; }, c);
        }));
    entry.checked = option == query.sort;
    sort.entries.push_back(std::move(entry));
  }

  lc::PopoverButton filter{"sessions-filter",
                           "Filter",
                           IconName::ListFilter,
                           filter_anchor,
                           lc::page_action(weak,
                                           [](Page& page, Window&, Context<Page>& c) {
                                             page.filter_popover_open = !page.filter_popover_open;
                                             c.notify();
                                           }),
                           list_model::active_filter_count(query),
                           std::nullopt};
  if (filter_popover_open) {
    lc::FilterPopover popover;
    for (std::size_t i = 0; i < list_model::kFilterSections.size(); ++i) {
      const auto section = list_model::kFilterSections[i];
      popover.tabs.push_back(lc::FilterTabButton{{"filter-tab", i},
                                                 list_model::title(section),
                                                 section_icon(section),
                                                 list_model::active_count(section, query),
                                                 section == filter_section,
                                                 page_click(weak, [section](Page& page, Window&, Context<Page>& c) {
                                                   page.filter_section = section;
                                                   c.notify();
                                                 })}
                                 .render(window, app));
    }
    auto options = list_model::filter_options(filter_section, query, p);
    if (options.empty()) {
      popover.options = std::string(filter_section == FilterSection::Prompt ? "No prompt data" : "No app data");
    } else {
      std::vector<fw::AnyElement> rows;
      for (std::size_t i = 0; i < options.size(); ++i) {
        auto apply = options[i].apply;
        rows.push_back(lc::FilterOptionButton{
            {"filter-option", i},
            options[i].label,
            page_click(weak, [apply](Page& page, Window&, Context<Page>& c) { page.update_query(apply, c); }),
            options[i].selected}
                           .render(window, app));
      }
      popover.options = std::move(rows);
    }
    popover.on_clear_all = clear_all;
    popover.title = list_model::title(filter_section);
    popover.active_count = list_model::active_filter_count(query);
    popover.selected_count = list_model::active_count(filter_section, query);
    filter.popover = lc::PopoverButton::Open{std::move(popover).render(window, app),
                                             lc::page_action(weak, [](Page& page, Window&, Context<Page>& c) {
                                               page.filter_popover_open = false;
                                               c.notify();
                                             })};
  }

  std::vector<lc::ListFilterChip> chips;
  for (std::size_t i = 0; i < p.chips.size(); ++i) {
    const auto& chip = p.chips[i];
    chips.push_back({{"filter-chip", i},
                     lc::ListFilterChip::text(chip.category, chip.label),
                     page_click(weak, [id = chip.id](Page& page, Window&, Context<Page>& c) {
                       page.remove_filter(id, c);
                     })});
  }

  std::optional<lc::SelectionBar> bar;
  if (selection_mode) {
    bar.emplace();
    bar->selected_count = selected_ids.size();
    bar->can_select_all = selected_ids.size() < p.sessions.size();
    bar->can_delete_all = !p.sessions.empty();
    bar->on_select_all = page_click(weak, [](Page& page, Window&, Context<Page>& c) { page.select_all(c); });
    bar->on_clear = page_click(weak, [](Page& page, Window&, Context<Page>& c) { page.clear_selection(c); });
    bar->on_delete =
        page_click(weak, [](Page& page, Window& w, Context<Page>& c) { page.delete_selected_sessions(w, c); });
    bar->on_delete_all =
        page_click(weak, [](Page& page, Window& w, Context<Page>& c) { page.delete_all_filtered_sessions(w, c); });
    bar->on_done = page_click(weak, [](Page& page, Window&, Context<Page>& c) { page.toggle_selection_mode(c); });
  }

  lc::ListControls controls{
      std::move(sort),
      std::move(chips),
      std::move(bar),
      ui::search_field::SearchField{"sessions-search", search_input},
      sh.summary,
      std::move(filter),
      page_click(weak, [](Page& page, Window&, Context<Page>& c) { page.toggle_selection_mode(c); }),
      std::move(clear_all)};
  return std::move(controls).render(window, app);
}

}  // namespace tavrin::features::sessions
