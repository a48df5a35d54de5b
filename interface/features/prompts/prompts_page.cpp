/*
 * Draws the prompts list and keeps at most one prompt editor open in the side panel beside it.
 * Each render reads AppState's prompts and the search text afresh, splits the matches into pinned
 * and other prompts, and turns them into cards of rows. Clicks, menu entries and Escape come back
 * to the page through weak handles and end in opening or closing the editor or in a call on
 * Records. Pin, duplicate and delete never touch the list themselves; they only report a failure,
 * as a log line and a toast.
 */
#include "interface/features/prompts/prompts_page.h"

#include <fmt/format.h>

#include <memory>

#include "core/app/commands/records.h"
#include "core/support/log.h"
#include "core/support/unicode.h"
#include "interface/features/kit/editor/list_row.h"
#include "interface/features/kit/editor/page_header.h"
#include "interface/features/kit/editor/page_plumbing.h"
#include "interface/features/prompts/presentation.h"
#include "interface/features/prompts/row_preview.h"
#include "interface/framework/events.h"
#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/component.h"
#include "interface/ui/icon.h"
#include "interface/ui/primary_button.h"
#include "interface/ui/scrollbar.h"
#include "interface/ui/small_widgets.h"
#include "interface/ui/surfaces.h"
#include "interface/ui/tracked_text.h"
#include "interface/ui/typography.h"
#include "interface/ui/units.h"

