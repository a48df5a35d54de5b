// One session's detail on a real core and store: the title committed
// through the core on Enter and on leaving the field, a failed rename
// shown, the summary from the loopback service, the figures, the timeline's
// search and its inline detail sheets; gallery pictures of the detail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interface/tests/sessions_fixture.h"
#include "testing/threads.h"

namespace tavrin::features::sessions {
namespace {

using namespace testing_stand;
using ui::text_input::TextInput;

void key(Window& w, const char* k) { w.dispatch_key_down({*fw::Keystroke::parse(k), false}); }

struct Opened {
  SessionsStand st;
  std::string id;
  std::vector<std::string> utterances;
  Window* w = nullptr;

  explicit Opened(fw::Size size = {900, 760}) {
    id = st.add_session("Planning call", 5400, 1200, false, 3725);
    utterances.push_back(st.add_utterance(id, "We agreed on the quarterly budget for the team.", 5000));
    utterances.push_back(st.add_utterance(id, "Hiring starts next month with two roles.", 4000));
    utterances.push_back(st.add_utterance(id, "Action item: send the notes to everyone.", 3000));
    w = &st.open(size);
    EXPECT_TRUE(click_id(*w, fw::ElementId(id)));
    EXPECT_TRUE(st.p().detail);
  }
  fw::Entity<TextInput> title_input() { return st.p().detail->title_input; }
  std::string title_text() { return title_input().read(*st.h.app).text(); }
  void focus_title() {
    title_input().read(*st.h.app).focus.focus(*w);
    st.frame();
  }
  std::string stored_title() { return st.db().find_session(id).value()->title; }
};

TEST(SessionDetail, TitleEditsAreStoredThroughTheCore) {
  Opened o;
  auto& st = o.st;
  EXPECT_EQ(o.title_text(), "Planning call");
  // Enter stores the title without the spaces around it; the field shows what was stored.
  o.focus_title();
  key(*o.w, "ctrl-a");
  type(*o.w, "  Budget talk  ");
  EXPECT_EQ(o.stored_title(), "Planning call");  // typing alone changes nothing
  key(*o.w, "enter");
  ASSERT_TRUE(st.pump([&] { return o.stored_title() == "Budget talk"; }));
  ASSERT_TRUE(st.pump([&] { return o.title_text() == "Budget talk"; }));

  // Enter and then leaving the field: the second commit finds nothing changed.
  // The reloads of the list that the first rename started land first: the
  // list holds still for 300 ms.
  auto holds_still = [&] {
    const auto before = st.s().sessions_generation;
    st.pump([] { return false; }, 300ms);
    return st.s().sessions_generation == before;
  };
  tavrin_testing::eventually(holds_still, 6s);
  const auto generation = st.s().sessions_generation;
  key(*o.w, "enter");
  o.w->blur();
  st.pump([] { return false; }, 300ms);
  EXPECT_EQ(st.s().sessions_generation, generation);

  // Leaving the field commits too; an empty title becomes the default one of its start.
  o.focus_title();
  key(*o.w, "ctrl-a");
  key(*o.w, "backspace");
  o.w->blur();
  ASSERT_TRUE(st.pump([&] { return o.stored_title() == "Mar 9, 2024 at 2:30 PM"; }));
  ASSERT_TRUE(st.pump([&] { return o.title_text() == "Mar 9, 2024 at 2:30 PM"; }));

  // A rename made elsewhere replaces the field's text, even while it has the focus.
  o.focus_title();
  type(*o.w, " draft");
  ASSERT_TRUE(st.core->rename_session(o.id, "Renamed by sync"));
  ASSERT_TRUE(st.pump([&] { return o.title_text() == "Renamed by sync"; }));

  // A rename the core refuses is shown; the field keeps the typed text.
  ASSERT_TRUE(st.core->delete_sessions(std::vector<std::string>{o.id}, false));
  ASSERT_TRUE(st.pump([&] { return st.s().sessions.empty(); }));
  ASSERT_TRUE(st.p().detail);
  o.focus_title();
  key(*o.w, "ctrl-a");
  type(*o.w, "Too late");
  key(*o.w, "enter");
  st.frame();
  ASSERT_EQ(st.toasts().size(), 1u);
  EXPECT_EQ(st.toasts()[0], "This session no longer exists.");
  EXPECT_EQ(o.title_text(), "Too late");
}

TEST(SessionDetail, SummaryFiguresAndTheTimelineSearch) {
  Opened o;
  auto& st = o.st;
  auto& w = *o.w;
  // Opening asks for the summary at once; the stored summary then shows.
  ASSERT_TRUE(st.summaries.wait_for_requests(1, 10s));
  ASSERT_TRUE(st.pump([&] { return shows_text(w, "Budget review"); }, 10s));
  EXPECT_TRUE(shows_text(w, "The team agreed on the quarterly budget."));
  EXPECT_TRUE(shows_text(w, "Started Mar 9, 2024 at 2:30\u202FPM \u00B7 Ended 3:40\u202FPM"));
  EXPECT_TRUE(shows_text(w, "1:02:05"));
  EXPECT_TRUE(shows_text(w, "3"));
  EXPECT_TRUE(shows_text(w, "Ended"));
  EXPECT_TRUE(shows_text(w, "3 transcriptions"));
  EXPECT_TRUE(find_bounds(w, "session-detail-pick-up"));
  // Newest first on the timeline, the first row's rail starting lower.
  auto top_of = [&](const std::string& id) { return find_bounds(w, fw::ElementId(id))->top(); };
  EXPECT_LT(top_of(o.utterances[2]), top_of(o.utterances[1]));
  EXPECT_LT(top_of(o.utterances[1]), top_of(o.utterances[0]));
  EXPECT_TRUE(shows_text(w, "3:10\u202FPM"));

  EXPECT_EQ(
      st.h.gallery("session-detail", {900, 760}, [&](Window& win, App& app) { return st.root(win, app); })
          .size(),
      4u);

  // The search finds utterances by their words, ignoring case.
  st.update([&](auto& p, auto& cx) { p.focus_search(w, cx); });
  type(w, "HIRING");
  st.frame();
  EXPECT_TRUE(shows_text(w, "1 of 3 transcriptions"));
  EXPECT_TRUE(find_bounds(w, fw::ElementId(o.utterances[1])));
  EXPECT_FALSE(find_bounds(w, fw::ElementId(o.utterances[0])));
  type(w, "zzz");
  st.frame();
  EXPECT_TRUE(shows_text(w, "0 of 3 transcriptions"));
  EXPECT_TRUE(shows_text(w, "No matching transcriptions"));

  // A new utterance, newer than the stored summary, has the core refresh it again.
  const std::int64_t later =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count() +
      60;
  st.add_utterance(o.id, "One more thing about the budget.", st.now - later);
  auto refreshing = [&] {
    for (const auto& [id, state] : st.s().snapshot.session_summary_refresh)
      if (id == o.id && state.kind == tavrin_core::state::SessionSummaryRefreshState::Refreshing) return true;
    return false;
  };
  EXPECT_TRUE(st.pump(refreshing));
  EXPECT_TRUE(shows_text(w, "Budget review"));

  // Back returns to the list as it was reset.
  ASSERT_TRUE(click_id(w, "session-detail-back"));
  EXPECT_FALSE(st.p().detail);
  EXPECT_TRUE(shows_text(w, "Planning call"));
}

TEST(SessionDetail, TimelineRowsOpenTheirSheetInTheSidePanel) {
  Opened o({900, 1400});
  auto& st = o.st;
  auto& w = *o.w;
  ASSERT_TRUE(click_id(w, fw::ElementId(o.utterances[2])));
  ASSERT_TRUE(st.p().open_transcription);
  EXPECT_EQ(st.p().open_transcription->id, o.utterances[2]);
  // The page offers the sheet as its side panel; the timeline stays whole.
  const auto panel = st.p().right_panel(*st.h.app);
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->id, st.p().open_transcription->sheet.id());
  st.frame();
  auto sheet = find_bounds(w, "transcription-detail");
  ASSERT_TRUE(sheet);
  const auto row = find_bounds(w, fw::ElementId(o.utterances[2]));
  const auto next = find_bounds(w, fw::ElementId(o.utterances[1]));
  ASSERT_TRUE(row && next);
  EXPECT_GE(sheet->left(), row->right() - 1);
  EXPECT_NEAR(next->top(), row->bottom(), 1);  // newest first: the older row sits right under it
  EXPECT_TRUE(shows_text(w, "Action item: send the notes to everyone."));

