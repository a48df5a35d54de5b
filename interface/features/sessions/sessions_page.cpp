/*
 * Turns changes of the application state, edits of the search field and key presses into page
 * state, and draws either the session list or one open session's detail. What the list shows comes
 * through shown(), whose cache takes the data, the query and the local time, so drawing, pruning
 * and counting agree on one result. data_changed() compares generation counters with those last
 * seen to tell a real data change from any other notification. render_list() builds just the
 * entries near the viewport, using positions measured in the previous frame.
 */
#include "interface/features/sessions/sessions_page.h"

#include <algorithm>
#include <unordered_set>

#include "interface/features/kit/list_controls/filter_popover.h"
#include "interface/features/sessions/rows.h"
#include "interface/features/sessions/shown.h"
#include "interface/theme/theme.h"
#include "interface/ui/scrollbar.h"
#include "interface/ui/small_widgets.h"
#include "interface/ui/surfaces.h"
#include "interface/ui/typography.h"
#include "interface/ui/units.h"

namespace tavrin::features::sessions {

namespace fw = framework;
using fw::App;
using fw::Context;
using fw::Window;
using kit::LocalTime;
using list_model::Item;
using ui::rpx;
using ui::text_input::TextInput;
using ui::text_input::TextInputEvent;

// The callbacks hold a weak handle because the page owns their subscriptions; a strong one would
// keep the page alive through its own listeners.
fw::Entity<SessionsPage> SessionsPage::create(const fw::Entity<state::AppState>& app_state, Window&,
                                              App& app) {
  auto entity = app.new_entity<SessionsPage>();
  auto weak = entity.downgrade();
  entity.update(app, [&](SessionsPage& page, Context<SessionsPage>&) {
    page.app_state = app_state;
    page.cache_ = std::make_shared<ShownCache>();
    // Starting from the current counters keeps the first unrelated notification from looking like
    // a data change.
    page.known_sessions_generation_ = app_state.read(app).sessions_generation;
    page.known_transcriptions_generation_ = app_state.read(app).transcriptions_generation;
    page.search_input = app.new_entity<TextInput>(TextInput(app).placeholder("Search"));
    page.search_input.update(app, [](TextInput& t, auto&) { t.focus.tab_stop(true); });
    page.listeners.push_back(app.observe(app_state, [weak](App& a) {
      weak.update(a, [](SessionsPage& p, Context<SessionsPage>& cx) { p.data_changed(cx); });
    }));
    page.listeners.push_back(
        app.subscribe<TextInputEvent>(page.search_input, [weak](App& a, const TextInputEvent& e) {
          // Enter does nothing; Escape has already taken the focus away.
          if (e != TextInputEvent::Edited) return;
          // Going through update_query means that an event leaving the text equal neither prunes
          // the selection nor scrolls the list to the top.
          weak.update(a, [&](SessionsPage& p, Context<SessionsPage>& cx) {
            const std::string text = p.search_input.read(a).text();
            p.update_query([&](SessionListQuery& q) { q.search_text = text; }, cx);
          });
        }));
  });
  return entity;
}

// Hands out a reference to the cache's result, not a copy. Don't hold it across a change of the
// data or the query.
const SessionsPage::Shown& SessionsPage::shown(App& app) {
  const auto& s = app_state.read(app);
  const LocalTime now = LocalTime::from_unix(kit::unix_now(app));
  return cache_->get(s, query, now);
}

// Copies the ids in presentation order, so the result stays usable after the sessions themselves
// are deleted.
std::vector<std::string> SessionsPage::filtered_session_ids(App& app) {
  std::vector<std::string> ids;
  for (const Session* s : shown(app).presentation.sessions) ids.push_back(s->id);
  return ids;
}

// Relies on the query being changed already, since shown() filters by the current one. With a, b
// and c selected and b and d visible, just b stays selected. The set holds views into the
// sessions' ids, so the data must not change before the erase is done.
void SessionsPage::prune_selection_to_visible(App& app) {
  if (selected_ids.empty()) return;
  std::unordered_set<std::string_view> visible;
  for (const Session* s : shown(app).presentation.sessions) visible.insert(s->id);
  std::erase_if(selected_ids, [&](const std::string& id) { return !visible.contains(id); });
}

// Needs an open detail. The reference points into the stored sessions or, when the session is no
// longer stored, at the detail's own copy, so it must not outlive either.
const Session& SessionsPage::current_record(App& app) const {
  const Session* found = list_model::current_session(app_state.read(app).sessions, detail->session.id);
  return found ? *found : detail->session;
}

void SessionsPage::data_changed(Context<SessionsPage>& cx) {
  App& app = cx.app();
  const auto& s = app_state.read(app);
  // Most notifications (the level meter, the snapshot) leave both lists as they were.
  const bool sessions_changed = s.sessions_generation != known_sessions_generation_;
  const bool transcriptions_changed = s.transcriptions_generation != known_transcriptions_generation_;
  // The counters are stored before any work is done, so each change is handled once.
  known_sessions_generation_ = s.sessions_generation;
  known_transcriptions_generation_ = s.transcriptions_generation;
  // Selected sessions that are gone are unselected; hidden ones stay.
  if (sessions_changed && !selected_ids.empty()) {
    std::unordered_set<std::string_view> stored;
    for (const auto& session : s.sessions) stored.insert(session.id);
    std::erase_if(selected_ids, [&](const std::string& id) { return !stored.contains(id); });
  }
  // A transcription that is no longer stored can't stay open in the side panel.
  if (transcriptions_changed && open_transcription &&
      std::none_of(s.transcriptions.begin(), s.transcriptions.end(),
                   [&](const Item& t) { return t.id == open_transcription->id; }))
    open_transcription.reset();
  if (detail && (sessions_changed || transcriptions_changed)) {
    const Session& record = current_record(app);
    if (record.title != detail->title) {
      // Reached just when the stored title differs from the last known one, so other notifications
      // neither overwrite what is being typed nor move the cursor.
      detail->title = record.title;
      // A title stored elsewhere replaces what the field holds.
      detail->title_input.update(app, [&](TextInput& t, Context<TextInput>& tcx) {
        t.set_text(record.title, tcx);
        t.move_to(t.text().size(), tcx);
      });
    }
    // Called for its effect on the cache: the index read next must already cover the new data. The
    // returned list isn't needed here.
    shown(app);
    const std::size_t count = cache_->index().of(record).size();
    // Any difference counts, so going from 4 transcriptions to 3 asks for a summary refresh just
    // as a new one does.
    if (count != detail->last_transcription_count) {
      detail->last_transcription_count = count;
      refresh_session_summary(s, detail->session.id, false);
    }
  }
  cx.notify();
}

// An open detail takes the request for its own search. In selection mode the list ignores it.
void SessionsPage::focus_search(Window& window, Context<SessionsPage>& cx) {
  if (detail) {
    detail->focus_search(window, cx.app());
    return;
  }
  if (selection_mode) return;
  search_input.read(cx.app()).focus.focus(window);
  cx.notify();
}

fw::AnyElement SessionsPage::render(Window& window, Context<SessionsPage>& cx) {
  App& app = cx.app();
  auto weak = cx.weak_entity();
  fw::AnyElement content;
  if (detail) {
    content = render_detail(window, cx);
  } else {
    content = ui::content_card(render_list(window, cx), true, app, 16).w_full().h_full();
  }
  return fw::div()
      .id(detail ? "session-detail-page" : "sessions-page")
      .size_full()
      .flex_col()
      .pt(rpx(26))
      .p_x(rpx(16))
      .pb(rpx(8))
      .on_key_down([weak](const fw::KeyDownEvent& e, Window& w, App& a) {
        if (e.keystroke.key != "escape") return;
        weak.update(a, [&](SessionsPage& p, Context<SessionsPage>& c) {
          // With the popover closed, Escape is left to travel on to other handlers.
          if (!p.filter_popover_open) return;
          p.filter_popover_open = false;
          if (p.filter_popover_opener) p.filter_popover_opener.focus(w);
          w.stop_propagation();
          c.notify();
        });
      })
      .child(std::move(content));
}

fw::AnyElement SessionsPage::render_list(Window& window, Context<SessionsPage>& cx) {
  App& app = cx.app();
  const Shown& sh = shown(app);
  // Title and toolbar scroll with the rows.
  auto column = fw::div()
                    .flex_col()
                    .w_full()
                    .child(ui::SheetTitle{"Sessions", std::nullopt})
                    .child(ui::hairline(app))
                    .child(render_controls(window, cx))
                    .child(ui::hairline(app));
  if (sh.entries.empty()) {
    std::move(column).child(SessionsEmptyState::for_list(sh.presentation.total_count == 0).render(app));
  } else {
    // Only the entries in view, and a screen's worth on either side, are
    // built; where the rows stood in the content is the last frame's.
    const float unit = window.rem_size() / 16;
    const fw::Bounds view = list_scroll.bounds();
    // Before the first layout the list has no height yet, so the window's height stands in.
    const float viewport = view.size.height > 0 ? view.size.height : window.viewport_size().height;
    const fw::Bounds last = *list_rows_bounds.bounds;
    // Where the rows begin relative to the viewport, negative once scrolled past. With a unit of
    // 1.25, rows at -500 and a viewport of 1000 pixels, top is 400, bottom 1200 and the margin
    // 800, so entries touching -400 to 2000 are built.
    const float rows_at = last.size.height > 0 ? last.origin.y - view.origin.y : 0;
    const float top = (-rows_at) / unit, bottom = top + std::max(viewport, 1.f) / unit;
    const float margin = std::max(viewport / unit, 200.f);
    auto weak = cx.weak_entity();
    // Takes the full height of all entries, so the scroll range doesn't depend on how many are
    // built.
    auto rows = fw::div()
                    .relative_pos()
                    .w_full()
                    .h(rpx(sh.total_height))
                    .flex_shrink_0()
                    .child(list_rows_bounds.tracker());
    // The binary search needs entries ordered by their bottom edge. It finds the first one ending
    // at or below the upper limit, and the loop stops at the first one starting past the lower
    // limit.
    auto first = std::lower_bound(sh.entries.begin(), sh.entries.end(), top - margin,
                                  [](const Shown::Entry& e, float y) { return e.top + e.height < y; });
    for (auto it = first; it != sh.entries.end() && it->top <= bottom + margin; ++it) {
      const Shown::Entry& e = *it;
      auto slot = fw::div().absolute().left(fw::px(0)).right(fw::px(0)).top(rpx(e.top)).h(rpx(e.height));
      if (!e.session) {
        std::move(rows).child(std::move(slot).overflow_hidden().child(
            list_controls::SectionLabel{sh.sections[e.section].title, e.first_label}.render(app)));
        continue;
      }
      const Session& s = *e.session;
      SessionRow row;
      row.id = s.id;
      row.title = s.title;
      row.meta = list_model::row_meta(cache_->index().count_of(s), s);
      row.duration = list_model::duration_text(cache_->index().displayed_duration(s));
      if (selection_mode) row.selection = selected_ids.contains(s.id);
      row.in_progress = s.in_progress();
      row.divider = e.divider;
      row.rounded_bottom = e.last;
      // The id is copied because a click can come after the stored session has gone.
      row.on_click = [weak, id = s.id](const fw::ClickEvent&, Window& w, App& a) {
        weak.update(a, [&](SessionsPage& p, Context<SessionsPage>& c) { p.session_clicked(id, w, c); });
      };
      row.on_secondary_mouse_down = [weak, copy = s](const fw::MouseDownEvent& ev, Window& w, App& a) {
        weak.update(a, [&](SessionsPage& p, Context<SessionsPage>& c) {
          p.show_session_menu(copy, ev.position, w, c);
        });
      };
      std::move(rows).child(std::move(slot).child(std::move(row).into_element()));
    }
    std::move(column).child(std::move(rows));
  }
  auto list = fw::div().id("sessions-list").size_full().overflow_y_scroll().child(std::move(column));
  // The scrollbar shares list_scroll with the measurements above and with update_query, which
  // resets it.
  return fw::div().relative_pos().size_full().child(
      ui::scrollbar::vertical_scrollbar(std::move(list), list_scroll));
}

}  // namespace tavrin::features::sessions
