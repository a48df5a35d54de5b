/*
 * Builds the transcriptions page: it turns the stored list and the current query into a cached
 * presentation and draws that as a list that grows as it is scrolled. Edits in the search box go
 * through update_query, and changes of the app state go through data_changed; both end in a
 * notify, and the next render asks presentation() for the rows. That method reuses the cache while
 * list, query and day are unchanged. The selection, the open detail and the paging limit are held
 * apart from the presentation, so they are trimmed separately when query or data change.
 */
#include "interface/features/transcriptions/page.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "interface/features/kit/date_format.h"
#include "interface/features/kit/preview_text.h"
#include "interface/features/transcriptions/empty_state.h"
#include "interface/features/transcriptions/row.h"
#include "interface/features/transcriptions/visibility_tracker.h"
#include "interface/theme/theme.h"
#include "interface/ui/scrollbar.h"
#include "interface/ui/small_widgets.h"
#include "interface/ui/surfaces.h"
#include "interface/ui/units.h"

namespace tavrin::features::transcriptions {

namespace fw = framework;
using fw::App;
using fw::Context;
using fw::Window;
using list_model::Item;
using ui::text_input::TextInput;
using ui::text_input::TextInputEvent;

// The last presentation and what it was built from.
struct TranscriptionsPage::Cache {
  // These first three fields together with today identify the list. The presentation refers to its
  // rows through Item pointers, so a list that moved to other storage must count as a different
  // one even at equal size.
  std::uint64_t generation = 0;
  const Item* data = nullptr;
  std::size_t size = 0;
  TranscriptionListQuery query;
  kit::CivilDate today;
  std::shared_ptr<const TranscriptionListPresentation> presentation;
  // Linked only while the list is the same, so every entry along the chain has the same list and
  // day as the newest one.
  std::shared_ptr<Cache> wider;  // the one this narrowed, while the list stays
};

fw::Entity<TranscriptionsPage> TranscriptionsPage::create(const fw::Entity<state::AppState>& app_state,
                                                          Window&, App& app) {
  auto entity = app.new_entity<TranscriptionsPage>();
  // The listeners are stored in the page itself, so they hold it weakly; a strong handle would
  // make the page keep itself alive.
  auto weak = entity.downgrade();
  entity.update(app, [&](TranscriptionsPage& page, Context<TranscriptionsPage>&) {
    page.app_state = app_state;
    page.search_input = app.new_entity<TextInput>(TextInput(app).placeholder("Search"));
    page.search_input.update(app, [](TextInput& t, auto&) { t.focus.tab_stop(true); });
    const auto& s = app_state.read(app);
    // Recorded before the observer is added, so the first notification is not mistaken for a
    // change of the list.
    page.known_transcription_count = s.transcriptions.size();
    page.known_generation = s.transcriptions_generation;
    // presentation() dereferences cache_ without a check, so an empty entry has to exist from the
    // start. Its null presentation makes the first call build one.
    page.cache_ = std::make_shared<Cache>();
    page.listeners.push_back(app.observe(app_state, [weak](App& a) {
      weak.update(a, [](TranscriptionsPage& p, Context<TranscriptionsPage>& cx) { p.data_changed(cx); });
    }));
    page.listeners.push_back(
        app.subscribe<TextInputEvent>(page.search_input, [weak](App& a, const TextInputEvent& e) {
          // Enter does nothing; Escape has already taken the focus away.
          if (e != TextInputEvent::Edited) return;
          weak.update(a, [&](TranscriptionsPage& p, Context<TranscriptionsPage>& cx) {
            const std::string text = p.search_input.read(a).text();
            // An edit that leaves the query equal stops inside update_query, without resetting the
            // paging or the scroll position.
            p.update_query([&](TranscriptionListQuery& q) { q.search_text = text; }, cx);
          });
        }));
  });
  return entity;
}

// Tries the cheapest way first: the current entry, then the wider one it came from, then a rebuild
// from the current rows, and a full build only when the list or the day changed. The returned
// reference belongs to cache_ and may dangle after a later call that replaces the entry, so code
// that keeps the rows longer must hold the shared pointer.
const TranscriptionListPresentation& TranscriptionsPage::presentation(App& app) {
  const auto& s = app_state.read(app);
  // The day is part of the key because the date filters are relative to it: after midnight the
  // same query can match other rows.
  const kit::CivilDate today = kit::LocalTime::from_unix(kit::unix_now(app)).date;
  const Cache& c = *cache_;
  const bool same_list = c.presentation && c.generation == s.transcriptions_generation &&
                         c.data == s.transcriptions.data() && c.size == s.transcriptions.size() &&
                         c.today == today;
  if (same_list && c.query == query) return *c.presentation;
  // Back to the query this one narrowed (a letter deleted): its rows are still held.
  if (same_list && c.wider && c.wider->query == query) {
    // This can free the entry that c refers to, so the result is read through cache_ and c is not
    // used again.
    cache_ = c.wider;
    return *cache_->presentation;
  }
  auto next = std::make_shared<Cache>();
  next->presentation = std::make_shared<const TranscriptionListPresentation>(
      same_list
          ? TranscriptionListPresentation::rebuild(s.transcriptions, query, today, *c.presentation, c.query)
          : TranscriptionListPresentation::build(s.transcriptions, query, today));
  // Typing "a" and then "ab" chains the entries, so deleting the letters steps back through them
  // one by one. A query that does not narrow the last one starts a new chain.
  if (same_list && list_model::narrows(query, c.query)) next->wider = cache_;
  next->generation = s.transcriptions_generation;
  next->data = s.transcriptions.data();
  next->size = s.transcriptions.size();
  next->today = today;
  next->query = query;
  cache_ = std::move(next);
  return *cache_->presentation;
}

std::vector<list_model::FilterOption> TranscriptionsPage::filter_options(FilterSection section, App& app) {
  return list_model::filter_options(section, query, presentation(app));
}

// Rounds before splitting, so 3599.6 seconds become 3600 and show as 1:00:00, while 125 seconds
// show as 02:05. Hours appear only from 3600 seconds on.
std::string TranscriptionsPage::summary_text(std::size_t n, double total) {
  // Converting a NaN or an out-of-range double to an integer is undefined, so NaN becomes 0 and
  // both ends are limited before the cast. The limit 9.2e18 lies just below the largest 64-bit
  // value, and negative totals end up as 0.
  double rounded = std::round(total);
  if (std::isnan(rounded)) rounded = 0;
  const std::int64_t s =
      rounded >= 9.2e18 ? std::numeric_limits<std::int64_t>::max()
                        : std::max<std::int64_t>(0, static_cast<std::int64_t>(std::max(rounded, -9.2e18)));
  const std::string duration = s > 3599 ? fmt::format("{}:{:02}:{:02}", s / 3600, s % 3600 / 60, s % 60)
                                        : fmt::format("{:02}:{:02}", s / 60, s % 60);
  return fmt::format("{} {} \u00B7 {} total", n, n == 1 ? "transcription" : "transcriptions", duration);
}

// Called after the query has its new value, so the pruning below already works on the new
// presentation.
void TranscriptionsPage::query_changed(Context<TranscriptionsPage>& cx) {
  visible_limit = kPageSize;
  // The newest matches are at the top.
  scroll_handle.scroll_to_top();
  prune_selection_to_visible(cx.app());
  cx.notify();
}

// Visible means matching the query, not drawn: a selected row beyond visible_limit stays selected.
// The set holds views into the items' ids and must not outlive this call.
void TranscriptionsPage::prune_selection_to_visible(App& app) {
  if (selected_ids.empty()) return;
  std::unordered_set<std::string_view> visible;
  for (const Item* i : presentation(app).transcriptions) visible.insert(i->id);
  std::erase_if(selected_ids, [&](const std::string& id) { return !visible.contains(id); });
}

// Keeps the page's own state in step with the store. Selected ids and the open detail are dropped
// once their transcription is gone, but a selected one that is still stored stays, whether or not
// it matches the query.
void TranscriptionsPage::data_changed(Context<TranscriptionsPage>& cx) {
  const auto& s = app_state.read(cx.app());
  // Most notifications (the level meter, the snapshot) leave the list as it was.
  if (s.transcriptions_generation != known_generation ||
      s.transcriptions.size() != known_transcription_count) {
    known_generation = s.transcriptions_generation;
    const std::size_t n = s.transcriptions.size();
    if (n != known_transcription_count) {
      known_transcription_count = n;
      // Shrinks the limit with the list but never below one page: a limit of 90 becomes 70 for 70
      // items, and 30 for 10 items.
      if (visible_limit > n) visible_limit = std::max(n, kPageSize);
    }
    if (!selected_ids.empty() || open_transcription) {
      std::unordered_set<std::string_view> stored;
      stored.reserve(n);
      for (const auto& t : s.transcriptions) stored.insert(t.id);
      std::erase_if(selected_ids, [&](const std::string& id) { return !stored.contains(id); });
      if (open_transcription && !stored.contains(open_transcription->id)) open_transcription.reset();
    }
  }
  // Runs also when the list is unchanged, so any notification of the app state redraws the page.
  cx.notify();
}

void TranscriptionsPage::show_transcription(std::string id, Context<TranscriptionsPage>& cx) {
  // Showing the transcription that is already open keeps its detail as it is instead of creating
  // it anew.
  if (open_transcription && open_transcription->id == id) return cx.notify();
  open_transcription =
      OpenTranscription::create(app_state, std::move(id), &TranscriptionsPage::close_transcription, cx);
  cx.notify();
}

void TranscriptionsPage::close_transcription(Context<TranscriptionsPage>& cx) {
  open_transcription.reset();
  cx.notify();
}

void TranscriptionsPage::focus_search(Window& window, Context<TranscriptionsPage>& cx) {
  if (selection_mode) return;
  search_input.read(cx.app()).focus.focus(window);
  cx.notify();
}

std::optional<kit::SidePanel> TranscriptionsPage::right_panel(App&) const {
  if (!open_transcription) return std::nullopt;
  return kit::side_panel_of(open_transcription->sheet);
}

fw::AnyElement TranscriptionsPage::render(Window& window, Context<TranscriptionsPage>& cx) {
  App& app = cx.app();
  // Has to come before render_list, which reads reveal_index_ and visible_limit, so that changes
  // to them count in this same render.
  if (reveal_selected) reveal(cx);
  auto weak = cx.weak_entity();
  return fw::div()
      .id("transcriptions-page")
      .size_full()
      .flex_col()
      .pt(ui::rpx(26))
      .p_x(ui::rpx(16))
      .pb(ui::rpx(8))
      .on_key_down([weak](const fw::KeyDownEvent& e, Window& w, App& a) {
        if (e.keystroke.key != "escape") return;
        weak.update(a, [&](TranscriptionsPage& p, Context<TranscriptionsPage>& c) {
          // With the popover closed the key is left to propagate, so handlers further out still
          // get Escape.
          if (!p.filter_popover_open) return;
          p.filter_popover_open = false;
          if (p.filter_popover_opener) p.filter_popover_opener.focus(w);
          w.stop_propagation();
          c.notify();
        });
      })
      .child(ui::content_card(render_list(window, cx), true, app, 16).w_full().h_full());
}

// Draws the header and the first built rows of the presentation. With 100 matches the limit goes
// from 30 to 60, 90 and then 100, one step each time the sentinel on the last built row comes into
// view; at 100 there is no sentinel any more.
fw::AnyElement TranscriptionsPage::render_list(Window& window, Context<TranscriptionsPage>& cx) {
  App& app = cx.app();
  const auto& p = presentation(app);
  const std::size_t n = p.transcriptions.size();
  // Title and toolbar scroll with the rows.
  auto header = fw::div()
                    .flex_col()
                    .w_full()
                    .child(ui::SheetTitle{"Transcriptions", std::nullopt})
                    .child(ui::hairline(app))
                    .child(render_controls(window, cx))
                    .child(ui::hairline(app));
  // The message goes into the header because a list of zero rows has no row to carry it.
  if (n == 0) std::move(header).child(TranscriptionsEmptyState::for_list(p.total_count == 0).render(app));
  visible_limit = std::max(visible_limit, kPageSize);
  const std::size_t built = std::min(visible_limit, n);
  // Read once, so all rows measure their relative time from the same moment.
  const std::int64_t now = kit::unix_now(app);
  // Shares ownership with the row builder, which the list calls later; the rows stay valid for it
  // even if presentation() has replaced the cache by then.
  auto shown = cache_->presentation;
  auto page = cx.entity();
  auto weak = cx.weak_entity();
  auto rows = [page, weak, shown, now, built, n](std::size_t first, std::size_t end, Window&, App& a) {
    const TranscriptionsPage& self = page.read(a);
    std::vector<fw::AnyElement> out;
    out.reserve(end - first);
    for (std::size_t i = first; i < end && i < built; ++i) {
      const Item& item = *shown->transcriptions[i];
      TranscriptionRow row;
      row.id = item.id;
      // Set in selection mode only, so that a row can tell "not selected" from "no selection
      // mode".
      if (self.selection_mode) row.selection = self.selected_ids.contains(item.id);
      row.failed = item.status == "error";
      row.open = self.open_transcription && self.open_transcription->id == item.id;
      row.time = kit::date_format::relative(kit::unix_seconds_of(item.createdAt), now);
      row.preview = preview_text::row_preview(item.message);
      row.text = item.message;
      row.divider = i + 1 != built;
      // Only the true end of the list is rounded. While more rows wait to be loaded, the last
      // built one keeps square corners.
      row.rounded_bottom = i + 1 == built && built >= n;
      // The handlers capture the id by value and the page weakly, as a click can arrive after the
      // list has changed or the page has gone.
      row.on_click = [weak, id = item.id](const fw::ClickEvent&, Window&, App& app) {
        weak.update(app,
                    [&](TranscriptionsPage& p, Context<TranscriptionsPage>& c) { p.row_clicked(id, c); });
      };
      row.on_secondary_mouse_down = [weak, id = item.id, failed = row.failed](const fw::MouseDownEvent& e,
                                                                              Window& w, App& app) {
        weak.update(app, [&](TranscriptionsPage& p, Context<TranscriptionsPage>& c) {
          p.show_row_menu(id, failed, e.position, w, c);
        });
      };
      if (i + 1 == built && built < n) {
        // The load-more sentinel along the last built row's bottom edge.
        row.overlay =
            fw::div().absolute().left(fw::px(0)).right(fw::px(0)).bottom(fw::px(0)).h(fw::px(1)).child(
                visibility_tracker([weak](fw::Bounds, bool visible, App& app) {
                  if (!visible) return;
                  weak.update(app, [&](TranscriptionsPage& p, Context<TranscriptionsPage>& c) {
                    // Counts afresh instead of using the captured n, since the query or the data
                    // may have changed since this row was built.
                    const std::size_t count = p.presentation(app).transcriptions.size();
                    if (p.visible_limit >= count) return;
                    p.visible_limit = std::min(p.visible_limit + kPageSize, count);
                    c.notify();
                  });
                }));
      }
      out.push_back(std::move(row).into_element());
    }
    return out;
  };
  auto list = fw::uniform_list("transcriptions-list", built, std::move(rows))
                  .header(std::move(header))
                  .track_scroll(scroll_handle)
                  .size_full();
  auto container = fw::div().relative_pos().size_full().child(
      ui::scrollbar::vertical_scrollbar(std::move(list), "transcriptions-list-scrollbar", scroll_handle));
  if (reveal_selected && reveal_index_) std::move(container).child(reveal_tracker(*reveal_index_, cx));
  (void)window;
  return container;
}

}  // namespace tavrin::features::transcriptions
