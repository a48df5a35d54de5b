#pragma once

// Client-side window chrome: caption buttons, the drag area and the resize
// edges.

#include <cstdint>
#include <optional>

#include "interface/framework/element.h"
#include "interface/framework/window.h"
#include "interface/theme/theme.h"

namespace tavrin::ui {

// One button of the window's caption, at its top-right corner.
enum class CaptionButton : std::uint8_t { Minimize, Maximize, Restore, Close };

struct CaptionLook {
  framework::Hsla background;
  framework::Hsla icon;
};
// The colours of `button` at hover progress h.
CaptionLook caption_look(CaptionButton button, const theme::Theme& theme, float h);
// Label (also its element id), icon path and icon size.
const char* caption_label(CaptionButton button);
// Minimise, zoom or close the window, as the button says.
void run_caption_action(CaptionButton button, framework::Window& window, framework::App& app);
// The 46-px button, as high as its parent.
framework::AnyElement render_caption_button(CaptionButton button, framework::Window& window,
                                            framework::App& app);

// The row of caption buttons at the window's top right, 32 px high:
// minimise when offered and the window can be minimised, maximise (restore
// when maximised) when offered and the window is resizable, close always.
struct CaptionButtons {
  static std::vector<CaptionButton> shown(const framework::WindowFacts& facts);
  framework::AnyElement render(framework::Window& window, framework::App& app) const;
};

// An area that moves the window when dragged, zooms a resizable window on a
// double click and opens the window menu on a right click. A press that a
// toolkit button inside it took (ControlPress) is left alone.
framework::StatefulDiv drag_area(const char* id, framework::Window& window, framework::App& app);

// One invisible handle that starts a resize from its edge.
framework::StatefulDiv handle(framework::ResizeEdge edge);
// The frame line on the untiled sides and the resize handles; nothing for
// server-side decorations, full-screen or maximised windows. The last child
// of the window's root.
std::optional<framework::AnyElement> resize_edges(framework::Window& window, framework::App& app);
// The handles resize_edges shows for these facts, in drawing order.
std::vector<framework::ResizeEdge> shown_handles(const framework::WindowFacts& facts);

}  // namespace tavrin::ui
