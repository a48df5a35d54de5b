// The page frame on a real core: each PageEvent a page emits does what it
// says, a replaced page is no longer heard, and the side panel and search
// focus follow the page held at the moment.
#include <gtest/gtest.h>

#include "core/support/log.h"
#include "interface/features/home/home_page.h"
#include "interface/features/main_window/page.h"
#include "interface/features/prompts/prompts_page.h"
#include "interface/features/sessions/sessions_page.h"
#include "interface/features/transcriptions/reprocess_modal.h"
#include "interface/tests/main_window_fixture.h"
#include "interface/ui/modal_overlay.h"
#include "interface/ui/text_input.h"

namespace tavrin::features::main_window {
namespace {

using namespace framework;
using page::PlainPage;
using testing::MainWindowFixture;

struct PageFrame : ::testing::Test, MainWindowFixture {
  PageFrame() { open_content(); }
  PageKind page() { return view().current_page().kind(); }
  EntityId page_id() { return view().current_page().entity_id(); }
  template <class V = PlainPage>
  Entity<V> page_view() {
    auto v = view().current_page().view_as<V>();
    EXPECT_TRUE(v);
    return v.value_or(Entity<V>{});
  }
  Entity<home::HomePage> home_view() { return page_view<home::HomePage>(); }
  // Emits `event` as `from` does, and lets it be delivered.
  template <class V>
  void emit(const Entity<V>& from, PageEvent event) {
    from.update(app(), [&](V&, Context<V>& cx) { cx.emit(std::move(event)); });
    settle();
  }
};

TEST_F(PageFrame, EveryPageEventDoesWhatItSays) {
  namespace pe = page_event;
  struct Case {
    std::string what;
    bool history;
    PageEvent event;
    PageKind page;
    std::optional<std::string> toast;
  };
  const std::vector<Case> cases = {
      {"navigate", true, pe::Navigate{SidebarItem::Stats}, PageKind::Stats, {}},
      {"navigate to a history page with history off",
       false,
       pe::Navigate{SidebarItem::Sessions},
       PageKind::Home,
       {}},
      {"open a prompt", true, pe::OpenPrompt{"prompt-1"}, PageKind::Prompts, {}},
      {"open a transcription", true, pe::OpenTranscription{"T-1"}, PageKind::Transcriptions, {}},
      {"open a transcription with history off", false, pe::OpenTranscription{"T-1"}, PageKind::Home, {}},
      {"toast", true, pe::Toast{"Prompt saved"}, PageKind::Home, "Prompt saved"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (s().settings.isTranscriptionsEnabled != c.history) set_history(c.history);
    key("ctrl-1");
    ASSERT_EQ(page(), PageKind::Home);
    emit(home_view(), c.event);
    EXPECT_EQ(page(), c.page);
    EXPECT_EQ(view().toast(), c.toast);
    rest();
  }
}

TEST_F(PageFrame, ReprocessingOpensTheModalAndItsCloseReturnsTheFocus) {
  ui::modal_overlay::bind_keys(app());
  ui::text_input::bind_keys(app());
  emit(home_view(), page_event::Reprocess{"T-9"});
  EXPECT_EQ(page(), PageKind::Home);
  ASSERT_TRUE(view().reprocess_modal());
  EXPECT_TRUE(bounds("reprocess-filter"));
  EXPECT_TRUE(view().modal_focus().contains_focused(*w));

  // Escape in the filter field keeps the focus inside the modal.
  rest();
  click("reprocess-filter");
  const auto& modal = view().reprocess_modal()->read(app());
  ASSERT_TRUE(modal.filter_input.read(app()).focus_handle().is_focused(*w));
  key("escape");
  EXPECT_TRUE(modal.focus_handle.is_focused(*w));
  EXPECT_TRUE(view().modal_focus().contains_focused(*w));
  EXPECT_TRUE(view().reprocess_modal() && !view().reprocess_closing());

  // Cancel closes it: the focus goes back to the page, the card springs shut.
  click("reprocess-cancel");
  EXPECT_TRUE(view().reprocess_closing());
  EXPECT_TRUE(view().focus_handle().contains_focused(*w));
  rest();
  EXPECT_FALSE(view().reprocess_modal());
  EXPECT_FALSE(bounds("reprocess-filter"));

  // Escape on the overlay closes it the same way.
  emit(home_view(), page_event::Reprocess{"T-9"});
  ASSERT_TRUE(view().reprocess_modal());
  rest();
  EXPECT_TRUE(view().modal_focus().contains_focused(*w));
  key("escape");
  EXPECT_TRUE(view().reprocess_closing());
  rest();
  EXPECT_FALSE(view().reprocess_modal());
}

TEST_F(PageFrame, AReplacedPageIsNoLongerHeard) {
  const auto home = home_view();
  key("ctrl-3");
  ASSERT_EQ(page(), PageKind::Sessions);
  const auto sessions_id = page_id();
  emit(home, page_event::Navigate{SidebarItem::Stats});
  EXPECT_EQ(page(), PageKind::Sessions);
  emit(home, page_event::Toast{"late"});
  EXPECT_FALSE(view().toast());
  // Selecting the shown entry again keeps its page; another makes a new one.
  emit(page_view<sessions::SessionsPage>(), page_event::Navigate{SidebarItem::Sessions});
  EXPECT_EQ(page_id(), sessions_id);
  key("ctrl-1");
  key("ctrl-3");
  EXPECT_NE(page_id(), sessions_id);
}

// The Prompts page is the real one: a prompt opened from another page opens
// in its editor, which the frame shows as the side panel; opening another
// while the page is shown keeps the page.
TEST_F(PageFrame, OpenPromptShowsThePromptInTheEditorPanel) {
  auto first =
      s().core->create_prompt({.name = "Email", .instructions = "", .prompt = "Write it as an email."});
  auto second = s().core->create_prompt({.name = "Notes", .instructions = "", .prompt = "Make it notes."});
  ASSERT_TRUE(first && second);
  // Home offers only prompts the state already holds.
  ASSERT_TRUE(pump([&] {
    int held = 0;
    for (const auto& p : s().prompts) held += p.id == first->id || p.id == second->id;
    return held == 2;
  }));
  emit(home_view(), page_event::OpenPrompt{first->id});
  ASSERT_EQ(page(), PageKind::Prompts);
  const auto prompts_id = page_id();
  EXPECT_TRUE(pump([&] { return bool(view().current_page().right_panel(app())); }));
  EXPECT_TRUE(pump([&] { return bool(bounds("right-panel")); }));
  emit(page_view<prompts::PromptsPage>(), page_event::OpenPrompt{second->id});
  EXPECT_EQ(page_id(), prompts_id);
  EXPECT_TRUE(view().current_page().right_panel(app()));
}

TEST_F(PageFrame, PagesWithoutAPanelOrASearchLeaveTheFrameAsItIs) {
  for (const char* keys : {"ctrl-1", "ctrl-4"}) {
    SCOPED_TRACE(keys);
    key(keys);
    EXPECT_FALSE(view().current_page().right_panel(app()));
    const auto focused = w->focused();
    EXPECT_TRUE(key("ctrl-f"));
    EXPECT_EQ(w->focused(), focused);
  }
  EXPECT_FALSE(bounds("right-panel"));
}

TEST_F(PageFrame, PageKindsAndTheirTitles) {
  EXPECT_EQ(page::title(PageKind::Sessions), "Sessions");
  EXPECT_EQ(page::kind_for(SidebarItem::Stats), PageKind::Stats);
  EXPECT_EQ(page::kind_for(SidebarItem::Prompts), PageKind::Prompts);
}

// A page view with every member the frame looks for, as the real pages have.
struct FullPage {
  std::vector<std::string> calls;
  bool reveal_selected = false;
  FocusHandle search;
  std::optional<kit::SidePanel> panel;

  AnyElement render(Window&, Context<FullPage>&) { return div(); }
  std::optional<kit::SidePanel> right_panel(App&) const { return panel; }
  void focus_search(Window& w, Context<FullPage>&) {
    calls.push_back("focus_search");
    search.focus(w);
  }
  void open_prompt(std::string id, Context<FullPage>&) { calls.push_back("open_prompt " + id); }
  void show_transcription(std::string id, Context<FullPage>&) { calls.push_back("show_transcription " + id); }
};

TEST_F(PageFrame, TheHolderReachesTheMembersAPageHas) {
  page::PageHolder<FullPage> full;
  full.view = app().new_entity<FullPage>();
  full.view.update(app(), [&](FullPage& p, Context<FullPage>&) {
    p.search = app().focus_handle();
    p.panel = kit::side_panel_of(full.view);
  });
  const auto& page = full.view.read(app());
  full.focus_search(*w, app());
  EXPECT_TRUE(page.search.is_focused(*w));
  EXPECT_TRUE(full.open_prompt("P-1", app()));
  EXPECT_TRUE(full.show_transcription("T-1", app()));
  EXPECT_TRUE(page.reveal_selected);
  EXPECT_EQ(page.calls,
            (std::vector<std::string>{"focus_search", "open_prompt P-1", "show_transcription T-1"}));
  ASSERT_TRUE(full.right_panel(app()));
  EXPECT_EQ(full.right_panel(app())->id, full.view.id());

  // A plain page has none of them: the calls do nothing.
  page::PageHolder<PlainPage> plain;
  plain.view = PlainPage::create("Apps", app());
  const auto focused = w->focused();
  plain.focus_search(*w, app());
  EXPECT_EQ(w->focused(), focused);
  EXPECT_FALSE(plain.open_prompt("P-1", app()));
  EXPECT_FALSE(plain.show_transcription("T-1", app()));
  EXPECT_FALSE(plain.right_panel(app()));
}

}  // namespace
}  // namespace tavrin::features::main_window
