/*
 * Tests a JSON backup from both ends: export_backup collects the chosen sections of a store and
 * encode turns them into text, while read_document parses text and import_backup merges it into a
 * store. The import tests pin an order: the selection, the format, the version, then the records
 * one by one, with earlier records kept when a later one fails. Fixture tests start without the
 * seeded rows and use db_ for the store's own methods and raw_ for plain SQL. The reader and the
 * rules for prompt references are also tested without a store.
 */
#include "core/backup/backup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "core/db/database.h"
#include "core/error.h"
#include "core/models.h"
#include "core/tests/db_test_support.h"

namespace tavrin_core::backup {
namespace {

using db::testing::exec;
using models::AppPromptDefault;
using models::DictionaryEntry;
using models::Prompt;
using models::PromptReasoning;
namespace fs = std::filesystem;

// The flags stand for prompts, application settings and dictionary, in that order.
constexpr BackupSections all{true, true, true};

// The text must be a valid date-time, since the parse result is dereferenced without a check.
support::UtcTime at(std::string_view text) { return *support::parse_rfc3339(text); }

// Binary mode keeps line endings as they are, which a comparison byte for byte needs. A file that
// cannot be opened yields an empty string and so shows up as a mismatch.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The texts are built from p.name because name has been moved from by then. Equal arguments give
// equal records, so a test can rebuild a prompt to check that the stored one did not change.
Prompt prompt(std::string id, std::string name) {
  Prompt p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.instructions = "instructions of " + p.name;
  p.prompt = "prompt of " + p.name;
  return p;
}

AppPromptDefault app(std::string id, std::string name, std::string bundle) {
  AppPromptDefault a;
  a.id = std::move(id);
  a.appName = std::move(name);
  a.bundleIdentifier = std::move(bundle);
  a.appPath = "/usr/bin/" + a.appName;
  return a;
}

// Goes through CommandError, so tests compare the message made for a command, not the fields of
// the error.
std::string message_of(const BackupError& error) { return CommandError::from(error).message(); }

// A store emptied of the seeded rows.
class BackupTest : public db::testing::StoreTest {
 protected:
  BackupTest() {
    exec(raw_,
         R"(DELETE FROM "prompts"; DELETE FROM "app_prompt_defaults"; DELETE FROM "dictionary_entries";)");
  }

  // A fatal check in these helpers ends the helper, not the test that called it, so the test goes
  // on after a failed save.
  void save(const Prompt& p) { ASSERT_TRUE(db_.save_prompt(p)); }
  void save(const AppPromptDefault& a) { ASSERT_TRUE(db_.save_app_prompt_default(a)); }
  void save(const DictionaryEntry& d) { ASSERT_TRUE(db_.save_dictionary_entry(d)); }

  // The default time ends in .900 while the expected text has 27 seconds, so export cuts the
  // fraction off and does not round. At least one section must be chosen, or there is no document
  // to encode.
  std::string exported(BackupSections sections, std::string_view time = "2026-03-04T09:15:27.900Z") {
    auto document = export_backup(db_, sections, at(time));
    EXPECT_TRUE(document) << (document ? "" : message_of(document.error()));
    auto bytes = encode(*document);
    EXPECT_TRUE(bytes);
    return bytes ? *bytes : "";
  }

  std::expected<void, BackupError> import(std::string_view bytes, BackupSections sections = all) {
    return import_backup(db_, bytes, sections);
  }

