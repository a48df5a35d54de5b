// Bringing the open transcription's row into view when it was opened from
// elsewhere: the search and filters that hide it are cleared, the paging
// grows until it is built, and the list scrolls its top into view.

#include <algorithm>

#include "interface/features/transcriptions/page.h"
#include "interface/features/transcriptions/visibility_tracker.h"

namespace tavrin::features::transcriptions {

namespace fw = framework;
using fw::App;
using fw::Context;

namespace {
// Linear search by id; nothing when the list as now filtered and searched does not hold the
// transcription.
std::optional<std::size_t> position_of(const TranscriptionListPresentation& p, const std::string& id) {
  for (std::size_t i = 0; i < p.transcriptions.size(); ++i)
    if (p.transcriptions[i]->id == id) return i;
  return std::nullopt;
}
}  // namespace

void TranscriptionsPage::reveal(Context<TranscriptionsPage>& cx) {
  App& app = cx.app();
  reveal_index_.reset();
  if (!open_transcription) {
    reveal_selected = false;
    return;
  }
  auto at = position_of(presentation(app), open_transcription->id);
  // Search and filters are given up only when they may be what hides the row; a row already listed
  // leaves them as they are. The position must be looked up again, since the list is another one
  // afterwards.
  if (!at && (!query.search_text.empty() || query.any_filter())) {
    query.search_text.clear();
    query.clear_filters();
    visible_limit = kPageSize;
    // Emptying the box emits an edit that finds the query already as it is.
    search_input.update(app, [](ui::text_input::TextInput& t, auto& c) { t.set_text("", c); });
    at = position_of(presentation(app), open_transcription->id);
  }
  // Missing even from the unfiltered list: the request is dropped, so it does not stay pending.
  if (!at) {
    reveal_selected = false;
    return;
  }
  // Whole pages are added until the row is inside the limit, and never past the list's end. With
  // pages of 50, row 120 of 130 takes the limit from 50 to 100 to 130.
  const std::size_t n = presentation(app).transcriptions.size();
  while (*at >= visible_limit && visible_limit < n) visible_limit = std::min(visible_limit + kPageSize, n);
  reveal_index_ = *at;
}

// An empty overlay that finishes the reveal: it works out from the row height whether the row is
// in view, scrolls if not, then clears the request so that it happens once. The weak handle keeps
// the overlay from holding the page alive.
fw::AnyElement TranscriptionsPage::reveal_tracker(std::size_t index, Context<TranscriptionsPage>& cx) {
  auto weak = cx.weak_entity();
  auto handle = scroll_handle;
  return fw::canvas(
             [weak, handle, index](fw::Bounds, fw::Window&, App& app) {
               const auto row_height = handle.row_height();
               const auto state = handle.scroll_handle().state();
               bool visible = false;
               // Until a row height is known the row counts as not visible, so the list scrolls to
               // it.
               if (row_height) {
                 // With the list at 100, rows starting 20 below, height 50 and offset 300, row 5
                 // has its top at 100 + 20 + 250 - 300 = 70. Its lower part reaches into view,
                 // which is enough for no scroll.
                 const float top = state->bounds.top() + handle.rows_top() +
                                   static_cast<float>(index) * *row_height - state->offset.y;
                 visible = overlaps({{state->bounds.left(), top}, {state->bounds.size.width, *row_height}},
                                    state->bounds);
               }
               app.defer([weak, handle, index, visible, &app] {
                 weak.update(app, [&](TranscriptionsPage& p, Context<TranscriptionsPage>& c) {
                   if (!visible) handle.scroll_to_item(index, fw::ScrollStrategy::Top);
                   p.reveal_selected = false;
                   p.reveal_index_.reset();
                   c.notify();
                 });
               });
             },
             [](fw::Bounds, fw::Window&, App&) {})
      .style([](fw::Style& s) {
        s.position = fw::Position::Absolute;
        s.inset = fw::Edges<fw::Length>::all(fw::px(0));
      });
}

}  // namespace tavrin::features::transcriptions
