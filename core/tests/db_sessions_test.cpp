// Dictation sessions and transcriptions in the store.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/db/database.h"
#include "core/tests/db_test_support.h"

namespace tavrin_core::db {
namespace {

using models::TavrinSession;
using models::Transcription;
using std::chrono::milliseconds;
using std::chrono::seconds;
using support::UtcTime;
using testing::exec;
using testing::issued_sql;

// Parses with the store's own reader, so expected times follow the same rules as stored ones. A
// text that cannot be parsed is recorded as a test failure, and the epoch is returned so that the
// caller still has a value.
UtcTime at(const char* text) {
  auto time = support::parse_db_time(text);
  EXPECT_TRUE(time) << text;
  return time.value_or(UtcTime{});
}

// Gives a record that can be saved as it is; fields not set here keep the model's defaults. The
// two texts are built from t.id because the parameter has already been moved from. Since they
// differ for each id, a mix-up between rows becomes visible.
Transcription transcription(std::string id, const char* created, std::optional<std::string> session = {},
                            std::optional<std::string> audio = {}) {
  Transcription t;
  t.id = std::move(id);
  t.message = "Processed " + t.id;
  t.messageRaw = "raw " + t.id;
  t.createdAt = at(created);
  t.status = "completed";
  t.session_id = std::move(session);
  t.audioFilePath = std::move(audio);
  return t;
}

// The times are left at their defaults, which is enough for save_session_summary: the tests use
// such a record to name a session and carry its summary, not to create one.
TavrinSession session(std::string id, std::string title = {}) {
  TavrinSession s;
  s.id = std::move(id);
  s.title = std::move(title);
  return s;
}

// Keeps the order of the records, so comparing the result checks the sorting of a list as well as
// its content.
std::vector<std::string> ids_of(const auto& records) {
  std::vector<std::string> ids;
  for (const auto& r : records) ids.push_back(r.id);
  return ids;
}

class SessionStore : public testing::StoreTest {
 protected:
  // query() gives one string per row, with the columns joined by | and a missing value written as
  // NULL. An unknown id gives an empty vector.
  std::vector<std::string> session_row(const char* id) {
    return query(fmt::format(
        "SELECT title, createdAt, updatedAt, endedAt, duration FROM sessions WHERE id = '{}'", id));
  }
};

// The first insert creates the row, with 5.5 seconds stored as 05.500. The cases then run one
// after the other on that same row, and every column is compared, so a title, start or end that
// slipped through would show.
TEST_F(SessionStore, InsertIfNeededKeepsAnExistingSessionAndMovesItsUpdateTime) {
  ASSERT_TRUE(db_.insert_session_if_needed("S-1", "Standup", at("2024-05-01 09:00:00+00:00"),
                                           at("2024-05-01 09:00:05.5+00:00"), std::nullopt));
  EXPECT_EQ(session_row("S-1"), std::vector<std::string>{"Standup|2024-05-01 09:00:00+00:00|"
                                                         "2024-05-01 09:00:05.500+00:00|NULL|NULL"});

  struct Case {
    const char* id;
    const char* title;
    std::optional<SessionEnded> ended;
    std::vector<std::string> rows;  // of all sessions, by rowid
  } cases[] = {
      // Same id again: only the update time moves, even with an end given.
      {"S-1",
       "Other title",
       SessionEnded{at("2024-05-01 10:00:00+00:00"), 60},
       {"S-1|Standup|2024-05-01 09:00:00+00:00|2024-05-01 09:30:00+00:00|NULL|NULL"}},
      // A case variant finds the same row: no second session.
      {"s-1",
       "Lower",
       SessionEnded{at("2024-05-01 10:00:00+00:00"), 12.25},
       {"S-1|Standup|2024-05-01 09:00:00+00:00|2024-05-01 09:30:00+00:00|NULL|NULL"}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(db_.insert_session_if_needed(c.id, c.title, at("2024-05-01 09:00:00+00:00"),
                                             at("2024-05-01 09:30:00+00:00"), c.ended));
    // The query has no filter, so a second session made for the spelling s-1 would appear as an
    // extra row.
    EXPECT_EQ(query("SELECT id, title, createdAt, updatedAt, endedAt, duration FROM sessions ORDER BY rowid"),
              c.rows)
        << c.id;
  }
}

// The cases are steps in one history: each expects the row that the step before left behind, so
// they cannot be reordered or run alone. The duration 600.5, for example, is set by the first step
// and must survive all the later ones.
TEST_F(SessionStore, LifecycleUpdates) {
  ASSERT_TRUE(db_.insert_session_if_needed("S-1", "Notes", at("2024-05-01 09:00:00+00:00"),
                                           at("2024-05-01 09:00:00+00:00"), std::nullopt));
  TavrinSession summary = session("S-1");
  summary.summary_headline = "Head";
  summary.summary_text = "Text";
  summary.summary_key_topics_json = "[\"a\"]";
  summary.summary_action_items_json = "[]";
  summary.summary_confidence = 0.5;
  summary.summary_updated_at = at("2024-05-01 09:01:00+00:00");
  // The summary is saved first, so that the later steps can show that they leave it alone. This
  // record has an empty title, yet the row still reads "Notes" afterwards: saving a summary does
  // not write the title.
  ASSERT_TRUE(db_.save_session_summary(summary));

  // All sessions are selected, without a filter on the id. The last step relies on this: a change
  // to S-404 that created a row would give two rows instead of one.
  const std::string columns =
      "SELECT title, updatedAt, endedAt, duration, summary_headline, summary_confidence, summary_updated_at "
      "FROM sessions";
  // A default std::string_view has a null data pointer, and SQLite binds a null text pointer as
  // NULL. The step with the empty title checks that an empty text is stored all the same. The
  // steps mix S-1 and s-1, so the updates must also match ids without regard to case.
  struct Case {
    const char* what;
    std::function<DbResult<void>()> change;
    std::string row;
  } cases[] = {
      {"complete writes one text to both times",
       [&] { return db_.complete_session("s-1", at("2024-05-01 09:10:00.25+00:00"), 600.5); },
       "Notes|2024-05-01 09:10:00.250+00:00|2024-05-01 09:10:00.250+00:00|600.5|Head|0.5|2024-05-01 "
       "09:01:00+00:00"},
      {"in progress clears the end and keeps the duration",
       [&] { return db_.mark_session_in_progress("S-1", at("2024-05-01 11:00:00+00:00")); },
       "Notes|2024-05-01 11:00:00+00:00|NULL|600.5|Head|0.5|2024-05-01 09:01:00+00:00"},
      {"title without a time keeps the update time",
       [&] { return db_.update_session_title("S-1", "Renamed", std::nullopt); },
       "Renamed|2024-05-01 11:00:00+00:00|NULL|600.5|Head|0.5|2024-05-01 09:01:00+00:00"},
      {"title with a time sets both",
       [&] { return db_.update_session_title("s-1", "Again", at("2024-05-02 08:00:00+00:00")); },
       "Again|2024-05-02 08:00:00+00:00|NULL|600.5|Head|0.5|2024-05-01 09:01:00+00:00"},
      {"an empty title is a text, not NULL",
       [&] { return db_.update_session_title("S-1", std::string_view(), std::nullopt); },
       "|2024-05-02 08:00:00+00:00|NULL|600.5|Head|0.5|2024-05-01 09:01:00+00:00"},
      {"title after the empty one", [&] { return db_.update_session_title("S-1", "Again", std::nullopt); },
       "Again|2024-05-02 08:00:00+00:00|NULL|600.5|Head|0.5|2024-05-01 09:01:00+00:00"},
      {"an empty summary clears the six columns only",
       [&] { return db_.save_session_summary(session("S-1", "ignored")); },
       "Again|2024-05-02 08:00:00+00:00|NULL|600.5|NULL|NULL|NULL"},
      {"changes to unknown sessions are no error",
       [&] {
         // Each call must succeed before the next one is made, and the first failure becomes the
         // result of the whole step.
         if (auto r = db_.complete_session("S-404", at("2024-05-03 00:00:00+00:00"), 1); !r) return r;
         if (auto r = db_.mark_session_in_progress("S-404", at("2024-05-03 00:00:00+00:00")); !r) return r;
         if (auto r = db_.update_session_title("S-404", "x", std::nullopt); !r) return r;
         auto unknown = session("S-404");
         unknown.summary_text = "x";
         return db_.save_session_summary(unknown);
       },
       "Again|2024-05-02 08:00:00+00:00|NULL|600.5|NULL|NULL|NULL"},
  };
  for (const auto& c : cases) {
    auto changed = c.change();
    ASSERT_TRUE(changed) << c.what << ": " << changed.error().message;
    EXPECT_EQ(query(columns), std::vector<std::string>{c.row}) << c.what;
  }
}

// The three times of the full session carry six, nine and no fraction digits, so one comparison
// covers all these forms. The numbers, such as 0.75, are exact in binary and can be compared with
// ==.
TEST_F(SessionStore, FindAndListReadEveryField) {
  TavrinSession full = session("S-FULL", "Full");
  full.createdAt = at("2024-05-01 09:00:00.123456+00:00");
  full.updatedAt = at("2024-05-01 12:00:00.123456789+00:00");
  full.endedAt = full.updatedAt;
  full.duration = 10800;
  full.summary_headline = "H";
  full.summary_text = "T";
  full.summary_key_topics_json = "[]";
  full.summary_action_items_json = "[\"x\"]";
  full.summary_confidence = 0.75;
  full.summary_updated_at = at("2024-05-01 12:00:01+00:00");
  // Two calls are needed to store the whole record: the insert takes no summary fields, and
  // save_session_summary adds only those. It must leave updatedAt as the insert wrote it, or the
  // comparison below fails.
  ASSERT_TRUE(db_.insert_session_if_needed(full.id, full.title, full.createdAt, full.updatedAt,
                                           SessionEnded{*full.endedAt, *full.duration}));
  ASSERT_TRUE(db_.save_session_summary(full));
  ASSERT_TRUE(db_.insert_session_if_needed("S-OLD", "Old", at("2024-04-01 09:00:00+00:00"),
                                           at("2024-04-01 09:00:00+00:00"), std::nullopt));
  // S-NEW was created together with S-OLD but updated last. Sorting by createdAt would put S-FULL
  // first, so the expected order holds only when the list goes by updatedAt, newest first.
  ASSERT_TRUE(db_.insert_session_if_needed("S-NEW", "New", at("2024-04-01 09:00:00+00:00"),
                                           at("2024-06-01 09:00:00+00:00"), std::nullopt));

  // The lookup uses another spelling, and the record must come back with the stored id S-FULL,
  // since the comparison includes the id.
  auto found = db_.find_session("s-full");
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ(**found, full);
  // An unknown id is a successful call with an empty optional, not an error.
  auto missing = db_.find_session("S-404");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());

  auto list = db_.list_sessions();
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_EQ(ids_of(*list), (std::vector<std::string>{"S-NEW", "S-FULL", "S-OLD"}));
}

class SessionDeletion : public testing::StoreTest {
 protected:
  // The rows cover the ways a transcription can relate to S-A: with audio, without audio under
  // another spelling of the id, in another session, and in no session. T-4 and T-5 must come
  // through every deletion of S-A unchanged.
  void SetUp() override {
    for (const char* id : {"S-A", "S-B"}) {
      ASSERT_TRUE(db_.insert_session_if_needed(id, id, at("2024-05-01 09:00:00+00:00"),
                                               at("2024-05-01 09:00:00+00:00"), std::nullopt));
    }
    const Transcription rows[] = {
        transcription("T-1", "2024-05-01 09:00:01+00:00", "S-A", "/audio/T-1.wav"),
        transcription("T-2", "2024-05-01 09:00:02+00:00", "s-a"),  // no audio, id spelled in lower case
        transcription("T-3", "2024-05-01 09:00:03+00:00", "S-A", "/audio/T-3.wav"),
        transcription("T-4", "2024-05-01 09:00:04+00:00", "S-B", "/audio/T-4.wav"),
        transcription("T-5", "2024-05-01 09:00:05+00:00"),
    };
    for (const auto& t : rows) ASSERT_TRUE(db_.save_transcription(t));
  }
  // A missing session_id is shown as "-", so a detached transcription is easy to tell from a
  // deleted one, which has no line at all.
  std::vector<std::string> transcriptions() {
    return query("SELECT id, COALESCE(session_id, '-') FROM transcriptions ORDER BY id");
  }
};

// The id is given in lower case and must reach the session S-A as well as the transcriptions under
// both spellings. T-2 is deleted too but has no audio, so three rows go and only two paths come
// back.
TEST_F(SessionDeletion, WithTranscriptionsReturnsTheirAudioPaths) {
  const std::vector<std::string> ids = {"s-a"};
  auto paths = db_.delete_sessions(ids, true);
  ASSERT_TRUE(paths) << paths.error().message;
  // The order of the paths is not part of what this test checks, so they are sorted before the
  // comparison.
  std::sort(paths->begin(), paths->end());
  EXPECT_EQ(*paths, (std::vector<std::string>{"/audio/T-1.wav", "/audio/T-3.wav"}));
  EXPECT_EQ(transcriptions(), (std::vector<std::string>{"T-4|S-B", "T-5|-"}));
  EXPECT_EQ(query("SELECT id FROM sessions"), std::vector<std::string>{"S-B"});
}

// With false the transcriptions stay and only lose their session_id, including T-2 with its
// lower-case spelling. No paths are returned, because the rows that name the audio still exist.
// The unknown S-404 is passed over without an error.
TEST_F(SessionDeletion, WithoutTranscriptionsDetachesThem) {
  const std::vector<std::string> ids = {"S-A", "S-404"};
  auto paths = db_.delete_sessions(ids, false);
  ASSERT_TRUE(paths) << paths.error().message;
  EXPECT_TRUE(paths->empty());
  EXPECT_EQ(transcriptions(), (std::vector<std::string>{"T-1|-", "T-2|-", "T-3|-", "T-4|S-B", "T-5|-"}));
  EXPECT_EQ(query("SELECT id FROM sessions"), std::vector<std::string>{"S-B"});
}

// An empty list still opens and commits a transaction here, whereas delete_transcriptions issues
// no SQL at all for one.
TEST_F(SessionDeletion, EmptyListCommitsAnEmptyTransaction) {
  support::log::Capture capture(spdlog::level::trace);
  auto paths = db_.delete_sessions({}, true);
  ASSERT_TRUE(paths);
  EXPECT_TRUE(paths->empty());
  EXPECT_EQ(issued_sql(capture), (std::vector<std::string>{"BEGIN IMMEDIATE", "COMMIT"}));
}

// S-A is first in the list and can be deleted; the trigger then refuses S-B. RAISE(ABORT) undoes
// only the statement that hit it, so the work done for S-A comes back only if the whole
// transaction is rolled back.
TEST_F(SessionDeletion, FailureOnALaterSessionUndoesEverything) {
  exec(raw_,
       "CREATE TRIGGER refuse BEFORE DELETE ON sessions WHEN OLD.id = 'S-B' "
       "BEGIN SELECT RAISE(ABORT, 'kept by test'); END");
  const auto before = transcriptions();
  // Both ways of deleting run on the same rows, without a new setup. That works because each
  // failed attempt must leave everything as it was, and the rows in before serve as the reference
  // for both.
  for (bool with_transcriptions : {true, false}) {
    const std::vector<std::string> ids = {"S-A", "S-B"};
    auto paths = db_.delete_sessions(ids, with_transcriptions);
    ASSERT_FALSE(paths);
    EXPECT_EQ(paths.error().message, "kept by test");
    EXPECT_EQ(transcriptions(), before);
    EXPECT_EQ(query("SELECT id FROM sessions ORDER BY id"), (std::vector<std::string>{"S-A", "S-B"}));
  }
}

class TranscriptionStore : public testing::StoreTest {};

// The full record sets every optional field, and both session flags to false, the opposite of
// their default. The bare one leaves them out and must come back with empty optionals instead of
// zeros or empty texts. The full record is the newer one, so the order of saving is also the order
// of the lists.
TEST_F(TranscriptionStore, EveryFieldRoundTrips) {
  Transcription full = transcription("T-FULL", "2024-05-01 12:34:56.789+00:00", "S-1", "/a/T-FULL.wav");
  full.processing_time = 1.5;
  full.mode_name = "Email";
  full.language = "en";
  full.status = "error";
  full.recording_duration = 4.25;
  full.source_app_name = "Editor";
  full.source_bundle_identifier = "org.example.editor";
  full.source_app_path = "/usr/bin/editor";
  full.route_kind = "prompt";
  full.route_action = "rewrite";
  full.route_confidence = 0.875;
  full.use_for_session_context = false;
  full.use_for_session_summary = false;
  full.auto_prompt_id = "P-1";
  full.auto_prompt_probability = 0.25;
  Transcription bare = transcription("T-BARE", "2024-05-01 12:00:00+00:00");

  for (const auto& t : {full, bare}) {
    ASSERT_TRUE(db_.save_transcription(t));
    auto found = db_.find_transcription(t.id);
    ASSERT_TRUE(found && found->has_value()) << t.id;
    EXPECT_EQ(**found, t);
  }
  // The list reads rows in place: each record has its own row's fields only.
  auto listed = db_.list_transcriptions();
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, (std::vector<Transcription>{full, bare}));
  // The list pages' items: the same rows, the fields they show.
  auto items = db_.list_transcription_items();
  ASSERT_TRUE(items);
  std::vector<models::TranscriptionListItem> expected;
  // The braces fill TranscriptionListItem by position, so this order must follow the order of its
  // members. A member added or moved there needs the same change here.
  for (const auto& t : {full, bare})
    expected.push_back({t.id, t.message, t.messageRaw, t.createdAt, t.mode_name, t.status,
                        t.recording_duration, t.source_app_name, t.session_id, t.source_bundle_identifier,
                        t.source_app_path, t.use_for_session_summary});
  EXPECT_EQ(*items, expected);
  // The stored form is checked as well: flags are written as 0 and 1, and a missing
  // processing_time as NULL. Ordering by rowid gives the rows in the order they were saved.
  EXPECT_EQ(
      query("SELECT createdAt, use_for_session_context, processing_time FROM transcriptions ORDER BY rowid"),
      (std::vector<std::string>{"2024-05-01 12:34:56.789+00:00|0|1.5", "2024-05-01 12:00:00+00:00|1|NULL"}));
}

// The lookup finds the spelling under which the id is already stored; an exact match gives 1 in
// the ORDER BY and so comes before a mere case variant. BEGIN IMMEDIATE takes the write lock
// before that lookup, so no other connection can add or remove the row between the lookup and the
// replace.
TEST_F(TranscriptionStore, SaveIssuesOneReplaceOfAllColumns) {
  support::log::Capture capture(spdlog::level::trace);
  ASSERT_TRUE(db_.save_transcription(transcription("T-1", "2024-05-01 12:00:00+00:00")));
  EXPECT_EQ(
      issued_sql(capture),
      (std::vector<std::string>{
          "BEGIN IMMEDIATE",
          R"(SELECT "id" FROM "transcriptions" WHERE "id" = ?1 COLLATE NOCASE ORDER BY "id" = ?1 DESC LIMIT 1)",
          R"(INSERT OR REPLACE INTO "transcriptions" ("id", "message", "messageRaw", "createdAt", )"
          R"("processing_time", "mode_name", "language", "status", "audioFilePath", "recording_duration", )"
          R"("source_app_name", "source_bundle_identifier", "source_app_path", "session_id", "route_kind", )"
          R"("route_action", "route_confidence", "use_for_session_context", "use_for_session_summary", )"
          R"("auto_prompt_id", "auto_prompt_probability") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, )"
          R"(?, ?, ?, ?, ?, ?, ?))",
          "COMMIT"}));
}

TEST_F(TranscriptionStore, ListsReadEveryRowAfterAnotherConnectionChangedTheSchema) {
  ASSERT_TRUE(db_.save_transcription(transcription("T-1", "2024-05-01 12:00:00+00:00")));
  ASSERT_TRUE(db_.save_transcription(transcription("T-2", "2024-05-02 12:00:00+00:00")));
  // Listing once makes sure that the store's connection has worked with the old schema before
  // another connection changes it.
  ASSERT_TRUE(db_.list_transcriptions());
  // The store's connection still has the old schema: its next statement is
  // prepared again inside its first step.
  for (const char* change :
       {"DROP INDEX transcriptions_createdAt_index;", "ALTER TABLE transcriptions ADD COLUMN extra TEXT;"}) {
    // The changes add up: when the column is added, the index is already gone. Without the index
    // SQLite has to sort the rows itself, and the order must stay the same.
    exec(raw_, change);
    auto list = db_.list_transcriptions();
    ASSERT_TRUE(list) << change << ": " << list.error().message;
    EXPECT_EQ(ids_of(*list), (std::vector<std::string>{"T-2", "T-1"})) << change;
  }
}

// INSERT OR REPLACE on its own would treat AB-c1 as a new id and leave two rows. The save
// therefore looks up the stored spelling first and writes the new fields under ab-C1.
TEST_F(TranscriptionStore, SaveFindsTheRowIgnoringAsciiCaseAndKeepsItsId) {
  ASSERT_TRUE(db_.save_transcription(transcription("ab-C1", "2024-05-01 12:00:00+00:00")));
  Transcription variant = transcription("AB-c1", "2024-05-02 12:00:00+00:00");
  variant.message = "Again";
  ASSERT_TRUE(db_.save_transcription(variant));
  EXPECT_EQ(query("SELECT id, message, createdAt FROM transcriptions"),
            std::vector<std::string>{"ab-C1|Again|2024-05-02 12:00:00+00:00"});
  // Rows written twice by an earlier version: the exact spelling is chosen.
  exec(raw_,
       "INSERT INTO transcriptions (id, message, messageRaw, createdAt) VALUES ('AB-C1', 'm', 'r', 't')");
  // Both ab-C1 and AB-C1 now match without regard to case, and the exact one must be replaced
  // while the other keeps "Again". The row just inserted has 't' as its time, which does no harm
  // here: the lookup before a save reads only the id.
  variant.id = "AB-C1";
  variant.message = "Exact";
  ASSERT_TRUE(db_.save_transcription(variant));
  EXPECT_EQ(query("SELECT id, message FROM transcriptions ORDER BY rowid"),
            (std::vector<std::string>{"ab-C1|Again", "AB-C1|Exact"}));
}

// A save replaces the whole row and does not merge: the second record has no session and no audio,
// so the values of the first one become NULL. An update changes a stored row, found without regard
// to case, and never adds one.
TEST_F(TranscriptionStore, SaveReplacesExactIdUpdateOnlyTouchesStoredRows) {
  ASSERT_TRUE(db_.save_transcription(transcription("T-1", "2024-05-01 12:00:00+00:00", "S-1", "/a.wav")));
  Transcription second = transcription("T-1", "2024-05-02 12:00:00+00:00");
  second.message = "Second";
  ASSERT_TRUE(db_.save_transcription(second));
  EXPECT_EQ(query("SELECT id, message, session_id, audioFilePath FROM transcriptions"),
            std::vector<std::string>{"T-1|Second|NULL|NULL"});

  struct Case {
    const char* id;
    bool matched;
    std::vector<std::string> rows;
  } cases[] = {
      {"t-1", true, {"T-1|Retried|error"}},
      {"T-404", false, {"T-1|Retried|error"}},
  };
  for (const auto& c : cases) {
    Transcription change = transcription(c.id, "2024-05-03 12:00:00+00:00");
    change.message = "Retried";
    change.status = "error";
    auto updated = db_.update_transcription(change);
    ASSERT_TRUE(updated) << updated.error().message;
    // An id that is not stored is no error. The call succeeds with false, and the rows stay as the
    // case before left them.
    EXPECT_EQ(*updated, c.matched) << c.id;
    EXPECT_EQ(query("SELECT id, message, status FROM transcriptions"), c.rows) << c.id;
  }
}

// An empty table gives a successful, empty result for the latest transcription. The rows are then
// saved out of order, so that the order of writing cannot pass for the order of time.
TEST_F(TranscriptionStore, ListsNewestFirstAndSessionsOldestFirst) {
  auto latest = db_.latest_transcription();
  ASSERT_TRUE(latest);
  EXPECT_FALSE(latest->has_value());

  const Transcription rows[] = {
      transcription("T-2", "2024-05-01 12:00:01+00:00", "S-1"),
      transcription("T-1", "2024-05-01 12:00:00+00:00", "s-1"),
      transcription("T-4", "2024-05-01 12:00:00.5+00:00"),
      transcription("T-3", "2024-05-01 12:00:02+00:00", "S-2"),
  };
  for (const auto& t : rows) ASSERT_TRUE(db_.save_transcription(t));

  auto list = db_.list_transcriptions();
  ASSERT_TRUE(list) << list.error().message;
  // T-4 at 00.5 seconds must fall between T-1 at 00 and T-2 at 01. Sorting the stored texts gives
  // this, because "+" comes before "." in ASCII: "12:00:00+00:00" is less than
  // "12:00:00.500+00:00".
  EXPECT_EQ(ids_of(*list), (std::vector<std::string>{"T-3", "T-2", "T-4", "T-1"}));
  latest = db_.latest_transcription();
  ASSERT_TRUE(latest && latest->has_value());
  EXPECT_EQ((*latest)->id, "T-3");
  // A session is read oldest first, the reverse of the full list. T-1 was saved under s-1 and
  // still belongs to it.
  auto session = db_.session_transcriptions("S-1");
  ASSERT_TRUE(session) << session.error().message;
  EXPECT_EQ(ids_of(*session), (std::vector<std::string>{"T-1", "T-2"}));
}

// Long lists are read in parts at once; the result is the one ordered read,
// ties included, whatever order the rows were written in.
TEST_F(TranscriptionStore, LongListsKeepTheOrderOfOneRead) {
  // parts is the number of reads one list is split into at that size. Multiplying by 7919 and
  // taking the remainder visits each value once, since 7919 shares no factor with 19999 or 30001:
  // the times are scrambled but do not repeat. Dividing by 3 then lets neighbouring values share a
  // second. In the last case all the rows have the same time.
  struct Case {
    const char* name;
    int rows;
    const char* created_at;  // SQL over the row number i
    int parts;
  } cases[] = {
      {"short, scrambled", 19'999, "1700000000 + (i * 7919) % 19999", 1},
      {"long, scrambled, in threes", 30'001, "1700000000 + ((i * 7919) % 30001) / 3", 3},
      {"long, one time", 25'000, "1700000000", 2},
  };
  for (const auto& c : cases) {
    exec(raw_, "DELETE FROM transcriptions;");
    // The row number goes into the id and both texts, so a record can be checked against itself:
    // T-000042 must carry "m 42" and "r 42". The times are written as text in the same form that
    // the store uses for whole seconds.
    exec(raw_, fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                           "INSERT INTO transcriptions (id, message, messageRaw, createdAt) "
                           "SELECT printf('T-%06d', i), 'm ' || i, 'r ' || i, "
                           "strftime('%Y-%m-%d %H:%M:%S+00:00', {}, 'unixepoch') FROM n;",
                           c.rows, c.created_at));
    // The reference is one read ordered by time alone, so rows with equal times come in whatever
    // order SQLite gives them. The lists that are read in parts must match that order as well.
    const auto expected = query(R"(SELECT id FROM transcriptions ORDER BY "createdAt" DESC)");
    // The capture starts after the rows are written and the reference is read, so it holds only
    // the statements of the two lists.
    support::log::Capture capture(spdlog::level::trace);
    auto items = db_.list_transcription_items();
    auto records = db_.list_transcriptions();
    ASSERT_TRUE(items && records) << c.name;
    EXPECT_EQ(ids_of(*items), expected) << c.name;
    EXPECT_EQ(ids_of(*records), expected) << c.name;
    // Each record carries its own row's fields.
    EXPECT_EQ(std::ranges::count_if(*items,
                                    [](const auto& t) {
                                      // substr(2) drops the "T-", and stoi drops the leading
                                      // zeros, which gives back the row number used in the texts.
                                      return t.message != "m " + std::to_string(std::stoi(t.id.substr(2))) ||
                                             t.messageRaw != "r " + std::to_string(std::stoi(t.id.substr(2)));
                                    }),
              0)
        << c.name;
    const auto sql = issued_sql(capture);
    // Both lists, each in its parts.
    const auto older_parts = std::ranges::count_if(
        sql, [](const std::string& s) { return s.find(R"("createdAt" < ?1)") != std::string::npos; });
    // Every part of a list except one has the upper bound on createdAt. In three parts a list has
    // two such statements, so the two lists together have four; a list read in one part has none.
    EXPECT_EQ(older_parts, 2 * (c.parts - 1)) << c.name;
  }
}

// Of the 320 rows only 100, 200 and 300 have audio. The 300 ids asked for are t-001 to t-299 in
// lower case and one that is not stored, so they split into runs of 250 and 50, and the path of
// T-300 must not be returned.
TEST_F(TranscriptionStore, DeleteReadsPathsThenDeletesInRunsOf250) {
  exec(raw_,
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 320) "
       "INSERT INTO transcriptions (id, message, messageRaw, createdAt, audioFilePath) "
       "SELECT printf('T-%03d', i), 'm', 'r', '2024-05-01 12:00:00+00:00', "
       "CASE WHEN i % 100 = 0 THEN printf('/audio/T-%03d.wav', i) END FROM n");
  std::vector<std::string> ids;
  for (int i = 1; i <= 299; ++i) ids.push_back(fmt::format("t-{:03}", i));
  ids.push_back("T-999");  // not stored

  support::log::Capture capture(spdlog::level::trace);
  auto paths = db_.delete_transcriptions(ids);
  ASSERT_TRUE(paths) << paths.error().message;
  EXPECT_EQ(*paths, (std::vector<std::string>{"/audio/T-100.wav", "/audio/T-200.wav"}));
  const std::string select = R"(SELECT "audioFilePath" FROM "transcriptions" WHERE "id" COLLATE NOCASE IN ()";
  const std::string del = R"(DELETE FROM "transcriptions" WHERE "id" COLLATE NOCASE IN ()";
  const std::string not_null = R"() AND "audioFilePath" IS NOT NULL)";
  // Both runs of paths are read before the first delete, since the paths are lost with their rows.
  // The deletes share one transaction, so either both runs are removed or neither is.
  EXPECT_EQ(issued_sql(capture),
            (std::vector<std::string>{
                select + placeholders(250) + not_null, select + placeholders(50) + not_null,
                "BEGIN IMMEDIATE", del + placeholders(250) + ")", del + placeholders(50) + ")", "COMMIT"}));
  // Rows 300 to 320 remain, which is 21.
  EXPECT_EQ(query("SELECT COUNT(*), MIN(id) FROM transcriptions"), std::vector<std::string>{"21|T-300"});

  // Without ids there is nothing to read or delete, and not even a transaction is opened.
  capture.clear();
  paths = db_.delete_transcriptions({});
  ASSERT_TRUE(paths);
  EXPECT_TRUE(paths->empty());
  EXPECT_TRUE(issued_sql(capture).empty());
}

// The trigger lets T-1 go and refuses T-2, yet both rows must remain. The caller gets the error
// instead of a list of paths, so it has no audio paths to act on while the rows that name them
// still exist.
TEST_F(TranscriptionStore, FailedDeletionKeepsEveryRow) {
  for (const char* id : {"T-1", "T-2"}) {
    ASSERT_TRUE(db_.save_transcription(transcription(id, "2024-05-01 12:00:00+00:00", {}, "/a.wav")));
  }
  exec(raw_,
       "CREATE TRIGGER refuse BEFORE DELETE ON transcriptions WHEN OLD.id = 'T-2' "
       "BEGIN SELECT RAISE(ABORT, 'kept by test'); END");
  const std::vector<std::string> ids = {"T-1", "T-2"};
  auto paths = db_.delete_transcriptions(ids);
  ASSERT_FALSE(paths);
  EXPECT_EQ(paths.error().message, "kept by test");
  EXPECT_EQ(query("SELECT COUNT(*) FROM transcriptions"), std::vector<std::string>{"2"});
}

}  // namespace
}  // namespace tavrin_core::db
