// The Transcriptions page on a real core and store: rows, paging, the
// selection and its confirmed deletions, the row menu, revealing a row and
// the empty states; gallery pictures of each.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "core/db/database.h"
#include "interface/app/state.h"
#include "interface/features/kit/list_controls/selection.h"
#include "interface/features/transcriptions/page.h"
#include "interface/tests/keyboard_walk.h"
#include "interface/tests/list_controls_fixture.h"
#include "interface/tests/transcriptions_fixture.h"
#include "interface/ui/confirmation_dialog.h"
#include "interface/ui/menu_list.h"
#include "testing/core_home.h"
#include "testing/interface_harness.h"
#include "testing/sqlite_cli.h"
#include "testing/stored_transcriptions.h"
#include "testing/threads.h"

namespace tavrin::features::transcriptions {
namespace {

using namespace testing_stand;
using testing::find_bounds;
using testing::shows_text;

// Types `s` into the focused input, one key at a time.
void type(fw::Window& w, const std::string& s) {
  // Sends one key press per byte, so the text must be ASCII; a letter of several bytes would
  // arrive in pieces. The page sees a query edit for every letter, just as with real typing.
  for (char ch : s) w.dispatch_key_down({fw::Keystroke{{}, std::string(1, ch), std::string(1, ch)}, false});
}

TEST(TranscriptionsPage, EmptyStatesTellNothingStoredFromNothingMatching) {
  PageStand st;
  auto& w = st.open();
  EXPECT_TRUE(shows_text(w, "No transcriptions yet"));
  EXPECT_TRUE(shows_text(w, "Use Dictation to see your history here."));
  EXPECT_TRUE(shows_text(w, "0 transcriptions \u00B7 00:00 total"));
  // The second argument is the row's age in seconds. It is added while the page is open, so the
  // summary has to follow the store without the page being opened again.
  st.add("Hello there", 60);
  EXPECT_TRUE(shows_text(w, "1 transcription \u00B7 00:05 total"));
  // One row is still stored but none matches. The page must then point to the search and filters
  // and not claim that the history is empty.
  st.update([](auto& p, auto& cx) { p.update_query([](auto& q) { q.search_text = "zebra"; }, cx); });
  EXPECT_TRUE(shows_text(w, "No matching transcriptions"));
  EXPECT_TRUE(shows_text(w, "Adjust your search or filters to widen the results."));
}

TEST(TranscriptionsPage, RowsShowPreviewTimeAndFailedState) {
  PageStand st;
  // Ninety seconds is shown as "1 minute ago", so the age is cut to whole minutes. The double
  // space in the text is there to be collapsed in the preview.
  const auto ok = st.add("Send the weekly report to the whole team before noon.  It matters.", 90);
  const auto failed = st.add("This one did not finish", 3 * 3600, "error");
  // A negative age puts the creation time two minutes ahead of the clock, which tests both the "in
  // 2 minutes" wording and the place of a future row above the others.
  const auto future = st.add("Scheduled note", -120);
  auto& w = st.open();
  EXPECT_TRUE(shows_text(w, "1 minute ago"));
  EXPECT_TRUE(shows_text(w, "3 hours ago"));
  EXPECT_TRUE(shows_text(w, "in 2 minutes"));
  // A moderate first sentence lengthened by the words after it.
  EXPECT_TRUE(shows_text(w, "Send the weekly report to the whole team before noon. It matters..."));
  // The failed preview is red; the others are the primary text colour.
  auto red_in = [&](const std::string& id) {
    auto b = find_bounds(w, fw::ElementId(id));
    EXPECT_TRUE(b);

    QImage image = w.render_to_image()->image();
    // Looks for one clearly red pixel in a strip 176 wide and 16 high where the preview text lies.
    // Layout positions are used directly as pixel positions, so the picture has to be drawn at
    // scale 1. A change to the row's padding may need these offsets moved.
    for (int x = int(b->left()) + 24; x < int(b->left()) + 200; ++x)
      for (int y = int(b->top()) + 12; y < int(b->top()) + 28; ++y) {
        QColor c = image.pixelColor(x, y);
        if (c.red() > 180 && c.green() < 120 && c.blue() < 120) return true;
      }
    return false;
  };
  EXPECT_TRUE(red_in(failed));
  EXPECT_FALSE(red_in(ok));
  (void)future;
  // Newest first: the future one, then the minute-old one.
  auto top_of = [&](const std::string& id) { return find_bounds(w, fw::ElementId(id))->top(); };
  EXPECT_LT(top_of(future), top_of(ok));
  EXPECT_LT(top_of(ok), top_of(failed));
  EXPECT_EQ(st.h.gallery("transcriptions-rows", {900, 520},
                         [&](Window& win, App& app) { return st.root(win, app); })
                .size(),
            4u);
}

TEST(TranscriptionsPage, PagesOfThirtyAsTheSentinelComesIntoViewAndShrinkWithTheList) {
  PageStand st;
  st.add_many(95);
  // These five don't match the search below, so paging has to end at the 95 matching rows and not
  // at the 100 stored ones.
  for (int i = 0; i < 5; ++i) st.add("Another note " + std::to_string(i), 10 + i);
  st.open({900, 700});
  st.update(
      [](auto& p, auto& cx) { p.update_query([](auto& q) { q.search_text = "Processed dictation"; }, cx); });
  EXPECT_EQ(st.p().visible_limit, 30u);
  std::vector<std::size_t> limits{st.p().visible_limit};
  // Three steps are enough to reach the end. The further scrolls check that the limit then stays
  // put, because a new value would be added to the list.
  for (int i = 0; i < 10; ++i) {
    st.scroll_to_bottom();
    if (limits.back() != st.p().visible_limit) limits.push_back(st.p().visible_limit);
  }
  // The limit grows by 30 and is cut to the number of matches: after 90 comes 95, not 120.
  EXPECT_EQ(limits, (std::vector<std::size_t>{30, 60, 90, 95}));
  // Only the rows in view are built, the last of them at the end.
  const auto range = st.p().scroll_handle.visible_range();
  // The range's end is one past the last row, so the difference is the number of rows built. It
  // stays small although the limit now admits 95.
  EXPECT_LT(range.second - range.first, 20u);
  EXPECT_EQ(range.second, 95u);

  // A search edit starts the paging again.
  st.page.update(*st.h.app,
                 [](auto& p, auto& cx) { p.update_query([](auto& q) { q.search_text = "Processed"; }, cx); });
  // The shorter search still matches the same 95 rows. It is the changed query that takes the
  // limit back to one page, not a changed result.
  EXPECT_EQ(st.p().visible_limit, 30u);
  // An edit that leaves the query as it was changes nothing.
  st.page.update(*st.h.app, [](auto& p, auto&) { p.visible_limit = 60; });
  // The limit was set to 60 by hand so that a reset to 30 would show. The same text is assigned
  // again, which leaves the query equal to the one held.
  st.page.update(*st.h.app,
                 [](auto& p, auto& cx) { p.update_query([](auto& q) { q.search_text = "Processed"; }, cx); });
  EXPECT_EQ(st.p().visible_limit, 60u);
  // The list shrinking elsewhere: 90 built, 40 left, then 10.
  st.update([](auto& p, auto& cx) { p.visible_limit = 90, cx.notify(); });
  auto ids = st.stored_ids();
  std::vector<std::string> gone(ids.begin(), ids.begin() + 60);
  ASSERT_TRUE(st.core->delete_transcriptions(gone));
  ASSERT_TRUE(st.pump([&] { return st.s().transcriptions.size() == 40; }));
  // The limit follows the list down, from 90 to the 40 rows left.
  EXPECT_EQ(st.p().visible_limit, 40u);
  ids = st.stored_ids();
  gone.assign(ids.begin(), ids.begin() + 30);
  ASSERT_TRUE(st.core->delete_transcriptions(gone));
  ASSERT_TRUE(st.pump([&] { return st.s().transcriptions.size() == 10; }));
  // One page is the floor: with ten rows left the limit stops at 30 and not at 10, so rows added
  // later have room at once.
  EXPECT_EQ(st.p().visible_limit, 30u);
}

// Typing, deleting letters, a filter and a changed list after a held
// presentation: each step shows what a fresh build shows.
TEST(TranscriptionsPage, HeldPresentationsMatchAFreshBuild) {
  PageStand st;
  st.add("Processed meeting notes", 30);
  st.add("Processed dictation", 20, "error");
  st.add("Plain note", 10);
  st.open({900, 700});
  // The text is captured by value because the returned function outlives this call and is kept in
  // the table of steps.
  auto search = [](std::string text) {
    return [text](list_model::TranscriptionListQuery& q) { q.search_text = text; };
  };
  // The steps build on one another in a single page: the query and the held presentation carry
  // over, so their order matters. The status filter set in the middle stays in force until it is
  // cleared near the end.
  const struct {
    const char* name;
    std::function<void(list_model::TranscriptionListQuery&)> change;
    const char* added = nullptr;
  } steps[] = {
      {"typed", search("p")},
      {"narrowed", search("pro")},
      {"narrowed again", search("proc")},
      {"deleted a letter", search("pro")},
      {"filtered", [](auto& q) { q.statuses = {list_model::FilterStatus::Completed}; }},
      {"narrowed under the filter", search("proce")},
      {"list changed", search("proce"), "Processed later"},
      {"deleted a letter after the change", search("pro")},
      {"filter cleared", [](auto& q) { q.clear_filters(); }},
      {"search cleared", search("")},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // The row is stored before the edit, and this step's search equals the one before it. Just the
    // list has changed, so a presentation kept on the strength of an equal query would miss the
    // new row.
    if (step.added) st.add(step.added, 5);
    st.update([&](auto& p, auto& cx) { p.update_query(step.change, cx); });
    st.update([&](TranscriptionsPage& p, auto& cx) {
      const auto& shown = p.presentation(cx.app());
      const auto fresh = list_model::TranscriptionListPresentation::build(
          st.s().transcriptions, p.query, kit::LocalTime::from_unix(kit::unix_now(cx.app())).date);
      // The rows are pointers, so this also checks that the held presentation refers to the
      // current list and not to one that has since been replaced.
      EXPECT_EQ(shown.transcriptions, fresh.transcriptions);
      EXPECT_EQ(shown.prompt_options, fresh.prompt_options);
      EXPECT_EQ(shown.source_app_options, fresh.source_app_options);
      EXPECT_EQ(shown.total_count, fresh.total_count);
      EXPECT_DOUBLE_EQ(shown.total_duration, fresh.total_duration);
    });
  }
}

// The title and the toolbar scroll with the rows; a new search starts at
// the top, where the newest matches are.
TEST(TranscriptionsPage, TheToolbarScrollsWithTheRowsAndANewQueryStartsAtTheTop) {
  PageStand st;
  st.add_many(95);
  const std::string newest = st.add("Another note 0", 10);
  for (int i = 1; i < 5; ++i) st.add("Another note " + std::to_string(i), 10 + i);
  auto& w = st.open({900, 700});
  // The place of the search box before any scrolling, which later positions are measured against.
  const auto search_at_top = find_bounds(w, "transcriptions-search");
  ASSERT_TRUE(search_at_top);
  // Reaching the bottom brings in the next page and so moves the bottom further down; going there
  // repeatedly gets well into the list.
  for (int i = 0; i < 3; ++i) st.scroll_to_bottom();
  const auto handle = st.p().scroll_handle.scroll_handle();
  ASSERT_GT(handle.offset().y, 1000);
  const auto search_scrolled = find_bounds(w, "transcriptions-search");
  ASSERT_TRUE(search_scrolled);
  // The offset grows as the list moves down, so the box's top goes up by the same amount. A
  // toolbar fixed above the rows would keep its first position and fail here.
  EXPECT_NEAR(search_scrolled->top(), search_at_top->top() - handle.offset().y, 1);

  // Typed into the search box while scrolled down.
  st.update([&](auto& p, auto& cx) { p.focus_search(w, cx); });
  type(w, "Another");
  st.frame();
  EXPECT_EQ(st.p().query.search_text, "Another");
  EXPECT_EQ(handle.offset().y, 0);
  EXPECT_NEAR(find_bounds(w, "transcriptions-search")->top(), search_at_top->top(), 1);
  const auto first = find_bounds(w, fw::ElementId(newest));
  ASSERT_TRUE(first);
  // Being at offset zero is not enough: the newest match must also lie below the toolbar and not
  // underneath it.
  EXPECT_GT(first->top(), search_at_top->bottom());
  EXPECT_EQ(st.p().scroll_handle.visible_range().first, 0u);

  // So does a filter change, another search and a sort: each time from the top.
  st.update([](auto& p, auto& cx) { p.update_query([](auto& q) { q.search_text.clear(); }, cx); });
  // The changes add up on one query, and the list is scrolled down again before each. The search
  // was cleared first, so there are enough rows to scroll.
  for (auto change : std::vector<std::function<void(list_model::TranscriptionListQuery&)>>{
           [](auto& q) { q.session_filter = list_model::SessionFilter::NotInSession; },
           [](auto& q) { q.search_text = "dictation"; },
           [](auto& q) { q.sort = list_model::SortOption::OldestFirst; }}) {
    for (int i = 0; i < 3; ++i) st.scroll_to_bottom();
    // Without this check the zero offset expected below could come from a list that had never
    // moved.
    ASSERT_GT(handle.offset().y, 0);
    st.update([&](auto& p, auto& cx) { p.update_query(change, cx); });
    st.frame();
    EXPECT_EQ(handle.offset().y, 0);
  }
  // A query that stays as it was keeps the place.
  for (int i = 0; i < 3; ++i) st.scroll_to_bottom();
  // The loop's last change already set the sort to oldest first. The edit below assigns the same
  // value and must leave the offset exactly as it is.
  const float kept = handle.offset().y;
  ASSERT_GT(kept, 0);
  st.update([](auto& p, auto& cx) {
    p.update_query([](auto& q) { q.sort = list_model::SortOption::OldestFirst; }, cx);
  });
  st.frame();
  EXPECT_EQ(handle.offset().y, kept);
}

TEST(TranscriptionsPage, SelectionFollowsTheSearchAndBulkDeleteAsksWithTheCount) {
  PageStand st;
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i)
    ids.push_back(st.add((i < 2 ? "alpha " : "beta ") + std::to_string(i), 100 + i));
  auto& w = st.open();
  ASSERT_TRUE(click_id(w, "list-select"));
  EXPECT_TRUE(st.p().selection_mode);
  // Rows show checkboxes and clicks select instead of opening.
  st.advance(500ms);
  EXPECT_TRUE(find_bounds(w, "selection-toggle-box"));
  for (auto& id : ids) ASSERT_TRUE(click_id(w, fw::ElementId(id)));
  EXPECT_EQ(st.p().selected_ids.size(), 5u);
  EXPECT_FALSE(st.p().open_transcription);
  EXPECT_TRUE(shows_text(w, "5 selected"));
  // A search hiding two of them leaves three selected.
  st.update([](auto& p, auto& cx) { p.update_query([](auto& q) { q.search_text = "beta"; }, cx); });
  // Hidden rows leave the selection, so a bulk delete can't remove rows that the user no longer
  // sees. The count in the question below is therefore 3, not 5.
  EXPECT_EQ(st.p().selected_ids.size(), 3u);
  EXPECT_TRUE(shows_text(w, "3 selected"));
  // "ctrl-f" does nothing in selection mode.
  st.update([&](auto& p, auto& cx) { p.focus_search(w, cx); });
  EXPECT_FALSE(st.s().transcriptions.empty());
  EXPECT_FALSE(st.p().search_input.read(*st.h.app).focus.is_focused(w));

