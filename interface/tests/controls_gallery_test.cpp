// Writes pictures of every toolkit control in each of its states, light and
// dark, at scale 1 and 2, into the build folder's gallery/ for review.

#include <gtest/gtest.h>

#include <QDir>
#include <QPainter>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "interface/framework/window.h"
#include "interface/tests/controls_fixture.h"
#include "interface/ui/accessory_button.h"
#include "interface/ui/help.h"
#include "interface/ui/mark.h"
#include "interface/ui/primary_button.h"
#include "interface/ui/segmented_control.h"
#include "interface/ui/small_widgets.h"
#include "interface/ui/spinner.h"
#include "interface/ui/switch.h"
#include "interface/ui/tracked_text.h"
#include "interface/ui/waveform.h"

namespace tavrin {
namespace {

using namespace framework;
using testing::ControlsHarness;

// The states render_cell can put a control into. The enumerators carry no look of their own: each
// stands for the input sent before the picture is taken.
enum class State { Rest, Hover, Pressed, Focus };
// One row of a sheet. The window's root calls build whenever it draws, so build has to return a
// fresh element each time and must not hand out one it has already moved from.
struct Variant {
  std::string name;
  std::function<AnyElement()> build;
  ElementId target = "target";  // the element the pointer and the keyboard go to
};

// Draws one variant in one state and returns the picture. Every cell gets its own harness, so
// hover, focus, a held button and the clock start afresh and cannot leak from one cell into the
// next.
QImage render_cell(const Variant& v, State state, bool dark, float scale, Size size) {
  ControlsHarness c(dark);
  // The root holds v by reference. That works because the harness is local to this call, so the
  // window is gone before v can be.
  c.open(size, [&](Window&, App& app) -> AnyElement {
    return div()
        .size_full()
        .flex()
        .items_center()
        .justify_center()
        .bg(theme::ActiveTheme::theme(app).colors.background)
        .child(v.build());
  });
  // The window opens at the default scale, so size and scale are set again and a frame is drawn
  // before any bounds are read. Pointer positions stay in window units; only the picture grows
  // with the scale.
  c.w->resize(size, scale);
  c.frame();
  // The path is root/target, so the element must have no parent with an id. If none is found, the
  // window's middle serves instead, for example {80, 28} in a 160 x 56 cell, which still hits a
  // centred control.
  auto at = c.w->bounds_of(testing::id_path({v.target}));
  const Point p = at ? at->center() : Point{size.width / 2, size.height / 2};
  switch (state) {
    case State::Rest: break;
    case State::Hover: c.move(p); break;
    case State::Pressed:
      // The pointer arrives before the button goes down, so this cell shows hovered and pressed
      // together. The button is not released before the picture is taken.
      c.move(p);
      c.down(p);
      break;
    // Focus comes from Tab because the ring is drawn for keyboard focus only. A control that is no
    // Tab stop looks the same here as at rest.
    case State::Focus: c.tab(); break;
  }
  // Lets fades and springs finish and help cards appear, which need up to 0.5 s under a resting
  // pointer. It also draws the frame that image() returns.
  c.advance(0.6);
  return c.image();
}

// One picture per appearance and scale: a row per variant, a column per state.
void write_sheet(const std::string& control, const std::vector<Variant>& variants,
                 const std::vector<State>& states, Size cell) {
  const auto dir = std::filesystem::path(TAVRIN_BINARY_DIR) / "gallery";
  std::filesystem::create_directories(dir);
  for (bool dark : {false, true})
    for (float scale : {1.f, 2.f}) {
      // Sizes in device pixels. Eight variants in four states with a 160 x 56 cell at scale 2 give
      // 320 x 112 per cell and a sheet of 1280 x 896.
      const int cw = int(cell.width * scale), ch = int(cell.height * scale);
      QImage sheet(cw * int(states.size()), ch * int(variants.size()), QImage::Format_ARGB32);
      // A new QImage holds undefined pixels, so the sheet is filled before the cells are drawn
      // over it.
      sheet.fill(dark ? QColor(20, 21, 17) : QColor(245, 242, 237));
      {
        // The painter lives in its own block so that it has finished with the sheet before the
        // sheet is saved.
        QPainter painter(&sheet);
        for (std::size_t r = 0; r < variants.size(); ++r)
          for (std::size_t s = 0; s < states.size(); ++s) {
            QImage img = render_cell(variants[r], states[s], dark, scale, cell);
            painter.drawImage(int(s) * cw, int(r) * ch, img);
          }
      }
      const auto file =
          dir / (control + "-" + (dark ? "dark" : "light") + "@" + std::to_string(int(scale)) + "x.png");
      // A failed ASSERT returns from write_sheet only, which is why the function returns void. The
      // calling test goes on to its next sheet, if it has one.
      ASSERT_TRUE(sheet.save(QString::fromStdString(file.string()))) << file;
    }
}

// The order here is the order of the columns, left to right.
const std::vector<State> kAllStates{State::Rest, State::Hover, State::Pressed, State::Focus};

TEST(Gallery, AccessoryButtons) {
  using ui::AccessoryButton;
  using ui::icon::IconName;
  std::vector<Variant> v{
      {"plain", [] { return AnyElement(AccessoryButton("target", "Export")); }},
      {"icon-count",
       [] { return AnyElement(AccessoryButton("target", "Review").icon(IconName::ListChecks).count(12)); }},
      {"quiet", [] { return AnyElement(AccessoryButton("target", "Cancel").quiet()); }},
      {"accent",
       [] { return AnyElement(AccessoryButton("target", "Add device").accent().icon(IconName::Plus)); }},
      {"quiet-accent", [] { return AnyElement(AccessoryButton("target", "Learn more").quiet().accent()); }},
      {"icon-only",
       [] {
         // The label is passed although it is not shown. The help text makes the hover cell differ
         // from the other icon buttons, as the cell waits long enough for the card.
         return AnyElement(AccessoryButton("target", "Settings")
                               .icon(IconName::Settings, 14)
                               .icon_box({16, 16})
                               .show_label(false)
                               .help("Settings"));
       }},
      {"disabled", [] { return AnyElement(AccessoryButton("target", "Export").enabled(false)); }},
      {"disabled-quiet",
       [] { return AnyElement(AccessoryButton("target", "Cancel").quiet().enabled(false)); }},
  };
  write_sheet("accessory-button", v, kAllStates, {160, 56});
}

TEST(Gallery, PrimarySystemAndCloseButtons) {
  using ui::icon::IconName;
  std::vector<Variant> v{
      {"primary", [] { return AnyElement(ui::PrimaryButton("target", "Add word")); }},
      {"primary-icon",
       [] { return AnyElement(ui::PrimaryButton("target", "Add word").icon(IconName::Plus)); }},
      {"primary-busy", [] { return AnyElement(ui::PrimaryButton("target", "Sending").busy(8)); }},
      {"primary-disabled", [] { return AnyElement(ui::PrimaryButton("target", "Submit").enabled(false)); }},
      {"system",
       [] {
         // The null handler is enough because no cell releases the mouse button, so no click is
         // completed.
         return AnyElement(ui::SystemButton{"target", "Open settings", nullptr, true});
       }},
      {"system-disabled",
       [] {
         return AnyElement(ui::SystemButton{"target", "Open settings", nullptr, false});
       }},
      {"close",
       [] {
         return AnyElement(ui::CloseButton{"target", nullptr});
       }},
  };
  write_sheet("buttons", v, kAllStates, {160, 56});
}

TEST(Gallery, Switches) {
  // Returns a build function for one fixed pair of values. The inner lambda copies them, since it
  // runs long after this call has returned.
  auto sw = [](bool on, bool enabled) {
    return [=] {
      // The handler does nothing, and the value shown is the one passed in, so a pressed cell
      // keeps the on or off state its row is named after.
      return AnyElement(ui::Switch("target", "Option", on, [](bool, Window&, App&) {}).enabled(enabled));
    };
  };
  std::vector<Variant> v{{"off", sw(false, true)},
                         {"on", sw(true, true)},
                         {"off-disabled", sw(false, false)},
                         {"on-disabled", sw(true, false)}};
  write_sheet("switch", v, kAllStates, {80, 40});
}

TEST(Gallery, SegmentedControls) {
  enum class Range { Week, Month };
  auto two = [](Range r) {
    return [=] {
      // The wrapping div fixes the width and has no id, so it adds nothing to the path and the
      // control is still found at root/range.
      return AnyElement(div().w(px(220)).child(ui::SegmentedControl<Range>(
          "range", {{Range::Week, "Week"}, {Range::Month, "Month"}}, r, [](auto&, Window&, App&) {})));
    };
  };
  std::vector<Variant> v{
      {"week", two(Range::Week), ElementId("range")},
      {"month", two(Range::Month), ElementId("range")},
      {"three",
       [] {
         // The same control with string values instead of an enum, and three segments, the middle
         // one selected.
         return AnyElement(div().w(px(300)).child(ui::SegmentedControl<std::string>(
             "versions", {{"processed", "Processed"}, {"raw", "Raw"}, {"diff", "Changes made"}},
             std::string("raw"), [](auto&, Window&, App&) {})));
       },
       ElementId("versions")},
  };
  write_sheet("segmented-control", v, {State::Rest, State::Focus}, {340, 56});
}

TEST(Gallery, HelpTooltip) {
  std::vector<Variant> v{
      {"tooltip",
       [] {
         return AnyElement(ui::AccessoryButton("target", "Search")
                               .icon(ui::icon::IconName::Search)
                               .show_label(false)
                               .help("Search (Ctrl+F)"));
       }},
  };
  write_sheet("help-tooltip", v, {State::Rest, State::Hover}, {240, 160});
  // Too little room below the pointer: the card goes above it.
  write_sheet("help-tooltip-above", v, {State::Hover}, {240, 110});
}

TEST(Gallery, SmallWidgets) {
  // Builds a text in a box of the given width. The 60 px row may shrink down to half size to fit;
  // the 200 px row has a minimum scale of 1 and stays at its natural size.
  auto tracked = [](float min_scale, float width) {
    return [=] {
      ui::TrackedText t;
      t.text = "USAGE THIS WEEK";
      t.size = 10.5f;
      t.weight = 600;
      t.tracking = 1.2f;
      t.min_scale = min_scale;
      // The colour needs the theme, which is known only while drawing, hence the component. It is
      // mutable because it colours its own copy and then moves it out; that copy is spent after
      // one call, and build makes another for the next draw.
      return AnyElement(div().w(px(width)).flex_row().child(ui::component([t](Window&, App& app) mutable {
        t.color = theme::ActiveTheme::theme(app).colors.text_tertiary;
        return AnyElement(std::move(t));
      })));
    };
  };
  std::vector<Variant> v{
      {"sheet-title",
       [] {
         return AnyElement(
             div().w(px(300)).child(ui::SheetTitle{"Transcription", ui::CloseButton{"close", nullptr}}));
       }},
      {"key-caps",
       [] {
         return AnyElement(div().flex_row().gap(px(4)).child(ui::KeyCap{"Ctrl"}).child(ui::KeyCap{"R"}));
       }},
      {"mark", [] { return AnyElement(ui::mark::TavrinMark{}); }},
      {"spinner",
       [] {
         return AnyElement(ui::component([](Window&, App& app) {
           return AnyElement(
               div()
                   .flex_row()
                   .gap(px(12))
                   .child(ui::Spinner{theme::ActiveTheme::theme(app).colors.text_primary, 16}.render())
                   .child(ui::Spinner{theme::ActiveTheme::theme(app).colors.accent, 6}.render()));
         }));
       }},
      {"waveform-quiet",
       [] {
         // At -60 dB the bars stand at their minimum height; the next variant, at -8 dB, shows
         // them moving with the level.
         return AnyElement(div().w(px(140)).h(px(28)).p_x(px(16)).bg(black()).rounded(px(14)).child(
             ui::Waveform{20, 6.2, 0.38, -60}.render()));
       }},
      {"waveform-loud",
       [] {
         return AnyElement(div().w(px(140)).h(px(28)).bg(black()).rounded(px(14)).child(
             ui::Waveform{20, 6.2, 0.38, -8}.render()));
       }},
      {"tracked-fit", tracked(0.5f, 60)},
      {"tracked-natural", tracked(1, 200)},
  };
  // Only the rest state: no variant here has an element called target, so there is nothing for the
  // pointer or Tab to be aimed at.
  write_sheet("small-widgets", v, {State::Rest}, {320, 72});
}

}  // namespace
}  // namespace tavrin
