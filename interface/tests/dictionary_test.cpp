// The Dictionary page and its entry editor on a real core and store: the
// visible list and the editor's validation as tables, then the page driven
// through the window's dispatch with the injected clock for the 300 ms save;
// gallery pictures of the page and the editor.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/db/database.h"
#include "interface/features/dictionary/dictionary_page.h"
#include "interface/features/dictionary/presentation.h"
#include "interface/tests/page_fixture.h"
#include "testing/sqlite_cli.h"

namespace tavrin::features::dictionary {
namespace {

using namespace framework;
using namespace std::chrono_literals;
using tavrin_core::models::DictionaryEntry;

// The case-sensitivity flag is fixed to true between regex and smart, so table rows can't vary it.
DictionaryEntry entry_of(std::string id, std::string find, std::string replace, bool regex = false,
                         bool smart = false) {
  return DictionaryEntry{std::move(id), std::move(find), std::move(replace), regex, true, smart};
}

// The query is compared without regard to letter case with the find text, the replacement and the
// kind of entry: "THE" finds "teh" through its replacement "the", while "SMART" and "reg" find
// entries by their flags, as neither word occurs in their texts. Results keep the list's order.
// Folding goes letter by letter, so "STRASSE" does not match "Straße".
TEST(DictionaryPresentation, TheVisibleListFollowsTheSearchAsTyped) {
  const std::vector<DictionaryEntry> list = {
      entry_of("1", "teh", "the"),
      entry_of("2", "gnocchi", "gnocchi", false, true),
      entry_of("3", "\\d+ ?km", "kilometres", true),
      entry_of("4", "Straße", "street"),
      entry_of("5", "ty", "thank you"),
  };
  struct Case {
    std::string query;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"", {"1", "2", "3", "4", "5"}},
      {"SMART", {"2"}},
      {"reg", {"3"}},
      {"THE", {"1"}},
      {"STRASSE", {}},
      {"straße", {"4"}},
      // Not trimmed: a space is searched for.
      {" ", {"3", "5"}},
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ids;
    for (const auto& e : filtered_dictionary_entries(list, c.query)) ids.push_back(e.id);
    EXPECT_EQ(ids, c.ids) << '"' << c.query << '"';
  }
  // A smart entry with equal texts is a plain vocabulary word, and a second line would only repeat
  // it. The next two checks show what brings the line back: a difference in letter case alone, or
  // the regex flag even with equal texts.
  EXPECT_FALSE(shows_replacement(list[1]));
  EXPECT_TRUE(shows_replacement(entry_of("6", "gnocchi", "Gnocchi", false, true)));
  EXPECT_TRUE(shows_replacement(entry_of("7", "gnocchi", "gnocchi", true, true)));
}

// One draft answers both questions, whether it may be saved and which texts would be stored. For
// an ordinary entry the find text is trimmed but the replacement keeps its spaces, since they are
// part of what gets inserted; an empty replacement is allowed.
TEST(DictionaryPresentation, DraftsAreCheckedAndStoredAsTheEditorShowsThem) {
  struct Case {
    DictionaryEntryDraft draft;
    std::optional<std::string> error;
    std::string find, replacement;
  };
  const Case cases[] = {
      {{"", "", false, false}, "Replace this field is required.", "", ""},
      {{"   ", "x", false, false}, "Replace this field is required.", "", "x"},
      {{" teh ", " the ", false, false}, std::nullopt, "teh", " the "},
      {{"teh", "", false, false}, std::nullopt, "teh", ""},
      {{"a*", "b", true, false}, "Regex patterns that match empty text are not allowed.", "a*", "b"},
      {{"[a-", "b", true, false}, "Enter a valid regular expression.", "[a-", "b"},
      {{"a+", "b", true, false}, std::nullopt, "a+", "b"},
      // A word: the one field is both texts, trimmed.
      {{"ignored", "  gnocchi ", false, true}, std::nullopt, "gnocchi", "gnocchi"},
      {{"teh", "  ", false, true}, "Word field is required.", "", ""},
      // Regular expressions are never words.
      {{"a+", "b", true, true}, std::nullopt, "a+", "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.draft.find + " / " + c.draft.replacement);
    EXPECT_EQ(c.draft.validation_error(), c.error);
    // The expected texts count just for drafts that pass validation; in rows with an error those
    // columns are not compared.
    if (!c.error) {
      EXPECT_EQ(c.draft.find_text(), c.find);
      EXPECT_EQ(c.draft.replacement_text(), c.replacement);
    }
  }
}

// Gives each test its own core and page. The helpers write and read the store through the core,
// past the page, so a check on stored() tells what was really written and not what the page
// happens to display.
struct DictionaryUi : ::testing::Test, testing::PageFixture<DictionaryPage> {
  void SetUp() override {
    open_core();
    open_page();
  }
  void TearDown() override { close_core(); }

  // A failed listing is recorded as a test failure and then read as an empty list, so the caller
  // can go on without checking.
  std::vector<DictionaryEntry> stored() {
    auto listed = core->list_dictionary_entries();
    EXPECT_TRUE(listed);
    return listed.value_or(std::vector<DictionaryEntry>{});
  }
  // Waits until the app state has caught up with the store, then draws a frame. Call it after a
  // write made directly through the core and before looking for rows, because the state learns of
  // such a write later. If the wait fails, the assertion leaves just this helper and the test
  // itself runs on.
  void synced() {
    ASSERT_TRUE(pump([&] { return state.read(app()).dictionary_entries == stored(); }));
    frame();
  }
  // Takes smart before case_sensitive, while the core's call takes them the other way round; mind
  // the order when passing flags by position.
  DictionaryEntry add(std::string find, std::string replace, bool regex = false, bool smart = false,
                      bool case_sensitive = true) {
    auto made =
        core->create_dictionary_entry(std::move(find), std::move(replace), regex, case_sensitive, smart);
    EXPECT_TRUE(made);
    return *made;
  }
  std::optional<Entity<DictionaryEditor>> editor() { return page.read(app()).editor; }
  // Needs an open editor, as it dereferences the optional. It looks the editor up again on each
  // call, so it follows a switch to another entry.
  const DictionaryEditor& ed() { return editor()->read(app()); }
  // Focus is set through the page's own method, and a frame is drawn before the text is typed.
  void search(std::string_view text) {
    page.update(app(), [&](DictionaryPage& p, Context<DictionaryPage>& cx) { p.focus_search(*w, cx); });
    frame();
    type(text);
  }
  std::string row(const DictionaryEntry& e) { return "dictionary-row-" + e.id; }
};

// The store is empty in both halves of the test, so it is the search text alone that swaps one
// message for the other.
TEST_F(DictionaryUi, EmptyAndNoMatchStatesDependOnTheSearchText) {
  EXPECT_TRUE(painted_text("Dictionary"));
  EXPECT_TRUE(painted_text("No dictionary entries yet"));
  EXPECT_TRUE(painted_text("Create phrase replacements for your transcriptions."));
  gallery("dictionary-page-empty", {980, 560});
  search("x");
  EXPECT_TRUE(painted_text("No matching entries"));
  EXPECT_TRUE(painted_text("Try a different search phrase."));
  EXPECT_FALSE(painted_text("No dictionary entries yet"));
}

// The five entries cover the combinations that change a row: a word, a smart entry with a
// differing replacement, smart together with regex, regex alone, and an empty replacement.
TEST_F(DictionaryUi, RowsShowBadgesAndTheReplacementLine) {
  const auto word = add("gnocchi", "gnocchi", false, true);
  const auto smart = add("kubernetes", "Kubernetes", false, true);
  const auto both = add("k8s", "k8s", true, true);
  const auto regex = add("\\d+ ?km", "kilometres", true);
  const auto empty = add("um", "");
  synced();
  for (const auto& e : {word, smart, both, regex, empty}) EXPECT_TRUE(find(row(e))) << e.findText;
  // Rows in the store's order, by find text in byte order.
  EXPECT_LT(of(row(regex)).origin.y, of(row(word)).origin.y);
  // In bytes a backslash (0x5C) sorts before "g" (0x67) and "g" before "k" (0x6B), so the regex
  // row comes first although it was added fourth.
  EXPECT_LT(of(row(word)).origin.y, of(row(both)).origin.y);
  // An empty replacement gets a placeholder, so the row doesn't look unfinished.
  EXPECT_TRUE(painted_text("(empty string)"));
  EXPECT_TRUE(painted_text("Kubernetes"));
  EXPECT_TRUE(painted_text("kilometres"));
  // The vocabulary word has one line; the smart regex shows its replacement.
  EXPECT_EQ(count_painted("gnocchi"), 1);
  EXPECT_EQ(count_painted("k8s"), 2);
  // Three entries carry the smart flag but two badges are expected, whereas both regex entries
  // show theirs.
  EXPECT_EQ(count_painted("Smart"), 2);
  EXPECT_EQ(count_painted("Regex"), 2);
  // The pattern is coloured: its text is drawn in more than one colour.
  bool coloured = false;
  for (const auto& p : w->scene().primitives())
    if (auto* t = std::get_if<TextPrim>(&p); t && t->text->text() == regex.findText) coloured = true;
  EXPECT_TRUE(coloured);
  gallery("dictionary-page-list", {980, 620});
  click(row(regex));
  gallery("dictionary-page-regex-editor", {1180, 760});
  click(row(smart));
  gallery("dictionary-page-word-editor", {1180, 760});
}

// Each keystroke restarts the delay. The editor begins without a record, creates one at its first
// save and keeps updating that same record afterwards.
TEST_F(DictionaryUi, ANewEntrySavesThreeHundredMillisecondsAfterTheLastKeystroke) {
  click("new-dictionary-entry");
  ASSERT_TRUE(editor());
  EXPECT_TRUE(painted_text("New Entry"));
  EXPECT_FALSE(find("dictionary-delete"));
  click("replace-this");
  type("teh");
  click("with-this");
  type("th");
  advance(200ms);
  type("e");
  advance(299ms);
  // By now 499 ms have passed since "th" but 299 ms since the final "e"; a delay counted from the
  // earlier typing would already have saved.
  EXPECT_TRUE(stored().empty());
  advance(1ms);
  auto saved = stored();
  ASSERT_EQ(saved.size(), 1u);
  // The id is made when the entry is created, so it is taken from the result and the other fields
  // are compared.
  EXPECT_EQ(saved[0], (DictionaryEntry{saved[0].id, "teh", "the", false, true, false}));
  synced();
  // Saving does not turn the editor into "Edit Entry", but the delete button appears now that
  // there is a record to delete.
  EXPECT_TRUE(painted_text("New Entry"));
  EXPECT_TRUE(find("dictionary-delete"));
  // The new entry's row is not selected by the editor.
  EXPECT_FALSE(page.read(app()).selected_entry_id(app()));
  // Further typing updates the same record; closing within 300 ms still stores it.
  type("e");
  // Only 100 of the 300 ms pass, so the save is still pending and closing the editor has to carry
  // it out.
  advance(100ms);
  click("dictionary-editor-close");
  EXPECT_FALSE(editor());
  saved = stored();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].replaceText, "thee");
}