  std::vector<Prompt> prompts() const { return *db_.list_prompts(); }
  std::vector<AppPromptDefault> apps() const { return *db_.list_app_prompt_defaults(); }
  std::vector<DictionaryEntry> entries() const { return *db_.list_dictionary_entries(); }
};

TEST_F(BackupTest, ExportMatchesTheGoldenFileByteForByte) {
  // The quotes, the line break and the non-ASCII letters exercise string encoding. A change to an
  // exported value here, or to the layout of the JSON, needs the golden file changed with it.
  auto brief = prompt("B-PROMPT", "Brief");
  brief.instructions = "Keep it short";
  brief.prompt = "Rewrite: \"{text}\"\n";
  brief.reasoning = PromptReasoning::Smart;
  brief.usage = 7;
  brief.isPinned = true;
  brief.onlyWhenAsked = true;
  brief.reasoningAutoFingerprint = "fingerprint";
  save(brief);
  auto email = prompt("E-PROMPT", "Émail");
  email.instructions = "Formal tone";
  email.prompt = "Dear …";
  email.optimized = true;
  save(email);
  save(DictionaryEntry{"D-1", "tavrin", "Tavrin", false, true, false});
  EXPECT_EQ(exported(all), read_file(fs::path(TAVRIN_SOURCE_DIR) / "core/tests/data/backup_golden.json"));
}

TEST_F(BackupTest, ExportWritesOnlyTheChosenSections) {
  // A section that was not chosen has no key at all, while a chosen one without records is written
  // as an empty list.
  auto only_dictionary = exported({false, false, true});
  EXPECT_EQ(
      only_dictionary,
      "{\n  \"schemaVersion\": 2,\n  \"exportedAt\": \"2026-03-04T09:15:27Z\",\n  \"dictionary\": []\n}");
  auto nothing = export_backup(db_, {}, at("2026-03-04T09:15:27Z"));
  ASSERT_FALSE(nothing);
  EXPECT_EQ(message_of(nothing.error()), "Select at least one section to export or import.");
}

TEST_F(BackupTest, ExportThenImportRoundTripsEveryRecord) {
  auto a = prompt("A-ID", "Alpha");
  a.reasoning = PromptReasoning::Smart;
  a.usage = 3;
  a.reasoningAutoFingerprint = "old";
  save(a);
  save(prompt("B-ID", "Beta"));
  auto mail = app("APP-1", "Mail", "org.mail");
  mail.dictationPromptId = "A-ID";
  mail.anchoredPromptId = "auto";
  mail.sessionPromptId = "B-ID";
  mail.autoPromptIds = "A-ID,B-ID";
  mail.preventAutoPaste = true;
  save(mail);
  save(DictionaryEntry{"D-1", "teh", "the", true, false, true});
  auto bytes = exported(all);
  // The snapshots come from the store, not from the records saved above, so the order of the lists
  // is compared too.
  auto before_prompts = prompts();
  auto before_apps = apps();
  auto before_entries = entries();

  // With the rows gone, the records must be rebuilt from the file alone and cannot be matched to
  // old ones.
  exec(raw_,
       R"(DELETE FROM "prompts"; DELETE FROM "app_prompt_defaults"; DELETE FROM "dictionary_entries";)");
  ASSERT_TRUE(import(bytes));
  for (auto& p : before_prompts) p.reasoningAutoFingerprint.reset();  // not in the file
  EXPECT_EQ(prompts(), before_prompts);
  EXPECT_EQ(apps(), before_apps);
  EXPECT_EQ(entries(), before_entries);
}

TEST(BackupReader, RefusalsNameWhatWasExpectedWithLineAndColumn) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Lines and columns count from 1. A bad value is reported at its last character: 2.0 fills
  // columns 19 to 21 and gives 21. A missing field is reported at the brace that closes its
  // object. Integer fields refuse 2.0 although the value is whole, and a byte order mark is not
  // skipped.
  const Case cases[] = {
      {"{\n  \"schemaVersion\": 2\n}", "missing field `exportedAt` at line 3 column 1"},
      {"{\"schemaVersion\": 2.0, \"exportedAt\": \"2026-01-01T00:00:00Z\"}",
       "invalid type: number `2.0`, expected i64 at line 1 column 21"},
      {"{\"schemaVersion\": 2, \"exportedAt\": \"2026-01-01T00:00:00Z\"} x",
       "trailing characters at line 1 column 60"},
      {"\xEF\xBB\xBF{\"schemaVersion\": 2}", "expected value at line 1 column 1"},
      {"{\"schemaVersion\": 2, \"schemaVersion\": 2}", "duplicate field `schemaVersion` at line 1 column 39"},
      {"{\"schemaVersion\": 2, \"exportedAt\": \"yesterday\"}",
       "not an RFC 3339 date-time at line 1 column 46"},
      {"{\"schemaVersion\": 2, \"exportedAt\": \"2026-01-01T00:00:00Z\",\n\"prompts\": [1]}",
       "invalid type: integer `1`, expected struct BackupPrompt at line 2 column 13"},
      {"{\"schemaVersion\": 2, \"exportedAt\": \"2026-01-01T00:00:00Z\",\n\"dictionary\": [{\"id\": \"x\"}]}",
       "missing field `findText` at line 2 column 26"},
      {"[]", "invalid type: sequence, expected struct BackupDocument at line 1 column 2"},
  };
  for (const auto& c : cases) {
    auto read = read_document(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_NE(read.error().find(c.message), std::string::npos) << read.error();
  }
}

TEST(BackupReader, AcceptsNullsUnknownKeysAndOffsets) {
  // null for a section or an optional field counts as absent, unknown keys are skipped with all
  // they contain, and whitespace may surround the document. 02:00 at offset +02:00 is read as
  // 00:00 UTC.
  auto read = read_document(
      "\r\n\t {\"schemaVersion\": 2, \"exportedAt\": \"2026-01-01T02:00:00+02:00\", \"prompts\": null, "
      "\"future\": {\"x\": [1, 2.5e3]}, \"dictionary\": [{\"id\": \"a\", \"findText\": \"b\", "
      "\"replaceText\": \"c\", "
      "\"isRegex\": false, \"isCaseSensitive\": true, \"isSmart\": null, \"extra\": 1}]} ");
  ASSERT_TRUE(read) << read.error();
  EXPECT_FALSE(read->prompts);
  EXPECT_EQ(read->exportedAt, at("2026-01-01T00:00:00Z"));
  ASSERT_TRUE(read->dictionary);
  EXPECT_FALSE(read->dictionary->at(0).isSmart);
}

TEST_F(BackupTest, ImportChecksTheSelectionThenTheFormatThenTheVersion) {
  auto nothing = import("", {});
  ASSERT_FALSE(nothing);
  EXPECT_EQ(message_of(nothing.error()), "Select at least one section to export or import.");

  save(prompt("P", "Kept"));
  // This document is well formed, so the version is all that is wrong with it. The count of one
  // prompt afterwards shows that nothing is written before the version is accepted.
  auto v3 = import(R"({"schemaVersion": 3, "exportedAt": "2026-01-01T00:00:00Z",
    "prompts": [{"id": "N", "name": "n", "instructions": "", "prompt": "", "usage": 1, "isPinned": false, "optimized": false}]})");
  ASSERT_FALSE(v3);
  EXPECT_EQ(message_of(v3.error()),
            "This backup uses schema version 3, which is not supported by this version of Tavrin.");
  EXPECT_EQ(prompts().size(), 1u);

