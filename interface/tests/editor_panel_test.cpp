// The side-panel editor kit and the list pieces: layout, the info popover,
// footer actions, field cards, row shells and empty states, driven through
// the window's dispatch, with gallery pictures.

#include "interface/features/kit/editor/editor_panel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "interface/features/dictionary/field_card.h"
#include "interface/features/kit/editor/empty_state.h"
#include "interface/features/kit/editor/footer_action.h"
#include "interface/features/kit/editor/list_row.h"
#include "interface/features/kit/editor/text_area.h"
#include "interface/features/kit/editor/toggle_row.h"
#include "interface/framework/scene.h"
#include "interface/framework/window.h"
#include "interface/tests/controls_fixture.h"
#include "interface/ui/surfaces.h"

namespace tavrin::features::kit::editor {
namespace {

using namespace framework;
using testing::ControlsHarness;

// The tests build small trees of editor widgets in a harness window, drive them with pointer
// moves, clicks and wheel steps, and judge the result by element bounds, by the primitives in the
// window's scene and by what the handlers recorded. State that a test flips midway lives behind a
// shared pointer captured by the root closure, so the order is: change the value, draw a frame,
// then query. A query made before that frame still sees the old tree.
struct Kit : ::testing::Test {
  ControlsHarness c;
  // Handlers hold their own reference to this vector. It is declared after the harness and so
  // destroyed before it, yet a handler still alive in the window keeps the names valid.
  std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();

