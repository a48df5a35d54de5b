// The pointer moving across the toolkit's controls (buttons, the switch,
// the text field, the caption buttons, the sidebar's rows and toggle, and
// the other buttons whose look has several parts): it builds no element
// tree, each frame repaints only the controls it left and entered, and the
// frames add up to a whole repaint. By the keyboard each control takes the
// focus, shows its ring and does on Enter or Space what a click does.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "interface/features/kit/editor/footer_action.h"
#include "interface/features/main_window/sidebar.h"
#include "interface/features/main_window/update_row.h"
#include "interface/features/recording/continue_button.h"
#include "interface/features/sessions/rows.h"
#include "interface/framework/window.h"
#include "interface/tests/controls_fixture.h"
#include "interface/tests/hover_sweep.h"
#include "interface/tests/keyboard_walk.h"
#include "interface/ui/accessory_button.h"
#include "interface/ui/field_chrome.h"
#include "interface/ui/hover.h"
#include "interface/ui/primary_button.h"
#include "interface/ui/switch.h"
#include "interface/ui/text_input.h"
#include "interface/ui/window_chrome.h"

namespace tavrin::ui {
namespace {

using framework::AnyElement;
using framework::App;
using framework::Bounds;
using framework::div;
using framework::Point;
using framework::px;
using framework::Window;
namespace main_window = features::main_window;

// Counts the clicks its handlers take.
struct Clicks {
  // Shared, so every copy of a Clicks and every handler made from it add to one counter. open()
  // copies the struct into its page builder, yet the test still reads the total through its own
  // const object.
  std::shared_ptr<int> count = std::make_shared<int>(0);
  ClickHandler handler() const {
    return [c = count](const framework::ClickEvent&, Window&, App&) { ++*c; };
  }
};

// One page of controls, which both tests below walk through. The controls come from a function
// because the page builder calls it again for each tree it builds, and the elements of one build
// are moved into that tree.
struct Case {
  const char* name;
  // The controls, laid out one under another.
  std::function<std::vector<AnyElement>(const Clicks&, Window&, App&)> controls;
  // Their ids, and the accessible label of the one the keyboard presses.
  std::vector<std::string> ids;
  // Tab is pressed until the control with this label has the focus. The keyboard test skips a case
  // whose label is empty.
  std::string label;
  const char* key = "enter";  // nothing: the control takes no press
  bool dark = false;
  // Of `ids`, the one whose look stays as it is under the pointer.
  std::string still = "";
};

// The fold pushes the controls in argument order, moving temporaries in. A braced initializer list
// would have to copy its elements into the vector.
template <class... E>
std::vector<AnyElement> elements(E&&... e) {
  std::vector<AnyElement> out;
  (out.push_back(AnyElement(std::forward<E>(e))), ...);
  return out;
}

// The flag is a plain field set after create(), and it has to be set before into_element(), which
// consumes the action.
AnyElement destructive(std::string id, std::string label, ClickHandler on_click) {
  auto action =
      features::kit::editor::FooterAction::create(std::move(id), std::move(label), std::move(on_click));
  action.destructive = true;
  return std::move(action).into_element();
}

// Gives a control a definite width and height. The page aligns its items to the start, so it would
// not stretch them across its width.
AnyElement in_box(AnyElement control, float width, float height) {
  return div().flex_row().w(px(width)).h(px(height)).child(std::move(control));
}

// Built on the first call and kept until the program ends, so open() can hold a reference to a
// case in its page builder.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"buttons",
       [](const Clicks& c, Window&, App&) {
         return elements(
             PrimaryButton("primary", "Save").on_click(c.handler()),
             AccessoryButton("outlined", "Export").icon(icon::IconName::Sparkle).on_click(c.handler()),
             AccessoryButton("quiet", "Filter")
                 .icon(icon::IconName::Settings)
                 .show_label(false)
                 .quiet()
                 .help("Filter")
                 .on_click(c.handler()),
             AccessoryButton("quiet-label", "Clear").quiet().on_click(c.handler()),
             CloseButton{"close-button", c.handler()});
       },
       {"primary", "outlined", "quiet", "quiet-label", "close-button"},
       "Save"},
      {"buttons, dark",
       [](const Clicks& c, Window&, App&) {
         return elements(
             AccessoryButton("outlined", "Export").icon(icon::IconName::Sparkle).on_click(c.handler()),
             CloseButton{"close-button", c.handler()});
       },
       {"outlined", "close-button"},
       "Close",
       "enter",
       true},
      {"switches",
       [](const Clicks& c, Window&, App&) {
         // A switch reports its new state as a bool, which a ClickHandler does not take, so this
         // captures the shared counter directly. Both switches use it, and their states are
         // constants: a rebuilt page shows the same off and on whatever was pressed.
         auto flip = [n = c.count](bool, Window&, App&) { ++*n; };
         return elements(Switch("switch-off", "Sounds", false, flip),
                         Switch("switch-on", "Updates", true, flip));
       },
       {"switch-off", "switch-on"},
       "Updates",
       "space"},
      {"text field",
       [](const Clicks&, Window& w, App& app) {
         struct Input {
           framework::Entity<text_input::TextInput> entity;
         };
         // This function runs for each tree build, so the input is kept in the window under a key
         // instead of being a local of one build.
         const auto input = w.keyed_state<Input>("field", [&] {
           return Input{app.new_entity<text_input::TextInput>(text_input::TextInput(app))};
         });
         return elements(in_box(text_field::TextField{input->entity, "field"}.render(w, app), 240, 32));
       },
       {"field"},
       "",
       nullptr},
      {"caption buttons",
       [](const Clicks&, Window& w, App& app) { return elements(CaptionButtons{}.render(w, app)); },
       {"Minimize", "Maximize", "Close"},
       "Minimize",
       nullptr},
      {"sidebar",
       [](const Clicks& c, Window&, App&) {
         // The second row is the one given true for its third value, and its id is the one named
         // in `still` below. The toggle button stands outside a box and keeps its own size.
         return elements(
             in_box(main_window::sidebar::SidebarRow{1, c.handler(), false, false,
                                                     main_window::sidebar_item::SidebarItem::Home}
                        .into_element(),
                    220, 32),
             in_box(main_window::sidebar::SidebarRow{2, c.handler(), true, false,
                                                     main_window::sidebar_item::SidebarItem::Transcriptions}
                        .into_element(),
                    220, 32),
             in_box(main_window::sidebar::SidebarRow{3, c.handler(), false, true,
                                                     main_window::sidebar_item::SidebarItem::Sessions}
                        .into_element(),
                    220, 32),
             in_box(main_window::sidebar::SettingsRow{c.handler()}.into_element(), 220, 32),
             main_window::sidebar::SidebarToggleButton{c.handler(), true}.into_element());
       },
       {"sidebar-Home", "sidebar-Transcriptions", "sidebar-Sessions", "sidebar-settings", "sidebar-toggle"},
       "Settings",
       "enter",
       false,
       // The page shown.
       "sidebar-Transcriptions"},
      {"rows and actions",
       [](const Clicks& c, Window& w, App& app) {
         const main_window::update_row::UpdatePresentation ready{
             "Restart to update", "Update ready", "1.2.0", main_window::update_row::UpdateRowKind::Ready};
         // The continue button takes a shared function without a ClickEvent, so the handler from
         // Clicks does not fit. This one adds to the same counter.
         auto act =
             std::make_shared<std::function<void(Window&, App&)>>([n = c.count](Window&, App&) { ++*n; });
         return elements(
             in_box(main_window::update_row::UpdateRow{ready, c.handler()}.into_element(), 220, 40),
             in_box(features::kit::editor::FooterAction::create("footer-copy", "Copy", c.handler())
                        .into_element(),
                    200, 40),
             in_box(destructive("footer-delete", "Delete", c.handler()), 200, 40),
             in_box(features::sessions::TimelineRow{"timeline-1", "10:00", "Hello there",
                                                    "Hello there, friend", "Today", false, true, c.handler()}
                        .into_element(),
                    420, 60),
             in_box(features::recording::ContinueButton{act, framework::rgb(0x2A2A2A)}.render(w, app), 160,
                    40));
       },
       {"sidebar-update", "footer-copy", "footer-delete", "timeline-1", "dictation-continue"},
       "Copy"},
  };
  return all;
}