// Walks one new entry through three invalid texts and then a valid one. Waiting 400 ms each time
// lets the save fall due, so an empty store shows that validation held it back and not the delay.
TEST_F(DictionaryUi, InvalidInputIsShownAndNeverStored) {
  click("new-dictionary-entry");
  EXPECT_FALSE(painted_text("Replace this field is required.")) << "no message before typing";
  click("replace-this");
  type("   ");
  advance(400ms);
  EXPECT_TRUE(painted_text("Replace this field is required."));
  click("regular-expression-switch");
  // Typing still goes to the find field after the switch was clicked; three backspaces remove the
  // three spaces.
  key("backspace");
  key("backspace");
  key("backspace");
  type("a*");
  advance(400ms);
  EXPECT_TRUE(painted_text("Regex patterns that match empty text are not allowed."));
  gallery("dictionary-editor-invalid", {1180, 760});
  key("backspace");
  key("backspace");
  type("[a-");
  advance(400ms);
  EXPECT_TRUE(painted_text("Enter a valid regular expression."));
  EXPECT_TRUE(stored().empty());
  // A catastrophic pattern is checked with the bounded engine and stored.
  key("backspace");
  key("backspace");
  key("backspace");
  type("(a+)+b");
  advance(400ms);
  // This is the entry's first record: the attempts with invalid text left none behind.
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_TRUE(stored()[0].isRegex);
  EXPECT_EQ(stored()[0].findText, "(a+)+b");
}

