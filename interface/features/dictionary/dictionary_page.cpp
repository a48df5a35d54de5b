/*
 * Shows the dictionary list with its search field and owns at most one open editor, which it
 * offers as the side panel. Each render filters AppState's entries by the current query and builds
 * the rows anew, with callbacks that reach the page through a weak handle. Clicks and menu items
 * lead to open, close_editor or delete_entry. The selected row is not stored but derived from the
 * editor's entry, so editor is the single source for both the panel and the highlight.
 */
#include "interface/features/dictionary/dictionary_page.h"

#include <fmt/format.h>

#include <memory>

#include "core/app/commands/records.h"
#include "core/support/log.h"
#include "interface/features/dictionary/presentation.h"
#include "interface/features/dictionary/regex_highlight.h"
#include "interface/features/kit/editor/empty_state.h"
#include "interface/features/kit/editor/list_row.h"
#include "interface/features/kit/editor/page_header.h"
#include "interface/features/kit/editor/page_plumbing.h"
#include "interface/framework/events.h"
#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/component.h"
#include "interface/ui/icon.h"
#include "interface/ui/primary_button.h"
#include "interface/ui/scrollbar.h"
#include "interface/ui/small_widgets.h"
#include "interface/ui/surfaces.h"
#include "interface/ui/typography.h"
#include "interface/ui/units.h"