  // Another row switches the sheet; the same row again closes it; so does its close button.
  ASSERT_TRUE(click_id(w, fw::ElementId(o.utterances[1])));
  EXPECT_EQ(st.p().open_transcription->id, o.utterances[1]);
  ASSERT_TRUE(click_id(w, fw::ElementId(o.utterances[1])));
  EXPECT_FALSE(st.p().open_transcription);
  ASSERT_TRUE(click_id(w, fw::ElementId(o.utterances[0])));
  ASSERT_TRUE(click_id(w, "transcription-detail-close"));
  EXPECT_FALSE(st.p().open_transcription);
  // The back button closes an open sheet with the detail.
  ASSERT_TRUE(click_id(w, fw::ElementId(o.utterances[0])));
  EXPECT_EQ(st.h.gallery("session-detail-sheet", {900, 760},
                         [&](Window& win, App& app) { return st.root(win, app); })
                .size(),
            4u);

  ASSERT_TRUE(click_id(w, "session-detail-back"));
  EXPECT_FALSE(st.p().open_transcription);
  EXPECT_FALSE(st.p().detail);
}

// A long session builds only the timeline rows in view; its header scrolls
// away with them and a new search starts at the top.
TEST(SessionDetail, ALongTimelineBuildsOnlyTheRowsInView) {
  SessionsStand st;
  const auto id = st.add_session("Workshop", 90000, 600, false, 3600);
  std::vector<std::string> utterances;
  for (int i = 0; i < 150; ++i)
    utterances.push_back(
        st.add_utterance(id, "Point " + std::to_string(i) + " of the workshop.", 1000 + i * 60));
  auto& w = st.open({900, 760});
  ASSERT_TRUE(click_id(w, fw::ElementId(id)));
  ASSERT_TRUE(st.pump([&] { return shows_text(w, "150 transcriptions"); }));
  const auto handle = st.p().detail->scroll_handle;
  auto range = handle.visible_range();
  EXPECT_EQ(range.first, 0u);
  EXPECT_LT(range.second, 20u);
  EXPECT_TRUE(find_bounds(w, fw::ElementId(utterances.front())));  // the newest first
  EXPECT_FALSE(find_bounds(w, fw::ElementId(utterances.back())));
  for (int i = 0; i < 3; ++i) {
    handle.scroll_handle().set_offset({0, handle.scroll_handle().max_offset().y});
    w.refresh();
    st.frame();
  }
  range = handle.visible_range();
  EXPECT_EQ(range.second, 150u);
  EXPECT_LT(range.second - range.first, 20u);
  EXPECT_TRUE(find_bounds(w, fw::ElementId(utterances.back())));
  // Rows of one height, the header scrolled up with them.
  EXPECT_LT(find_bounds(w, "session-detail-count")->bottom(), 0);
  st.update([&](auto& p, auto& cx) { p.focus_search(w, cx); });
  type(w, "Point 14");
  st.frame();
  EXPECT_EQ(handle.scroll_handle().offset().y, 0);
  EXPECT_TRUE(shows_text(w, "11 of 150 transcriptions"));
}

TEST(SessionDetail, ASessionWithoutTranscriptionsInProgress) {
  SessionsStand st;
  const auto id = st.add_session("Quiet one", 120, 60, true);
  auto& w = st.open();
  ASSERT_TRUE(click_id(w, fw::ElementId(id)));
  EXPECT_TRUE(shows_text(w, "No transcriptions in this session"));
  EXPECT_TRUE(shows_text(w, "0 transcriptions"));
  EXPECT_TRUE(shows_text(w, "In progress"));
  EXPECT_FALSE(find_bounds(w, "session-detail-pick-up"));
  EXPECT_TRUE(shows_text(w, "Started Mar 9, 2024 at 3:58\u202FPM \u00B7 Last updated 3:59\u202FPM"));
}

}  // namespace
}  // namespace tavrin::features::sessions
