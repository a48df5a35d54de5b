// The Sessions page's toolbar: its summary, filter popover, sort menu,
// chips, search and, in selection mode, the selection bar.

#include "interface/features/kit/list_controls/page_controls.h"
#include "interface/features/sessions/sessions_page.h"
#include "interface/features/sessions/shown.h"

namespace tavrin::features::sessions {

namespace fw = framework;
using ui::icon::IconName;

namespace {

// Handed to PageControls as a callback in render_controls, so its signature has to keep fitting
// what that template calls. The return after the switch serves only a value outside the enum.
IconName section_icon(FilterSection s) {
  switch (s) {
    case FilterSection::Date: return IconName::Calendar;
    case FilterSection::Status: return IconName::CircleCheck;
    case FilterSection::Prompt: return IconName::MessageSquareText;
    case FilterSection::App: return IconName::AppWindow;
  }
  return IconName::Calendar;
}

}  // namespace

// The summary, chips and visible count are read from the same Shown object, so the figures in the
// toolbar agree with each other. The count passed on is that of the sessions left after the query,
// not of the stored ones. The initialisers are positional, so their order matters.
fw::AnyElement SessionsPage::render_controls(fw::Window& window, fw::Context<SessionsPage>& cx) {
  const Shown& sh = shown(cx.app());
  const auto& p = sh.presentation;
  return list_controls::PageControls<SessionsPage, list_model::SessionListFilterPresentation,
                                     transcriptions::list_model::FilterChip<FilterChipId>>{
      "sessions",
      list_model::kSortOptions,
      list_model::kFilterSections,
      section_icon,
      "No app data",
      p,
      p.chips,
      filter_anchor,
      sh.summary,
      p.sessions.size(),
      &SessionsPage::delete_selected_sessions,
      &SessionsPage::delete_all_filtered_sessions}
      .render(*this, window, cx);
}

}  // namespace tavrin::features::sessions