namespace tavrin::features::dictionary {

using namespace framework;
using kit::editor::same_id;
using main_window::PageEvent;
using tavrin_core::models::DictionaryEntry;
using ui::rpx;
using ui::icon::IconName;
using ui::menu::EntryKind;
using ui::menu::MenuEntry;

namespace {

spdlog::logger& log() { return tavrin_core::support::log::logger("tavrin::features::dictionary"); }

}  // namespace

AnyElement EntryBadge::into_element() && {
  // The label is captured by value because the closure runs after this temporary badge has been
  // consumed.
  return ui::component([label = label](Window&, App& app) {
    const auto& colors = theme::ActiveTheme::theme(app).colors;
    return AnyElement(ui::Typography::typeface(div(), ui::Face::Inter, 10.5f, 600)
                          .flex_shrink_0()
                          .rounded(px(9999))
                          .p_x(rpx(6))
                          .p_y(rpx(2))
                          .bg(colors.accent.opacity(0.12f))
                          .text_color(colors.accent)
                          .child(text(label)));
  });
}

// Moves the whole row into shared storage, since the closure that builds the elements runs later,
// when the original temporary no longer exists. The theme is read inside that closure, so colors
// come from the moment of rendering.
AnyElement DictionaryRow::into_element() && {
  return ui::component([self = std::make_shared<DictionaryRow>(std::move(*this))](Window& window, App& app) {
    const auto& theme = theme::ActiveTheme::theme(app);
    const auto& colors = theme.colors;
    const DictionaryEntry& e = self->entry;
    // The zero minimum width lets a long text shrink and be cut off instead of pushing the badge
    // beside it out of the row.
    auto find = ui::Typography::typeface(div(), ui::Face::Inter, 13.5f, 600)
                    .min_w(px(0))
                    .truncate()
                    .text_color(colors.text_primary);
    if (e.isRegex) {
      TextRun base;
      base.font = Font{ui::face_family(ui::Face::Inter), 600};
      base.color = colors.text_primary;
      // The pattern is split into colored runs by the same regex_highlights the editor uses, so a
      // regular expression looks alike in both places. The base run covers whatever has no
      // highlight of its own.
      std::move(find).child(styled_text(
          e.findText, ui::text_input::text_runs(e.findText.size(), base, regex_highlights(e.findText, theme),
                                                std::nullopt)));
    } else {
      std::move(find).child(text(e.findText));
    }
    auto first = div().flex_row().items_center().gap(rpx(6)).child(std::move(find));
    // Regex is tested first: an entry with both flags set shows only the "Regex" badge, in line
    // with the editor, where smart is unavailable for regular expressions.
    if (e.isRegex)
      std::move(first).child(EntryBadge{"Regex"});
    else if (e.isSmart)
      std::move(first).child(EntryBadge{"Smart"});
    auto column = div().min_w(px(0)).flex_shrink().flex_col().gap(rpx(5)).child(std::move(first));
    // An empty replacement is a valid value that removes the found text, so it is spelled out; a
    // blank after the arrow would look like missing data.
    if (shows_replacement(e))
      std::move(column).child(
          div()
              .flex_row()
              .items_start()
              .gap(rpx(6))
              .child(div().flex_shrink_0().mt(rpx(2)).child(
                  ui::icon::Icon{10.5f, colors.text_tertiary, IconName::ArrowRight}.render()))
              .child(
                  ui::Typography::typeface(div(), ui::Face::Inter, 12.5f, 400)
                      .min_w(px(0))
                      .truncate()
                      .text_color(colors.text_secondary)
                      .child(text(e.replaceText.empty() ? std::string("(empty string)") : e.replaceText))));
    auto row =
        kit::editor::with_row_menu(kit::editor::list_row(fmt::format("dictionary-row-{}", e.id), e.findText,
                                                         self->selected, self->ends_list, window, app)
                                       .on_click(std::move(self->on_click)),
                                   self->menu)
            .child(div()
                       .w_full()
                       .flex_row()
                       .gap(rpx(12))
                       .child(std::move(column))
                       .child(div().flex_1().min_w(rpx(8))));
    return AnyElement(std::move(row));
  });
}

// The page's fields are filled in before page_listeners is called, because that call takes the
// search entity created just above.
Entity<DictionaryPage> DictionaryPage::create(const Entity<state::AppState>& state, Window& window,
                                              App& app) {
  auto page = app.new_entity<DictionaryPage>();
  auto& self = page.slot()->value;
  self.state = state;
  self.window_id = window.id();
  self.search = ui::header_search::HeaderSearch::create(window, app);
  self.page_listeners = kit::editor::page_listeners(page, state, self.search, app);
  return page;
}

// Gives the id of the entry the editor was opened with, or nothing when no editor is open. An
// editor opened for a new entry yields nothing even after its first save, because its entry member
// stays empty, so no row is highlighted for it.
std::optional<std::string> DictionaryPage::selected_entry_id(App& app) const {
  if (!editor) return std::nullopt;
  const auto& opened = editor->read(app).entry;
  return opened ? std::optional(opened->id) : std::nullopt;
}

// An empty entry opens a blank editor for a new record. The shared open_editor helper gets a
// factory, so the steps around creating an editor stay in one place and only the construction is
// specific to the dictionary.
void DictionaryPage::open(std::optional<DictionaryEntry> entry, Context<DictionaryPage>& cx) {
  kit::editor::open_editor(
      *this, std::move(entry),
      [&](std::optional<DictionaryEntry> e, Window& w) {
        return DictionaryEditor::create(std::move(e), state, w, cx.app());
      },
      cx);
}

void DictionaryPage::close_editor(Context<DictionaryPage>& cx) {
  kit::editor::release_editor(editor, editor_listener, cx.app());
  cx.notify();
}

// Works as a toggle: a click on the entry being edited closes its editor, a click on another one
// opens that instead. Ids are compared with same_id, as everywhere else on this page, so all these
// checks agree on what counts as the same entry.
void DictionaryPage::tap_entry(const DictionaryEntry& entry, Context<DictionaryPage>& cx) {
  if (auto shown = selected_entry_id(cx.app()); shown && same_id(*shown, entry.id))
    close_editor(cx);
  else
    open(entry, cx);
}

void DictionaryPage::focus_search(Window& window, Context<DictionaryPage>& cx) {
  ui::header_search::HeaderSearch::expand(search, window, cx.app());
  cx.notify();
}

std::optional<kit::SidePanel> DictionaryPage::right_panel(App&) const {
  if (!editor) return std::nullopt;
  return kit::side_panel_of(*editor);
}

// Deletes first and deals with the editor afterwards, because the result decides whether its
// pending edits may still be saved. If entry A is open and B is deleted, the editor is left alone.
// If A itself is deleted, gone must be set before close_editor, since releasing the editor would
// otherwise try to save to a record that no longer exists.
void DictionaryPage::delete_entry(const std::string& id, Context<DictionaryPage>& cx) {
  auto records = state.read(cx.app()).records;
  const std::string ids[] = {id};
  auto deleted = records->delete_dictionary_entries(ids);
  // The editor of that entry closes; it writes nothing back once the entry
  // is gone, and keeps its edits when the delete failed.
  if (auto shown = selected_entry_id(cx.app()); shown && same_id(*shown, id)) {
    if (deleted)
      editor->update(cx.app(), [](DictionaryEditor& e, Context<DictionaryEditor>&) { e.gone = true; });
    close_editor(cx);
  }
  if (!deleted) {
    const std::string reason = deleted.error().message();
    log().error("could not delete the dictionary entry: {}", reason);
    // A menu action has no panel of its own to show an error in, so the failure is sent out as a
    // toast event in addition to the log line.
    cx.emit(PageEvent{
        main_window::page_event::Toast{fmt::format("Could not delete the dictionary entry: {}", reason)}});
  }
}

// The menu can be used after the frame that built it, so its callbacks hold copies: Edit needs the
// whole entry to fill the editor, Delete only the id. Unlike a click on the row, Edit calls open
// directly and does not close an editor already showing this entry.
std::vector<MenuEntry> DictionaryPage::context_menu(const DictionaryEntry& entry,
                                                    Context<DictionaryPage>& cx) {
  auto weak = cx.weak_entity();
  MenuEntry edit = MenuEntry::item("Edit", [weak, entry](Window&, App& a) {
    weak.update(a, [&](DictionaryPage& p, Context<DictionaryPage>& cx) { p.open(entry, cx); });
  });
  edit.icon = IconName::Pencil;
  MenuEntry remove = MenuEntry::item("Delete", [weak, id = entry.id](Window&, App& a) {
    weak.update(a, [&](DictionaryPage& p, Context<DictionaryPage>& cx) { p.delete_entry(id, cx); });
  });
  remove.icon = IconName::Trash2;
  remove.kind = EntryKind::Destructive;
  return {std::move(edit), MenuEntry::separator(), std::move(remove)};
}

AnyElement DictionaryPage::render(Window& window, Context<DictionaryPage>& cx) {
  App& app = cx.app();
  const std::string query = ui::header_search::HeaderSearch::query(search, app);
  const auto visible = filtered_dictionary_entries(state.read(app).dictionary_entries, query);
  const auto selected = selected_entry_id(app);
  auto weak = cx.weak_entity();

  auto new_entry =
      ui::PrimaryButton("new-dictionary-entry", "New Entry")
          .icon(IconName::Plus)
          .on_click([weak](const ClickEvent&, Window&, App& a) {
            weak.update(a, [](DictionaryPage& p, Context<DictionaryPage>& cx) { p.open(std::nullopt, cx); });
          });
  auto stack = div().flex_col().w_full();
  kit::editor::add_page_header(stack, "Dictionary", search, std::move(new_entry), app);
  // An empty list has two causes that need different advice: with no query there are no entries at
  // all, with a query there are merely no matches.
  if (visible.empty()) {
    std::move(stack).child(
        query.empty() ? kit::editor::ListEmptyState{"No dictionary entries yet",
                                                    "Create phrase replacements for your transcriptions.",
                                                    IconName::ListPlus}
                      : kit::editor::ListEmptyState{"No matching entries", "Try a different search phrase.",
                                                    IconName::ListPlus});
  }
  for (std::size_t i = 0; i < visible.size(); ++i) {
    const DictionaryEntry& e = visible[i];
    // Lines go between rows only, so three rows get two lines.
    if (i > 0) std::move(stack).child(ui::hairline(app));
    // The entry is captured by value; e refers into visible, a local vector that is gone by the
    // time of a click.
    auto on_click = [weak, e](const ClickEvent&, Window&, App& a) {
      weak.update(a, [&](DictionaryPage& p, Context<DictionaryPage>& cx) { p.tap_entry(e, cx); });
    };
    // The last argument marks the final visible row: with three matches it is true for i = 2 only.
    // It depends on the filtered list, so it moves as the query changes.
    std::move(stack).child(DictionaryRow{e, context_menu(e, cx), std::move(on_click),
                                         selected && same_id(*selected, e.id), i + 1 == visible.size()});
  }
  // The handle is looked up by key and not kept in the page; the scrolling element and the
  // scrollbar must share the same one to stay in step.
  auto handle = ui::scrollbar::keyed_scroll_handle("dictionary-page", window, app);
  auto page = div()
                  .id("dictionary-page")
                  .size_full()
                  .overflow_y_scroll()
                  .track_scroll(handle)
                  .child(ui::sheet(AnyElement(std::move(stack)), app));
  return ui::scrollbar::vertical_scrollbar(std::move(page), handle);
}

}  // namespace tavrin::features::dictionary