  std::optional<Bounds> find(const ElementId& id) const { return c.find(id); }
  Bounds of(const ElementId& id) const { return c.of(id); }
  // The bounds are read at the moment of the click, so the element must be in the last frame. The
  // frame drawn afterwards lets a following find() see what the click opened, closed or moved.
  void click(const ElementId& id) {
    c.click(of(id).center());
    c.app().run_until_idle();
    c.frame();
  }
  // Compares a whole text primitive with the string, so a part of a longer text does not count as
  // painted.
  bool painted_text(const std::string& s) const {
    for (const auto& p : c.w->scene().primitives())
      if (auto* t = std::get_if<TextPrim>(&p); t && t->text->text() == s) return true;
    return false;
  }
  // Quads painted exactly over an element.
  std::vector<QuadPrim> quads_over(const ElementId& id) const {
    // Both origin and size must be equal, which picks out an element's own fill and border without
    // needing a link from primitive to id. A child that fills its parent exactly would be
    // collected too, in paint order.
    std::vector<QuadPrim> out;
    const Bounds b = of(id);
    for (const auto& p : c.w->scene().primitives())
      if (auto* q = std::get_if<QuadPrim>(&p); q && q->bounds.origin == b.origin && q->bounds.size == b.size)
        out.push_back(*q);
    return out;
  }
  // A fill with zero alpha counts as no background, so a fully transparent quad and a missing one
  // give the same nullopt.
  std::optional<Hsla> background_of(const ElementId& id) const {
    for (const auto& q : quads_over(id))
      if (q.background && q.background->color.a > 0) return q.background->color;
    return std::nullopt;
  }
  ui::ClickHandler logging(std::string name) {
    return [log = log, name](const ClickEvent&, Window&, App&) { log->push_back(name); };
  }
  AnyElement block(const char* id, float height) { return div().id(id).h(px(height)).w_full(); }
};

TEST_F(Kit, PanelHeaderBodyAndFooter) {
  struct Case {
    bool leading, footer;
    std::string title;
  };
  // The 200-letter title is far wider than the 360 px window, so that case shows the title giving
  // way to the close button instead of pushing it out.
  const Case cases[] = {
      {false, false, "Edit Prompt"}, {true, true, "Edit Prompt"}, {false, true, std::string(200, 'W')}};
  for (const auto& k : cases) {
    c.open({360, 500}, [&](Window&, App&) -> AnyElement {
      auto panel =
          EditorPanel("p", k.title, logging("close")).child(block("first", 40)).child(block("last", 40));
      // The results of leading() and footer() are dropped here and panel is returned afterwards,
      // so these builders must change the object in place and leave it usable.
      if (k.leading) std::move(panel).leading(div().id("lead").size(px(20)));
      if (k.footer) {
        std::vector<AnyElement> f;
        f.push_back(FooterAction::create("a", "One", logging("one")));
        f.push_back(FooterAction::create("b", "Two", logging("two")));
        std::move(panel).footer(std::move(f));
      }
      return panel;
    });
    const Bounds title = of("p-title"), close = of("p-close"), scroll = of("p-scroll");
    // Without a leading element the title begins at the 16 px side inset; with one it begins 10 px
    // after that element's right edge.
    EXPECT_FLOAT_EQ(title.origin.x, k.leading ? of("lead").right() + 10 : 16) << k.title;
    // The small tolerance absorbs float rounding in layout. At least 8 px must stay between title
    // and close button, even for the overlong title.
    EXPECT_GE(close.origin.x - title.right(), 8 - 0.01f) << k.title;
    EXPECT_LE(close.right(), 360 - 16 + 0.01f);
    // The body starts under the header and its hairline; its fields sit 16 px in.
    EXPECT_FLOAT_EQ(of("first").origin.x, scroll.origin.x + 16);
    EXPECT_FLOAT_EQ(of("first").origin.y, scroll.origin.y + 16);
    EXPECT_FLOAT_EQ(of("last").origin.y, of("first").bottom() + 16);
    if (k.footer) {
      // The footer takes 60 px and its hairline 1 px, so the scroll area ends at 439 in a 500 px
      // window. Without a footer it reaches 500.
      EXPECT_FLOAT_EQ(scroll.bottom(), 500 - 60 - 1);
      EXPECT_FLOAT_EQ(of("a").size.height, 60);
      // Two actions share the full width evenly, 180 px each, with no gap between them.
      EXPECT_FLOAT_EQ(of("a").size.width, of("b").size.width);
      EXPECT_FLOAT_EQ(of("a").size.width + of("b").size.width, 360);
    } else {
      EXPECT_FLOAT_EQ(scroll.bottom(), 500);
      EXPECT_FALSE(find("a"));
    }
    // The log lives for the whole test, so names from an earlier case would otherwise break the
    // exact comparison below.
    log->clear();
    click("p-close");
    EXPECT_EQ(*log, (std::vector<std::string>{"close"}));
  }
}

// Where a builder returns a reference to the panel it was called on, assigning the result back is
// a self-move. Standard strings and vectors may lose their contents in one, so the panel's title,
// children, leading element and footer each have to come through it.
TEST_F(Kit, APanelAssignedBackToItselfKeepsItsParts) {
  c.open({360, 500}, [&](Window&, App&) -> AnyElement {
    // Thirty characters exceed the small-string buffers of the common standard libraries, so the
    // text sits on the heap, where a careless self-move would drop it.
    auto panel = EditorPanel("p", std::string(30, 'W'), logging("close"));
    panel = std::move(panel).child(block("first", 40));
    panel = std::move(panel).leading(div().id("lead").size(px(20)));
    std::vector<AnyElement> f;
    f.push_back(FooterAction::create("a", "One", logging("one")));
    panel = std::move(panel).footer(std::move(f));
    return panel;
  });
  EXPECT_TRUE(find("first"));
  EXPECT_TRUE(find("lead"));
  EXPECT_TRUE(find("a"));
  EXPECT_GT(of("p-title").size.width, 100);  // the title's text is still there
  click("p-close");
  EXPECT_EQ(*log, (std::vector<std::string>{"close"}));
}

TEST_F(Kit, BodyKeepsThirtyTwoPixelsUnderItsLastField) {
  // Insets, gap and fields add up to 16 + 400 + 16 + 100 + 32 = 564 px, well over the 300 px
  // window, so the body has to scroll.
  c.open({360, 300}, [&](Window&, App&) -> AnyElement {
    return EditorPanel("p", "Long", logging("close")).child(block("first", 400)).child(block("last", 100));
  });
  // Scroll to the end: the last field stops 32 px above the body's bottom.
  for (int i = 0; i < 20; ++i) c.w->dispatch_scroll_wheel({of("p-scroll").center(), {0, -200}, false, {}});
  // Twenty steps of 200 px ask for 4000 px, far past the end, so the offset must be clamped. The
  // positions are read after this frame because it lays the body out at the final offset.
  c.frame();
  EXPECT_FLOAT_EQ(of("p-scroll").bottom() - of("last").bottom(), 32);
}

TEST_F(Kit, InfoPopoverOpensAndClosesOnceFromItsButton) {
  auto changes = std::make_shared<std::vector<bool>>();
  auto enabled = std::make_shared<bool>(true);
  // Captured by value, the closure shares the two pointers with the test. It reads *enabled on
  // each build, which is how the later switch to false reaches the row.
  c.open({420, 300}, [=](Window&, App&) -> AnyElement {
    return div()
        .p(px(20))
        .flex_col()
        .gap(px(20))
        .child(ToggleRow("r", "Only when I ask", false,
                         [changes](bool v, Window&, App&) { changes->push_back(v); })
                   .info("Explains the switch.")
                   .enabled(*enabled))
        .child(ToggleRow("plain", "Plain", true, [changes](bool v, Window&, App&) { changes->push_back(v); }))
        .child(div().id("elsewhere").size(px(40)));
  });
  // The second row was given no info text, so it must have no info button at all.
  EXPECT_FALSE(find("plain-info"));
  EXPECT_FALSE(find("r-popover"));
  click("r-info");
  ASSERT_TRUE(find("r-popover"));
  EXPECT_TRUE(painted_text("Explains the switch."));
  // A press on the button while open: the outside handler leaves it to the click.
  click("r-info");
  // If the outside handler also closed the popover on this press, the click that follows would
  // toggle it open again and this check would fail.
  EXPECT_FALSE(find("r-popover"));
  click("r-info");
  ASSERT_TRUE(find("r-popover"));
  click("elsewhere");
  EXPECT_FALSE(find("r-popover"));

  // The label and the switch both ask for the other value.
  click("r-title");
  click("r-switch");
  click("plain-title");
  // The handlers record the requested value but never feed it back, so the first row stays false
  // and asks for true twice. The plain row is built with true and asks for false.
  EXPECT_EQ(*changes, (std::vector<bool>{true, true, false}));

  *enabled = false;
  c.frame();
  changes->clear();
  click("r-title");
  click("r-switch");
  EXPECT_TRUE(changes->empty());
  // The scene is searched for the opacity layer itself, since a disabled row is faded as a group
  // and not by changing each colour.
  bool dimmed = false;
  for (const auto& p : c.w->scene().primitives())
    if (auto* o = std::get_if<PushOpacity>(&p); o && o->opacity == 0.45f) dimmed = true;
  EXPECT_TRUE(dimmed);
}

TEST_F(Kit, FooterActionLooksAndDisabledState) {
  // Expected colours are taken from the active theme's own palette, so the same opacity rules are
  // checked in light and dark without fixed colour values.
  for (bool dark : {false, true}) {
    c.app().set_global(theme::Theme::for_appearance(dark));
    const auto& colors = theme::ActiveTheme::theme(c.app()).colors;
    FooterAction del = FooterAction::create("d", "Delete", {});
    del.destructive = true;
    // At rest a destructive action has a label at 0.82 and no fill. With the first flag set the
    // label rises to 0.96 over a 0.11 fill, and with both flags the fill becomes 0.14. The 0.11
    // fill is the one that real hovering produces further down.
    EXPECT_EQ(FooterAction::look(del, false, false, c.app()).label, colors.danger.opacity(0.82f));
    EXPECT_FALSE(FooterAction::look(del, false, false, c.app()).background);
    EXPECT_EQ(FooterAction::look(del, true, false, c.app()).label, colors.danger.opacity(0.96f));
    EXPECT_EQ(*FooterAction::look(del, true, false, c.app()).background, colors.danger.opacity(0.11f));
    EXPECT_EQ(*FooterAction::look(del, true, true, c.app()).background, colors.danger.opacity(0.14f));
    FooterAction plain = FooterAction::create("o", "Optimize", {});
    EXPECT_EQ(FooterAction::look(plain, false, false, c.app()).label, colors.text_primary);
    EXPECT_EQ(*FooterAction::look(plain, true, false, c.app()).background, colors.background.opacity(0.42f));
    plain.enabled = false;
    // Being disabled wins over both flags: no fill appears even when they are set.
    EXPECT_FALSE(FooterAction::look(plain, true, true, c.app()).background);
  }
  // The loop leaves the dark theme active, and the window opened below should use the light one.
  c.app().set_global(theme::Theme::for_appearance(false));

  auto enabled = std::make_shared<bool>(false);
  // The closure captures this because logging() is a member, and it rereads *enabled so that the
  // same tree can be tried disabled and then enabled.
  c.open({400, 60}, [=, this](Window&, App&) -> AnyElement {
    FooterAction a = FooterAction::create("opt", "Optimizing", logging("optimize"));
    a.icon = ui::icon::IconName::Sparkles;
    a.busy = true;
    a.enabled = *enabled;
    FooterAction d = FooterAction::create("del", "Delete", logging("delete"));
    d.icon = ui::icon::IconName::Trash2;
    d.destructive = true;
    std::vector<AnyElement> row;
    row.push_back(std::move(a));
    row.push_back(std::move(d));
    return div().flex_row().size_full().children(std::move(row));
  });
  c.move(of("opt").center());
  EXPECT_FALSE(background_of("opt"));
  click("opt");
  EXPECT_TRUE(log->empty());
  c.move(of("del").center());
  // Half a second gives a hover fade time to finish; a colour caught midway would not equal the
  // final 0.11 fill.
  c.advance(0.5);
  EXPECT_EQ(background_of("del"), theme::ActiveTheme::theme(c.app()).colors.danger.opacity(0.11f));
  click("del");
  *enabled = true;
  c.frame();
  click("opt");
  // The first click on the disabled action left nothing behind, so its name appears once, after
  // the delete.
  EXPECT_EQ(*log, (std::vector<std::string>{"delete", "optimize"}));
}

TEST_F(Kit, FieldCardShowsItsErrorAndDrawsTheAreaInvalid) {
  // The input is an entity made outside the root closure, so its text and state outlast the
  // elements, which are rebuilt on each draw.
  auto input = c.app().new_entity<ui::text_input::TextInput>(ui::text_input::TextInput(c.app()));
  auto error = std::make_shared<std::optional<std::string>>();
  c.open({360, 200}, [=](Window&, App&) -> AnyElement {
    return div().p(px(16)).child(dictionary::FieldCard{"find", *error, "Replace this", input});
  });
  // Kept as a baseline: showing the error may add a message, but the text area with this id must
  // not grow or shrink.
  const float plain_height = of("find").size.height;
  EXPECT_TRUE(painted_text("Replace this"));
  EXPECT_FALSE(painted_text("Replace this field is required."));
  *error = "Replace this field is required.";
  c.frame();
  EXPECT_TRUE(painted_text("Replace this field is required."));
  // The border is matched by hue alone, so it may use the danger colour at another opacity. A quad
  // without a top border does not count.
  bool red_border = false;
  for (const auto& q : quads_over("find"))
    if (q.border_widths.top > 0 && q.border_color.h == theme::ActiveTheme::theme(c.app()).colors.danger.h)
      red_border = true;
  EXPECT_TRUE(red_border);
  EXPECT_FLOAT_EQ(of("find").size.height, plain_height);
}

TEST_F(Kit, RowShellHeightCornersAndSurfaces) {
  auto selected = std::make_shared<bool>(false);
  c.open({400, 300}, [=](Window& w, App& app) -> AnyElement {
    return div()
        .flex_col()
        .w_full()
        .child(list_row("row-a", "A", *selected, false, w, app).child(div().h(px(10))))
        .child(list_row("row-b", "B", false, true, w, app).child(div().h(px(10))))
        .child(list_row("row-c", "C", false, false, w, app).child(div().h(px(10))));
  });
  // The content is just 10 px high, so the 62 px come from the row shell itself.
  EXPECT_FLOAT_EQ(of("row-a").size.height, 62);
  EXPECT_FALSE(background_of("row-a"));
  *selected = true;
  c.frame();
  // Selected with the pointer elsewhere still shows the selection surface.
  EXPECT_TRUE(background_of("row-a"));
  // Only the last row of the list rounds its bottom corners.
  auto corners = [&](const char* id) {
    for (const auto& p : c.w->scene().primitives())
      if (auto* q = std::get_if<QuadPrim>(&p); q && q->bounds == of(id)) return q->corner_radii;
    return Corners{};
  };
  c.move(of("row-b").center());
  c.advance(0.5);
  // This is the middle child, yet it was built with the last-row flag, so the rounding follows the
  // flag and not the position in the column.
  const Corners r = corners("row-b");
  EXPECT_FLOAT_EQ(r.bottom_left, 16);
  EXPECT_FLOAT_EQ(r.bottom_right, 16);
  EXPECT_FLOAT_EQ(r.top_left, 0);
  EXPECT_FLOAT_EQ(r.top_right, 0);
  EXPECT_TRUE(background_of("row-b"));
  c.move(of("row-c").center());
  c.advance(0.5);
  // The background check that follows confirms that the hovered row really painted a fill, so the
  // zero radius belongs to a drawn surface.
  EXPECT_FLOAT_EQ(corners("row-c").bottom_left, 0);
  EXPECT_TRUE(background_of("row-c"));
  EXPECT_FALSE(background_of("row-b")) << "the hover left it";
}

TEST_F(Kit, EmptyStateCentresItsBadgeAndTexts) {
  c.open({400, 200}, [](Window&, App&) -> AnyElement {
    return div().id("list").w_full().child(
        ListEmptyState{"No prompts yet", "Create a prompt.", ui::icon::IconName::MessageSquareText});
  });
  EXPECT_TRUE(painted_text("No prompts yet"));
  EXPECT_TRUE(painted_text("Create a prompt."));
  // The badge has no id of its own, so it is found by its 48 by 48 size. Its centre at 200 is half
  // of the 400 px window.
  bool badge = false;
  for (const auto& p : c.w->scene().primitives())
    if (auto* q = std::get_if<QuadPrim>(&p); q && q->bounds.size == Size{48, 48}) {
      badge = true;
      EXPECT_FLOAT_EQ(q->bounds.center().x, 200);
      EXPECT_EQ(q->background->color, theme::ActiveTheme::theme(c.app()).colors.accent.opacity(0.12f));
    }
  EXPECT_TRUE(badge);
}

TEST_F(Kit, Gallery) {
  // Both inputs are filled through update(), because set_text needs the entity's context.
  auto input = c.app().new_entity<ui::text_input::TextInput>(ui::text_input::TextInput(c.app()));
  input.update(c.app(), [](ui::text_input::TextInput& t, Context<ui::text_input::TextInput>& cx) {
    t.set_text("teh", cx);
  });
  auto area = c.app().new_entity<ui::text_input::TextInput>(ui::text_input::TextInput(c.app()).multi_line());
  area.update(c.app(), [](ui::text_input::TextInput& t, Context<ui::text_input::TextInput>& cx) {
    t.set_text("Rewrite the text as a short, friendly email reply.", cx);
  });
  // Elements are moved into the tree and used up, so the root builds them anew on each call and
  // captures just the two input handles, by value.
  auto root = [=](Window& w, App& app) -> AnyElement {
    // Empty handlers are enough here, since nothing in the gallery is clicked.
    FooterAction busy = FooterAction::create("g-opt", "Optimizing", {});
    busy.busy = true;
    busy.icon = ui::icon::IconName::Sparkles;
    FooterAction off = FooterAction::create("g-off", "Disabled", {});
    off.enabled = false;
    off.icon = ui::icon::IconName::Sparkles;
    FooterAction del = FooterAction::create("g-del", "Delete", {});
    del.destructive = true;
    del.icon = ui::icon::IconName::Trash2;
    std::vector<AnyElement> footer;
    footer.push_back(std::move(busy));
    footer.push_back(std::move(off));
    footer.push_back(std::move(del));
    auto panel = EditorPanel("g", "Editor panel", {})
                     .child(dictionary::FieldCard{"g-find", "Replace this field is required.", "Find", input})
                     .child(TextArea{120.f, "g-area", area, 16, false})
                     .child(ToggleRow("g-toggle", "Only when I ask", true, {}).info("Explains it."))
                     .child(ToggleRow("g-disabled", "Disabled row", false, {}).enabled(false))
                     .child(error_message("Failed to save prompt.", 12))
                     .footer(std::move(footer));
    auto list =
        div()
            .flex_col()
            .w_full()
            .child(list_row("g-row-1", "Selected", true, false, w, app)
                       .child(div().child(text("A selected row"))))
            .child(ui::hairline(app))
            .child(list_row("g-row-2", "Plain", false, true, w, app).child(div().child(text("The last row"))))
            .child(ListEmptyState{"No prompts yet", "Create a prompt to customize your transcriptions.",
                                  ui::icon::IconName::MessageSquareText});
    // The editor panel gets a fixed 380 px column and the list card takes the remaining 480 px of
    // the 860 px picture, less its padding.
    return div()
        .flex_row()
        .size_full()
        .bg(theme::ActiveTheme::theme(app).colors.background)
        .child(div().w(px(380)).h_full().child(std::move(panel)))
        .child(div().flex_1().p(px(16)).child(ui::content_card(AnyElement(std::move(list)), false, app, 16)));
  };
  // The test checks how many pictures come back, not what they look like, so a visual change has
  // to be judged by eye.
  EXPECT_EQ(c.h.gallery("editor_panel-kit", {860, 640}, root).size(), 4u);
}

}  // namespace
}  // namespace tavrin::features::kit::editor
