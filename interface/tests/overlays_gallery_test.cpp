// Writes pictures of the overlays, light and dark, at scale 1 and 2, into the
// build folder's gallery/ for review: each is drawn once its animation rests.

#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <functional>
#include <string>

#include "interface/framework/window.h"
#include "interface/tests/controls_fixture.h"
#include "interface/ui/confirmation_dialog.h"
#include "interface/ui/menu_list.h"
#include "interface/ui/modal_overlay.h"
#include "interface/ui/popover.h"
#include "interface/ui/toast.h"
#include "interface/ui/typography.h"

namespace tavrin {
namespace {

using namespace framework;
using testing::ControlsHarness;

// A page behind the overlay, so that the backdrop has something to darken.
Div page(App& app) {
  // The theme is read from the app each time a tree is built, so the same page serves the light
  // and the dark pictures.
  const auto& t = app.global<theme::Theme>();
  auto rows = div().flex().flex_col().gap(px(10)).p(px(24)).size_full().bg(t.colors.background);
  // Six bars that shorten by 18 px, from 220 px down to 130 px at i = 5.
  for (int i = 0; i < 6; ++i)
    rows.add_child(div().h(px(28)).w(px(220 - i * 18)).rounded(px(6)).bg(t.colors.surface));
  return std::move(rows).text_color(t.colors.text_primary);
}

// One picture to take. The root is called whenever a frame needs a tree, so it must be able to run
// many times; drive runs once, after the window is open.
struct Shot {
  std::string name;
  Size size;
  std::function<AnyElement(Window&, App&)> root;
  // Does nothing unless a shot replaces it, which lets an overlay that its root already shows be
  // listed without input.
  std::function<void(ControlsHarness&)> drive = [](ControlsHarness&) {};
};

// Draws the shot in both appearances and at both scales, and returns the paths that were really
// saved, so a failed save shows up as a missing entry.
std::vector<std::string> draw(const Shot& s) {
  const auto dir = std::filesystem::path(testing::kBuildDir) / "gallery";
  std::filesystem::create_directories(dir);
  std::vector<std::string> written;
  for (bool dark : {false, true})
    for (int scale : {1, 2}) {
      // A new harness for each picture keeps focus, open menus and running animations from
      // carrying over into the next one.
      ControlsHarness c(dark);
      ui::modal_overlay::bind_keys(c.app());
      ui::menu_list::bind_keys(c.app());
      ui::confirmation_dialog::install(c.app());
      ui::confirmation_dialog::bind_keys(c.app());
      // The window pointer has to be set before drive runs, because the drive functions reach the
      // window through c.w.
      c.w = &c.h.open(s.size, s.root, false, static_cast<float>(scale));
      s.drive(c);
      // 40 steps of 16 ms move the clock 0.64 s in small steps, as frames would; work queued by a
      // step is done before the next.
      for (int i = 0; i < 40; ++i) {
        c.advance(0.016);
        c.app().run_until_idle();
      }
      c.frame();
      const auto file = dir / (s.name + (dark ? "-dark@" : "-light@") + std::to_string(scale) + "x.png");
      if (c.image().save(QString::fromStdString(file.string()), "PNG")) written.push_back(file.string());
    }
  return written;
}

TEST(OverlaysGallery, EveryOverlayLightAndDark) {
  std::vector<Shot> shots;
  shots.push_back(
      {"modal-overlay", {520, 360}, [](Window& w, App& app) -> AnyElement {
         // The focus handle is kept in the window under a key, so later frames get the same one. A
         // new handle in each frame would lose the focus.
         const FocusHandle f = *w.keyed_state<FocusHandle>("modal", [&] { return app.focus_handle(); });
         const auto& t = app.global<theme::Theme>();
         auto content =
             ui::Typography::typeface(div(), ui::Face::Inter, 13, 400)
                 .w(px(300))
                 .p(px(24))
                 .flex()
                 .flex_col()
                 .gap(px(8))
                 .text_color(t.colors.text_primary)
                 .child(text("Installed applications"))
                 .child(div().text_color(t.colors.text_secondary).child(text("Choose one to add.")));
         return page(app).relative_pos().child(
             ui::modal_overlay::ModalOverlay(f, std::move(content), [](Window&, App&) {}).render(w, app));
       }});
  shots.push_back({"confirmation-dialog",
                   {420, 320},
                   [](Window&, App& app) -> AnyElement { return page(app); },
                   [](ControlsHarness& c) {
                     // The root of this shot draws the page alone. The card comes from the
                     // window's prompt, through the dialog that draw installed.
                     c.w->prompt({PromptLevel::Warning,
                                  "Delete 3 transcriptions?",
                                  "Their audio is deleted with them. This cannot be undone.",
                                  {PromptButton::ok("Delete"), PromptButton::cancel("Cancel")}},
                                 [](int) {});
                     // A frame puts the dialog in the tree before the key is sent, so that
                     // shift-tab has buttons to move between; it lands on the last, Cancel.
                     c.frame();
                     c.w->dispatch_key_down({*Keystroke::parse("shift-tab"), false});
                   }});
  shots.push_back({"menu-list",
                   {360, 300},
                   [](Window& w, App& app) -> AnyElement {
                     auto root = page(app);
                     // There is no layer until a menu is open, so the first frame shows just the
                     // page.
                     if (auto l = ui::menu_list::layer(w, app)) std::move(root).child(std::move(*l));
                     return root;
                   },
                   [](ControlsHarness& c) {
                     using ui::menu::MenuEntry;
                     auto copy = MenuEntry::item("Copy", [](Window&, App&) {});
                     copy.icon = ui::icon::IconName::Copy;
                     auto shown = MenuEntry::item("Show in list", [](Window&, App&) {});
                     shown.checked = true;
                     auto off = MenuEntry::item("Export", [](Window&, App&) {});
                     off.enabled = false;
                     auto del = MenuEntry::item("Delete", [](Window&, App&) {});
                     del.kind = ui::menu::EntryKind::Destructive;
                     // The entries cover an icon, a check mark, a plain item, a disabled one, a
                     // separator and a destructive one.
                     ui::menu_list::open({copy, shown, MenuEntry::item("Edit", [](Window&, App&) {}), off,
                                          MenuEntry::separator(), del},
                                         Point{60, 40}, *c.w, c.app());
                     c.frame();
                     // With nothing highlighted, the first up goes to Delete and the second to
                     // Edit, passing over the separator and the disabled Export. The down after it
                     // returns to Delete, so the picture shows a highlighted destructive row.
                     for (auto k : {"up", "up"}) c.w->dispatch_key_down({*Keystroke::parse(k), false});
                     c.frame();
                     c.w->dispatch_key_down({*Keystroke::parse("down"), false});
                   }});
  // At 300 the anchor's centre is at 314, 26 px from the right edge of the 340 px window, so a 180
  // px body can't be centred under it.
  for (float anchor_x : {150.f, 300.f})
    shots.push_back(
        {anchor_x < 200 ? "popover" : "popover-right-edge",
         {340, 220},
         [anchor_x](Window& w, App& app) -> AnyElement {
           // The bounds are read while the tree is built, before this frame's layout, so they are
           // kept by key from one frame to the next.
           const auto anchor = ui::popover::AnchorBounds::keyed("anchor", w);
           const auto& t = app.global<theme::Theme>();
           auto a = div()
                        .absolute()
                        .top(px(24))
                        .left(px(anchor_x))
                        .w(px(28))
                        .h(px(28))
                        .rounded(px(8))
                        .bg(t.colors.accent)
                        .child(anchor.tracker());
           auto content = ui::Typography::typeface(div(), ui::Face::Inter, 13, 400)
                              .p(px(14))
                              .w(px(180))
                              .text_color(t.colors.text_primary)
                              .child(text("Filter by language"));
           return page(app)
               .relative_pos()
               .child(std::move(a))
               .child(ui::popover::Popover("popover", *anchor.bounds, std::move(content), [](Window&, App&) {
                      }).render(w, app));
         }});
  // The last one is too long for its window: wrapped within it, less a margin.
  for (auto [name, icon, message, size] :
       {std::tuple{"toast", ui::icon::IconName::CircleCheck, "Copied to clipboard", Size{320, 90}},
        std::tuple{"toast-warning", ui::icon::IconName::TriangleAlert, "Microphone not available",
                   Size{320, 90}},
        std::tuple{"toast-wrapped", ui::icon::IconName::Check,
                   "Could not delete the transcription: the database file is locked by another process that "
                   "keeps writing to it",
                   Size{420, 130}}})
    shots.push_back(
        {name, size, [icon, message, size](Window& w, App& app) -> AnyElement {
           // The toast may be as wide as the window less a margin on both sides; the two short
           // messages need less.
           return div()
               .size_full()
               .bg(app.global<theme::Theme>().colors.background)
               .flex()
               .items_center()
               .justify_center()
               .child(
                   ui::toast::Toast{message, icon, size.width - 2 * ui::toast::kWindowMargin}.render(w, app));
         }});
  // Two appearances times two scales make four files. A failed expectation does not stop the loop,
  // so the other shots are still drawn.
  for (const auto& s : shots) EXPECT_EQ(draw(s).size(), 4u) << s.name;
}

}  // namespace
}  // namespace tavrin