namespace tavrin::features::prompts {

using namespace framework;
using main_window::PageEvent;
using tavrin_core::models::Prompt;
using ui::rpx;
using ui::icon::IconName;
using ui::menu::EntryKind;
using ui::menu::MenuEntry;
namespace unicode = tavrin_core::support::unicode;

namespace {

spdlog::logger& log() { return tavrin_core::support::log::logger("tavrin::features::prompts"); }

MenuEntry menu_item(std::string label, IconName icon, ui::menu::Handler handler,
                    EntryKind kind = EntryKind::Normal) {
  MenuEntry entry = MenuEntry::item(label, std::move(handler));
  entry.icon = icon;
  entry.kind = kind;
  return entry;
}

}  // namespace

// Rows and cards.

AnyElement PromptRow::into_element() && {
  // The row is moved into shared storage owned by the closure, so it outlives the temporary this
  // is called on. The closure moves on_click out of that storage, so it counts on being run once
  // per row.
  return ui::component([self = std::make_shared<PromptRow>(std::move(*this))](Window& window, App& app) {
    const auto& colors = theme::ActiveTheme::theme(app).colors;
    const Prompt& p = self->prompt;
    // The zero minimum width lets the name shrink below its text width; without it a long name
    // would push the row wider instead of being truncated.
    auto name_line = div().flex_row().items_center().gap(rpx(6)).child(
        ui::Typography::typeface(div(), ui::Face::Inter, 13.5f, 600)
            .min_w(px(0))
            .truncate()
            .text_color(colors.text_primary)
            .child(text(p.name)));
    // The result of child is dropped and name_line is used again below, so this relies on child
    // changing the element in place.
    if (p.isPinned)
      std::move(name_line).child(ui::icon::Icon{10, colors.text_tertiary, IconName::Pin}.render());
    auto preview = ui::Typography::typeface(div(), ui::Face::Inter, 12.5f, 400)
                       .truncate()
                       .text_color(colors.text_secondary)
                       .child(text(prompt_row_preview(prompt_preview_source(p.instructions, p.prompt))));
    // The element id comes from the prompt's id, not its position: id "a1" gives "prompt-row-a1".
    // A row so keeps its identity when a search or a pin moves it.
    auto row = kit::editor::with_row_menu(kit::editor::list_row(fmt::format("prompt-row-{}", p.id), p.name,
                                                                self->selected, self->ends_list, window, app)
                                              .on_click(std::move(self->on_click)),
                                          self->menu)
                   .child(div()
                              .w_full()
                              .flex_row()
                              .gap(rpx(12))
                              .child(div()
                                         .min_w(px(0))
                                         .flex_shrink()
                                         .flex_col()
                                         .gap(rpx(5))
                                         .child(std::move(name_line))
                                         .child(std::move(preview)))
                              .child(div().flex_1().min_w(rpx(8))));
    return AnyElement(std::move(row));
  });
}

// A card with a title gets a header showing the title and its row count; a card without one starts
// directly with its rows, and is_first then has no effect.
AnyElement PromptsCard::into_element() && {
  return ui::component([self = std::make_shared<PromptsCard>(std::move(*this))](Window&, App& app) {
    const auto& colors = theme::ActiveTheme::theme(app).colors;
    auto stack = div().flex_col().w_full();
    if (self->title) {
      // A titled card that follows another draws the line separating the two; the first has
      // nothing above it to be separated from.
      if (!self->is_first) std::move(stack).child(ui::hairline(app));
      auto title = std::make_unique<ui::TrackedText>();
      title->text = unicode::to_upper(*self->title);
      title->color = colors.text_tertiary;
      title->size = 10.5f;
      title->weight = 600;
      title->tracking = 1.2f;
      // The id uses the title as given, while the text shown is its upper-case form.
      title->id = ElementId(fmt::format("prompts-card-{}", *self->title));
      std::move(stack)
          .child(div()
                     .flex_row()
                     .items_center()
                     .justify_between()
                     .p_x(rpx(24))
                     .p_y(rpx(14))
                     .child(AnyElement(std::move(title)))
                     .child(ui::Typography::typeface(div(), ui::Face::Inter, 11.5f, 500)
                                .text_color(colors.text_tertiary)
                                .child(text(std::to_string(self->rows.size())))))
          .child(ui::hairline(app));
    }
    // Tested after the header is added, so a titled card without rows would still show its title
    // and a count of 0. The page here gives a title only to cards that have rows.
    if (self->rows.empty()) return AnyElement(std::move(stack).child(std::move(self->empty_state)));
    for (std::size_t i = 0; i < self->rows.size(); ++i) {
      // Lines go between rows only: three rows get two lines.
      if (i > 0) std::move(stack).child(ui::hairline(app));
      std::move(stack).child(std::move(self->rows[i]));
    }
    return AnyElement(std::move(stack));
  });
}

// The page.

Entity<PromptsPage> PromptsPage::create(const Entity<state::AppState>& state, Window& window, App& app) {
  // The entity is made first and filled in place because the listeners need a handle to the page
  // itself. The search must exist before page_listeners is called, which takes it as an argument.
  auto page = app.new_entity<PromptsPage>();
  auto& self = page.slot()->value;
  self.app_state = state;
  self.window_id = window.id();
  self.search = ui::header_search::HeaderSearch::create(window, app);
  self.listeners = kit::editor::page_listeners(page, state, self.search, app);
  return page;
}

// Empty both when no editor is open and when the open one is for a prompt without a record yet.
// Code that must tell these apart tests editor itself, as key_down does.
std::optional<std::string> PromptsPage::selected_prompt_id(App& app) const {
  if (!editor) return std::nullopt;
  const auto& opened = editor->read(app).prompt;
  return opened ? std::optional(opened->id) : std::nullopt;
}

// An empty prompt opens the editor for a new one. The factory captures this call's locals by
// reference, so it must not be kept beyond the call to open_editor.
void PromptsPage::open(std::optional<Prompt> prompt, Context<PromptsPage>& cx) {
  kit::editor::open_editor(
      *this, std::move(prompt),
      [&](std::optional<Prompt> p, Window& w) {
        return PromptEditor::create(std::move(p), app_state, w, cx.app());
      },
      cx);
}

// Looks the id up in AppState's current list; an id not found there leaves the page as it is. The
// match is copied into open's argument and the loop ends with it, so opening may change the list
// without disturbing the walk.
void PromptsPage::open_prompt(std::string id, Context<PromptsPage>& cx) {
  for (const auto& p : app_state.read(cx.app()).prompts)
    if (kit::editor::same_id(p.id, id)) return open(p, cx);
}

// The editor is let go through release_editor rather than simply reset, since its release is what
// stores edits still waiting for the auto-save delay.
void PromptsPage::close_editor(Context<PromptsPage>& cx) {
  kit::editor::release_editor(editor, editor_listener, cx.app());
  cx.notify();
}

void PromptsPage::focus_search(Window& window, Context<PromptsPage>& cx) {
  ui::header_search::HeaderSearch::expand(search, window, cx.app());
  cx.notify();
}

std::optional<kit::SidePanel> PromptsPage::right_panel(App&) const {
  if (!editor) return std::nullopt;
  return kit::side_panel_of(*editor);
}

void PromptsPage::key_down(const KeyDownEvent& e, Window& window, Context<PromptsPage>& cx) {
  // Only a bare Escape counts: the modifiers must equal the empty set, so Shift+Escape passes
  // through. Without an open editor the key is left to others.
  if (!editor || e.keystroke.key != "escape" || !(e.keystroke.modifiers == Modifiers{})) return;
  // Escape in a text field (the search) is the field's.
  if (window.input_handler()) return;
  // The key is used up here, so that the same press does not also act on something further out.
  window.stop_propagation();
  close_editor(cx);
}

// The verb must fit after "could not", as it goes into both messages: "delete" gives "Could not
// delete the prompt: " followed by the reason.
void PromptsPage::report(std::string_view what, const std::string& reason, Context<PromptsPage>& cx) {
  log().error("could not {} the prompt: {}", what, reason);
  cx.emit(
      PageEvent{main_window::page_event::Toast{fmt::format("Could not {} the prompt: {}", what, reason)}});
}

// Writes the opposite of the pin state in the copy it is given, not of the stored one. The menu
// label comes from the same copy, so an entry reading "Unpin" writes false even if the record has
// changed since the menu was built.
void PromptsPage::toggle_prompt_pinned(const Prompt& prompt, Context<PromptsPage>& cx) {
  auto records = app_state.read(cx.app()).records;
  if (auto pinned = records->set_prompt_pinned(prompt.id, !prompt.isPinned); !pinned)
    report("pin", pinned.error().message(), cx);
}

// The copy is not opened; the result is looked at only for an error.
void PromptsPage::duplicate_prompt(const std::string& id, Context<PromptsPage>& cx) {
  auto records = app_state.read(cx.app()).records;
  if (auto copy = records->duplicate_prompt(id); !copy) report("duplicate", copy.error().message(), cx);
}

void PromptsPage::delete_prompt(const std::string& id, Context<PromptsPage>& cx) {
  auto records = app_state.read(cx.app()).records;
  // The record is deleted before the editor is touched, because the outcome decides whether the
  // editor may still save.
  auto deleted = records->delete_prompt(id);
  // The editor of that prompt closes (before the list loses the row); it
  // writes nothing back once the record is gone, and keeps its edits when
  // the delete failed.
  if (auto selected = selected_prompt_id(cx.app()); selected && kit::editor::same_id(*selected, id)) {
    // Must come before close_editor: releasing the editor saves pending edits unless it is marked
    // gone.
    if (deleted) editor->update(cx.app(), [](PromptEditor& e, Context<PromptEditor>&) { e.gone = true; });
    close_editor(cx);
  }
  if (!deleted) report("delete", deleted.error().message(), cx);
}

std::vector<MenuEntry> PromptsPage::context_menu(const Prompt& prompt, Context<PromptsPage>& cx) {
  auto weak = cx.weak_entity();
  // Adapts a function on the page to the handler signature of a menu. The handler holds the page
  // weakly, so a menu left open does not keep the page alive.
  auto on_page = [weak](auto fn) {
    return [weak, fn](Window&, App& a) {
      weak.update(a, [&](PromptsPage& p, Context<PromptsPage>& cx) { fn(p, cx); });
    };
  };
  std::vector<MenuEntry> entries;
  entries.push_back(
      menu_item("Edit", IconName::Pencil,
                on_page([prompt](PromptsPage& p, Context<PromptsPage>& cx) { p.open(prompt, cx); })));
  entries.push_back(menu_item(
      "Duplicate", IconName::Copy,
      on_page([id = prompt.id](PromptsPage& p, Context<PromptsPage>& cx) { p.duplicate_prompt(id, cx); })));
  entries.push_back(menu_item(
      prompt.isPinned ? "Unpin" : "Pin", prompt.isPinned ? IconName::PinOff : IconName::Pin,
      on_page([prompt](PromptsPage& p, Context<PromptsPage>& cx) { p.toggle_prompt_pinned(prompt, cx); })));
  entries.push_back(MenuEntry::separator());
  entries.push_back(menu_item(
      "Delete", IconName::Trash2,
      on_page([id = prompt.id](PromptsPage& p, Context<PromptsPage>& cx) { p.delete_prompt(id, cx); }),
      EntryKind::Destructive));
  return entries;
}

// Set last_card for the card drawn at the bottom, since only its final row ends the list. With two
// pinned and three other prompts, the pinned card passes false and the other true, so just the
// fifth row is marked.
std::vector<PromptRow> PromptsPage::rows(const std::vector<Prompt>& prompts, bool last_card,
                                         Context<PromptsPage>& cx) {
  const auto selected = selected_prompt_id(cx.app());
  auto weak = cx.weak_entity();
  std::vector<PromptRow> out;
  for (std::size_t i = 0; i < prompts.size(); ++i) {
    const Prompt& p = prompts[i];
    auto on_click = [weak, p](const ClickEvent&, Window&, App& a) {
      weak.update(a, [&](PromptsPage& page, Context<PromptsPage>& cx) {
        // The selection is read again at click time, since the editor may have changed after the
        // row was built. Clicking the row already shown closes its editor; any other row opens its
        // own.
        const auto shown = page.selected_prompt_id(cx.app());
        if (shown && kit::editor::same_id(*shown, p.id))
          page.close_editor(cx);
        else
          page.open(p, cx);
      });
    };
    out.push_back(PromptRow{p, context_menu(p, cx), std::move(on_click),
                            selected && kit::editor::same_id(*selected, p.id),
                            last_card && i + 1 == prompts.size()});
  }
  return out;
}

AnyElement PromptsPage::render(Window& window, Context<PromptsPage>& cx) {
  App& app = cx.app();
  const std::string query = ui::header_search::HeaderSearch::query(search, app);
  const auto presentation = PromptListPresentation::create(app_state.read(app).prompts, query);
  auto weak = cx.weak_entity();

  auto new_prompt =
      ui::PrimaryButton("new-prompt", "New Prompt")
          .icon(IconName::Plus)
          .on_click([weak](const ClickEvent&, Window&, App& a) {
            weak.update(a, [](PromptsPage& p, Context<PromptsPage>& cx) { p.open(std::nullopt, cx); });
          });
  auto stack = div().flex_col().w_full();
  kit::editor::add_page_header(stack, "Prompts", search, std::move(new_prompt), app);
  const bool has_pinned = !presentation.pinned.empty();
  const bool has_others = !presentation.others.empty();
  // This card is built only when it has rows, so its empty state merely fills the field. It is the
  // last card when no other prompts matched.
  if (has_pinned)
    std::move(stack).child(PromptsCard{
        rows(presentation.pinned, !has_others, cx),
        kit::editor::ListEmptyState{"No prompts yet", "", IconName::MessageSquareText}, "Pinned", true});
  // Skipped only when every match is pinned. With no match at all it still runs, so that the page
  // shows an empty state instead of nothing.
  if (!has_pinned || has_others) {
    // Seen only when neither group has a match. The query then decides the wording: without one
    // there are no prompts to list, with one the search has filtered them all out.
    kit::editor::ListEmptyState empty =
        query.empty() ? kit::editor::ListEmptyState{"No prompts yet",
                                                    "Create a prompt to customize your transcriptions.",
                                                    IconName::MessageSquareText}
                      : kit::editor::ListEmptyState{"No matching prompts", "Try a different search phrase.",
                                                    IconName::MessageSquareText};
    // Whenever this card is drawn it is the last, hence true. It is titled only below a pinned
    // card; alone, it is a plain list without a header.
    std::move(stack).child(PromptsCard{rows(presentation.others, true, cx), std::move(empty),
                                       has_pinned ? std::optional<std::string>("All Prompts") : std::nullopt,
                                       !has_pinned});
  }
  // One handle serves both the scrolling element and the scrollbar, so the bar follows the
  // position of the page.
  auto handle = ui::scrollbar::keyed_scroll_handle("prompts-page", window, app);
  auto page = div()
                  .id("prompts-page")
                  .size_full()
                  .overflow_y_scroll()
                  .track_scroll(handle)
                  .on_key_down([weak](const KeyDownEvent& e, Window& w, App& a) {
                    weak.update(a, [&](PromptsPage& p, Context<PromptsPage>& cx) { p.key_down(e, w, cx); });
                  })
                  .child(ui::sheet(AnyElement(std::move(stack)), app));
  return ui::scrollbar::vertical_scrollbar(std::move(page), handle);
}

}  // namespace tavrin::features::prompts