// Follows one entry through the switches. The stored flags and the fields on show are separate
// matters: regex changes which fields appear without clearing the smart flag.
TEST_F(DictionaryUi, SmartDictionaryMakesAWordAndRegexTakesItsEffectAway) {
  click("new-dictionary-entry");
  click("replace-this");
  type(" gnocchi ");
  click("smart-dictionary-switch");
  // With this was empty: the find text becomes the Word, the only field.
  EXPECT_TRUE(find("word"));
  EXPECT_FALSE(find("replace-this"));
  // The Word field is the replacement input, and the find text moved into it untrimmed. Trimming
  // happens when the draft is stored, which is why the record below has "gnocchi" without spaces
  // in both texts.
  EXPECT_EQ(ed().replacement_input.read(app()).content, " gnocchi ");
  advance(300ms);
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0], (DictionaryEntry{stored()[0].id, "gnocchi", "gnocchi", false, true, true}));
  // Regular expression on: two fields again, the smart row disabled, isSmart kept.
  click("regular-expression-switch");
  EXPECT_TRUE(find("replace-this"));
  EXPECT_TRUE(find("with-this"));
  advance(300ms);
  EXPECT_TRUE(stored()[0].isRegex);
  EXPECT_TRUE(stored()[0].isSmart);
  click("smart-dictionary-switch");
  advance(300ms);
  EXPECT_TRUE(stored()[0].isSmart) << "a disabled switch changes nothing";
  // Case-insensitive is stored as the negation.
  click("case-insensitive-switch");
  advance(300ms);
  EXPECT_FALSE(stored()[0].isCaseSensitive);
}