  // Here both the version and a record are wrong. The format error wins, because the records are
  // read before the version is compared.
  auto v3_broken =
      import(R"({"schemaVersion": 3, "exportedAt": "2026-01-01T00:00:00Z", "prompts": [{"name": "n"}]})");
  ASSERT_FALSE(v3_broken);
  EXPECT_NE(message_of(v3_broken.error()).find("missing field `id`"), std::string::npos);
  EXPECT_TRUE(message_of(v3_broken.error()).starts_with("This file is not a Tavrin backup.\n"))
      << message_of(v3_broken.error());
}

TEST_F(BackupTest, ImportMatchesByIdentifierIgnoringCaseAndKeepsTheRest) {
  auto stored = prompt("AbC-1", "Stored");
  stored.usage = 9;
  stored.isPinned = false;
  stored.reasoningAutoFingerprint = "fp";
  save(stored);
  save(prompt("OTHER", "Untouched"));
  save(DictionaryEntry{"Dict-1", "old", "old", false, true, true});
  // Ids match regardless of case and the stored spelling stays, so abc-1 updates AbC-1. The second
  // NEW-2 updates the one inserted just before it, which leaves four prompts: AbC-1, OTHER, NEW-1
  // and NEW-2.
  ASSERT_TRUE(import(R"({"schemaVersion": 2, "exportedAt": "2026-01-01T00:00:00Z",
    "prompts": [
      {"id": "abc-1", "name": "Renamed", "instructions": "i", "prompt": "p", "reasoning": "  SMART ", "usage": 2,
       "isPinned": true, "optimized": false, "reasoningAuto": false},
      {"id": "NEW-1", "name": "A", "instructions": "i", "prompt": "p", "reasoning": "wise", "usage": 1,
       "isPinned": false, "optimized": false},
      {"id": "NEW-2", "name": "B", "instructions": "i", "prompt": "p", "usage": 1, "isPinned": false, "optimized": false},
      {"id": "NEW-2", "name": "C", "instructions": "i", "prompt": "p", "usage": 5, "isPinned": false, "optimized": true}
    ],
    "dictionary": [{"id": "DICT-1", "findText": "new", "replaceText": "", "isRegex": true, "isCaseSensitive": false}],
    "appSettings": [{"id": "A", "appName": "a", "bundleIdentifier": "b", "appPath": "c", "dictationPromptId": "d",
                     "sessionPromptId": "e", "preventAutoPaste": false, "autoPauseDictationSessions": false}]})",
                     {true, false, true}));
  auto all_prompts = prompts();
  ASSERT_EQ(all_prompts.size(), 4u);
  // The comparison is exact, so this also checks the spelling of the stored id. Ask for ids that
  // are present, since the iterator is dereferenced at once.
  auto find = [&](std::string_view id) {
    return *std::ranges::find_if(all_prompts, [&](const Prompt& p) { return p.id == id; });
  };
  auto renamed = find("AbC-1");
  EXPECT_EQ(renamed.name, "Renamed");
  // The word is trimmed and compared without case. One that is not known, such as "wise", falls
  // back to Fast and does not make the import fail.
  EXPECT_EQ(renamed.reasoning, PromptReasoning::Smart);
  EXPECT_EQ(renamed.usage, 2);
  EXPECT_TRUE(renamed.isPinned);
  // An update replaces the record and does not merge it: the stored fingerprint is cleared, and
  // the dictionary entry below loses its isSmart because the file leaves it out.
  EXPECT_FALSE(renamed.reasoningAutoFingerprint);
  EXPECT_EQ(find("NEW-1").reasoning, PromptReasoning::Fast);
  EXPECT_EQ(find("NEW-2").name, "C");
  EXPECT_EQ(find("NEW-2").usage, 5);
  EXPECT_EQ(find("OTHER"), prompt("OTHER", "Untouched"));
  EXPECT_EQ(entries(), (std::vector<DictionaryEntry>{{"Dict-1", "new", "", true, false, false}}));
  // The file does hold an application, but that section was not selected.
  EXPECT_TRUE(apps().empty());
}

