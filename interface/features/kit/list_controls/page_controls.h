#pragma once
// The toolbar of a filterable list page (Sessions, Transcriptions) built from
// the page's state: the sort menu, the filter button with its popover of
// category tabs and options, the chips of the active filters, the search and,
// in selection mode, the selection bar.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "interface/features/kit/list_controls/filter_popover.h"
#include "interface/features/kit/list_controls/toolbar.h"

namespace tavrin::features::list_controls {

// What differs between the list pages. The rest comes from the page's members
// (query, filter_section, filter_popover_open, selection_mode, selected_ids,
// search_input) and actions (update_query, select_all, clear_selection,
// toggle_selection_mode), and from its list model's functions, found through
// the query's and section's types: label(sort), title(section),
// active_count(section, query), active_filter_count(query) and
// filter_options(section, query, presentation). A chip has `category`,
// `label` and an `id` the query's remove_chip takes.
template <class Page, class Presentation, class Chip>
struct PageControls {
  using Query = std::remove_cvref_t<decltype(std::declval<Page&>().query)>;
  using Section = std::remove_cvref_t<decltype(std::declval<Page&>().filter_section)>;
  using Sort = std::remove_cvref_t<decltype(std::declval<Query&>().sort)>;
  using PageAction = void (Page::*)(framework::Window&, framework::Context<Page>&);

  std::string_view name;  // the ids "{name}-sort", "{name}-filter" and "{name}-search"
  std::span<const Sort> sort_options;
  std::span<const Section> sections;
  ui::icon::IconName (*section_icon)(Section);
  const char* no_app_options;  // the App tab's text when it has no options
  const Presentation& presentation;
  std::span<const Chip> chips;
  ui::popover::AnchorBounds filter_anchor;
  std::string summary;
  std::size_t row_count = 0;  // the visible rows, which "Select all" and "Delete all" take
  PageAction delete_selected = nullptr;
  PageAction delete_all = nullptr;

  framework::AnyElement render(Page& page, framework::Window& window, framework::Context<Page>& cx) &&;
};

// Selection mode on or off: either way the filter popover closes, and
// leaving the mode drops the selection.
template <class Page>
void toggle_selection_mode(Page& page) {
  page.selection_mode = !page.selection_mode;
  page.filter_popover_open = false;
  if (!page.selection_mode) page.selected_ids.clear();
}

// Exactly the visible rows (pointers to records with an id) selected.
template <class Page, class Rows>
void select_rows(Page& page, const Rows& rows) {
  page.selected_ids.clear();
  for (const auto* row : rows) page.selected_ids.insert(row->id);
}

template <class Page, class Presentation, class Chip>
framework::AnyElement PageControls<Page, Presentation, Chip>::render(Page& page, framework::Window& window,
                                                                     framework::Context<Page>& cx) && {
  using framework::Context;
  using framework::Window;
  using ui::icon::IconName;
  framework::App& app = cx.app();
  auto weak = cx.weak_entity();
  const auto click = [&weak](auto fn) { return on_click(page_action(weak, std::move(fn))); };
  const std::string prefix(name);
  const Query& query = page.query;

  auto clear_all = click(
      [](Page& p, Window&, Context<Page>& c) { p.update_query([](Query& q) { q.clear_filters(); }, c); });

  MenuButton sort{{}, prefix + "-sort", label(query.sort), IconName::ArrowUpDown};
  for (auto option : sort_options) {
    auto entry = ui::menu::MenuEntry::item(label(option),
                                           page_action(weak, [option](Page& p, Window&, Context<Page>& c) {
                                             p.update_query([&](Query& q) { q.sort = option; }, c);
                                           }));
    entry.checked = option == query.sort;
    sort.entries.push_back(std::move(entry));
  }

  PopoverButton filter{prefix + "-filter",
                       "Filter",
                       IconName::ListFilter,
                       filter_anchor,
                       page_action(weak,
                                   [](Page& p, Window& w, Context<Page>& c) {
                                     p.filter_popover_open = !p.filter_popover_open;
                                     p.filter_popover_opener =
                                         w.focused_handle().value_or(framework::FocusHandle{});
                                     c.notify();
                                   }),
                       active_filter_count(query),
                       std::nullopt};
  if (page.filter_popover_open) {
    const Section current = page.filter_section;
    FilterPopover popover;
    for (std::size_t i = 0; i < sections.size(); ++i) {
      const Section section = sections[i];
      popover.tabs.push_back(FilterTabButton{
          {"filter-tab", i},
          title(section),
          section_icon(section),
          active_count(section, query),
          section == current,
          click([section](Page& p, Window&, Context<Page>& c) {
            p.filter_section = section;
            c.notify();
          })}.render(window, app));
    }
    auto options = filter_options(current, query, presentation);
    if (options.empty()) {
      popover.options = std::string(current == Section::Prompt ? "No prompt data" : no_app_options);
    } else {
      std::vector<framework::AnyElement> rows;
      for (std::size_t i = 0; i < options.size(); ++i) {
        auto apply = options[i].apply;
        rows.push_back(FilterOptionButton{
            {"filter-option", i},
            options[i].label,
            click([apply](Page& p, Window&, Context<Page>& c) { p.update_query(apply, c); }),
            options[i].selected}
                           .render(window, app));
      }
      popover.options = std::move(rows);
    }
    popover.on_clear_all = clear_all;
    popover.title = title(current);
    popover.active_count = active_filter_count(query);
    popover.selected_count = active_count(current, query);
    filter.popover = PopoverButton::Open{std::move(popover).render(window, app),
                                         page_action(weak, [](Page& p, Window&, Context<Page>& c) {
                                           p.filter_popover_open = false;
                                           c.notify();
                                         })};
  }

  std::vector<ListFilterChip> chip_buttons;
  for (std::size_t i = 0; i < chips.size(); ++i) {
    const auto& chip = chips[i];
    chip_buttons.push_back({{"filter-chip", i},
                            ListFilterChip::text(chip.category, chip.label),
                            click([id = chip.id](Page& p, Window&, Context<Page>& c) {
                              p.update_query([&](Query& q) { q.remove_chip(id); }, c);
                            })});
  }

  std::optional<SelectionBar> bar;
  if (page.selection_mode) {
    bar.emplace();
    bar->selected_count = page.selected_ids.size();
    bar->can_select_all = page.selected_ids.size() < row_count;
    bar->can_delete_all = row_count > 0;
    bar->on_select_all = click([](Page& p, Window&, Context<Page>& c) { p.select_all(c); });
    bar->on_clear = click([](Page& p, Window&, Context<Page>& c) { p.clear_selection(c); });
    bar->on_delete = click([act = delete_selected](Page& p, Window& w, Context<Page>& c) { (p.*act)(w, c); });
    bar->on_delete_all = click([act = delete_all](Page& p, Window& w, Context<Page>& c) { (p.*act)(w, c); });
    bar->on_done = click([](Page& p, Window&, Context<Page>& c) { p.toggle_selection_mode(c); });
  }

  ListControls controls{std::move(sort),
                        std::move(chip_buttons),
                        std::move(bar),
                        ui::search_field::SearchField{prefix + "-search", page.search_input},
                        std::move(summary),
                        std::move(filter),
                        click([](Page& p, Window&, Context<Page>& c) { p.toggle_selection_mode(c); }),
                        std::move(clear_all)};
  return std::move(controls).render(window, app);
}

}  // namespace tavrin::features::list_controls