TEST_F(DictionaryUi, TapsOpenSwitchAndCloseTheEditor) {
  const auto a = add("alpha", "A");
  const auto b = add("beta", "B");
  synced();
  click(row(a));
  ASSERT_TRUE(editor());
  EXPECT_TRUE(painted_text("Edit Entry"));
  // The selected row follows the open editor; clicking another row switches both, and clicking the
  // selected row closes the editor.
  EXPECT_EQ(page.read(app()).selected_entry_id(app()), a.id);
  click(row(b));
  EXPECT_EQ(page.read(app()).selected_entry_id(app()), b.id);
  click(row(b));
  EXPECT_FALSE(editor());
  click(row(b));
  EXPECT_TRUE(editor());
  // "New Entry" twice keeps the first editor and its text.
  click("new-dictionary-entry");
  click("replace-this");
  type("kept");
  // Comparing entity ids proves it is the same editor and not a new one that was given the old
  // text.
  const auto first = editor()->id();
  click("new-dictionary-entry");
  EXPECT_EQ(editor()->id(), first);
  EXPECT_EQ(ed().find_input.read(app()).content, "kept");
  // Opening and closing a stored entry without a change writes nothing.
  click("dictionary-editor-close");
  click(row(a));
  click("dictionary-editor-close");
  // The three are alpha, beta and "kept", which was stored when its editor closed, without waiting
  // for the delay.
  EXPECT_EQ(stored().size(), 3u);
}

// The editor holds the entry as it was when opened. A save that wrote this whole copy back would
// undo a change made elsewhere in the meantime, so just the edited field is laid over the stored
// entry.
TEST_F(DictionaryUi, ASaveWritesOnlyWhatWasChangedOntoTheStoredEntry) {
  const auto e = add("teh", "the");
  synced();
  click(row(e));
  // Meanwhile another device makes it case-insensitive.
  auto changed = e;
  // Written through the core while the editor is open, which stands in for the other device.
  changed.isCaseSensitive = false;
  ASSERT_TRUE(core->update_dictionary_entry(changed));
  click("with-this");
  type("m");
  advance(300ms);
  // Both changes survive: "them" from the editor and the false case flag from the other write.
  EXPECT_EQ(stored()[0], (DictionaryEntry{e.id, "teh", "them", false, false, false}));
}

// A delete must also drop the editor's pending save, or that save would write the entry again
// after it was removed.
TEST_F(DictionaryUi, DeletesCloseTheEditorAndTheReleaseBringsNothingBack) {
  const auto a = add("alpha", "A");
  const auto b = add("beta", "B");
  synced();
  // From the row menu, while the editor shows it with an unsaved change.
  click(row(a));
  click("with-this");
  type("x");
  click(row(a), MouseButton::Right);
  // choose_in_menu also returns the menu's labels, so one call checks the contents and picks the
  // item.
  EXPECT_EQ(choose_in_menu("Delete"), (std::vector<std::string>{"Edit", "", "Delete"}));
  EXPECT_FALSE(editor());
  synced();
  EXPECT_FALSE(find(row(a)));
  // Goes past the 300 ms at which the typed "x" would have been saved.
  advance(400ms);
  ASSERT_EQ(stored().size(), 1u);
  // From the editor's footer.
  click(row(b));
  click("with-this");
  type("y");
  click("dictionary-delete");
  EXPECT_FALSE(editor());
  advance(400ms);
  EXPECT_TRUE(stored().empty());
  synced();
  EXPECT_TRUE(painted_text("No dictionary entries yet"));
}