  ASSERT_TRUE(click_id(w, "selection-delete"));
  ASSERT_TRUE(w.has_prompt());
  EXPECT_TRUE(shows_text(w, "Delete 3 Transcriptions"));
  EXPECT_TRUE(shows_text(w, "Cancel"));
  // Cancel does nothing.
  st.answer(1);
  EXPECT_EQ(st.stored_ids().size(), 5u);
  EXPECT_TRUE(st.p().selection_mode);
  ASSERT_TRUE(click_id(w, "selection-delete"));
  // The answers are the dialog's buttons by index: 0 confirms and 1 cancels. The deletion reaches
  // the page's state by way of the core, which is why the test pumps until two rows are left.
  st.answer(0);
  ASSERT_TRUE(st.pump([&] { return st.s().transcriptions.size() == 2; }));
  auto left = st.stored_ids();
  std::sort(left.begin(), left.end());
  auto alphas = std::vector<std::string>{ids[0], ids[1]};
  std::sort(alphas.begin(), alphas.end());
  EXPECT_EQ(left, alphas);
  EXPECT_FALSE(st.p().selection_mode);
  EXPECT_TRUE(st.p().selected_ids.empty());
}

TEST(TranscriptionsPage, DeleteAllMatchingDeletesWhatWasAskedAboutAndStillExists) {
  PageStand st;
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(st.add("meeting notes " + std::to_string(i), 200 + i));
  const auto other = st.add("shopping list", 50);
  auto& w = st.open();
  st.update([](auto& p, auto& cx) { p.update_query([](auto& q) { q.search_text = "meeting"; }, cx); });
  // Rows beyond the built page count too: only one page is built here anyway.
  ASSERT_TRUE(click_id(w, "list-select"));
  ASSERT_TRUE(click_id(w, "selection-delete-all"));
  ASSERT_TRUE(w.has_prompt());
  EXPECT_TRUE(shows_text(w, "Delete 4 Transcriptions"));
  // While the question is open, a matching dictation lands and one asked about goes.
  const auto landed = st.add("meeting notes that just arrived", 0);
  // Of the four rows asked about one is now gone, and a new match has come in: 4 + 1 + 1 - 1
  // leaves five stored.
  ASSERT_TRUE(st.core->delete_transcriptions(std::vector<std::string>{ids[3]}));
  ASSERT_TRUE(st.pump([&] { return st.s().transcriptions.size() == 5; }));
  // Confirming applies to the ids taken when the question was put, less those already gone. Three
  // rows go; searching again at this point would have taken the new arrival too.
  st.answer(0);
  ASSERT_TRUE(st.pump([&] { return st.s().transcriptions.size() == 2; }));
  auto left = st.stored_ids();
  std::sort(left.begin(), left.end());
  auto expected = std::vector<std::string>{other, landed};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  EXPECT_FALSE(st.p().selection_mode);

  // With nothing matching there is no question.
  st.update(
      [](auto& p, auto& cx) { p.update_query([](auto& q) { q.search_text = "nothing like this"; }, cx); });
  // Called directly, without the button, so the check for an empty result has to be in the method
  // itself.
  st.update([&](auto& p, auto& cx) { p.request_delete_all(w, cx); });
  EXPECT_FALSE(w.has_prompt());
}

TEST(TranscriptionsPage, ConfirmingAfterTheRowWentElsewhereDeletesNothing) {
  PageStand st;
  const auto id = st.add("only one", 10);
  const auto keep = st.add("keep me", 20);
  auto& w = st.open();
  ASSERT_TRUE(click_id(w, "list-select"));
  ASSERT_TRUE(click_id(w, fw::ElementId(id)));
  ASSERT_TRUE(click_id(w, "selection-delete"));
  ASSERT_TRUE(st.core->delete_transcriptions(std::vector<std::string>{id}));
  ASSERT_TRUE(st.pump([&] { return st.s().transcriptions.size() == 1; }));
  // The one selected row is already gone, so there is nothing to delete. Selection mode stays on,
  // since it ends with a deletion that took place.
  st.answer(0);
  EXPECT_EQ(st.stored_ids(), std::vector<std::string>{keep});
  EXPECT_TRUE(st.p().selection_mode);
}

TEST(TranscriptionsPage, AFailedDeleteIsShownAndNothingLooksDone) {
  PageStand st;
  // The refusal below is set up with the sqlite3 tool from outside the application, so without the
  // tool the test is skipped and not failed.
  if (!tavrin_testing::sqlite3_cli_available()) GTEST_SKIP() << "no sqlite3 tool";
  const auto a = st.add("first", 10);
  const auto b = st.add("second", 20);
  auto& w = st.open();
  // The store refuses every delete from now on.
  ASSERT_TRUE(tavrin_testing::sqlite3_cli(st.database(),
                                          "CREATE TRIGGER refuse_delete BEFORE DELETE ON transcriptions "
                                          "BEGIN SELECT RAISE(ABORT, 'the disk is read-only'); END;"));
  ASSERT_TRUE(click_id(w, "list-select"));
  ASSERT_TRUE(click_id(w, fw::ElementId(a)));
  ASSERT_TRUE(click_id(w, "selection-delete"));
  st.answer(0);
  // RAISE(ABORT) stops the delete statement, undoes it and gives its text as the error. The toast
  // must carry that text, so the user learns the cause.
  ASSERT_EQ(st.toasts().size(), 1u);
  EXPECT_NE(st.toasts()[0].find("the disk is read-only"), std::string::npos) << st.toasts()[0];
  // Still stored, still selected, still in selection mode.
  EXPECT_EQ(st.stored_ids().size(), 2u);
  EXPECT_TRUE(st.p().selection_mode);
  // Keeping the selection lets the user try again without picking the rows anew.
  EXPECT_EQ(st.p().selected_ids, std::set<std::string>{a});
  // The row menu's delete fails the same way and keeps the open detail.
  ASSERT_TRUE(click_id(w, "selection-done"));
  ASSERT_TRUE(click_id(w, fw::ElementId(b)));
  ASSERT_TRUE(st.p().open_transcription);
  st.update([&](auto& p, auto& cx) { p.delete_from_menu(b, cx); });
  // Toasts add up over the test, so the second failure is seen as a count of two.
  EXPECT_EQ(st.toasts().size(), 2u);
  EXPECT_TRUE(st.p().open_transcription);
  EXPECT_EQ(st.stored_ids().size(), 2u);
}

TEST(TranscriptionsPage, RowClicksOpenAndCloseAndTheMenuActs) {
  PageStand st;
  const auto failed = st.add("did not finish", 30, "error");
  const auto done = st.add("finished text", 10);
  const auto other = st.add("another one", 20);
  auto& w = st.open();
  // A click on a closed row opens it, a click on a different row switches to that one, and a click
  // on the open row closes it. The next lines go through these in turn.
  ASSERT_TRUE(click_id(w, fw::ElementId(done)));
  ASSERT_TRUE(st.p().open_transcription);
  EXPECT_EQ(st.p().open_transcription->id, done);
  ASSERT_TRUE(click_id(w, fw::ElementId(other)));
  EXPECT_EQ(st.p().open_transcription->id, other);
  ASSERT_TRUE(click_id(w, fw::ElementId(other)));
  EXPECT_FALSE(st.p().open_transcription);

  // Separators are kept as "-" so that positions in this list match the index given to choose:
  // with four entries, 1 is the different prompt, 2 the separator and 3 Delete.
  auto menu_labels = [&] {
    std::vector<std::string> out;
    auto menu = ui::menu_list::open_menu(*st.h.app);
    if (menu)
      for (auto& e : menu->entries) out.push_back(e.is_separator() ? "-" : e.label);
    return out;
  };
  auto right_click = [&](const std::string& id) {
    testing::press(w, find_bounds(w, fw::ElementId(id))->center(), fw::MouseButton::Right);
  };
  right_click(failed);
  // The failed row's menu has no entry for running with a different prompt, which moves Delete
  // from index 3 to index 2.
  EXPECT_EQ(menu_labels(), (std::vector<std::string>{"Copy", "-", "Delete"}));
  ui::menu_list::close(w, *st.h.app);
  right_click(done);
  EXPECT_EQ(menu_labels(),
            (std::vector<std::string>{"Copy", "Run with different prompt\u2026", "-", "Delete"}));
  auto menu = ui::menu_list::open_menu(*st.h.app);
  menu->choose(1, w, *st.h.app);
  st.frame();
  ASSERT_FALSE(st.events.empty());
  // std::get throws if the last event is of another kind, so this checks the type of the event as
  // well as its id.
  EXPECT_EQ(std::get<main_window::page_event::Reprocess>(st.events.back()).id, done);

  // Deleting the open transcription from its menu closes its detail, without a question.
  ASSERT_TRUE(click_id(w, fw::ElementId(done)));
  right_click(done);
  ui::menu_list::open_menu(*st.h.app)->choose(3, w, *st.h.app);
  st.frame();
  EXPECT_FALSE(w.has_prompt());
  EXPECT_FALSE(st.p().open_transcription);
  ASSERT_TRUE(st.pump([&] { return st.s().transcriptions.size() == 2; }));
  // Deleting another keeps the open one; deleting the open one elsewhere closes it.
  ASSERT_TRUE(click_id(w, fw::ElementId(other)));
  // The detail stays because the deleted row is not the open one. Once the open row itself
  // disappears from the store, as below, the detail must not go on showing it.
  st.update([&](auto& p, auto& cx) { p.delete_from_menu(failed, cx); });
  EXPECT_TRUE(st.p().open_transcription);
  ASSERT_TRUE(st.core->delete_transcriptions(std::vector<std::string>{other}));
  ASSERT_TRUE(st.pump([&] { return st.s().transcriptions.empty(); }));
  EXPECT_FALSE(st.p().open_transcription);
}

// Keys alone: Return opens a row and closes it again, Space selects rows in
// selection mode, and the deletion's question is answered from the keyboard.
TEST(TranscriptionsPage, KeysAloneOpenARowAndDeleteSelectedRowsAfterTheQuestion) {
  PageStand st;
  // The dialog's keys are bound per application, and this stand's application gets them here. The
  // answer given by keyboard at the end relies on them.
  ui::confirmation_dialog::bind_keys(*st.h.app);
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(st.add("entry " + std::to_string(i), 100 + i));
  auto& w = st.open();
  // Handed to the key helpers so that the page can be drawn between presses; where the focus goes
  // next depends on what has been laid out.
  const std::function<void()> frame = [&] { st.frame(); };
  auto press = [&](const char* keys) { tavrin::testing::press_key(w, keys, frame); };
  auto walk_to = [&](const std::string& label) { return tavrin::testing::tab_to(w, label, 60, frame); };
  ASSERT_TRUE(walk_to("entry 1"));
  press("enter");
  ASSERT_TRUE(st.p().open_transcription);
  EXPECT_EQ(st.p().open_transcription->id, ids[1]);
  ASSERT_TRUE(walk_to("entry 1"));
  press("space");
  EXPECT_FALSE(st.p().open_transcription);

  ASSERT_TRUE(walk_to("Select"));
  press("enter");
  ASSERT_TRUE(st.p().selection_mode);
  st.advance(500ms);
  // Skips "entry 1", so the selection is not one unbroken run and the middle row must be the
  // survivor.
  for (const char* row : {"entry 0", "entry 2"}) {
    ASSERT_TRUE(walk_to(row));
    press("space");
  }
  EXPECT_EQ(st.p().selected_ids, (std::set<std::string>{ids[0], ids[2]}));
  ASSERT_TRUE(walk_to("Delete"));
  press("enter");
  ASSERT_TRUE(w.has_prompt());
  st.advance(300ms);
  // The confirming button is found by its label, which holds the count; a wrong count would leave
  // it unfound.
  ASSERT_TRUE(walk_to("Delete 2 Transcriptions"));
  press("enter");
  st.advance(300ms);
  ASSERT_TRUE(st.pump([&] { return st.s().transcriptions.size() == 1; }));
  EXPECT_EQ(st.stored_ids(), (std::vector<std::string>{ids[1]}));
  EXPECT_FALSE(w.has_prompt());
}

TEST(TranscriptionsPage, RevealClearsWhatHidesTheRowPagesToItAndScrollsItIntoView) {
  PageStand st;
  st.add_many(200);
  auto& w = st.open({900, 600});
  st.update([](auto& p, auto& cx) {
    p.update_query(
        [](auto& q) {
          // A search for one particular row hides the row to be revealed, so revealing has to undo
          // the search before paging can reach it.
          q.search_text = "dictation 199:";
          q.sort = list_model::SortOption::NewestFirst;
        },
        cx);
  });
  ASSERT_EQ(st.p().visible_limit, 30u);
  // B-000010 is the 191st newest: hidden by the search and far below the first page.
  st.update([](auto& p, auto& cx) {
    // Opening the row and asking for it to be revealed are separate steps. The flag is a one-time
    // request: it is used up on the way to the next frame, or every later frame would pull the
    // list back to this row.
    p.show_transcription("B-000010", cx);
    p.reveal_selected = true;
  });
  EXPECT_FALSE(st.p().reveal_selected);
  EXPECT_TRUE(st.p().query.search_text.empty());
  // The box has its own text beside the query. Clearing the query alone would leave a search on
  // screen that is no longer in force.
  EXPECT_EQ(st.p().search_input.read(*st.h.app).text(), "");
  // 30, 60, ... up to the 191st row: the whole list of 200.
  EXPECT_EQ(st.p().visible_limit, 200u);
  auto row = find_bounds(w, fw::ElementId("B-000010"));
  ASSERT_TRUE(row);
  auto list = find_bounds(w, "transcriptions-list");
  ASSERT_TRUE(list);
  EXPECT_NEAR(row->top(), list->top(), 1);
}

TEST(TranscriptionsPage, EscapeClosesOnlyTheFilterPopover) {
  PageStand st;
  st.add("one", 5);
  auto& w = st.open();
  ASSERT_TRUE(click_id(w, "transcriptions-filter"));
  ASSERT_TRUE(st.p().filter_popover_open);
  // Puts the focus in the search box while the popover is open, so that the key could be meant for
  // either.
  st.update([&](auto& p, auto& cx) { p.focus_search(w, cx); });
  auto escape = fw::Keystroke::parse("escape").value();
  // True means that the key was handled. It is spent on the popover: the search box keeps its
  // focus, as checked below.
  EXPECT_TRUE(w.dispatch_key_down({escape, false}));
  st.frame();
  EXPECT_FALSE(st.p().filter_popover_open);
  EXPECT_TRUE(st.p().search_input.read(*st.h.app).focus.is_focused(w));
  // Filters chosen in the popover go through the query; the popover stays open.
  ASSERT_TRUE(click_id(w, "transcriptions-filter"));
  // Options are found by position, and 1 is "Today", straight after "Any time".
  ASSERT_TRUE(click_id(w, fw::ElementId("filter-option", 1)));
  EXPECT_EQ(st.p().query.date_filter, kit::filters::DateFilter::Today);
  EXPECT_TRUE(st.p().filter_popover_open);
  EXPECT_TRUE(shows_text(w, "Date: Today"));
  // Entering selection mode closes the popover.
  ASSERT_TRUE(click_id(w, "list-select"));
  EXPECT_FALSE(st.p().filter_popover_open);
}

TEST(TranscriptionsPage, SummaryLineCountsAndDurations) {
  EXPECT_EQ(TranscriptionsPage::summary_text(1, 5), "1 transcription \u00B7 00:05 total");
  // 3725 seconds are 1 hour, 2 minutes and 5 seconds. Hours appear from 3600 on and aren't padded;
  // below that the text is minutes and seconds with two digits each.
  EXPECT_EQ(TranscriptionsPage::summary_text(12, 3725), "12 transcriptions \u00B7 1:02:05 total");
  EXPECT_EQ(TranscriptionsPage::summary_text(0, 0), "0 transcriptions \u00B7 00:00 total");
  EXPECT_EQ(TranscriptionsPage::summary_text(2, 3600), "2 transcriptions \u00B7 1:00:00 total");
  // The fraction must not tip the text over into a full hour.
  EXPECT_EQ(TranscriptionsPage::summary_text(2, 3599.4), "2 transcriptions \u00B7 59:59 total");
  // Not-a-number and negative totals both read as zero, so bad lengths can't put nonsense into the
  // summary.
  EXPECT_EQ(TranscriptionsPage::summary_text(2, std::nan("")), "2 transcriptions \u00B7 00:00 total");
  EXPECT_EQ(TranscriptionsPage::summary_text(2, -40), "2 transcriptions \u00B7 00:00 total");
  // Such a value fits no integer type, and converting it unchecked would be undefined in C++. The
  // test asks for the part before the duration alone: 20 bytes, as the middle dot takes two.
  EXPECT_EQ(TranscriptionsPage::summary_text(2, 1e300).substr(0, 20), "2 transcriptions \u00B7 ");
}

TEST(TranscriptionsPageGallery, EmptyFewRowsSelectionModeAndAFailedRow) {
  PageStand st;
  auto draw = [&](Window& win, App& app) { return st.root(win, app); };
  // Opened before anything is added, because the pictures are taken in turn from one stand and the
  // first needs an empty store.
  st.open({900, 520});
  EXPECT_EQ(st.h.gallery("transcriptions-empty", {900, 420}, draw).size(), 4u);
  const auto a =
      st.add("Send the weekly report to the whole team before noon, with the figures attached.", 90);
  st.add("This dictation failed before it reached the service", 3600, "error");
  const auto c = st.add("Groceries: milk, eggs, bread and a bag of coffee beans", 86400 * 2);
  st.add("Remember to call the dentist tomorrow morning", 86400 * 9);
  EXPECT_EQ(st.h.gallery("transcriptions-few-rows", {900, 520}, draw).size(), 4u);
  st.update([&](auto& p, auto& cx) {
    p.toggle_selection_mode(cx);
    // The selection is set directly, without clicks on the rows, so notify has to follow for the
    // page to be drawn with the boxes ticked.
    p.selected_ids = {a, c};
    cx.notify();
  });
  EXPECT_EQ(st.h.gallery("transcriptions-selection-mode", {900, 520}, draw).size(), 4u);
}

// Scrolled down, the title and the toolbar have gone up with the rows.
TEST(TranscriptionsPageGallery, ScrolledDown) {
  PageStand st;
  auto draw = [&](Window& win, App& app) { return st.root(win, app); };
  st.open({900, 520});
  // Thirty rows are exactly one page, so the bottom is reached without a further page coming in.
  // They are ten minutes apart, with number 1 the newest.
  for (int i = 0; i < 30; ++i)
    st.add(fmt::format("Dictation number {} of the long list", i + 1), 600 * (i + 1));
  const auto written = st.h.gallery("transcriptions-scrolled", {900, 520}, draw, [&](Window& w) {
    // The first draw lays out the rows, as the furthest offset isn't known before that. The second
    // draw, after the refresh, shows the list at its new place.
    w.draw();
    auto handle = st.p().scroll_handle.scroll_handle();
    handle.set_offset({0, handle.max_offset().y});
    w.refresh();
    w.draw();
    EXPECT_GT(handle.offset().y, 0);
  });
  EXPECT_EQ(written.size(), 4u);
}

}  // namespace
}  // namespace tavrin::features::transcriptions
