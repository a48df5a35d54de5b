/*
 * Picks the message for a transcription list without rows and draws it as a centred column of
 * icon, title and body. for_list settles the texts and the icon, and render lays them out in the
 * active theme's colours without knowing which case it has.
 */
#include "interface/features/transcriptions/empty_state.h"

#include "interface/theme/theme.h"
#include "interface/ui/typography.h"
#include "interface/ui/units.h"

namespace tavrin::features::transcriptions {

namespace fw = framework;
using ui::rpx;

// An empty store wins over any search or filter that is set. The page passes total_count == 0, so
// no visible row out of 12 stored ones gives the second message, and no row out of none gives the
// first.
TranscriptionsEmptyState TranscriptionsEmptyState::for_list(bool nothing_stored) {
  if (nothing_stored)
    return {"No transcriptions yet", "Use Dictation to see your history here.",
            ui::icon::IconName::AudioWaveform};
  return {"No matching transcriptions", "Adjust your search or filters to widen the results.",
          ui::icon::IconName::ListFilter};
}

fw::AnyElement TranscriptionsEmptyState::render(fw::App& app) const {
  const auto& c = theme::ActiveTheme::theme(app).colors;
  return fw::div()
      .id("transcriptions-empty-state")
      .w_full()
      .flex_col()
      .items_center()
      .gap(rpx(12))
      .p_y(rpx(24))
      .child(fw::div()
                 .flex()
                 .items_center()
                 .justify_center()
                 .size(rpx(48))
                 .rounded(fw::px(9999))
                 .bg(c.accent.opacity(0.12f))
                 .child(ui::icon::Icon{20, c.accent, icon}.render()))
      .child(ui::Typography::typeface(fw::div(), ui::Face::Inter, 13.5f, 500)
                 .text_color(c.text_primary)
                 .child(fw::text(title)))
      .child(ui::Typography::typeface(fw::div(), ui::Face::Inter, 12.5f, 400)
                 .text_color(c.text_secondary)
                 .text_center()
                 .child(fw::text(body)));
}

}  // namespace tavrin::features::transcriptions
