// Operations the pages rely on, through offscreen windows: the accessible
// tree, the dismiss event, reduced motion, keystroke interception, window
// ids and handles, transforms, opacity groups, anchoring about a box, glyph
// dilation, window facts and the character palette.
#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "interface/framework/events.h"
#include "interface/framework/platform_window.h"
#include "testing/interface_harness.h"
#include "testing/temp_dir.h"

namespace tavrin::framework {
namespace {

// The action that the keystroke test binds to a two-stroke sequence and counts in its page, to
// tell whether keys reached the keymap.
TAVRIN_ACTION(Save, "editor::Save");

// Draws the same window with three rows and then with four, and looks a row up by the key it had
// in the first frame. Keys, not node indices, are what must survive a redraw.
TEST(AccessibleTree, NodesKeepTheirKeysAcrossFramesAndFindChildrenDirectly) {
  testing::InterfaceHarness h;
  // The row count and the press log are shared pointers because the render closure copies its
  // captures; the copies still point at the values the test changes and reads.
  auto rows = std::make_shared<int>(3);
  auto pressed = std::make_shared<std::vector<int>>();
  FocusHandle focus = h.app->focus_handle();
  auto& w = h.open({200, 400}, [=](Window&, App&) -> AnyElement {
    auto list = div().id("list").flex_col().role(Role::List).label("Rows");
    for (int i = 0; i < *rows; ++i)
      list.add_child(div()
                         .id(ElementId("row", static_cast<std::size_t>(i)))
                         .h(px(20))
                         .role(Role::Button)
                         .label("Row " + std::to_string(i))
                         .on_click([=](const ClickEvent&, Window&, App&) { pressed->push_back(i); }));
    return div()
        .size_full()
        .child(div().id("search").h(px(20)).track_focus(focus).role(Role::TextInput).label("Search"))
        .child(std::move(list));
  });
  const auto& tree = w.accessibility();
  // Five nodes are the search field, the list and its three rows. The outer div has neither role
  // nor label and adds none.
  ASSERT_EQ(tree.nodes().size(), 5u);
  // The parent index -1 stands for the top level, whose children come in the order they were
  // added: search first, then the list.
  auto top = tree.children(-1);
  ASSERT_EQ(top.size(), 2u);
  const auto* search = tree.node(top[0]);
  EXPECT_EQ(search->props.label, "Search");
  EXPECT_TRUE(search->focusable);
  EXPECT_FALSE(search->focused);
  // `focus` and `press` are callbacks that are empty when the element does not offer them. The
  // search field tracks a focus handle but has no click handler, so it has the first and lacks the
  // second.
  EXPECT_TRUE(search->focus);
  EXPECT_FALSE(search->press);
  auto list_children = tree.children(top[1]);
  ASSERT_EQ(list_children.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(tree.node(list_children[i])->props.label, "Row " + std::to_string(i));
    EXPECT_EQ(tree.index_in_parent(list_children[i]), static_cast<int>(i));
    EXPECT_EQ(tree.node(list_children[i])->parent, top[1]);
  }
  // The key is copied out as a string because the tree is looked at again after further draws,
  // when references into the old nodes can no longer be relied on.
  const std::string row1 = tree.node(list_children[1])->key;

  // A press from assistive technology is the element's click.
  tree.node(list_children[2])->press();
  EXPECT_EQ(*pressed, std::vector<int>{2});
  // Focus given through the tree shows in the next frame.
  search->focus();
  w.draw();
  EXPECT_TRUE(w.accessibility().node(*w.accessibility().focused())->props.label == "Search");

  // A row more: the others keep their keys, the new one has its own.
  *rows = 4;
  // The count is a plain integer that nothing observes, so the window has to be told that its
  // content is out of date.
  w.refresh();
  w.draw();
  const auto& again = w.accessibility();
  // The lookup gives an optional: the old key must still lead to "Row 1", while a key that no node
  // has gives an empty result rather than some default node.
  auto found = again.find(row1);
  ASSERT_TRUE(found);
  EXPECT_EQ(again.node(*found)->props.label, "Row 1");
  EXPECT_EQ(again.children(again.children(-1)[1]).size(), 4u);
  EXPECT_FALSE(again.find("root/nothing#0"));
}

// Both children have the same role and no id, so their position is what separates them. Looking up
// the second key must give "second"; if the keys collided, the lookup could not tell the two nodes
// apart.
TEST(AccessibleTree, IdlessNodesUnderOneIdAreTellApartByTheirOrder) {
  testing::InterfaceHarness h;
  auto& w = h.open({100, 100}, [](Window&, App&) -> AnyElement {
    return div().child(div().role(Role::Text).label("first")).child(div().role(Role::Text).label("second"));
  });
  const auto& t = w.accessibility();
  ASSERT_EQ(t.nodes().size(), 2u);
  EXPECT_NE(t.nodes()[0].key, t.nodes()[1].key);
  EXPECT_EQ(t.node(*t.find(t.nodes()[1].key))->props.label, "second");
}

// The view does not close anything itself. Its click emits DismissEvent, and whoever subscribed to
// the entity decides what closing means.
struct Sheet {
  AnyElement render(Window&, Context<Sheet>& cx) {
    // The click handler receives an App and not the view's context, so it keeps the entity and
    // goes through `update` to get a context that can emit.
    auto self = cx.entity();
    return div().id("cancel").size(px(50)).on_click([self](const ClickEvent&, Window&, App& app) {
      self.update(app, [](Sheet&, Context<Sheet>& c) { c.emit(DismissEvent{}); });
    });
  }
};

TEST(Dismiss, AViewAsksItsOwnerToCloseIt) {
  testing::InterfaceHarness h;
  auto sheet = h.app->new_entity<Sheet>();
  auto& w = h.open({100, 100}, [sheet](Window&, App&) -> AnyElement { return view(sheet); });
  // The subscriber holds a handle instead of a reference, so an event that arrives after the
  // window has closed finds null and does nothing.
  WindowHandle handle(w);
  auto sub = h.app->subscribe<DismissEvent>(sheet, [handle](App& app, const DismissEvent&) {
    if (Window* win = handle.get()) app.close_window(*win);
  });
  // The point (10, 10) lies inside the 50 by 50 element; press and release there together make the
  // click.
  w.dispatch_mouse_down({MouseButton::Left, {10, 10}, {}, 1});
  w.dispatch_mouse_up({MouseButton::Left, {10, 10}, {}, 1});
  h.app->run_until_idle();
  EXPECT_EQ(handle.get(), nullptr);
  EXPECT_TRUE(h.app->windows().empty());
}

TEST(ReducedMotion, TheSwitchTellsItsObserversAndRedrawsEveryWindow) {
  testing::InterfaceHarness h;
  auto& w = h.open({50, 50}, [](Window&, App& app) -> AnyElement {
    return div().size_full().bg(app.reduced_motion() ? black() : white());
  });
  EXPECT_FALSE(h.app->reduced_motion());
  std::vector<bool> seen;
  auto sub = h.app->observe_reduced_motion([&](bool on, App&) { seen.push_back(on); });
  h.app->set_reduced_motion(true);
  // Setting the value it already has is not a change, so the observer's list still holds a single
  // entry.
  h.app->set_reduced_motion(true);
  EXPECT_EQ(seen, std::vector<bool>{true});
  // The test never calls `refresh`: the switch itself must mark the window for drawing.
  EXPECT_TRUE(w.needs_draw());
  w.draw();
  EXPECT_EQ(h.image(w).pixelColor(10, 10), QColor(Qt::black));
  // Dropping the subscription ends the reports, so the change back to false leaves the list at one
  // entry.
  sub = {};
  h.app->set_reduced_motion(false);
  EXPECT_EQ(seen.size(), 1u);
}

// Writes each intercepted event as a line of text, so that a whole sequence, with its order and
// kinds, can be compared at once.
struct Keys {
  std::vector<std::string> seen;
  void operator()(const InterceptedKey& k, Window&, App&) { seen.push_back(testing::describe(k)); }
};

// The parse result is dereferenced unchecked, so the argument must be a valid keystroke.
Keystroke stroke(std::string_view s) { return *Keystroke::parse(s); }

// Two windows share one page closure, one focus handle and one set of counters. The interceptor is
// registered on the app, so it should report keys from both windows, including strokes that the
// keymap then consumes.
TEST(KeystrokeInterceptor, SeesModifierPressesReleasesAndChangesOfEveryWindowFirst) {
  testing::InterfaceHarness h;
  h.app->bind_keys({KeyBinding("ctrl-k ctrl-s", Save{})});
  auto saves = std::make_shared<int>(0);
  auto page_mods = std::make_shared<std::vector<Modifiers>>();
  FocusHandle focus = h.app->focus_handle();
  auto root = [=](Window& win, App&) -> AnyElement {
    // The listener is registered while rendering, so a window must have been drawn before its
    // modifier changes reach the log.
    win.on_modifiers_changed(
        [page_mods](const ModifiersChangedEvent& e, Window&, App&) { page_mods->push_back(e.modifiers); });
    return div().id("page").size_full().track_focus(focus).on_action<Save>(
        [saves](const Save&, Window&, App&) { ++*saves; });
  };
  auto& a = h.open({50, 50}, root);
  auto& b = h.open({50, 50}, root);
  // Each window needs the page focused and then drawn, so that a key press is dispatched along a
  // path containing the Save handler.
  for (Window* w : {&a, &b}) {
    focus.focus(*w);
    w->draw();
  }
  auto keys = std::make_shared<Keys>();
  auto sub = h.app->intercept_keystrokes(
      [keys](const InterceptedKey& k, Window& w, App& app) { (*keys)(k, w, app); });

  // Control alone, then ctrl-k, control again, ctrl-s: the modifier presses
  // do not break the sequence.
  Modifiers ctrl;
  ctrl.control = true;
  a.dispatch_modifiers(ctrl);
  a.dispatch_key_down({stroke("ctrl-control"), false});
  a.dispatch_key_down({stroke("ctrl-k"), false});
  a.dispatch_key_up({stroke("ctrl-k")});
  a.dispatch_key_down({stroke("ctrl-control"), true});
  a.dispatch_key_down({stroke("ctrl-s"), false});
  a.dispatch_key_up({stroke("control")});
  a.dispatch_modifiers({});
  EXPECT_EQ(*saves, 1);
  // All eight dispatches appear in the order they were sent. Both strokes of the binding are among
  // them, so a completed sequence does not hide its keys from the interceptor.
  EXPECT_EQ(keys->seen,
            (std::vector<std::string>{"mods ctrl-", "down ctrl-control", "down ctrl-k", "up ctrl-k",
                                      "down ctrl-control", "down ctrl-s", "up control", "mods "}));
  ASSERT_EQ(page_mods->size(), 2u);
  EXPECT_TRUE((*page_mods)[0].control);
  EXPECT_FALSE((*page_mods)[1].control);
  // Reported once per change.
  a.dispatch_modifiers({});
  // The modifiers were already empty, so dispatching them again adds no third entry.
  EXPECT_EQ(page_mods->size(), 2u);

  // Another window's keys reach it too; stopping a press keeps it from the keymap.
  auto stopper = h.app->intercept_keystrokes([](const InterceptedKey& k, Window& w, App&) {
    // Stops the press of "s" alone. The "ctrl-k" before it passes, so the sequence is started but
    // its last stroke never reaches the binding.
    if (k.kind == InterceptedKey::Kind::Down && k.keystroke.key == "s") w.stop_propagation();
  });
  keys->seen.clear();
  b.dispatch_key_down({stroke("ctrl-k"), false});
  // The press counts as handled although no action ran, and the save count stays at 1. The
  // recorder, registered earlier, still sees the stopped stroke.
  EXPECT_TRUE(b.dispatch_key_down({stroke("ctrl-s"), false}));
  EXPECT_EQ(*saves, 1);
  EXPECT_EQ(keys->seen, (std::vector<std::string>{"down ctrl-k", "down ctrl-s"}));

  // Dropping the handles removes the interceptors.
  sub = {};
  stopper = {};
  keys->seen.clear();
  b.dispatch_key_down({stroke("ctrl-k"), false});
  b.dispatch_key_down({stroke("ctrl-s"), false});
  // The same two strokes that were stopped before now complete the binding, which takes the count
  // from 1 to 2.
  EXPECT_EQ(*saves, 2);
  EXPECT_TRUE(keys->seen.empty());
}

TEST(WindowIds, HandlesEmptyWhenTheWindowClosesAndIdsAreNotReused) {
  testing::InterfaceHarness h;
  auto root = [](Window&, App&) -> AnyElement { return div(); };
  auto& a = h.open({10, 10}, root);
  auto& b = h.open({10, 10}, root);
  EXPECT_NE(a.id(), b.id());
  WindowHandle ha(a), hb(b);
  EXPECT_EQ(ha.get(), &a);
  EXPECT_EQ(h.app->window(b.id()), &b);
  // The id is copied while the window exists, because the reference must not be used once the
  // window has been closed.
  const WindowId old = a.id();
  h.app->close_window(a);
  h.app->run_until_idle();
  EXPECT_EQ(ha.get(), nullptr);
  // Updating through an empty handle returns false and does not run the callback; the callback
  // would fail the test if it ran.
  EXPECT_FALSE(ha.update([](Window&) { FAIL() << "a closed window was updated"; }));
  bool ran = false;
  EXPECT_TRUE(hb.update([&](Window& w) { ran = &w == &b; }));
  EXPECT_TRUE(ran);
  auto& c = h.open({10, 10}, root);
  // A window opened after the close must get a fresh id, or an old id kept somewhere would
  // suddenly name the wrong window.
  EXPECT_NE(c.id(), old);

  // The re-open hook.
  EXPECT_FALSE(h.app->reopen());
  // Before a hook is set, `reopen` returns false; with one it runs the hook once and returns true.
  int reopened = 0;
  h.app->on_reopen([&](App&) { ++reopened; });
  EXPECT_TRUE(h.app->reopen());
  EXPECT_EQ(reopened, 1);
}

TEST(Transforms, RotateAndSquashPathsImagesAndSvgs) {
  testing::InterfaceHarness h;
  auto& w = h.open({100, 100}, [](Window&, App&) -> AnyElement {
    return div().size_full().bg(white()).child(
        canvas(nullptr, [](Bounds, Window& win, App&) {
          // A tall bar turned a quarter about its centre lies across.
          win.push_transform(TransformationMatrix::rotation(std::numbers::pi_v<float> / 2).about({50, 25}));
          Path bar;
          bar.move_to({45, 5}).line_to({55, 5}).line_to({55, 45}).line_to({45, 45}).close();
          win.paint(PathPrim{bar, Fill::solid(rgb(0xFF0000)), 0, {}});
          // Each push is paired with a pop; otherwise the next shape would be rotated as well.
          win.pop_transform();
          // A square squashed to half its height and twice its width.
          win.push_transform(TransformationMatrix::scale(2, 0.5f).about({50, 75}));
          win.paint_quad(QuadPrim{{{45, 65}, {10, 20}}, Fill::solid(rgb(0x0000FF)), {}, {}, {}});
          win.pop_transform();
        }).style([](Style& s) { s.width = s.height = relative(1); }));
  });
  QImage img = h.image(w);
  EXPECT_EQ(img.pixelColor(35, 25), QColor(0xFF, 0, 0));  // across
  EXPECT_EQ(img.pixelColor(50, 8), QColor(Qt::white));    // no longer along
  EXPECT_EQ(img.pixelColor(42, 75), QColor(0, 0, 0xFF));  // wider
  EXPECT_EQ(img.pixelColor(36, 75), QColor(Qt::white));
  EXPECT_EQ(img.pixelColor(50, 67), QColor(Qt::white));  // lower
  EXPECT_EQ(img.pixelColor(50, 72), QColor(0, 0, 0xFF));

  // An SVG mirrored left to right (the play triangle is not symmetric).
  auto icon = [&](std::optional<TransformationMatrix> t) {
    auto& win = h.open({48, 48}, [t](Window&, App&) -> AnyElement {
      return div().size_full().bg(white()).child(canvas(nullptr, [t](Bounds, Window& win, App&) {
        if (t)
          win.paint_svg({{0, 0}, {48, 48}}, "icons/play.svg", black(), *t);
        else
          win.paint_svg({{0, 0}, {48, 48}}, "icons/play.svg", black());
      }));
    });
    return h.image(win);
  };
  auto dark = [](QColor c) { return c.value() < 128; };
  QImage plain = icon(std::nullopt);
  // Mirroring about the centre sends x to 48 - x, so the first pixel column changes places with
  // the last.
  QImage mirrored = icon(TransformationMatrix::scale(-1, 1).about({24, 24}));
  // The same picture turned over, and not the same as before.
  QImage expected = plain.mirrored(true, false);
  int differing_from_plain = 0, worst = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 48; ++x) {
      // The largest grey difference of any pixel is kept, with up to 8 levels allowed for edge
      // smoothing.
      worst = std::max(worst, std::abs(qGray(mirrored.pixel(x, y)) - qGray(expected.pixel(x, y))));
      differing_from_plain += dark(mirrored.pixelColor(x, y)) != dark(plain.pixelColor(x, y));
    }
  EXPECT_LE(worst, 8);
  // Without this check a blank or symmetric picture would pass, even if the transform had been
  // ignored.
  EXPECT_GT(differing_from_plain, 100);
}

// In each pair the squares cover (5, 10) to (35, 40) and (15, 20) to (45, 50), so they overlap
// from (15, 20) to (35, 40). The half-opaque pair lies 50 further right and must be blended with
// the background as one picture.
TEST(OpacityGroups, ASubtreeIsCompositedOnce) {
  testing::InterfaceHarness h;
  auto& w = h.open({100, 60}, [](Window&, App&) -> AnyElement {
    auto pair = [](float opacity) {
      return div()
          .w(px(50))
          .h_full()
          .relative_pos()
          .opacity(opacity)
          .child(div().absolute().left(px(5)).top(px(10)).size(px(30)).bg(rgb(0xFF0000)))
          .child(div().absolute().left(px(15)).top(px(20)).size(px(30)).bg(rgb(0xFF0000)));
    };
    return div().size_full().flex_row().bg(white()).child(pair(1)).child(pair(0.5f));
  });
  for (float scale : {1.f, 2.f}) {
    w.resize({100, 60}, scale);
    w.draw();
    QImage img = h.image(w);
    // Takes layout coordinates and multiplies them by the scale, so the same sample points serve
    // both resolutions.
    auto at = [&](int x, int y) {
      return img.pixelColor(static_cast<int>(x * scale), static_cast<int>(y * scale));
    };
    // Where the two squares overlap the group shows as much as where one does.
    QColor one = at(60, 15), both = at(75, 30);
    // Red at half opacity over white leaves green at about 128. If each square were blended
    // separately, the overlap would drop to about 64 and differ from the single square.
    EXPECT_NEAR(one.green(), 128, 2) << scale;
    EXPECT_EQ(both, one) << scale;
    EXPECT_EQ(at(25, 30), QColor(0xFF, 0, 0)) << scale;
    EXPECT_EQ(at(75, 55), QColor(Qt::white)) << scale;
  }
}

// Placement is first checked as plain arithmetic and then once through a real layout. The margin
// of 5 in a 400 by 300 window leaves 5 to 395 across and 5 to 295 down.
TEST(Anchoring, AboutABoxWithAFlipToTheOtherSide) {
  const Size window{400, 300};
  const Bounds box{{100, 100}, {80, 20}};
  struct Case {
    const char* what;
    Bounds box;
    Size size;
    AnchorCorner corner;
    Point at;
  };
  // Below the first box means y = 100 + 20 = 120. In the fourth case 270 + 60 = 330 exceeds 295,
  // so the menu goes above at 250 - 60 = 190. Near the right edge 330 + 120 = 450 exceeds 395, so
  // right edges align at 390 - 120 = 270. A height of 290 fits on neither side and is moved to y =
  // 5, where it ends exactly at 295.
  const Case cases[] = {
      {"below, left edges aligned", box, {120, 60}, AnchorCorner::TopLeft, {100, 120}},
      {"right edges aligned", box, {120, 60}, AnchorCorner::TopRight, {60, 120}},
      {"above when asked", box, {120, 60}, AnchorCorner::BottomLeft, {100, 40}},
      {"no room below: above", {{100, 250}, {80, 20}}, {120, 60}, AnchorCorner::TopLeft, {100, 190}},
      {"no room above: below", {{100, 20}, {80, 20}}, {120, 60}, AnchorCorner::BottomLeft, {100, 40}},
      {"no room on the right: right edges aligned",
       {{330, 100}, {60, 20}},
       {120, 60},
       AnchorCorner::TopLeft,
       {270, 120}},
      {"room on neither side: kept inside",
       {{100, 100}, {80, 20}},
       {120, 290},
       AnchorCorner::TopLeft,
       {100, 5}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Anchored::place_about(c.box, c.size, c.corner, 5, window), c.at) << c.what;

  testing::InterfaceHarness h;
  auto& w = h.open({400, 300}, [](Window&, App&) -> AnyElement {
    return div().size_full().child(
        anchored(div().id("menu").w(px(120)).h(px(60))).anchor_box({{100, 250}, {80, 20}}).margin(5));
  });
  // Same numbers as the flip-above case, which shows that the element hands its box and margin to
  // the same calculation.
  EXPECT_EQ(w.bounds_of("root/s:menu"), (Bounds{{100, 190}, {120, 60}}));
}

TEST(GlyphDilation, LightTextIsThickenedAndDarkTextIsNot) {
  EXPECT_EQ(TextSystem::recommended_dilation(black()), 0);
  EXPECT_EQ(TextSystem::recommended_dilation(white()), 4);
  // White with zero alpha gets no dilation, although opaque white gets the highest value checked
  // here.
  EXPECT_EQ(TextSystem::recommended_dilation(Hsla{0, 0, 1, 0}), 0);  // invisible
  EXPECT_LT(TextSystem::recommended_dilation(rgb(0x404040)), TextSystem::recommended_dilation(rgb(0xC0C0C0)));

  testing::InterfaceHarness h;
  auto t = h.app->text_system().shape(
      "o", 24, 30,
      {TextRun{1, {"Inter", 400, FontStyle::Normal}, black(), std::nullopt, std::nullopt, false}});
  auto glyph = t->glyphs().at(0);
  auto plain = h.app->text_system().rasterize_glyph(glyph, 1);
  auto dilated = h.app->text_system().rasterize_glyph(glyph, 1, 4);
  ASSERT_TRUE(plain && dilated);
  // Equal sizes are required before the loop, which compares the two bitmaps index by index.
  ASSERT_EQ(plain->alpha.size(), dilated->alpha.size());
  long sum_plain = 0, sum_dilated = 0;
  for (std::size_t i = 0; i < plain->alpha.size(); ++i) {
    sum_plain += plain->alpha[i];
    sum_dilated += dilated->alpha[i];
    EXPECT_GE(dilated->alpha[i], plain->alpha[i]);
    // Empty and fully covered pixels must stay as they are, so the thickening happens in the
    // partly covered edge pixels and the glyph does not spread into new ones.
    if (plain->alpha[i] == 0 || plain->alpha[i] == 255) {
      EXPECT_EQ(dilated->alpha[i], plain->alpha[i]);
    }
  }
  // Two identical bitmaps would satisfy every check in the loop; the larger sum proves that
  // something was thickened.
  EXPECT_GT(sum_dilated, sum_plain);
}

TEST(WindowFacts, FromTheOptionsAndControlAreasFromTheFrame) {
  testing::InterfaceHarness h;
  WindowOptions o;
  o.headless = true;
  o.server_decorations = false;
  o.resizable = false;
  o.bounds = {{0, 0}, {200, 100}};
  auto& w = h.app->open_window(o, [](Window&, App&) -> AnyElement {
    return div()
        .size_full()
        .child(div().absolute().inset(px(0)).h(px(32)).window_control_area(WindowControlArea::Drag))
        .child(div().absolute().top(px(0)).right(px(0)).w(px(46)).h(px(32)).window_control_area(
            WindowControlArea::Close));
  });
  // Control areas come from the drawn frame, so a draw has to precede the lookups.
  w.draw();
  auto f = w.facts();
  EXPECT_EQ(f.decorations, DecorationMode::Client);
  EXPECT_FALSE(f.resizable);
  EXPECT_TRUE(f.minimizable);
  EXPECT_FALSE(f.maximized);
  EXPECT_EQ(f.tiling, Tiling{});
  EXPECT_EQ(w.window_control_area_at({20, 10}), WindowControlArea::Drag);
  // The close area is 46 wide at the right, from x = 154 to 200, and lies over the drag strip. At
  // (180, 10) both match and the later child wins; (20, 60) is below the 32 high strip and matches
  // neither.
  EXPECT_EQ(w.window_control_area_at({180, 10}), WindowControlArea::Close);
  EXPECT_EQ(w.window_control_area_at({20, 60}), std::nullopt);
}

TEST(CharacterPalette, TheDesktopsPickerIsStartedWhenThereIsOne) {
  testing::InterfaceHarness h;
  auto& w = h.open(
      {100, 100}, [](Window&, App&) -> AnyElement { return div(); }, /*platform=*/true);
  tavrin_testing::TempDir bin;
  {
    // With an empty directory as the whole PATH no picker can be found, whatever the machine has
    // installed. The block ends the override before the next one begins.
    tavrin_testing::ScopedEnv path("PATH", bin.path().c_str());
    EXPECT_FALSE(w.show_character_palette());
  }
  const auto started = bin / "started";
  {
    // The stream sits in its own block so that the script is flushed and closed before it is run;
    // Linux refuses to execute a file that is still open for writing.
    std::ofstream script(bin / "gnome-characters");
    script << "#!/bin/sh\necho \"$@\" > '" << started.string() << "'\n";
  }
  // A newly written file has no execute permission, and without it the script could not be
  // started.
  std::filesystem::permissions(bin / "gnome-characters", std::filesystem::perms::owner_all);
  // The temporary directory comes first, so the script is found ahead of an installed program of
  // the same name.
  tavrin_testing::ScopedEnv path("PATH", (bin.path().string() + ":/usr/bin:/bin").c_str());
  EXPECT_TRUE(w.show_character_palette());
  // The picker runs as a separate process, so a successful start does not mean the script has done
  // its work yet; the test waits for the file it writes.
  EXPECT_TRUE(testing::process_events_until(*h.app, [&] { return std::filesystem::exists(started); }));
}

}  // namespace
}  // namespace tavrin::framework