// The page of a case's controls, drawn, in `h`.
void open(testing::ControlsHarness& h, const Case& k, const Clicks& clicks) {
  // `clicks` is captured by value and still shares its counter; `k` is captured by reference and
  // must outlive the harness.
  h.open({520, 560}, [&k, clicks](Window& w, App& app) -> AnyElement {
    // The 24 px gap matters to the pointer test: a point 12 px below a control falls halfway to
    // the next one, over neither.
    auto page = div()
                    .size_full()
                    .bg(theme::ActiveTheme::theme(app).colors.background)
                    .flex_col()
                    .items_start()
                    .gap(px(24))
                    .p(px(24));
    // What child() returns is dropped and `page` is used again, so the loop relies on child()
    // adding to `page` in place.
    for (auto& control : k.controls(clicks, w, app)) std::move(page).child(std::move(control));
    return AnyElement(std::move(page));
  });
  // Until the hints' springs rest.
  h.w->draw();
  // At most 100 steps of 0.05, 5 in all, so an animation that never rests fails the assertion
  // below instead of hanging the test.
  for (int i = 0; i < 100 && h.w->needs_draw(); ++i) h.advance(0.05);
  ASSERT_FALSE(h.w->needs_draw());
}

TEST(ControlHover, APointerAcrossTheControlsBuildsNoTreeAndRepaintsOnlyThoseItCrosses) {
  for (const auto& k : cases()) {
    SCOPED_TRACE(k.name);
    testing::ControlsHarness h(k.dark);
    const Clicks clicks;
    open(h, k, clicks);
    // Onto each control, along it and off it into the gap below, twice over.
    std::vector<Point> points;
    for (int round = 0; round < 2; ++round)
      for (const auto& id : k.ids) {
        const auto b = h.find(framework::ElementId(id));
        ASSERT_TRUE(b) << id;
        points.push_back(b->center());
        // A second point inside the control: 4 px from its left edge in the first round, 10 px in
        // the second.
        points.push_back({b->left() + 4 + static_cast<float>(round) * 6, b->center().y});
        points.push_back({b->center().x, b->bottom() + 12});
      }
    // Gives the bounds of the listed control under a point, or nothing in a gap. They are looked
    // up at each call, so they follow the current layout.
    auto control_at = [&](Point p) -> std::optional<Bounds> {
      for (const auto& id : k.ids)
        if (auto b = h.find(framework::ElementId(id)); b && b->contains(p)) return b;
      return std::nullopt;
    };
    testing::sweep_rows(*h.w, h.app(), control_at, points);
    EXPECT_EQ(*clicks.count, 0);
    // Resting on each control, its frames of its own show the hovered look
    // a whole frame builds.
    const QImage away = testing::whole_frame(*h.w);
    // `away` was taken with the pointer over no control, since the last point swept lies 12 px
    // below the last one.
    for (const auto& id : k.ids) {
      h.w->dispatch_mouse_move({h.find(framework::ElementId(id))->center(), std::nullopt, {}});
      // Runs only layer frames until the hover look has settled, at most 30 steps of 16 ms, or 480
      // ms. The clock moves and the app goes idle before each draw, so the frame shows the new
      // time.
      for (int frame = 0; frame < 30 && h.w->needs_layer_frame(); ++frame) {
        h.app().advance_clock(std::chrono::milliseconds(16));
        h.app().run_until_idle();
        h.w->draw_layers();
      }
      const QImage lit = testing::whole_frame(*h.w);
      // The look must change for each control except the one named in `still`, where the two
      // images must be equal.
      EXPECT_EQ(lit == away, id == k.still) << id;
      // `lit` had to be captured before this: the refresh and full draw replace what the layer
      // frames built up, and the two results must match.
      h.w->refresh();
      h.w->draw();
      EXPECT_EQ(testing::whole_frame(*h.w), lit) << id;
    }
  }
}

