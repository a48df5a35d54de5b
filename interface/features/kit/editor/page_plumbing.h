#pragma once
// What the Prompts, Dictionary and Apps pages share around their list and
// their one side-panel editor: matching stored ids, redrawing on every change
// of AppState and of the search text, and opening and dropping the editor.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/support/unicode.h"
#include "interface/app/state.h"
#include "interface/framework/app.h"
#include "interface/framework/events.h"
#include "interface/ui/header_search.h"

namespace tavrin::features::kit::editor {

// Stored ids name the same record whatever the case of their ASCII letters.
inline bool same_id(std::string_view a, std::string_view b) {
  return tavrin_core::support::unicode::equals_ignoring_ascii_case(a, b);
}

// The record with `id` in the core's list of them; without it, `outcome`
// (an editor's save outcome) has the core's error or says it is missing.
// The pointer points into `listed`.
template <class Outcome, class R, class E>
const R* stored_record(const std::expected<std::vector<R>, E>& listed, std::string_view id,
                       Outcome& outcome) {
  if (!listed) {
    outcome.error = listed.error().message();
    return nullptr;
  }
  for (const R& r : *listed)
    if (same_id(r.id, id)) return &r;
  outcome.missing = true;
  return nullptr;
}

// Whether the core wrote an update of a record; if not, `outcome` has its
// error or says the record is missing.
template <class Outcome, class R, class E>
bool wrote_update(const std::expected<std::optional<R>, E>& saved, Outcome& outcome) {
  if (!saved) {
    outcome.error = saved.error().message();
    return false;
  }
  if (!*saved) {
    outcome.missing = true;
    return false;
  }
  return true;
}

// The page's observation of AppState (`on_state`, or a redraw) and its
// listener on the search text (a redraw).
template <class P>
std::vector<framework::Subscription> page_listeners(
    const framework::Entity<P>& page, const framework::Entity<state::AppState>& state,
    const framework::Entity<ui::header_search::HeaderSearch>& search, framework::App& app,
    std::function<void(P&, framework::Context<P>&)> on_state = {}) {
  auto weak = page.downgrade();
  std::vector<framework::Subscription> out;
  out.push_back(app.observe(state, [weak, on_state](framework::App& a) {
    weak.update(a, [&](P& p, framework::Context<P>& cx) {
      if (on_state)
        on_state(p, cx);
      else
        cx.notify();
    });
  }));
  out.push_back(app.subscribe<ui::header_search::QueryChanged>(
      search, [weak](framework::App& a, const ui::header_search::QueryChanged&) {
        weak.update(a, [](P&, framework::Context<P>& cx) { cx.notify(); });
      }));
  return out;
}

// The page's listener on the editor's dismiss event, which closes it.
template <class P, class E>
framework::Subscription on_dismiss(const framework::Entity<E>& editor, framework::Context<P>& cx,
                                   void (P::*close)(framework::Context<P>&)) {
  return cx.app().template subscribe<framework::DismissEvent>(
      editor, [weak = cx.weak_entity(), close](framework::App& a, const framework::DismissEvent&) {
        weak.update(a, [&](P& p, framework::Context<P>& pcx) { (p.*close)(pcx); });
      });
}

// Drops the editor and its listener; the editor stores what it had unsaved as it goes.
template <class E>
void release_editor(std::optional<framework::Entity<E>>& editor,
                    std::optional<framework::Subscription>& listener, framework::App& app) {
  listener.reset();
  if (editor) editor->update(app, [](E& e, framework::Context<E>& ecx) { e.release(ecx); });
  editor.reset();
}

// Puts `next` in place of the page's editor (its `editor` and
// `editor_listener`), closing through P::close_editor on its dismiss event;
// the one before is released first.
template <class P, class E>
void replace_editor(P& page, framework::Entity<E> next, framework::Context<P>& cx) {
  auto listener = on_dismiss(next, cx, &P::close_editor);
  release_editor(page.editor, page.editor_listener, cx.app());
  page.editor = std::move(next);
  page.editor_listener = std::move(listener);
  cx.notify();
}

// Opens the editor that make(record, window) makes for `record` (none: a
// new record) in the page's window, unless the open editor already edits it.
template <class P, class R, class Make>
void open_editor(P& page, std::optional<R> record, Make make, framework::Context<P>& cx) {
  const std::string key = record ? record->id : std::string("create");
  if (page.editor && same_id(page.editor->read(cx.app()).key(), key)) return;
  framework::Window* window = cx.app().window(page.window_id);
  if (!window) return;
  // The previous editor stores what it had unsaved as it goes.
  replace_editor(page, make(std::move(record), *window), cx);
}

// Restarts an editor's timed save: after `delay` without another change,
// `save` runs on the editor if it still exists. Storing the timer in `slot`
// drops, and so cancels, the one before.
template <class E>
void restart_save_timer(E& self, framework::Context<E>& cx, std::chrono::milliseconds delay,
                        std::optional<framework::Timer> E::*slot, void (E::*save)(framework::Context<E>&)) {
  auto weak = cx.weak_entity();
  framework::App* app = &cx.app();
  self.*slot = cx.app().schedule(delay, [weak, app, slot, save] {
    weak.update(*app, [&](E& e, framework::Context<E>& ecx) {
      // Dropping the handle inside its own callback is safe: it already fired.
      if (e.*slot) (e.*slot)->detach();
      (e.*slot).reset();
      (e.*save)(ecx);
    });
  });
  cx.notify();
}

}  // namespace tavrin::features::kit::editor
