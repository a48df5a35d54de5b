/*
 * Checks how the prompt, dictionary, application-default and usage commands change stored rows and
 * which tables they announce. A test puts rows in through core().database() or a create command,
 * runs the command under test, then compares the returned value, the rows read back and
 * published(). Reading published() or events() empties what has gathered so far, so a check covers
 * the commands since the previous read and the order of these calls matters. Refused writes are
 * set up with fail_writes, which stays in force for the rest of the test.
 */
#include <gtest/gtest.h>

#include <functional>

#include "app_commands_test_support.h"
#include "core/app/commands/commands.h"
#include "core/prompt_selection.h"
#include "core/support/unicode.h"

namespace tavrin_core::app {
namespace {

using models::DataTable;
using testing::CommandTest;

// The usage count is a parameter because create_prompt starts a prompt at 0, while the ordering
// and counting tests need rows that were used before.
models::Prompt stored_prompt(std::string name, int64_t usage) {
  models::Prompt prompt;
  prompt.id = models::new_id();
  prompt.name = std::move(name);
  prompt.instructions = "Rewrite it.";
  prompt.usage = usage;
  return prompt;
}

class RecordCommands : public CommandTest {
 protected:
  // Only the prompts given are stored.
  void store_only(const std::vector<models::Prompt>& prompts) {
    // A new database already lists prompts, which would show up in exact option lists and sizes,
    // so they are deleted first. A failed ASSERT leaves only this helper; the calling test goes
    // on.
    auto listed = core().list_prompts();
    ASSERT_TRUE(listed);
    for (const auto& prompt : *listed) ASSERT_TRUE(core().database().delete_prompt(prompt.id));
    for (const auto& prompt : prompts) ASSERT_TRUE(core().database().save_prompt(prompt));
    // Drops what the seeding left behind, so that a later published() shows just the command under
    // test.
    events();
  }
};

TEST_F(RecordCommands, OptionsAreCleanThenUsageThenNameAndUnknownIdsGiveClean) {
  models::Prompt a = stored_prompt("A", 3), b = stored_prompt("b", 5), c = stored_prompt("C", 3);
  // Stored in an order that differs from the expected one, so insertion order alone cannot pass
  // the check below.
  store_only({c, a, b});

  auto options = core().prompt_options();
  ASSERT_TRUE(options) << options.error().message();
  std::vector<std::string> names;
  for (const auto& option : *options) names.push_back(option.name);
  // "b" leads with usage 5; "A" and "C" tie on 3 and fall back to their names. "Clean" is not a
  // stored prompt and comes first whatever the counts are.
  EXPECT_EQ(names, (std::vector<std::string>{"Clean", "b", "A", "C"}));

  std::string lower_b = support::unicode::to_lower(b.id);
  struct Case {
    std::string id;
    // The id of the option returned, where "none" is Clean. Blank, reserved and unknown ids all
    // end there, while a stored id is found in another letter case or with spaces around it and
    // comes back in its stored spelling.
    std::string expected;
  } cases[] = {{"   ", "none"}, {"", "none"},    {"auto", "none"},        {"no-such-prompt", "none"},
               {b.id, b.id},    {lower_b, b.id}, {" " + a.id + " ", a.id}};
  // Inside this loop c is a case and hides the prompt c above.
  for (const auto& c : cases) {
    auto option = core().prompt_option(c.id);
    ASSERT_TRUE(option) << c.id;
    EXPECT_EQ(option->id, c.expected) << "'" << c.id << "'";
  }
  EXPECT_TRUE(published().empty());
}

TEST_F(RecordCommands, ANewPromptIsStoredTrimmedAndPublishedOnce) {
  // The three texts are trimmed at both ends, line breaks and tabs included, and blank
  // instructions become an empty string rather than an error.
  models::PromptDraft draft{"  Email \n", "   ", "\tReply politely. ", true, false, true};
  auto created = core().create_prompt(draft);
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(created->name, "Email");
  EXPECT_EQ(created->instructions, "");
  EXPECT_EQ(created->prompt, "Reply politely.");
  EXPECT_TRUE(created->isPinned);
  EXPECT_TRUE(created->onlyWhenAsked);
  EXPECT_EQ(created->usage, 0);
  EXPECT_EQ(created->reasoning, models::PromptReasoning::Fast);
  EXPECT_FALSE(created->reasoningAutoFingerprint);
  EXPECT_EQ(published(), std::vector<DataTable>{DataTable::Prompts});

  // Reads the prompt back by a lower-cased id, which shows both that the row was written and that
  // the lookup ignores case.
  auto stored = core().find_prompt(support::unicode::to_lower(created->id));
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(stored->name, "Email");
  EXPECT_EQ(stored->prompt, "Reply politely.");
}

TEST_F(RecordCommands, ADuplicateIsACopyWithNoUsageAndItsOwnId) {
  models::Prompt email = stored_prompt("Email", 7);
  email.isPinned = true;
  email.optimized = true;
  email.reasoning = models::PromptReasoning::Smart;
  // Taken once the other fields are set. The copy has to carry this same value even though its id,
  // name and usage differ.
  email.reasoningAutoFingerprint = prompt_selection::reasoning_fingerprint(email);
  store_only({email});

  auto copy = core().duplicate_prompt(email.id);
  ASSERT_TRUE(copy) << copy.error().message();
  EXPECT_NE(copy->id, email.id);
  EXPECT_EQ(copy->name, "Email copy");
  EXPECT_EQ(copy->usage, 0);
  EXPECT_TRUE(copy->isPinned);
  EXPECT_TRUE(copy->optimized);
  EXPECT_EQ(copy->instructions, email.instructions);
  EXPECT_EQ(copy->reasoning, models::PromptReasoning::Smart);
  EXPECT_EQ(copy->reasoningAutoFingerprint, email.reasoningAutoFingerprint);
  EXPECT_EQ(published(), std::vector<DataTable>{DataTable::Prompts});
  // Two rows are the original and its copy; store_only removed everything else.
  EXPECT_EQ(core().list_prompts()->size(), 2u);

  auto unpinned = core().set_prompt_pinned(email.id, false);
  ASSERT_TRUE(unpinned);
  EXPECT_FALSE(core().find_prompt(email.id)->isPinned);
  // Changing the pin must not disturb the count: the original still has its 7 uses, and the copy's
  // 0 has not leaked into it.
  EXPECT_EQ(core().find_prompt(email.id)->usage, 7);
}

TEST_F(RecordCommands, ChangingAMissingPromptFailsAndPublishesNothing) {
  using Change = std::function<std::expected<models::Prompt, CommandError>(Core&)>;
  // A fresh id that is never stored, so it stands for a prompt deleted in the meantime.
  const std::string gone = models::new_id();
  // The commands take different arguments but return the same type, so wrapping them lets one loop
  // check them. find_prompt changes nothing and is listed because it fails with the same message.
  Change changes[] = {
      [&](Core& core) {
        return core.update_prompt(gone, models::PromptDraft{"X", "Y", "Z"});
      },
      [&](Core& core) { return core.duplicate_prompt(gone); },
      [&](Core& core) { return core.set_prompt_pinned(gone, true); },
      [&](Core& core) { return core.find_prompt(gone); },
  };
  const std::size_t before = core().list_prompts()->size();
  for (const auto& change : changes) {
    auto result = change(core());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "This prompt no longer exists.");
  }
  EXPECT_TRUE(published().empty());
  EXPECT_EQ(core().list_prompts()->size(), before);

