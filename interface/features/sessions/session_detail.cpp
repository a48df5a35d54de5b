// One open session in place of the list: the header with the editable title
// and its run times, the summary card, the figures, the search over its
// transcriptions and the timeline, whose rows open a detail sheet inline.

#include <algorithm>

#include "core/app/commands/transcriptions.h"
#include "core/app/recording_controls.h"
#include "core/app/session_summaries.h"
#include "core/runtime/runtime.h"
#include "core/session_summary.h"
#include "core/support/log.h"
#include "core/support/unicode.h"
#include "interface/features/kit/date_format.h"
#include "interface/features/kit/preview_text.h"
#include "interface/features/kit/stats/format.h"
#include "interface/features/kit/stats/summary_item.h"
#include "interface/features/kit/stats/text.h"
#include "interface/features/sessions/rows.h"
#include "interface/features/sessions/sessions_page.h"
#include "interface/features/sessions/shown.h"
#include "interface/theme/theme.h"
#include "interface/ui/accessory_button.h"
#include "interface/ui/button.h"
#include "interface/ui/help.h"
#include "interface/ui/hover.h"
#include "interface/ui/scale.h"
#include "interface/ui/scrollbar.h"
#include "interface/ui/spinner.h"
#include "interface/ui/surfaces.h"
#include "interface/ui/typography.h"
#include "interface/ui/units.h"