TEST(ControlHover, TabReachesAControlWhichShowsItsRingAndPressesAsAClickDoes) {
  for (const auto& k : cases()) {
    if (k.label.empty()) continue;
    SCOPED_TRACE(k.name);
    testing::ControlsHarness h(k.dark);
    const Clicks clicks;
    open(h, k, clicks);
    ASSERT_TRUE(testing::tab_to(*h.w, k.label, 20, [&] { h.advance(0.5); })) << k.label;
    Bounds control;
    // The case knows its target by label, not by id, so the bounds come from the accessibility
    // node that holds the focus.
    for (const auto& n : h.w->accessibility_nodes())
      if (n.focused) control = n.bounds;
    const auto ring = focus_ring(h.app()).color;
    bool ringed = false;
    // The ring is recognised as a quad with the theme's ring colour as its border that covers the
    // control's centre. Its exact bounds are not compared, so it may sit outside or inside the
    // control's edge.
    for (const auto& prim : h.w->scene().primitives())
      if (auto* q = std::get_if<framework::QuadPrim>(&prim);
          q && q->border_color == ring && q->bounds.contains(control.center()))
        ringed = true;
    EXPECT_TRUE(ringed);
    // Without a key the case ends once the ring is seen, as for the caption buttons, whose
    // handlers are not the counting ones.
    if (!k.key) continue;
    testing::press_key(*h.w, k.key, [&] { h.advance(0.5); });
    // Exactly one, so a key that acted on both its press and its release would fail here.
    EXPECT_EQ(*clicks.count, 1);
  }
}

}  // namespace
}  // namespace tavrin::ui
