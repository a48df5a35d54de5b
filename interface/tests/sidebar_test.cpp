// The sidebar's pieces: its sections, the wording of the update row for
// every update state, and the rows' looks, drawn offscreen.
#include "interface/features/main_window/sidebar.h"

#include <gtest/gtest.h>

#include "interface/features/main_window/sidebar_sections.h"
#include "interface/features/main_window/update_row.h"
#include "interface/tests/controls_fixture.h"

namespace tavrin::features::main_window {
namespace {

using namespace framework;
using tavrin_core::state::UpdateBlocker;
using tavrin_core::state::UpdateState;
using update_row::UpdatePresentation;
using update_row::UpdateRow;
using update_row::UpdateRowKind;

TEST(SidebarSections, HistoryDecidesTheWorkspaceAndTheShortcutOrder) {
  using I = SidebarItem;
  const auto on = SidebarSection::all(true);
  // An ASSERT stops the test here on a wrong count, because the lines below index on[0] and on[1].
  ASSERT_EQ(on.size(), 2u);
  EXPECT_EQ(on[0].title, "Workspace");
  EXPECT_EQ(on[0].items, (std::vector<I>{I::Home, I::Transcriptions, I::Sessions, I::Stats}));
  EXPECT_EQ(on[1].title, "Configure");
  EXPECT_EQ(on[1].items, (std::vector<I>{I::Prompts, I::Apps, I::Dictionary}));
  // Without history only Home stays in the first section, while the second keeps its three items.
  // The flat list that entries() gives is the two sections joined in order, so it holds 1 + 3 = 4
  // items here and 4 + 3 = 7 with history.
  const auto off = SidebarSection::all(false);
  EXPECT_EQ(off[0].items, (std::vector<I>{I::Home}));
  EXPECT_EQ(off[1].items, on[1].items);
  EXPECT_EQ(sidebar_item::entries(false), (std::vector<I>{I::Home, I::Prompts, I::Apps, I::Dictionary}));
  EXPECT_EQ(sidebar_item::entries(true).size(), 7u);
}

TEST(UpdatePresentationTable, EachStateAndBlockerHasItsWording) {
  struct Case {
    UpdateState state;
    std::optional<UpdateBlocker> blocker;
    std::optional<UpdatePresentation> expected;
  };
  // Each row pairs a state and an optional blocker with the whole presentation expected. A default
  // UpdateState gives nullopt, so there is no row to draw, and a blocker does not bring one into
  // being.
  const std::vector<Case> cases = {
      {UpdateState{}, std::nullopt, std::nullopt},
      {UpdateState{}, UpdateBlocker::Recording, std::nullopt},
      {UpdateState::ready("2.0.1"), std::nullopt,
       UpdatePresentation{"Install Tavrin 2.0.1 and relaunch", "Relaunch to Update", std::nullopt,
                          UpdateRowKind::Ready}},
      {UpdateState::installing("2.0.1"), std::nullopt,
       UpdatePresentation{"Installing Tavrin 2.0.1", "Updating…", "Tavrin will relaunch",
                          UpdateRowKind::Installing}},
      // A blocker changes only a ready update.
      {UpdateState::installing("2.0.1"), UpdateBlocker::Recording,
       UpdatePresentation{"Installing Tavrin 2.0.1", "Updating…", "Tavrin will relaunch",
                          UpdateRowKind::Installing}},
      {UpdateState::failed("the download was cut short"), std::nullopt,
       UpdatePresentation{"the download was cut short", "Update failed", "Click to try again",
                          UpdateRowKind::Failed}},
  };
  // The number of the state's kind is printed on failure, since the loop alone would not tell
  // which case broke.
  for (const auto& c : cases)
    EXPECT_EQ(UpdatePresentation::from(c.state, c.blocker), c.expected) << int(c.state.kind);

  const std::vector<std::pair<UpdateBlocker, std::string_view>> blockers = {
      {UpdateBlocker::Recording, "Finish recording to update"},
      {UpdateBlocker::Transcribing, "Wait for transcription to finish"},
      {UpdateBlocker::SavingSession, "Wait for the session to finish saving"},
      {UpdateBlocker::PendingPaste, "Paste or dismiss the pending text first"},
      {UpdateBlocker::Reprocessing, "Wait for reprocessing to finish"},
      {UpdateBlocker::RestoringClipboard, "Wait for the clipboard to be restored"},
      {UpdateBlocker::RefreshingSummary, "Wait for the session summary to finish"},
  };
  // A blocked row keeps the title of the ready one. The reason stands in for the install sentence
  // in the first field and is repeated as the third, which a ready row leaves empty.
  for (const auto& [blocker, text] : blockers)
    EXPECT_EQ(UpdatePresentation::from(UpdateState::ready("2.0.1"), blocker),
              (UpdatePresentation{std::string(text), "Relaunch to Update", text, UpdateRowKind::Blocked}))
        << text;
}

struct SidebarPieces : ::testing::Test {
  testing::ControlsHarness c;
  int clicks = 0;

