/*
 * Builds the row of a running dictation session from plain values handed in by the caller. The
 * free functions turn the phase and the two processing flags into a label, a clock text and a
 * colour, and render puts them together. processing_look feeds both the dot's colour and the
 * choice of meter, so the two agree within a row. No state is kept between calls.
 */
#include "interface/features/recording/panel/session_telemetry.h"

#include <fmt/format.h>

#include <cmath>

#include "interface/features/recording/panel/status_dot.h"
#include "interface/features/recording/waveform_loading.h"
#include "interface/theme/theme.h"
#include "interface/ui/typography.h"
#include "interface/ui/units.h"
#include "interface/ui/waveform.h"

namespace tavrin::features::recording::panel::session_telemetry {

using namespace framework;
using ui::Face;
using ui::rpx;
using ui::Typography;

std::string session_status_label(std::uint8_t phase, bool session_processing) {
  switch (phase) {
    case 0: return "Session";
    case 1: return session_processing ? "Processing" : "Listening";
    case 2: return "Speaking";
    case 3: return "Paused";
    default: return "Paused with transcription";
  }
}

// Fractions are cut off and hours are not split out: 75.9 reads 01:15 and 3725 reads 62:05. The
// finite test has to come before the cast, because converting NaN or infinity to an integer is
// undefined.
std::string elapsed_text(double seconds) {
  const long long whole = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(seconds) : 0;
  return fmt::format("{:02}:{:02}", whole / 60, whole % 60);
}

bool processing_look(const SessionTelemetry& t) {
  return t.recording_processing || (t.phase == 1 && t.session_processing);
}

Hsla dot_color(const SessionTelemetry& t, bool dark) {
  const auto palette = theme::Theme::for_appearance(dark).colors;
  // Tested before the phase, so the blue replaces the warning colour of phase 1 while an utterance
  // is processed.
  if (processing_look(t)) return rgb(dark ? 0x0A84FF : 0x007AFF).opacity(0.9f);
  switch (t.phase) {
    case 0: return white().opacity(0.4f);
    case 1: return palette.warning.opacity(0.92f);
    case 2: return palette.danger.opacity(0.95f);
    case 3: return white().opacity(0.42f);
    default: return palette.warning.opacity(0.76f);
  }
}

AnyElement SessionTelemetry::render(Window& window, App& app) const {
  const bool dark = theme::ActiveTheme::theme(app).is_dark;
  const bool live = phase == 1 || phase == 2;
  auto row = div()
                 .size_full()
                 .flex_row()
                 .items_center()
                 .justify_center()
                 .gap(rpx(expanded ? 9 : 8))
                 .child(status_dot::StatusDot{dot_color(*this, dark),
                                              session_status_label(phase, session_processing), live, expanded}
                            .render(window, app));
  if (expanded) {
    // Outside phases 1 and 2 the waveform gets -50, the same value as the default level, so a
    // level left over from earlier speech does not show while the session waits or is paused.
    AnyElement meter = processing_look(*this) ? WaveformLoading{"session-processing", 11}.render(window, app)
                                              : ui::Waveform{11, 5.2, 0.34, live ? level : -50.0f}.render();
    row.add_child(Typography::typeface(div(), Face::NotoSansMono, 12, 600)
                      .flex_shrink_0()
                      .whitespace_nowrap()
                      .text_color(white().opacity(0.78f))
                      .child(text(elapsed_text(elapsed))));
    row.add_child(div().flex_shrink_0().w(rpx(56)).h(rpx(20)).child(std::move(meter)));
  } else {
    // The collapsed row has room for one coarse word; the finer status still reaches the user
    // through the label given to the dot.
    row.add_child(Typography::typeface(div(), Face::Inter, 12, 600)
                      .whitespace_nowrap()
                      .text_color(white().opacity(0.78f))
                      .child(text(phase == 3 || phase == 4 ? "Paused" : "Waiting")));
  }
  return row;
}

}  // namespace tavrin::features::recording::panel::session_telemetry