  // Deleting an unknown id is no error and still publishes.
  EXPECT_TRUE(core().delete_prompt(gone));
  EXPECT_EQ(published(), std::vector<DataTable>{DataTable::Prompts});
}

TEST_F(RecordCommands, DictionaryEntriesAreKeptAsTypedAndAGoneEntryIsNotRewritten) {
  // The spaces in "  teh " are part of the text to find, so unlike a prompt's name it is stored
  // untrimmed.
  auto entry = core().create_dictionary_entry("  teh ", "the", false, false, true);
  ASSERT_TRUE(entry) << entry.error().message();
  EXPECT_EQ(published(), std::vector<DataTable>{DataTable::DictionaryEntries});
  auto listed = core().list_dictionary_entries();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front(), *entry);
  EXPECT_EQ(listed->front().findText, "  teh ");

  models::DictionaryEntry changed = *entry;
  changed.replaceText = "The";
  auto updated = core().update_dictionary_entry(changed);
  // The outer result tells whether the database call worked, the inner bool whether a row with
  // that id was there to update.
  ASSERT_TRUE(updated && *updated);
  EXPECT_EQ(core().list_dictionary_entries()->front().replaceText, "The");
  EXPECT_EQ(published(), std::vector<DataTable>{DataTable::DictionaryEntries});

