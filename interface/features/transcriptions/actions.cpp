// What the Transcriptions page does to whole transcriptions: selection mode,
// the two confirmed bulk deletions, row clicks and the row menu.

#include <fmt/format.h>

#include <unordered_set>

#include "core/app/commands/transcriptions.h"
#include "core/support/log.h"
#include "interface/features/kit/list_controls/page_controls.h"
#include "interface/features/transcriptions/page.h"
#include "interface/framework/application.h"
#include "interface/ui/menu_list.h"

namespace tavrin::features::transcriptions {

namespace fw = framework;
using fw::App;
using fw::Context;
using fw::Window;
using main_window::PageEvent;
using ui::icon::IconName;

namespace {

spdlog::logger& log() {
  return tavrin_core::support::log::logger("tavrin::features::transcriptions::actions");
}

// The count is part of the button's label: "Delete 1 Transcription", "Delete 3 Transcriptions".
std::string delete_answer(std::size_t n) {
  return fmt::format("Delete {} {}", n, n == 1 ? "Transcription" : "Transcriptions");
}

}  // namespace

void TranscriptionsPage::toggle_selection_mode(Context<TranscriptionsPage>& cx) {
  list_controls::toggle_selection_mode(*this);
  cx.notify();
}

// Selects from the rows of the current presentation, the same set that request_delete_all works
// on, not from the whole history.
void TranscriptionsPage::select_all(Context<TranscriptionsPage>& cx) {
  list_controls::select_rows(*this, presentation(cx.app()).transcriptions);
  cx.notify();
}

void TranscriptionsPage::clear_selection(Context<TranscriptionsPage>& cx) {
  selected_ids.clear();
  cx.notify();
}

// Copies the selected ids into the question, so changing the selection while it is open does not
// change what will be deleted. An empty selection asks nothing.
void TranscriptionsPage::request_bulk_delete(Window& window, Context<TranscriptionsPage>& cx) {
  if (selected_ids.empty()) return;
  confirm_delete("Delete selected transcriptions?",
                 "This removes the selected transcriptions from your history.",
                 {selected_ids.begin(), selected_ids.end()}, window, cx);
}

void TranscriptionsPage::request_delete_all(Window& window, Context<TranscriptionsPage>& cx) {
  const auto& rows = presentation(cx.app()).transcriptions;
  if (rows.empty()) return;
  // Ids are copied out because the rows are pointers, which should not be held until the question
  // is answered.
  std::vector<std::string> ids;
  ids.reserve(rows.size());
  for (const auto* item : rows) ids.push_back(item->id);
  confirm_delete(
      "Delete all matching transcriptions?",
      "This removes every transcription in the current results, including rows that are not currently "
      "loaded on screen.",
      std::move(ids), window, cx);
}

// Both bulk deletions come through here. It asks first and returns at once; the deletion runs
// later from the prompt's callback, which owns the ids and reaches the page through a weak handle.
void TranscriptionsPage::confirm_delete(std::string message, std::string detail, std::vector<std::string> ids,
                                        Window& window, Context<TranscriptionsPage>& cx) {
  // Must be read before `ids` is moved into the callback.
  const std::size_t n = ids.size();
  fw::PromptRequest request{fw::PromptLevel::Warning,
                            std::move(message),
                            std::move(detail),
                            {fw::PromptButton(delete_answer(n)), fw::PromptButton::cancel("Cancel")}};
  // The ids are the ones asked about: a dictation stored while the question
  // is open is never deleted with them.
  window.prompt(std::move(request),
                [weak = cx.weak_entity(), ids = std::move(ids), app = &cx.app()](int answer) mutable {
                  // The answer is the position in the button list above, so 0 is Delete;
                  // reordering the buttons would change what this test accepts.
                  if (answer != 0) return;
                  weak.update(*app, [&](TranscriptionsPage& p, Context<TranscriptionsPage>& c) {
                    // The set holds views into the callback's own `ids`, which stay in place while
                    // it is used. Going through the current list drops ids that have gone since
                    // the question was asked: of three asked about, with one already removed, two
                    // are passed on.
                    std::unordered_set<std::string_view> asked(ids.begin(), ids.end());
                    std::vector<std::string> still_stored;
                    for (const auto& t : p.app_state.read(*app).transcriptions)
                      if (asked.contains(t.id)) still_stored.push_back(t.id);
                    p.finish_bulk_delete(std::move(still_stored), c);
                  });
                });
}

// Page state changes only after the store has accepted the deletion. With no ids left, or on a
// failure, the selection and selection mode stay as they were.
void TranscriptionsPage::finish_bulk_delete(std::vector<std::string> ids, Context<TranscriptionsPage>& cx) {
  if (ids.empty()) return;
  if (!delete_transcriptions(ids, cx)) return;
  // Closes the open transcription if it was among those deleted, so the page does not go on
  // showing it.
  if (open_transcription && std::find(ids.begin(), ids.end(), open_transcription->id) != ids.end())
    open_transcription.reset();
  selected_ids.clear();
  selection_mode = false;
  cx.notify();
}

// Shared by the bulk path and the row menu. It changes only the store and reports a failure in the
// log and a toast; callers tidy their own selection and open item, and must do so only when it
// returns true.
bool TranscriptionsPage::delete_transcriptions(const std::vector<std::string>& ids,
                                               Context<TranscriptionsPage>& cx) {
  auto deleted = app_state.read(cx.app()).history->delete_transcriptions(ids);
  cx.notify();
  if (deleted) return true;
  // Nothing is shown as deleted that the store still holds.
  log().error("could not delete transcriptions: {}", deleted.error().message());
  cx.emit(PageEvent(main_window::page_event::Toast{deleted.error().message()}));
  return false;
}

// In selection mode a click toggles the row and opens nothing. Otherwise it opens the row, or
// closes it when it is already the open one.
void TranscriptionsPage::row_clicked(const std::string& id, Context<TranscriptionsPage>& cx) {
  if (selection_mode) {
    // erase returns how many ids it removed; 0 means the row was not selected, so it is added.
    if (!selected_ids.erase(id)) selected_ids.insert(id);
    cx.notify();
    return;
  }
  if (open_transcription && open_transcription->id == id)
    close_transcription(cx);
  else
    show_transcription(id, cx);
}

// The history supplies the text to the callback, which writes it to the clipboard. The "Copied"
// toast is sent only on success; a failure goes to the log alone.
void TranscriptionsPage::copy_transcription(const std::string& id, Context<TranscriptionsPage>& cx) {
  auto copied = app_state.read(cx.app()).history->copy_transcription(
      id, [](const std::string& text) -> std::expected<void, tavrin_core::CommandError> {
        fw::platform::write_clipboard(text);
        return {};
      });
  if (!copied) {
    log().error("could not copy the transcription: {}", copied.error().message());
    return;
  }
  cx.emit(PageEvent(main_window::page_event::Toast{"Copied"}));
}

// Deletes without a question. Unlike finish_bulk_delete it drops just this id from the selection,
// leaving selection mode and the other selected rows alone.
void TranscriptionsPage::delete_from_menu(const std::string& id, Context<TranscriptionsPage>& cx) {
  if (!delete_transcriptions({id}, cx)) return;
  selected_ids.erase(id);
  if (open_transcription && open_transcription->id == id) open_transcription.reset();
  cx.notify();
}

// Builds the menu for one row. The actions run after this function has returned, so each keeps its
// own copy of the id and a weak handle to the page.
void TranscriptionsPage::show_row_menu(const std::string& id, bool failed, fw::Point at, Window& window,
                                       Context<TranscriptionsPage>& cx) {
  using Page = TranscriptionsPage;
  using ui::menu::MenuEntry;
  auto weak = cx.weak_entity();
  std::vector<MenuEntry> entries;
  auto copy = MenuEntry::item(
      "Copy", list_controls::page_action(
                  weak, [id](Page& p, Window&, Context<Page>& c) { p.copy_transcription(id, c); }));
  copy.icon = IconName::Copy;
  entries.push_back(std::move(copy));
  // A failed transcription gets no offer to run again with another prompt, only Copy and Delete.
  if (!failed) {
    auto reprocess = MenuEntry::item("Run with different prompt\u2026",
                                     list_controls::page_action(weak, [id](Page&, Window&, Context<Page>& c) {
                                       // The page only announces the request; the reprocessing
                                       // itself is left to whatever handles the event.
                                       c.emit(PageEvent(main_window::page_event::Reprocess{id}));
                                     }));
    reprocess.icon = IconName::RefreshCw;
    entries.push_back(std::move(reprocess));
  }
  entries.push_back(MenuEntry::separator());
  auto remove = MenuEntry::item(
      "Delete", list_controls::page_action(
                    weak, [id](Page& p, Window&, Context<Page>& c) { p.delete_from_menu(id, c); }));
  remove.icon = IconName::Trash2;
  remove.kind = ui::menu::EntryKind::Destructive;
  entries.push_back(std::move(remove));
  ui::menu_list::open(std::move(entries), at, window, cx.app());
}

}  // namespace tavrin::features::transcriptions