namespace tavrin::features::sessions {

namespace fw = framework;
using fw::App;
using fw::Context;
using fw::Window;
using kit::LocalTime;
using kit::unix_seconds_of;
using list_model::Item;
using ui::Face;
using ui::rpx;
using ui::Typography;
using ui::header_search::HeaderSearch;
using ui::header_search::QueryChanged;
using ui::text_input::TextInput;
using ui::text_input::TextInputEvent;

namespace {

spdlog::logger& log() { return tavrin_core::support::log::logger("tavrin::features::sessions::detail"); }

}  // namespace

// The core reads every one of the session's transcriptions to decide: on
// its blocking pool, so a long session opens and grows without the
// interface waiting for the store.
void refresh_session_summary(const state::AppState& state, std::string session_id, bool immediate) {
  // Both handles are copied out of the state, so the task holds no reference to it after this
  // function returns.
  auto runtime = state.runtime;
  auto summaries = state.summaries;
  runtime->spawn(
      [runtime, summaries, id = std::move(session_id), immediate]() -> boost::asio::awaitable<void> {
        // The work is the refresh itself; the returned true is not read by anyone.
        auto running = runtime->run_blocking([summaries, id, immediate] {
          summaries->refresh(id, immediate);
          return true;
        });
        co_await std::move(running);
      });
}

namespace {}  // namespace

// Builds the detail for a newly opened session: asks for a summary refresh, fills the title field
// and wires the listeners that call back into the page. The session is read all the way through
// and moved into the result only at the end.
SessionDetail SessionDetail::create(Session session, const fw::Entity<state::AppState>& state,
                                    std::size_t transcription_count, Window& window,
                                    Context<SessionsPage>& cx) {
  App& app = cx.app();
  SessionDetail d;
  d.title = session.title;
  const auto& s = state.read(app);
  d.last_transcription_count = transcription_count;
  // The id is passed as a copy, because the session is still needed below.
  refresh_session_summary(s, session.id, true);
  d.title_input = app.new_entity<TextInput>(
      TextInput(app).placeholder("Session title").placeholder_color([](const theme::Theme& t) {
        return t.overlay_tint(0.25f);
      }));
  // The text is set before the listeners below are attached, so filling the field can't reach
  // them.
  d.title_input.update(app, [&](TextInput& t, Context<TextInput>& tcx) {
    t.focus.tab_stop(true);
    t.set_text(session.title, tcx);
  });
  d.search = HeaderSearch::create(window, app);
  // The listeners are stored in the detail, which the page itself owns. A strong handle here would
  // make the page keep itself alive, so they hold a weak one.
  auto weak = cx.weak_entity();
  // Of the field's events only Submitted saves the title; typing alone changes nothing in the
  // store.
  d.listeners.push_back(app.subscribe<TextInputEvent>(d.title_input, [weak](App& a, const TextInputEvent& e) {
    if (e != TextInputEvent::Submitted) return;
    weak.update(a, [](SessionsPage& p, Context<SessionsPage>& c) { p.commit_title(c); });
  }));
  // Leaving the field saves as well. One edit may therefore reach commit_title() twice, by submit
  // and then by focus loss, which is harmless once the record carries the new title, since an
  // equal title returns early.
  d.listeners.push_back(window.on_focus_lost(d.title_input.read(app).focus, [weak](Window&, App& a) {
    weak.update(a, [](SessionsPage& p, Context<SessionsPage>& c) { p.commit_title(c); });
  }));
  // A new query can leave far fewer rows, so the view goes back to the top. The notify then brings
  // a new render, where timeline() reads the query and rebuilds its list. The detail is checked
  // because the page may have gone back to the list by then.
  d.listeners.push_back(app.subscribe<QueryChanged>(d.search, [weak](App& a, const QueryChanged&) {
    weak.update(a, [](SessionsPage& p, Context<SessionsPage>& c) {
      if (p.detail) p.detail->scroll_handle.scroll_to_top();
      c.notify();
    });
  }));
  // Last, since the id and title are read from it above.
  d.session = std::move(session);
  return d;
}

void SessionDetail::focus_search(Window& window, App& app) const {
  HeaderSearch::expand(search, window, app);
}

// The open transcription belongs to the detail's timeline, so it goes too. Dropping the detail
// also drops its listeners.
void SessionsPage::go_back(Context<SessionsPage>& cx) {
  open_transcription.reset();
  detail.reset();
  cx.notify();
}

// Saves the typed title if it differs from the current record. Does nothing without an open
// detail, which matters because the listeners may call it late.
void SessionsPage::commit_title(Context<SessionsPage>& cx) {
  if (!detail) return;
  App& app = cx.app();
  const std::string typed = detail->title_input.read(app).text();
  // Compares with the current record and not with the title the detail was opened with, so a title
  // already saved isn't written again. The text is otherwise passed on as typed: an emptied field
  // goes to rename_session() as an empty string.
  if (typed == current_record(app).title) return;
  auto renamed = app_state.read(app).history->rename_session(detail->session.id, typed);
  if (renamed) return;
  // The field keeps the typed text; the failure is shown.
  log().error("could not rename the session: {}", renamed.error().message());
  cx.emit(main_window::PageEvent(main_window::page_event::Toast{renamed.error().message()}));
}

// A click on the open row closes it; a click on another row replaces it. With A open, clicking B
// shows B, and clicking B again shows none.
void SessionsPage::toggle_transcription(const std::string& id, Context<SessionsPage>& cx) {
  if (open_transcription && open_transcription->id == id) {
    open_transcription.reset();
  } else {
    // The old one is released before the new one is created, so the two never exist side by side.
    open_transcription.reset();
    open_transcription = OpenTranscription::create(app_state, id, &SessionsPage::close_transcription, cx);
  }
  cx.notify();
}

// No panel while no transcription is open; otherwise the panel is made from the sheet of the open
// one.
std::optional<kit::SidePanel> SessionsPage::right_panel(App&) const {
  if (!open_transcription) return std::nullopt;
  return kit::side_panel_of(open_transcription->sheet);
}

// Handed to OpenTranscription::create() as the way for the sheet to close itself. Unlike
// toggle_transcription() it needs no id.
void SessionsPage::close_transcription(Context<SessionsPage>& cx) {
  open_transcription.reset();
  cx.notify();
}

namespace {

// Picks one of four outcomes in this order: the summary if there is one, the spinner while one is
// being made, the error if that failed, or nothing. An existing summary therefore stays in view
// during a refresh and after a failed one.
fw::AnyElement summary_card(const Session& record, const state::AppState& s, App& app) {
  const auto& c = theme::ActiveTheme::theme(app).colors;
  const auto content = tavrin_core::session_summary::SessionSummaryContent::of(record);
  const bool has_content =
      content.headline || content.summary || !content.key_topics.empty() || !content.action_items.empty();
  std::optional<tavrin_core::state::SessionSummaryRefreshState> refresh;
  // Ids are compared without regard to ASCII case, so "AB1" finds "ab1". The loop doesn't stop at
  // a match, so a later match would replace an earlier one.
  for (const auto& [id, state] : s.snapshot.session_summary_refresh)
    if (tavrin_core::support::unicode::equals_ignoring_ascii_case(id, record.id)) refresh = state;
  using Refresh = tavrin_core::state::SessionSummaryRefreshState;
  const bool refreshing = refresh && refresh->kind == Refresh::Refreshing;
  const bool failed = refresh && refresh->kind == Refresh::Failed;
  // Returns an empty element without the closing hairline. The caller has already drawn one above,
  // and a second would show as a double line.
  if (!has_content && !refreshing && !failed) return fw::div();
  auto card = fw::div().id("session-summary-card").flex_col().gap(rpx(8)).p_y(rpx(18)).p_x(rpx(24));
  if (has_content) {
    // The headline is limited to two lines by height, and anything longer is clipped. The summary
    // below it has no such limit.
    if (content.headline)
      std::move(card).child(Typography::typeface(fw::div(), Face::Inter, 14, 600)
                                .text_color(c.text_primary)
                                .max_h(rpx(2 * ui::line_height_px(Face::Inter, 14)))
                                .overflow_hidden()
                                .child(fw::text(*content.headline)));
    if (content.summary)
      std::move(card).child(Typography::typeface(fw::div(), Face::Inter, 13, 400)
                                .text_color(c.text_secondary)
                                .child(fw::text(*content.summary)));
  } else if (refreshing) {
    std::move(card).child(
        fw::div()
            .flex_row()
            .items_center()
            .gap(rpx(8))
            .child(ui::scale::Scaled("summary-spinner",
                                     fw::div().child(ui::Spinner{c.text_secondary, 16}.render()), 0.72f))
            .child(Typography::typeface(fw::div(), Face::Inter, 13, 400)
                       .text_color(c.text_secondary)
                       .child(fw::text("Generating summary..."))));
  } else {
    // Reached only when failed is true, which means refresh holds a value and may be dereferenced.
    std::move(card).child(Typography::typeface(fw::div(), Face::Inter, 13, 400)
                              .text_color(c.text_secondary)
                              .child(fw::text("Summary unavailable: " + refresh->error)));
  }
  return fw::div().flex_col().child(std::move(card)).child(ui::hairline(app));
}

}  // namespace

// Lays out the whole open session. The detail must be set, since its title field, search and
// scroll handle are used without a check. Everything above the timeline is built as one header and
// given to the list, so it scrolls away with the rows.
fw::AnyElement SessionsPage::render_detail(Window& window, Context<SessionsPage>& cx) {
  App& app = cx.app();
  const auto& s = app_state.read(app);
  const auto& t = theme::ActiveTheme::theme(app);
  const auto& c = t.colors;
  const Session& record = current_record(app);
  // Has to come before cache_ is read below, because timeline() calls shown() first. The shared
  // pointer also keeps the list alive for the reference taken from it.
  const auto shown_rows = timeline(record, app);
  const auto& visible = *shown_rows;
  const std::size_t total = visible.total_count;
  const double duration = cache_->index().displayed_duration(record);
  auto weak = cx.weak_entity();

  // Header: back, title; run times with the badge or "Pick up".
  auto back = ui::button("session-detail-back", "Back to Sessions", true, window, app)
                  .w(rpx(22))
                  .h(rpx(22))
                  .flex_shrink_0()
                  .flex_row()
                  .items_center()
                  .justify_center()
                  .rounded(rpx(6))
                  .on_click([weak](const fw::ClickEvent&, Window&, App& a) {
                    weak.update(a, [](SessionsPage& p, Context<SessionsPage>& c) { p.go_back(c); });
                  })
                  .child(ui::icon::Icon{13, c.text_secondary, ui::icon::IconName::ChevronLeft}.render());
  auto title_row = fw::div()
                       .flex_row()
                       .items_center()
                       .gap(rpx(10))
                       .pt(rpx(18))
                       .pb(rpx(18))
                       .pr(rpx(24))
                       .pl(rpx(18))
                       .child(ui::Help::help(std::move(back), "Back to Sessions"))
                       .child(Typography::typeface(fw::div(), Face::NotoSerif, 24, 400)
                                  .id("session-detail-title")
                                  .flex_1()
                                  .min_w(fw::px(0))
                                  .h(rpx(29))
                                  .text_color(t.overlay_tint(0.85f))
                                  .child(fw::view(detail->title_input)));
  auto run_times = fw::div().flex_row().items_center().gap(rpx(12)).p_y(rpx(12)).p_x(rpx(24)).child(
      Typography::typeface(fw::div(), Face::Inter, 12.5f, 500)
          .id("session-detail-run-times")
          .flex_1()
          .min_w(fw::px(0))
          .truncate()
          .text_color(c.text_secondary)
          .child(fw::text(list_model::run_times_text(record))));
  // The badge and the button exclude each other: only a session that isn't in progress can be
  // picked up again.
  if (record.in_progress()) {
    std::move(run_times).child(InProgressBadge{11, 8, 4}.render());
  } else {
    std::move(run_times).child(ui::AccessoryButton("session-detail-pick-up", "Pick up")
                                   .icon(ui::icon::IconName::Play, 12)
                                   .on_click([weak](const fw::ClickEvent&, Window&, App& a) {
                                     // Looks up the detail and the app state at the time of the
                                     // click, not of this render, since either may have changed in
                                     // between.
                                     weak.update(a, [&](SessionsPage& p, Context<SessionsPage>&) {
                                       if (p.detail)
                                         p.app_state.read(a).controls->pick_up_session(p.detail->session.id);
                                     });
                                   })
                                   .into_element());
  }

  // Uses the total and not the number of rows listed; the toolbar's text below comes from the
  // list's own summary.
  const std::string count_text = stats::grouped(total);
  auto figures = stats::summary_row({{list_model::duration_text(duration), "duration"},
                                     {count_text, "transcriptions"},
                                     {record.in_progress() ? "In progress" : "Ended", "status"}},
                                    app);

  auto search_toolbar = fw::div()
                            .flex_row()
                            .items_center()
                            .gap(rpx(12))
                            .p_y(rpx(12))
                            .p_x(rpx(24))
                            .child(Typography::typeface(fw::div(), Face::Inter, 12.5f, 500)
                                       .font_features(stats::tabular_digits())
                                       .id("session-detail-count")
                                       .flex_1()
                                       .min_w(fw::px(0))
                                       .truncate()
                                       .text_color(c.text_secondary)
                                       .child(fw::text(visible.summary_text())))
                            .child(fw::view(detail->search));

  // Each section is followed by a hairline. summary_card() brings its own, so that it can leave no
  // trace when there is nothing to show.
  auto header = fw::div()
                    .flex_col()
                    .w_full()
                    .child(std::move(title_row))
                    .child(ui::hairline(app))
                    .child(std::move(run_times))
                    .child(ui::hairline(app))
                    .child(summary_card(record, s, app))
                    .child(std::move(figures))
                    .child(ui::hairline(app))
                    .child(std::move(search_toolbar))
                    .child(ui::hairline(app));
  // With no rows to draw, the message goes into the header, which the list shows regardless. The
  // total tells the cases apart: 0 of 0 means the session is empty, 0 of 12 means the search
  // matched nothing.
  if (visible.transcriptions.empty())
    std::move(header).child(total == 0 ? SessionTranscriptionsEmptyState{"No transcriptions in this session",
                                                                         ui::icon::IconName::FileText}
                                             .render(app)
                                       : SessionTranscriptionsEmptyState{"No matching transcriptions",
                                                                         ui::icon::IconName::ListFilter}
                                             .render(app));
  else
    std::move(header).child(fw::div().h(rpx(6)));  // the timeline's padding above
  return ui::content_card(render_timeline(shown_rows, std::move(header), window, cx), true, app, 16)
      .w_full()
      .h_full();
}

// Returns the session's transcriptions, newest first and narrowed by the search. Sorting and
// filtering run again only if one of the inputs changed, so repeated renders share the same list.
std::shared_ptr<const list_model::SessionTranscriptionList> SessionsPage::timeline(const Session& record,
                                                                                   App& app) {
  // Called for its effect alone, before cache_ is used here.
  shown(app);
  const std::string search = HeaderSearch::query(detail->search, app);
  TimelineCache& c = timeline_cache_;
  // The list holds plain pointers to items taken from the index, so a replaced index must force a
  // rebuild even if session and search are the same. All three keys are stored with the list
  // below; a new input to build() needs a key of its own here.
  if (!c.list || c.index != cache_->shared_index() || c.session_id != record.id || c.search != search) {
    const auto group = cache_->index().of(record);
    std::vector<const Item*> of_session(group.begin(), group.end());
    // Stable, so transcriptions with the same creation time keep the order the index gave them.
    // Items made at 1, 5 and 5 come out as the two 5s in index order, then 1.
    std::stable_sort(of_session.begin(), of_session.end(),
                     [](const Item* a, const Item* b) { return a->createdAt > b->createdAt; });
    c.index = cache_->shared_index();
    c.session_id = record.id;
    c.search = search;
    // A new list is made instead of changing the old one, since row closures from an earlier
    // render may still hold that.
    c.list = std::make_shared<const list_model::SessionTranscriptionList>(
        list_model::SessionTranscriptionList::build(std::move(of_session), search));
  }
  return c.list;
}

// Wraps the rows in a list that asks for them by range, so a long session doesn't have to build
// every row at once. That list relies on rows of one height, which TimelineRow provides by always
// keeping two preview lines.
fw::AnyElement SessionsPage::render_timeline(
    std::shared_ptr<const list_model::SessionTranscriptionList> shown, fw::AnyElement header, Window&,
    Context<SessionsPage>& cx) {
  auto page = cx.entity();
  auto weak = cx.weak_entity();
  // Captures its own share of the list, so the rows stay valid if timeline() replaces the cached
  // one. The page is read on each call, which gives the rows its latest state.
  auto rows = [page, weak, shown](std::size_t first, std::size_t end, Window&, App& a) {
    const SessionsPage& self = page.read(a);
    std::vector<fw::AnyElement> out;
    out.reserve(end - first);
    // The second bound covers a range that runs past the list: with 40 rows, a request for 38 to
    // 44 yields rows 38 and 39.
    for (std::size_t i = first; i < end && i < shown->transcriptions.size(); ++i) {
      const Item& item = *shown->transcriptions[i];
      const LocalTime created = LocalTime::from_unix(unix_seconds_of(item.createdAt));
      TimelineRow row;
      row.id = item.id;
      row.time = kit::date_format::time_of_day(created.second_of_day);
      row.preview = transcriptions::preview_text::row_preview(item.message);
      row.text = item.message;
      row.date = kit::date_format::detail_date(created);
      // Counts within the filtered list, so during a search the newest match is the one whose rail
      // begins at its marker.
      row.first = i == 0;
      // Worked out afresh for each build, so toggle_transcription() only has to notify the page
      // for the highlight to move.
      row.expanded = self.open_transcription && self.open_transcription->id == item.id;
      // The id is copied, because the click may come after the item it was read from is gone.
      row.on_click = [weak, id = item.id](const fw::ClickEvent&, Window&, App& app) {
        weak.update(app, [&](SessionsPage& p, Context<SessionsPage>& c) { p.toggle_transcription(id, c); });
      };
      out.push_back(std::move(row).into_element());
    }
    return out;
  };
  // The list, the scrollbar and the search listener's jump to the top must all use this one
  // handle, or they would move apart.
  const auto& handle = detail->scroll_handle;
  auto list = fw::uniform_list("session-timeline", shown->transcriptions.size(), std::move(rows))
                  .header(std::move(header))
                  .track_scroll(handle)
                  .size_full()
                  .pb(rpx(6));
  return fw::div()
      .id("session-detail-scroll")
      .relative_pos()
      .size_full()
      .child(ui::scrollbar::vertical_scrollbar(std::move(list), "session-detail-scrollbar", handle));
}

}  // namespace tavrin::features::sessions