  // One id is stored and the other is not. The unknown one causes no error, and the whole batch is
  // announced once.
  std::vector<std::string> ids{entry->id, models::new_id()};
  EXPECT_TRUE(core().delete_dictionary_entries(ids));
  EXPECT_EQ(published(), std::vector<DataTable>{DataTable::DictionaryEntries});
  // Updating after the delete succeeds with false: the row is not inserted again and nothing is
  // announced.
  auto gone = core().update_dictionary_entry(changed);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
  EXPECT_TRUE(published().empty());
  EXPECT_TRUE(core().list_dictionary_entries()->empty());
}

TEST_F(RecordCommands, TheFocusedApplicationFindsItsDefaultsByIdentifierThenByPath) {
  auto editor = core().create_app_prompt_default(
      {"Editor", "org.example.Editor", "/usr/share/applications/org.example.Editor.desktop"});
  auto terminal = core().create_app_prompt_default(
      {"Terminal", "org.example.Term", "/usr/share/applications/Term.desktop"});
  ASSERT_TRUE(editor && terminal);
  EXPECT_EQ(editor->dictationPromptId, "none");
  EXPECT_EQ(editor->anchoredPromptId, "none");
  EXPECT_EQ(editor->sessionPromptId, "none");
  EXPECT_EQ(editor->autoPromptIds, "");
  // Two creations give two announcements; they are not merged.
  EXPECT_EQ(published(),
            (std::vector<DataTable>{DataTable::AppPromptDefaults, DataTable::AppPromptDefaults}));

  // The identifier is tried first and wins over a path that belongs to another entry, as in the
  // second case. Only when it matches nothing does the path decide. Both ignore case but need the
  // whole text: "org.example.Term2" does not match the stored "org.example.Term".
  struct Case {
    std::string identifier;
    std::string path;
    std::optional<std::string> expected;
  } cases[] = {
      {"ORG.EXAMPLE.EDITOR", "", "Editor"},
      {"org.example.Editor", "/usr/share/applications/Term.desktop", "Editor"},
      {"org.other.App", "/USR/SHARE/APPLICATIONS/term.DESKTOP", "Terminal"},
      {"", "/usr/share/applications/Term.desktop", "Terminal"},
      {"org.example.Term2", "/usr/bin/term", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // The application's own name is "x" throughout, so a match can come only from the identifier
    // or the path.
    auto found = core().app_prompt_default(platform::FrontApp{"x", c.identifier, c.path, std::nullopt});
    EXPECT_EQ(found ? std::optional(found->appName) : std::nullopt, c.expected)
        << c.identifier << " " << c.path;
  }

  std::vector<std::string> ids{terminal->id};
  ASSERT_TRUE(core().delete_app_prompt_defaults(ids));
  // Clears the announcement of the deletion, so the check at the end is about the update alone.
  events();
  models::AppPromptDefault changed = *terminal;
  changed.preventAutoPaste = true;
  auto gone = core().update_app_prompt_default(changed);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
  EXPECT_TRUE(published().empty());
}

TEST_F(RecordCommands, CountingUsageSkipsTheReservedIdsOnly) {
  models::Prompt email = stored_prompt("Email", 1);
  store_only({email});
  core().increment_prompt_usage("none");
  core().increment_prompt_usage("auto");
  EXPECT_TRUE(published().empty());
  // The reserved ids are compared exactly. "NONE" therefore counts as an ordinary id and is
  // announced, although no stored prompt has it.
  core().increment_prompt_usage("NONE");
  EXPECT_EQ(published(), std::vector<DataTable>{DataTable::Prompts});
  core().increment_prompt_usage(support::unicode::to_lower(email.id));
  EXPECT_EQ(published(), std::vector<DataTable>{DataTable::Prompts});
  // One use before and one counted here make 2; the calls with other ids added nothing to this
  // row.
  EXPECT_EQ(core().find_prompt(email.id)->usage, 2);
}

TEST_F(RecordCommands, ADeliveredTranscriptionIsCountedEvenWhenItCannotBeSaved) {
  models::Prompt email = stored_prompt("Email", 1);  // used once already
  store_only({email});
  struct Case {
    const char* what;
    const char* fail_table;  // from this case on, writes of this kind fail
    const char* fail_operation;
    bool saved;
    const char* rows;
    // A running total over the cases, starting at 1: the first makes it 2, the second still counts
    // although its save is refused and makes it 3, and the third leaves it at 3.
    int64_t usage;
    std::vector<DataTable> published;
  } cases[] = {
      {"both written", nullptr, nullptr, true, "1", 2, {DataTable::Transcriptions, DataTable::Prompts}},
      {"the save refused", "transcriptions", "INSERT", false, "1", 3, {DataTable::Prompts}},
      {"both refused", "prompts", "UPDATE", false, "1", 3, {}},
  };
  for (const auto& c : cases) {
    if (c.fail_table) fail_writes(c.fail_table, c.fail_operation);
    // The return value speaks for the transcription: in the second case it is false even though
    // the use was counted.
    EXPECT_EQ(core().save_transcription_counting(models::Transcription::create("m", "r"), email.id), c.saved)
        << c.what;
    // Counts the rows over a connection of its own, not through the core being tested.
    auto raw = db::testing::raw_connection(database_path());
    EXPECT_EQ(db::testing::rows(raw, "SELECT COUNT(*) FROM transcriptions"), std::vector<std::string>{c.rows})
        << c.what;
    EXPECT_EQ(core().find_prompt(email.id)->usage, c.usage) << c.what;
    EXPECT_EQ(published(), c.published) << c.what;
  }
}

TEST_F(RecordCommands, AFailedWriteShowsTheDatabaseErrorLogsItOnceAndPublishesNothing) {
  // Picked before writes start to fail. It relies on a new database holding at least one prompt.
  const std::string existing = core().list_prompts()->front().id;
  // Both kinds of write on this table are refused because one case creates a prompt and another
  // changes a stored one.
  fail_writes("prompts", "INSERT");
  fail_writes("prompts", "UPDATE");
  fail_writes("dictionary_entries", "INSERT");
  fail_writes("app_prompt_defaults", "INSERT");
  using Write = std::function<std::optional<CommandError>(Core&)>;
  // The commands return different value types; reducing each result to its optional error lets
  // them share one list.
  auto error_of = [](const auto& result) -> std::optional<CommandError> {
    if (result) return std::nullopt;
    return result.error();
  };
  Write writes[] = {
      [&](Core& core) {
        return error_of(core.create_prompt(models::PromptDraft{"New", "", "Rewrite"}));
      },
      [&](Core& core) { return error_of(core.set_prompt_pinned(existing, true)); },
      [&](Core& core) { return error_of(core.create_dictionary_entry("a", "b", false, true, false)); },
      [&](Core& core) {
        return error_of(core.create_app_prompt_default({"App", "org.example.App", ""}));
      },
  };
  for (const auto& write : writes) {
    // A new capture for each write, so the count of 1 below belongs to that write alone.
    support::log::Capture capture;
    auto error = write(core());
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->message().starts_with("Database error: ")) << error->message();
    EXPECT_NE(error->message().find("disk is full"), std::string::npos) << error->message();
    EXPECT_EQ(database_errors(capture), 1u);
  }
  EXPECT_TRUE(published().empty());

  support::log::Capture capture;
  core().increment_prompt_usage(existing);
  EXPECT_TRUE(published().empty());
  // A failed count shows up as one error-level record, which carries the bare cause without the
  // "Database error: " prefix of the commands above.
  auto logged = capture.records_for("tavrin_core::app");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged.front().level, spdlog::level::err);
  EXPECT_TRUE(logged.front().message == "could not count prompt usage: disk is full")
      << logged.front().message;
}

}  // namespace
}  // namespace tavrin_core::app