TEST_F(BackupTest, ImportMatchesApplicationsByBundleAndNormalisesPromptReferences) {
  save(prompt("Known", "Known prompt"));
  save(app("S-1", "Stored mail", "Org.Mail"));
  save(app("S-2", "Stored editor", "org.editor"));
  // The first entry carries the id S-2, but its bundle, trimmed and compared without case, is that
  // of S-1, and the bundle is tried before the id. The second has blanks for a bundle, so its id
  // decides, again without case. The third matches neither way and is inserted, which makes three
  // rows.
  ASSERT_TRUE(import(R"({"schemaVersion": 2, "exportedAt": "2026-01-01T00:00:00Z",
    "prompts": [{"id": "Fresh", "name": "F", "instructions": "", "prompt": "", "usage": 0, "isPinned": false, "optimized": false}],
    "appSettings": [
      {"id": "S-2", "appName": "Mail", "bundleIdentifier": "  org.MAIL ", "appPath": "/m",
       "dictationPromptId": " auto ", "sessionPromptId": "AUTO", "preventAutoPaste": true,
       "autoPauseDictationSessions": false, "autoPromptIds": "KNOWN, ,unknown,none,fresh"},
      {"id": "s-2", "appName": "Editor", "bundleIdentifier": "   ", "appPath": "/e",
       "dictationPromptId": "FRESH", "sessionPromptId": "", "preventAutoPaste": false,
       "autoPauseDictationSessions": true},
      {"id": "NEW", "appName": "Notes", "bundleIdentifier": "org.notes", "appPath": "/n",
       "dictationPromptId": "missing", "anchoredPromptId": "none", "sessionPromptId": "Known",
       "preventAutoPaste": false, "autoPauseDictationSessions": false}
    ]})"));
  auto stored = apps();
  ASSERT_EQ(stored.size(), 3u);
  auto find = [&](std::string_view id) {
    return *std::ranges::find_if(stored, [&](const AppPromptDefault& a) { return a.id == id; });
  };
  auto mail = find("S-1");  // matched by bundle, not by its id S-2
  EXPECT_EQ(mail.appName, "Mail");
  // Trimming serves the comparison alone; the stored bundle is the file's text, blanks included.
  EXPECT_EQ(mail.bundleIdentifier, "  org.MAIL ");
  EXPECT_EQ(mail.dictationPromptId, "auto");
  // This entry has no anchoredPromptId, so it takes over the value of the dictation prompt. The
  // editor entry does the same with FRESH.
  EXPECT_EQ(mail.anchoredPromptId, "auto");
  // The word auto counts in lower case alone, so AUTO is treated as an unknown id and becomes
  // none.
  EXPECT_EQ(mail.sessionPromptId, "none");
  // Two items of the list name a prompt, and they keep the file's spelling. One of them comes from
  // the same file, so the file's prompts must be known before references are checked.
  EXPECT_EQ(mail.autoPromptIds, "KNOWN,fresh");
  EXPECT_TRUE(mail.preventAutoPaste);
  auto editor = find("S-2");  // blank bundle: matched by id
  EXPECT_EQ(editor.appName, "Editor");
  EXPECT_EQ(editor.dictationPromptId, "FRESH");
  EXPECT_EQ(editor.anchoredPromptId, "FRESH");
  EXPECT_EQ(editor.sessionPromptId, "none");
  EXPECT_EQ(editor.autoPromptIds, "");
  auto notes = find("NEW");
  EXPECT_EQ(notes.dictationPromptId, "none");
  EXPECT_EQ(notes.anchoredPromptId, "none");
  EXPECT_EQ(notes.sessionPromptId, "Known");
}

