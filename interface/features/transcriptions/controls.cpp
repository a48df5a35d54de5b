// The Transcriptions page's toolbar: its summary, filter popover, sort menu,
// chips, search and, in selection mode, the selection bar.

#include "interface/features/kit/list_controls/page_controls.h"
#include "interface/features/transcriptions/page.h"

namespace tavrin::features::transcriptions {

namespace fw = framework;
using ui::icon::IconName;

namespace {

// Handed to PageControls as a plain function beside kFilterSections. The switch has no default, so
// the return after it only serves a value outside the listed enumerators.
IconName section_icon(FilterSection s) {
  switch (s) {
    case FilterSection::Date: return IconName::Calendar;
    case FilterSection::Prompt: return IconName::MessageSquareText;
    case FilterSection::Status: return IconName::CircleCheck;
    case FilterSection::App: return IconName::AppWindow;
    case FilterSection::Session: return IconName::Layers;
  }
  return IconName::Calendar;
}

}  // namespace

// Fills a PageControls aggregate by position, so the values must keep the order of its members,
// and renders it at once. The count is that of all rows in the presentation, also those beyond
// visible_limit, so it does not grow while scrolling loads more rows. The two member pointers let
// the shared toolbar call back into this page.
fw::AnyElement TranscriptionsPage::render_controls(fw::Window& window, fw::Context<TranscriptionsPage>& cx) {
  const auto& p = presentation(cx.app());
  return list_controls::PageControls<TranscriptionsPage, TranscriptionListPresentation,
                                     list_model::FilterChip<list_model::FilterChipId>>{
      "transcriptions",
      list_model::kSortOptions,
      list_model::kFilterSections,
      section_icon,
      "No source app data",
      p,
      p.filter_chips,
      filter_button_bounds,
      summary_text(p.transcriptions.size(), p.total_duration),
      p.transcriptions.size(),
      &TranscriptionsPage::request_bulk_delete,
      &TranscriptionsPage::request_delete_all}
      .render(*this, window, cx);
}

}  // namespace tavrin::features::transcriptions