TEST_F(DictionaryUi, AnEntryDeletedElsewhereClosesItsEditor) {
  const auto a = add("alpha", "A");
  synced();
  click(row(a));
  click("with-this");
  type("z");
  const std::string ids[] = {a.id};
  ASSERT_TRUE(core->delete_dictionary_entries(ids));
  // Nothing on the page caused this delete, so the editor closes once the change has reached it;
  // the pending "z" must then be dropped as well.
  ASSERT_TRUE(pump([&] { return !editor(); }));
  advance(400ms);
  EXPECT_TRUE(stored().empty());
  // A new entry whose record went away closes at its next save.
  click("new-dictionary-entry");
  click("replace-this");
  type("gone");
  advance(300ms);
  ASSERT_EQ(stored().size(), 1u);
  const std::string made[] = {stored()[0].id};
  ASSERT_TRUE(core->delete_dictionary_entries(made));
  type("!");
  advance(300ms);
  ASSERT_TRUE(pump([&] { return !editor(); }));
  EXPECT_TRUE(stored().empty());
}

// Covers the two ways a failure is reported: in the editor for its own save and delete, and as a
// page event for the row menu.
TEST_F(DictionaryUi, FailedWritesShowTheCoresReasonAndKeepWhatIsStored) {
  if (!tavrin_testing::sqlite3_cli_available()) GTEST_SKIP() << "the sqlite3 tool is not installed";
  const auto db = home->data_folder() / std::string(tavrin_core::db::DATABASE_FILE_NAME);
  // Runs a statement on the core's own database file with the command-line tool while the core has
  // it open. A failed assertion in here returns from the lambda, not from the test.
  auto sql = [&](const std::string& statement) { ASSERT_TRUE(tavrin_testing::sqlite3_cli(db, statement)); };
  const auto a = add("alpha", "A");
  synced();
  click(row(a));
  // The triggers make SQLite refuse updates and deletes with a known text while reads still work.
  // They are set after the entry was added and its editor opened, so everything up to that point
  // succeeds.
  sql("CREATE TRIGGER no_update BEFORE UPDATE ON dictionary_entries BEGIN SELECT RAISE(ABORT, 'disk says "
      "no'); "
      "END; CREATE TRIGGER no_delete BEFORE DELETE ON dictionary_entries BEGIN SELECT RAISE(ABORT, 'disk "
      "says "
      "no'); END;");
  click("with-this");
  type("x");
  advance(300ms);
  ASSERT_TRUE(ed().error);
  EXPECT_TRUE(ed().error->starts_with("Failed to save dictionary entry. ")) << *ed().error;
  // The database's own words must come through to the user, behind the editor's general sentence.
  EXPECT_NE(ed().error->find("disk says no"), std::string::npos) << *ed().error;
  EXPECT_TRUE(painted_text(*ed().error));
  EXPECT_EQ(ed().replacement_input.read(app()).content, "Ax") << "nothing typed is lost";
  click("dictionary-delete");
  ASSERT_TRUE(editor()) << "a failed delete leaves the editor open";
  EXPECT_TRUE(ed().error->starts_with("Failed to delete dictionary entry. ")) << *ed().error;
  // The row menu's delete is told in a toast; the row stays.
  click(row(a), MouseButton::Right);
  // Unlike the footer's delete, this path closes the editor even though the entry stays, so there
  // is no editor left to show the error in.
  choose_in_menu("Delete");
  EXPECT_FALSE(editor());
  // back() on an empty list would be undefined, hence the assertion first.
  ASSERT_FALSE(events.empty());
  const auto* toast = std::get_if<main_window::page_event::Toast>(&events.back());
  ASSERT_TRUE(toast);
  EXPECT_TRUE(toast->message.starts_with("Could not delete the dictionary entry: ")) << toast->message;
  synced();
  EXPECT_TRUE(find(row(a)));
  EXPECT_EQ(stored()[0].replaceText, "A");
}

}  // namespace
}  // namespace tavrin::features::dictionary