TEST(NormalizedPromptId, MapsReferences) {
  const std::vector<std::string> known = {"known", "auto-x"};
  // Blanks around the reference are removed first. Then auto, or an id found in known without
  // regard to case, is kept as spelled, and the rest becomes none. AUTO-X passes because auto-x is
  // known, while AUTO is neither the lower-case word nor a known id.
  const std::pair<const char*, const char*> cases[] = {
      {" auto ", "auto"}, {"AUTO", "none"},     {"", "none"},        {"  ", "none"},       {"none", "none"},
      {"NONE", "none"},   {" Known ", "Known"}, {"unknown", "none"}, {"AUTO-X", "AUTO-X"},
  };
  for (const auto& [id, expected] : cases) EXPECT_EQ(normalized_prompt_id(id, known), expected) << id;
  EXPECT_EQ(normalized_prompt_id("known", {}), "none");
}

TEST_F(BackupTest, AStoreFailureAtTheThirdRecordKeepsTheFirstTwo) {
  // The trigger counts the rows before an insert: 0 for P1, 1 for P2 and 2 for P3, which is
  // refused. ABORT undoes the failing statement alone, so P1 and P2 stay as long as no surrounding
  // transaction is rolled back.
  exec(raw_, R"(CREATE TRIGGER refuse_third BEFORE INSERT ON "prompts"
                WHEN (SELECT count(*) FROM "prompts") >= 2
                BEGIN SELECT RAISE(ABORT, 'the third prompt is refused'); END;)");
  std::string records;
  for (int i = 1; i <= 4; ++i) {
    if (i > 1) records += ",";
    records += R"({"id": "P)" + std::to_string(i) + R"(", "name": "N)" + std::to_string(i) +
               R"(", "instructions": "", "prompt": "", "usage": 0, "isPinned": false, "optimized": false})";
  }
  ImportReport report;
  auto result = import_backup(
      db_,
      R"({"schemaVersion": 2, "exportedAt": "2026-01-01T00:00:00Z", "prompts": [)" + records +
          R"(], "dictionary": [{"id": "d", "findText": "a", "replaceText": "b", "isRegex": false, "isCaseSensitive": false}]})",
      all, &report);
  ASSERT_FALSE(result);
  EXPECT_EQ(message_of(result.error()), "the third prompt is refused");
  EXPECT_EQ(db::testing::rows(raw_, R"(SELECT "id" FROM "prompts" ORDER BY "id")"),
            (std::vector<std::string>{"P1", "P2"}));
  // The dictionary record is valid and the trigger does not touch its table, so the empty list
  // shows that the import stopped at the failed prompt.
  EXPECT_TRUE(entries().empty());
  // The report is filled in although the call fails. A section counts as written once some of its
  // records are stored, here two of four.
  EXPECT_EQ(report.written, (BackupSections{true, false, false}));
}

}  // namespace
}  // namespace tavrin_core::backup
