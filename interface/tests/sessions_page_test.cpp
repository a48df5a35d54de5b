// The Sessions page on a real core and store: rows in date sections, the
// empty states, the query pruning the selection, Escape, the three
// confirmed deletions with what each deletes, and "Pick up" continuing the
// session in the core; gallery pictures of the list.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "interface/tests/sessions_fixture.h"
#include "testing/alsa_config.h"
#include "testing/sqlite_cli.h"

namespace tavrin::features::sessions {
namespace {

using namespace testing_stand;

TEST(SessionsPage, RowsInDateSectionsAndTheEmptyStates) {
  SessionsStand st;
  auto& w = st.open();
  EXPECT_TRUE(shows_text(w, "No sessions yet"));
  EXPECT_TRUE(shows_text(w, "Start a dictation session and it will appear here."));
  EXPECT_TRUE(shows_text(w, "0 sessions \u00B7 0 transcriptions \u00B7 00:00 total"));

  const auto standup = st.add_session("Morning standup", 3600, 600, false, 125);
  st.add_utterance(standup, "We agreed on the budget.", 900);
  st.add_utterance(standup, "Then we talked about hiring.", 800);
  const auto live = st.add_session("Evening notes", 90000, 86000, true);
  st.add_utterance(live, "Remember the groceries.", 86000);
  st.frame();
  EXPECT_TRUE(shows_text(w, "Morning standup"));
  EXPECT_TRUE(shows_text(w, "2 transcriptions \u00B7 Updated 3:50\u202FPM"));
  EXPECT_TRUE(shows_text(w, "1 transcription \u00B7 Updated 4:06\u202FPM"));
  EXPECT_TRUE(shows_text(w, "02:05"));
  // The live session shows its utterances' recording time; the total adds nothing for it.
  EXPECT_TRUE(shows_text(w, "00:12"));
  EXPECT_TRUE(shows_text(w, "2 sessions \u00B7 3 transcriptions \u00B7 02:05 total"));
  EXPECT_TRUE(shows_text(w, "TODAY"));
  EXPECT_TRUE(shows_text(w, "YESTERDAY"));
  EXPECT_TRUE(shows_text(w, "In progress"));
  // Newest first.
  EXPECT_LT(find_bounds(w, fw::ElementId(standup))->top(), find_bounds(w, fw::ElementId(live))->top());

  EXPECT_EQ(
      st.h.gallery("sessions-list", {900, 560}, [&](Window& win, App& app) { return st.root(win, app); })
          .size(),
      4u);

  st.update([](auto& p, auto& cx) { p.update_query([](auto& q) { q.search_text = "zebra"; }, cx); });
  EXPECT_TRUE(shows_text(w, "No matching sessions"));
  EXPECT_TRUE(shows_text(w, "Adjust your search or filters to widen the results."));
  // Typing into the search box goes through the query.
  st.update([](auto& p, auto& cx) { p.update_query([](auto& q) { q.search_text.clear(); }, cx); });
  st.update([&](auto& p, auto& cx) { p.focus_search(w, cx); });
  type(w, "groceries");
  st.frame();
  EXPECT_EQ(st.p().query.search_text, "groceries");
  EXPECT_TRUE(shows_text(w, "1 session \u00B7 1 transcription \u00B7 00:00 total"));
  EXPECT_FALSE(find_bounds(w, fw::ElementId(standup)));
}

// The title and the toolbar scroll with the list; a new query starts at the top.
TEST(SessionsPage, TheToolbarScrollsWithTheListAndANewQueryStartsAtTheTop) {
  SessionsStand st;
  std::vector<std::string> ids;
  for (int i = 0; i < 40; ++i)
    ids.push_back(st.add_session("Session " + std::to_string(i), 600 + i * 900, 600 + i * 900));
  const auto oldest_review = st.add_session("Quarterly review", 200000, 200000);
  const auto newest_review = st.add_session("Quarterly review again", 300, 300);
  auto& w = st.open({900, 700});
  const auto search_at_top = find_bounds(w, "sessions-search");
  ASSERT_TRUE(search_at_top);
  const auto handle = st.p().list_scroll;
  auto scroll_down = [&] {
    for (int i = 0; i < 3; ++i) {
      handle.set_offset({0, handle.max_offset().y});
      w.refresh();
      st.frame();
    }
  };
  scroll_down();
  ASSERT_GT(handle.offset().y, 1000);
  // The last rows are built where the list ends, the toolbar went up with the rows.
  ASSERT_TRUE(find_bounds(w, fw::ElementId(oldest_review)));
  EXPECT_NEAR(find_bounds(w, "sessions-search")->top(), search_at_top->top() - handle.offset().y, 1);

  st.update([&](auto& p, auto& cx) { p.focus_search(w, cx); });
  type(w, "Quarterly");
  st.frame();
  EXPECT_EQ(st.p().query.search_text, "Quarterly");
  EXPECT_EQ(handle.offset().y, 0);
  EXPECT_NEAR(find_bounds(w, "sessions-search")->top(), search_at_top->top(), 1);
  const auto first = find_bounds(w, fw::ElementId(newest_review));
  ASSERT_TRUE(first);
  EXPECT_GT(first->top(), search_at_top->bottom());

  // A sort change starts at the top as well; the same sort again keeps the place.
  st.update([](auto& p, auto& cx) { p.update_query([](auto& q) { q.search_text.clear(); }, cx); });
  scroll_down();
  ASSERT_GT(handle.offset().y, 0);
  st.update(
      [](auto& p, auto& cx) { p.update_query([](auto& q) { q.sort = list_model::SortOption::Title; }, cx); });
  st.frame();
  EXPECT_EQ(handle.offset().y, 0);
  scroll_down();
  const float kept = handle.offset().y;
  st.update(
      [](auto& p, auto& cx) { p.update_query([](auto& q) { q.sort = list_model::SortOption::Title; }, cx); });
  st.frame();
  EXPECT_EQ(handle.offset().y, kept);
}

TEST(SessionsPage, TheSelectionFollowsTheQueryAndTheStoredData) {
  SessionsStand st;
  const auto alpha = st.add_session("Alpha", 600, 60);
  const auto beta = st.add_session("Beta", 600, 120);
  const auto gamma = st.add_session("Gamma", 600, 180);
  auto& w = st.open();
  ASSERT_TRUE(click_id(w, "list-select"));
  ASSERT_TRUE(st.p().selection_mode);
  for (const auto& id : {alpha, beta, gamma}) ASSERT_TRUE(click_id(w, fw::ElementId(id)));
  EXPECT_EQ(st.p().selected_ids.size(), 3u);
  EXPECT_FALSE(st.p().detail);
  ASSERT_TRUE(click_id(w, fw::ElementId(gamma)));
  EXPECT_EQ(st.p().selected_ids, (std::set<std::string>{alpha, beta}));

  // A search hides Beta: it is unselected and stays so when the search is cleared.
  st.update([](auto& p, auto& cx) { p.update_query([](auto& q) { q.search_text = "alp"; }, cx); });
  EXPECT_EQ(st.p().selected_ids, (std::set<std::string>{alpha}));
  st.update([](auto& p, auto& cx) { p.update_query([](auto& q) { q.search_text.clear(); }, cx); });
  EXPECT_EQ(st.p().selected_ids, (std::set<std::string>{alpha}));
  // Choosing the sort already checked changes nothing.
  st.update([&](auto& p, auto& cx) {
    p.update_query([](auto& q) { q.sort = list_model::SortOption::RecentlyUpdated; }, cx);
  });
  EXPECT_EQ(st.p().selected_ids, (std::set<std::string>{alpha}));

  // A data change unselects only what is gone.
  st.update([](auto& p, auto& cx) { p.select_all(cx); });
  ASSERT_TRUE(st.core->delete_sessions(std::vector<std::string>{gamma}, false));
  ASSERT_TRUE(st.pump([&] { return st.s().sessions.size() == 2; }));
  EXPECT_EQ(st.p().selected_ids, (std::set<std::string>{alpha, beta}));

  // Escape closes the filter popover without leaving selection mode.
  ASSERT_TRUE(click_id(w, "sessions-filter"));
  ASSERT_TRUE(st.p().filter_popover_open);
  ASSERT_TRUE(click_id(w, fw::ElementId("filter-tab", 1)));
  ASSERT_TRUE(click_id(w, fw::ElementId("filter-option", 1)));
  EXPECT_EQ(st.p().query.statuses, (std::set<list_model::StatusFilter>{list_model::StatusFilter::Completed}));
  EXPECT_TRUE(shows_text(w, "Status: Completed"));
  st.p().search_input.read(*st.h.app).focus.focus(w);
  st.frame();
  auto escape = fw::Keystroke::parse("escape").value();
  EXPECT_TRUE(w.dispatch_key_down({escape, false}));
  st.frame();
  EXPECT_FALSE(st.p().filter_popover_open);
  EXPECT_TRUE(st.p().selection_mode);
  // The chip removes its filter; clearing keeps the search and the sort.
  st.update([](auto& p, auto& cx) {
    p.update_query(
        [](auto& q) {
          // Moved in, not assigned from a literal: g++ 12 at -O3 takes that for an overlapping copy.
          q.search_text = std::string("a");
          q.sort = list_model::SortOption::Title;
          q.date_filter = kit::filters::DateFilter::Today;
        },
        cx);
  });
  ASSERT_TRUE(click_id(w, fw::ElementId("filter-chip", 1)));
  EXPECT_TRUE(st.p().query.statuses.empty());
  st.update([](auto& p, auto& cx) { p.update_query([](auto& q) { q.clear_filters(); }, cx); });
  EXPECT_EQ(st.p().query.search_text, "a");
  EXPECT_EQ(st.p().query.sort, list_model::SortOption::Title);
  EXPECT_EQ(st.p().query.date_filter, kit::filters::DateFilter::AnyTime);
}

TEST(SessionsPage, EachDeletionDeletesWhatItSays) {
  SessionsStand st;
  const auto keep = st.add_session("Keep its words", 600, 60);
  const auto kept_words = st.add_utterance(keep, "Words that stay.", 100);
  const auto drop = st.add_session("Drop everything", 600, 120);
  const auto audio = st.audio_folder() / "dropped.wav";
  const auto dropped_words = st.add_utterance(drop, "Words that go.", 110, audio);
  const auto other = st.add_session("Other", 600, 180);
  auto& w = st.open();

  // Cancel and a closed prompt delete nothing.
  st.choose_from_menu(keep, 2);
  ASSERT_TRUE(w.has_prompt());
  EXPECT_TRUE(shows_text(w, "Delete transcriptions in this session?"));
  EXPECT_TRUE(shows_text(w, "Delete Session Only"));
  EXPECT_TRUE(shows_text(w, "Delete Session and Transcriptions"));
  st.answer(2);
  EXPECT_EQ(st.stored_session_ids().size(), 3u);

  // "Only": the session goes, its transcriptions stay without it.
  st.choose_from_menu(keep, 2);
  st.answer(0);
  ASSERT_TRUE(st.pump([&] { return st.s().sessions.size() == 2; }));
  auto words = st.core->find_transcription(kept_words);
  ASSERT_TRUE(words && *words);
  EXPECT_FALSE((*words)->session_id);

  // "and Transcriptions": the session, its transcriptions and their kept audio go.
  ASSERT_TRUE(std::filesystem::exists(audio));
  st.choose_from_menu(drop, 2);
  st.answer(1);
  ASSERT_TRUE(st.pump([&] { return st.s().sessions.size() == 1; }));
  auto gone = st.core->find_transcription(dropped_words);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
  EXPECT_FALSE(std::filesystem::exists(audio));
  EXPECT_EQ(st.stored_session_ids(), (std::vector<std::string>{other}));
}

TEST(SessionsPage, BulkDeletionsAskWithTheirCountsAndDeleteThoseAskedAbout) {
  SessionsStand st;
  const auto a = st.add_session("Project alpha", 600, 60);
  const auto b = st.add_session("Project beta", 600, 120);
  const auto c = st.add_session("Unrelated", 600, 180);
  const auto words = st.add_utterance(b, "Beta words.", 100);
  auto& w = st.open();
  ASSERT_TRUE(click_id(w, "list-select"));
  // Delete with nothing selected asks nothing.
  ASSERT_TRUE(click_id(w, "selection-delete"));
  EXPECT_FALSE(w.has_prompt());

  ASSERT_TRUE(click_id(w, fw::ElementId(a)));
  ASSERT_TRUE(click_id(w, "selection-delete"));
  EXPECT_TRUE(shows_text(w, "Delete selected sessions?"));
  EXPECT_TRUE(shows_text(w, "Delete 1 Session Only"));
  EXPECT_TRUE(shows_text(w, "Delete 1 Session and Transcriptions"));
  st.answer(2);
  EXPECT_TRUE(st.p().selection_mode);
  EXPECT_EQ(st.p().selected_ids.size(), 1u);
  ASSERT_TRUE(click_id(w, "selection-delete"));
  st.answer(0);
  ASSERT_TRUE(st.pump([&] { return st.s().sessions.size() == 2; }));
  EXPECT_FALSE(st.p().selection_mode);
  EXPECT_TRUE(st.p().selected_ids.empty());

  // Delete all matching: the sessions the search shows, not the one it hides,
  // and not one stored while the question is open.
  st.update([](auto& p, auto& cx) { p.update_query([](auto& q) { q.search_text = "project"; }, cx); });
  ASSERT_TRUE(click_id(w, "list-select"));
  const auto late = st.add_session("Project gamma", 10, 0);
  st.frame();
  st.update([&](auto& p, auto& cx) { p.update_query([](auto& q) { q.search_text = "project beta"; }, cx); });
  ASSERT_TRUE(click_id(w, "selection-delete-all"));
  EXPECT_TRUE(shows_text(w, "Delete all matching sessions?"));
  EXPECT_TRUE(shows_text(w, "Delete 1 Session and Transcriptions"));
  const auto later = st.add_session("Project beta again", 5, 0);
  st.answer(1);
  ASSERT_TRUE(st.pump([&] { return st.s().sessions.size() == 3; }));
  std::set<std::string> stored;
  for (const auto& id : st.stored_session_ids()) stored.insert(id);
  EXPECT_EQ(stored, (std::set<std::string>{c, late, later}));
  auto found = st.core->find_transcription(words);
  ASSERT_TRUE(found);
  EXPECT_FALSE(*found);
}

TEST(SessionsPage, ADeletionTheStoreRefusesIsShownAndKeepsTheDetail) {
  SessionsStand st;
  const auto id = st.add_session("Stays", 600, 60);
  auto& w = st.open();
  ASSERT_TRUE(click_id(w, fw::ElementId(id)));
  ASSERT_TRUE(st.p().detail);
  // A store that refuses the deletion.
  if (!tavrin_testing::sqlite3_cli_available()) GTEST_SKIP() << "sqlite3 is not installed";
  const std::string trigger =
      R"(CREATE TRIGGER refuse BEFORE DELETE ON "sessions" BEGIN SELECT RAISE(ABORT, 'disk says no'); END)";
  ASSERT_TRUE(tavrin_testing::sqlite3_cli(
      st.home.data_folder() / std::string(tavrin_core::db::DATABASE_FILE_NAME), trigger));
  const bool deleted = st.update([&](auto& p, auto& cx) { return p.delete_sessions({id}, false, cx); });
  EXPECT_FALSE(deleted);
  EXPECT_TRUE(st.p().detail);
  ASSERT_EQ(st.toasts().size(), 1u);
  EXPECT_NE(st.toasts()[0].find("disk says no"), std::string::npos);
  EXPECT_EQ(st.stored_session_ids(), (std::vector<std::string>{id}));
}

TEST(SessionsPage, PickUpFromTheRowOpensTheSessionAndRecordsIntoItAgain) {
  // A silent microphone: the session listens and records nothing.
  tavrin_testing::TempDir audio_dir;
  { std::ofstream(audio_dir.path() / "silence.raw", std::ios::binary) << std::string(48000 * 4, '\0'); }
  tavrin_testing::AlsaConfig alsa(
      tavrin_testing::file_capture_pcm("default", audio_dir.path() / "silence.raw"));
  SessionsStand st;
  const auto id = st.add_session("Yesterday's thoughts", 90000, 86000, false, 42);
  st.add_utterance(id, "The first thought.", 86400);
  auto& w = st.open();
  ASSERT_TRUE(st.db().find_session(id).value()->endedAt);
  st.choose_from_menu(id, 0);
  ASSERT_TRUE(st.p().detail);
  EXPECT_EQ(st.p().detail->session.id, id);
  EXPECT_EQ(st.p().detail->title_input.read(*st.h.app).text(), "Yesterday's thoughts");
  // The core continues the session: it is in progress again and being recorded.
  ASSERT_TRUE(st.pump([&] { return !st.db().find_session(id).value()->endedAt; }, 10s));
  ASSERT_TRUE(st.pump([&] { return st.s().snapshot.is_session; }, 10s));
  ASSERT_TRUE(st.pump([&] { return shows_text(w, "In progress"); }));
  EXPECT_FALSE(find_bounds(w, "session-detail-pick-up"));
  st.core->toggle_dictation_session();
  ASSERT_TRUE(st.pump(
      [&] { return st.s().snapshot.recording_phase.kind == tavrin_core::state::RecordingPhase::Idle; }, 10s));
}

}  // namespace
}  // namespace tavrin::features::sessions