  ui::ClickHandler counter() {
    // The handler writes to the fixture's own counter, so every row a test builds with it adds to
    // the same count.
    return [this](const ClickEvent&, Window&, App&) { ++clicks; };
  }
  // A 240-px column holding `pieces`.
  Window& open(std::function<std::vector<AnyElement>(Window&, App&)> pieces, float width = 240) {
    // The builder is copied into the window's root closure and runs again for each frame. That
    // lets a test change a local its builder captured by reference and see the change in the next
    // frame, as long as the local is still alive then.
    return c.open({width, 200}, [pieces](Window& w, App& app) -> AnyElement {
      return div().id("list").w(relative(1)).flex_col().p_x(px(10)).children(pieces(w, app));
    });
  }
  std::optional<Bounds> bounds(const std::string& id) {
    // The id is first resolved to its full path in the window; an id that can't be resolved gives
    // nullopt rather than empty bounds.
    auto g = c.w->global_id_for(ElementId(id));
    return g ? c.w->bounds_of(*g) : std::nullopt;
  }
  // Takes a fresh picture on each call, so a colour read before a pointer move has to be stored to
  // be compared later. Coordinates are cut to whole pixels.
  QColor pixel(Point p) { return c.image().pixelColor(int(p.x), int(p.y)); }
};

TEST_F(SidebarPieces, TheHintKeepsItsWidthWhileHiddenAndALongLabelIsCut) {
  bool show = false;
  // Only the first row has a shortcut number, so "shortcut-hint" can mean just one element. The
  // 150 px width leaves too little room for the long label beside the hint.
  open(
      [&](Window&, App&) {
        std::vector<AnyElement> v;
        v.push_back(
            sidebar::SidebarRow{3, counter(), false, show, SidebarItem::Transcriptions}.into_element());
        v.push_back(
            sidebar::SidebarRow{std::nullopt, counter(), false, show, SidebarItem::Home}.into_element());
        return v;
      },
      150);
  const auto row = bounds("sidebar-Transcriptions");
  const auto hint = bounds("shortcut-hint");
  ASSERT_TRUE(row && hint);
  // Laid out, inside the row's right padding, while invisible.
  EXPECT_GT(hint->size.width, 20);
  EXPECT_NEAR(hint->right(), row->right() - 10, 0.5);
  const auto hidden = c.image();
  // The builder reads this flag by reference, so it needs a new frame to take effect. Advancing
  // the clock afterwards gives the hint time to appear before the pictures are compared.
  show = true;
  c.w->refresh();
  c.frame();
  c.advance(0.5);
  EXPECT_EQ(bounds("shortcut-hint")->origin, hint->origin);
  EXPECT_NE(c.image(), hidden);
  // The label gives way to the hint: cut short, it ends before it.
  const auto label = bounds("label");
  ASSERT_TRUE(label);
  // At least 4 px must stay free between the end of the cut label and the start of the hint.
  EXPECT_LE(label->right(), hint->origin.x - 4);
  EXPECT_LT(label->size.width, 60);
  c.click(bounds("sidebar-Home")->center());
  EXPECT_EQ(clicks, 1);
}

TEST_F(SidebarPieces, ASelectedRowKeepsItsBackgroundWhenHovered) {
  open([&](Window&, App&) {
    std::vector<AnyElement> v;
    v.push_back(sidebar::SidebarRow{1, counter(), true, false, SidebarItem::Home}.into_element());
    v.push_back(sidebar::SidebarRow{2, counter(), false, false, SidebarItem::Prompts}.into_element());
    return v;
  });
  const auto home = *bounds("sidebar-Home");
  const auto prompts = *bounds("sidebar-Prompts");
  // Sampled 30 px in from the right edge, away from icon and label. The hints are hidden here, so
  // the pixel shows the row's background alone.
  const Point in_home{home.origin.x + home.size.width - 30, home.center().y};
  const Point in_prompts{prompts.origin.x + prompts.size.width - 30, prompts.center().y};
  // Both colours are read before the pointer enters either row, so they are the colours at rest
  // that the hovered ones are compared with.
  const QColor selected = pixel(in_home);
  const QColor plain = pixel(in_prompts);
  EXPECT_NE(selected, plain);
  c.move(in_home);
  EXPECT_EQ(pixel(in_home), selected);
  c.move(in_prompts);
  EXPECT_NE(pixel(in_prompts), plain);
}

TEST_F(SidebarPieces, TheUpdateRowFollowsItsKind) {
  // The builder dereferences this on every frame, so it must hold a value whenever one is drawn;
  // the ready and installing states used here both give one.
  std::optional<UpdatePresentation> shown =
      UpdatePresentation::from(UpdateState::ready("2.0.1"), std::nullopt);
  open([&](Window&, App&) {
    std::vector<AnyElement> v;
    v.push_back(UpdateRow{*shown, counter()}.into_element());
    return v;
  });
  // The ready row has a title and no second line, and its title line and icon are 18 px high. The
  // blocked row below carries a reason under the title and drops to 16 px.
  EXPECT_EQ(bounds("update-title-line")->size.height, 18);
  EXPECT_EQ(bounds("update-icon")->size.height, 18);
  c.click(bounds("sidebar-update")->center());
  EXPECT_EQ(clicks, 1);

  shown = UpdatePresentation::from(UpdateState::ready("2.0.1"), UpdateBlocker::Recording);
  c.w->refresh();
  c.frame();
  EXPECT_EQ(bounds("update-title-line")->size.height, 16);
  EXPECT_EQ(bounds("update-icon")->size.height, 16);

  shown = UpdatePresentation::from(UpdateState::installing("2.0.1"), std::nullopt);
  c.w->refresh();
  c.frame();
  // An installing row ignores clicks, so the count stays at the 1 left by the ready row.
  c.click(bounds("sidebar-update")->center());
  EXPECT_EQ(clicks, 1);
  // The spinner turns: later frames differ.
  const auto before = c.image();
  c.advance(0.25);
  EXPECT_NE(c.image(), before);
}

}  // namespace
}  // namespace tavrin::features::main_window
