/*
 * Checks how record fields cross between SQLite rows and the JSON that travels between devices.
 * The first two tests exercise the pure conversions for dates and for received values. The rest
 * run against a database through two handles: app_sql_ plays the application writing its own
 * tables, while engine_ runs the store calls under test, and results are mostly read back through
 * app_sql_. Together they fix the rules for ids, unknown fields, failed writes and the dirty
 * marker that a change to a record leaves in sync_rows.
 */
#include "sync_core/fields.h"

#include <gtest/gtest.h>

#include "sync_core/store.h"
#include "sync_core/tests/store_test_support.h"

namespace tavrin_sync_core {
namespace {

using json = nlohmann::ordered_json;
using testing::exec;
using testing::rows;

// Offsets are folded into UTC, so 23:30 at -01:00 becomes 00:30 the next day, and a time with no
// offset is taken as UTC already. Extra fraction digits are cut, not rounded: .123789 gives .123.
TEST(Dates, ReadAnyCommonFormAndWriteTheOneTravellingForm) {
  struct Case {
    const char* text;
    const char* travels_as;  // nullptr: no date
  };
  // The 1969 case guards times before the epoch: it lies 0.1 ms before zero, and cutting toward
  // zero would turn it into 1970-01-01 00:00:00.000. The rejected cases mark the limits of
  // leniency: surrounding whitespace is accepted, but a date alone, an impossible day, a dot with
  // no digits, an offset without its colon or trailing text yields no date.
  const Case cases[] = {
      {"2024-03-01T10:00:00+02:00", "2024-03-01 08:00:00.000"},
      {"2024-03-01 10:00:00", "2024-03-01 10:00:00.000"},
      {"  2024-03-01T10:00:00Z\n", "2024-03-01 10:00:00.000"},
      {"2024-03-01 10:00:00.123789", "2024-03-01 10:00:00.123"},
      {"2024-03-01T23:30:00-01:00", "2024-03-02 00:30:00.000"},
      {"2024-03-01 10:00:00.5", "2024-03-01 10:00:00.500"},
      {"1969-12-31 23:59:59.9999", "1969-12-31 23:59:59.999"},
      {"yesterday", nullptr},
      {"2024-02-30 10:00:00", nullptr},
      {"2024-03-01", nullptr},
      {"2024-03-01 10:00:00.", nullptr},
      {"2024-03-01 10:00:00+0200", nullptr},
      {"2024-03-01 10:00:00 trailing", nullptr},
  };
  for (const auto& c : cases) {
    auto date = fields::parse_date(c.text);
    if (c.travels_as == nullptr) {
      EXPECT_FALSE(date) << c.text;
    } else {
      ASSERT_TRUE(date) << c.text;
      EXPECT_EQ(fields::mac_date(*date), c.travels_as) << c.text;
    }
  }
}

TEST(FieldValues, ReceivedValuesTakeTheirSqliteForm) {
  struct Case {
    const char* field;
    sqlite::Value expected;
  };
  // Integers stay exact across the whole int64 range. One above the maximum, 9223372036854775808,
  // falls back to a double instead of wrapping or failing. Booleans become 1 and 0, and an empty
  // $b64 string is an empty blob, distinct from null.
  const Case cases[] = {
      {"null", nullptr},
      {"true", int64_t{1}},
      {"false", int64_t{0}},
      {"3", int64_t{3}},
      {"-9223372036854775808", int64_t{INT64_MIN}},
      {"9223372036854775807", int64_t{INT64_MAX}},
      {"9223372036854775808", 9223372036854775808.0},
      {"1.5", 1.5},
      {"2e3", 2000.0},
      {R"("text")", std::string("text")},
      {R"({"$b64":"AP8Q"})", sqlite::Blob{0x00, 0xff, 0x10}},
      {R"({"$b64":""})", sqlite::Blob{}},
  };
  for (const auto& c : cases) {
    auto value = fields::sql_from_field(json::parse(c.field));
    ASSERT_TRUE(value) << c.field;
    EXPECT_EQ(*value, c.expected) << c.field;
  }
  // An object counts as a blob only if $b64 is its sole key and holds strict base64. "AP8" lacks
  // its padding; "AP9=" is padded, but its three characters carry 18 bits for two bytes and the
  // two spare bits are 01 instead of zero.
  for (const char* bad : {"[1,2]", R"({"a":1})", R"({"$b64":5})", R"({"$b64":"AP8"})", R"({"$b64":"AP9="})",
                          R"({"$b64":"AP8Q","x":1})"}) {
    auto value = fields::sql_from_field(json::parse(bad));
    ASSERT_FALSE(value) << bad;
    EXPECT_EQ(value.error().kind, SyncError::Kind::UnexpectedData);
    // sql_from_field sees only the parsed JSON, so the message is rebuilt from it. A new bad case
    // must therefore be spelled compactly, without spaces, or this comparison fails.
    EXPECT_EQ(value.error().text, std::string("field value ") + bad + " has no SQLite form");
  }
}

class RecordFields : public testing::TwoConnections {
 protected:
  void SetUp() override { install(); }

  // Returns JSON null when the store reports no such record, which lets tests compare the result
  // with nullptr. A store error also returns null but records a test failure first; EXPECT is used
  // because the fatal ASSERT macros cannot appear in a function that returns a value.
  json read(const std::string& table, const std::string& id) {
    auto fields = store::read_fields(engine_, table, id);
    EXPECT_TRUE(fields) << fields.error().display();
    if (!fields || !*fields) return nullptr;
    return **fields;
  }
};

TEST_F(RecordFields, RowsReadAsTheirTravellingFields) {
  // The ids are stored in upper case and read in lower case on purpose. The 'yesterday' value
  // shows that text which does not parse as a date passes through unchanged instead of failing the
  // read.
  exec(app_sql_,
       "INSERT INTO sessions (id, title, createdAt, updatedAt, endedAt, duration) VALUES "
       "('S-1', 'Standup', '2024-03-01T10:00:00+02:00', '2024-03-01 10:00:00', 'yesterday', 12.5);"
       "INSERT INTO transcriptions (id, message, messageRaw, createdAt, audioFilePath, session_id) VALUES "
       "('T-1', 'hé', 'he', '2024-03-01 10:00:00.000', '/home/u/a.wav', 'S-1');"
       "INSERT INTO prompts (id, name, instructions, prompt, usage, isPinned) VALUES ('P-1', 'n', 'i', 'p', "
       "3, 1);");
  json session = read("sessions", "s-1");
  EXPECT_EQ(session["createdAt"], "2024-03-01 08:00:00.000");
  EXPECT_EQ(session["updatedAt"], "2024-03-01 10:00:00.000");
  EXPECT_EQ(session["endedAt"], "yesterday");
  EXPECT_EQ(session["duration"], 12.5);
  EXPECT_FALSE(session.contains("id"));

  json transcription = read("transcriptions", "t-1");
  // References to other records are lowercased as well, so S-1 in the column travels as s-1 and
  // matches the id its session is known by.
  EXPECT_EQ(transcription["session_id"], "s-1");
  EXPECT_EQ(transcription["message"], "hé");
  EXPECT_FALSE(transcription.contains("audioFilePath"));
  std::vector<std::string> names;
  for (const auto& [name, value] : transcription.items()) names.push_back(name);
  // This depends on ordered_json, which keeps insertion order. The default json type sorts its
  // keys and would put createdAt first.
  EXPECT_EQ(names.front(), "message") << "fields keep the table's column order";

  json prompt = read("prompts", "p-1");
  // The type is checked separately because JSON equality treats 3 and 3.0 as equal, so the next
  // line alone would accept a float.
  EXPECT_TRUE(prompt["usage"].is_number_integer());
  EXPECT_EQ(prompt["usage"], 3);
  EXPECT_EQ(prompt["isPinned"], 1);

  EXPECT_EQ(read("prompts", "missing"), nullptr);
  EXPECT_EQ(read("no_such_table", "p-1"), nullptr);
  EXPECT_EQ(read("sync_state", "1"), nullptr) << "only record tables are read as records";
}

TEST_F(RecordFields, ValuesJsonCannotCarryFailTheRead) {
  // 9e999 is beyond the range of a double, so SQLite stores infinity. The CAST plants the byte FF
  // inside a text value, which is not valid UTF-8.
  exec(app_sql_,
       "ALTER TABLE prompts ADD COLUMN icon BLOB;"
       "INSERT INTO prompts (id, name, instructions, prompt, icon) VALUES ('P-1', 'n', 'i', 'p', x'00FF10');"
       "INSERT INTO sessions (id, title, createdAt, updatedAt, duration) VALUES "
       "('S-1', 't', '', '', 9e999), ('S-2', 't', '', '', -9e999);"
       "INSERT INTO transcriptions (id, message, messageRaw, createdAt) VALUES "
       "('T-1', CAST(x'68FF69' AS TEXT), '', '');");
  EXPECT_EQ(read("prompts", "p-1")["icon"], json::parse(R"({"$b64":"AP8Q"})"));
  // The invalid byte is replaced by U+FFFD, whose UTF-8 form is EF BF BD, and the read still
  // succeeds. Only the infinities below make it fail.
  EXPECT_EQ(read("transcriptions", "t-1")["message"], "h\xEF\xBF\xBDi");
  for (auto [id, text] : {std::pair{"s-1", "sessions.duration holds inf, which JSON cannot carry"},
                          std::pair{"s-2", "sessions.duration holds -inf, which JSON cannot carry"}}) {
    // Calls the store directly because read() would report the expected error as a test failure.
    auto fields = store::read_fields(engine_, "sessions", id);
    ASSERT_FALSE(fields);
    EXPECT_EQ(fields.error().kind, SyncError::Kind::Database);
    EXPECT_EQ(fields.error().text, text);
  }
}

TEST_F(RecordFields, ReceivedFieldsUpdateOrInsertAndHandBackUnknownOnes) {
  exec(app_sql_, "INSERT INTO prompts (id, name, instructions, prompt) VALUES ('P-1', 'old', 'i', 'p');");
  // The id inside the fields is neither written nor returned as unknown: the row is chosen by the
  // argument alone and keeps its stored spelling, P-1. The colour value has no column, so it comes
  // back whole, nested null included.
  auto unknown =
      store::write_fields(engine_, "prompts", "p-1",
                          json::parse(R"({"id":"X","name":"new","isPinned":true,"colour":{"r":[1,null]}})"));
  ASSERT_TRUE(unknown) << unknown.error().display();
  EXPECT_EQ(*unknown, json::parse(R"({"colour":{"r":[1,null]}})"));
  EXPECT_EQ(rows(app_sql_, "SELECT id, name, isPinned, typeof(isPinned) FROM prompts"),
            std::vector<std::string>{"P-1|new|1|integer"});

  // A row that does not exist yet is inserted under the given id, dates unchanged.
  auto inserted = store::write_fields(engine_, "sessions", "s-9",
                                      json::parse(R"({"title":"t","createdAt":"2024-03-01 08:00:00.000",)"
                                                  R"("updatedAt":"2024-03-01T08:00:00Z"})"));
  ASSERT_TRUE(inserted) << inserted.error().display();
  EXPECT_EQ(rows(app_sql_, "SELECT id, createdAt, updatedAt FROM sessions"),
            std::vector<std::string>{"s-9|2024-03-01 08:00:00.000|2024-03-01T08:00:00Z"});

  // The local audio path neither travels in nor comes back as unknown.
  exec(app_sql_,
       "INSERT INTO transcriptions (id, message, messageRaw, createdAt, audioFilePath) VALUES "
       "('T-1', 'm', 'm', '', '/home/u/keep.wav');");
  auto audio = store::write_fields(engine_, "transcriptions", "t-1",
                                   json::parse(R"({"audioFilePath":"/etc/passwd","message":"m2"})"));
  ASSERT_TRUE(audio);
  EXPECT_TRUE(audio->empty());
  EXPECT_EQ(rows(app_sql_, "SELECT message, audioFilePath FROM transcriptions"),
            std::vector<std::string>{"m2|/home/u/keep.wav"});
}

TEST_F(RecordFields, AReceivedIdInAnyCaseMatchesAndCreatesTheLowerCaseRow) {
  // No row exists yet, so this inserts one, and the id is lowercased on the way in. The next call
  // then finds the same row and can pass a title alone, since it is an update.
  ASSERT_TRUE(store::write_fields(engine_, "sessions", "S-UP",
                                  json::parse(R"({"title":"a","createdAt":"",)"
                                              R"("updatedAt":""})")));
  ASSERT_TRUE(store::write_fields(engine_, "sessions", "s-up", json::parse(R"({"title":"b"})")));
  EXPECT_EQ(rows(app_sql_, "SELECT id, title FROM sessions"), std::vector<std::string>{"s-up|b"});
  EXPECT_EQ(read("sessions", "S-Up")["title"], "b");
  ASSERT_TRUE(store::delete_local_row(engine_, "sessions", "S-UP"));
  EXPECT_TRUE(rows(app_sql_, "SELECT id FROM sessions").empty());
}

TEST_F(RecordFields, AFailedWriteWritesNothing) {
  exec(app_sql_, "INSERT INTO prompts (id, name, instructions, prompt) VALUES ('P-1', 'old', 'i', 'p');");
  // Taken after the insert, so it is the baseline that the calls below must leave untouched.
  int64_t before = dirty("prompts", "p-1");

  // The name could be stored, but the array in usage cannot. The whole write must be refused, and
  // the check on the row at the end of the test proves that name is still 'old'.
  auto array = store::write_fields(engine_, "prompts", "p-1", json::parse(R"({"name":"new","usage":[1,2]})"));
  ASSERT_FALSE(array);
  EXPECT_EQ(array.error().display(), "unexpected server data: field value [1,2] has no SQLite form");

  // With nothing left to store, the call succeeds, hands the field back and does not touch the
  // row, so dirty stays as it was.
  auto only_unknown = store::write_fields(engine_, "prompts", "p-1", json::parse(R"({"colour":"red"})"));
  ASSERT_TRUE(only_unknown);
  EXPECT_EQ(*only_unknown, json::parse(R"({"colour":"red"})"));

  // "many" converts to SQLite text without trouble, so the refusal comes from the column type in
  // the database. That is why the kind is Database here and not UnexpectedData.
  auto strict = store::write_fields(engine_, "prompts", "p-1", json::parse(R"({"usage":"many"})"));
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().kind, SyncError::Kind::Database);
  EXPECT_NE(strict.error().text.find("cannot store TEXT value in INTEGER column"), std::string::npos)
      << strict.error().text;

  auto not_null = store::write_fields(engine_, "prompts", "p-new", json::parse(R"({"name":"only a name"})"));
  ASSERT_FALSE(not_null);
  EXPECT_NE(not_null.error().text.find("NOT NULL"), std::string::npos) << not_null.error().text;

  // The bookkeeping tables are not record tables, whatever a record names.
  auto bookkeeping = store::write_fields(engine_, "sync_rows", "x", json::parse(R"({"dirty":0})"));
  ASSERT_FALSE(bookkeeping);
  EXPECT_EQ(bookkeeping.error().display(), "database error: no such table: sync_rows");
  auto missing = store::write_fields(engine_, "gadgets", "x", json::parse(R"({"a":1})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, SyncError::Kind::Database);

  EXPECT_EQ(rows(app_sql_, "SELECT id, name, usage FROM prompts"), std::vector<std::string>{"P-1|old|0"});
  EXPECT_EQ(dirty("prompts", "p-1"), before);
  // The single bookkeeping row belongs to P-1. The failed insert of p-new must not leave one
  // behind.
  EXPECT_EQ(rows(app_sql_, "SELECT count(*) FROM sync_rows"), std::vector<std::string>{"1"});
}

TEST_F(RecordFields, DeletingMatchesTheIdWhateverItsCase) {
  exec(app_sql_, "INSERT INTO prompts (id, name, instructions, prompt) VALUES ('AB-1', 'n', 'i', 'p');");
  ASSERT_TRUE(store::delete_local_row(engine_, "prompts", "ab-1"));
  EXPECT_TRUE(rows(app_sql_, "SELECT * FROM prompts").empty());
  // Deleting is repeatable: a row already gone, an unknown table and a table that holds no records
  // all count as success. write_fields differs, returning an error for such tables.
  EXPECT_TRUE(store::delete_local_row(engine_, "prompts", "ab-1"));
  EXPECT_TRUE(store::delete_local_row(engine_, "no_such_table", "ab-1"));
  EXPECT_TRUE(store::delete_local_row(engine_, "sync_state", "1"));
}

TEST_F(RecordFields, ANewColumnAdoptsTheKeptFieldWithoutMarkingTheRow) {
  exec(app_sql_, "INSERT INTO prompts (id, name, instructions, prompt) VALUES ('P-1', 'n', 'i', 'p');");
  // A merge applied a remote version with a field this schema lacks.
  auto unknown =
      store::write_fields(engine_, "prompts", "p-1", json::parse(R"({"name":"m","colour":"teal","mood":1})"));
  ASSERT_TRUE(unknown);
  auto row = store::find_row(engine_, "prompts", "p-1");
  // The outer test is for a failed lookup, the inner one for a row that was not found. The values
  // set below are distinctive so that the later check can show adoption leaves dirty, hlc and
  // server_seq alone.
  ASSERT_TRUE(row && *row);
  (*row)->dirty = 0;
  (*row)->hlc = Hlc{1700000000000, 0, "remote"};
  (*row)->server_seq = 12;
  (*row)->unknown_fields = *unknown;
  ASSERT_TRUE(store::save_row(engine_, **row));

  // A newer application schema gains the column; the engine opens again.
  exec(app_sql_, "ALTER TABLE prompts ADD COLUMN colour TEXT;");
  // Takes the write lock up front, so the trigger rebuild and the adoption are committed as one
  // step. The checks through app_sql_ see the result only after COMMIT.
  exec(engine_, "BEGIN IMMEDIATE;");
  ASSERT_TRUE(store::install_triggers(engine_));
  auto adopted = engine::adopt_known_fields(engine_);
  ASSERT_TRUE(adopted) << adopted.error().display();
  exec(engine_, "COMMIT;");

  EXPECT_EQ(rows(app_sql_, "SELECT name, colour FROM prompts"), std::vector<std::string>{"m|teal"});
  // colour has moved from unknown_fields into its column, while mood still has none and stays
  // kept. dirty remains 0, so the adopted value does not count as a local change.
  EXPECT_EQ(rows(app_sql_, "SELECT dirty, hlc, server_seq, unknown_fields FROM sync_rows"),
            std::vector<std::string>{R"(0|1700000000000.0.remote|12|{"mood":1})"});

  // The rebuilt triggers watch the new column.
  exec(app_sql_, "UPDATE prompts SET colour = 'red'");
  // dirty was 0 just above and this UPDATE sets nothing but colour, so the mark shows that the new
  // column is watched.
  EXPECT_EQ(dirty("prompts", "p-1"), 2);
}

// The two rows fail to adopt for opposite reasons: "gone" keeps a field that has a column but its
// record no longer exists, while "p-1" has a record but no colour column.
TEST_F(RecordFields, AdoptingSkipsRowsThatAreGoneOrStillUnmatched) {
  auto gone = store::SyncRow::new_row("prompts", "gone");
  gone.unknown_fields = json::parse(R"({"name":"x"})");
  auto unmatched = store::SyncRow::new_row("prompts", "p-1");
  unmatched.unknown_fields = json::parse(R"({"colour":"x"})");
  // Runs before save_row because the insert creates bookkeeping for p-1 itself; saving afterwards
  // leaves the prepared state, with dirty at 0, in place.
  exec(app_sql_, "INSERT INTO prompts (id, name, instructions, prompt) VALUES ('P-1', 'n', 'i', 'p');");
  ASSERT_TRUE(store::save_row(engine_, gone));
  ASSERT_TRUE(store::save_row(engine_, unmatched));
  ASSERT_TRUE(engine::adopt_known_fields(engine_));
  EXPECT_EQ(rows(app_sql_, "SELECT row_id, dirty, unknown_fields FROM sync_rows ORDER BY row_id"),
            (std::vector<std::string>{R"(gone|0|{"name":"x"})", R"(p-1|0|{"colour":"x"})"}));
  // Adoption may only update existing records. Creating one from a kept field would bring back a
  // record that is gone.
  EXPECT_TRUE(rows(app_sql_, "SELECT * FROM prompts WHERE id = 'gone'").empty());
}

}  // namespace
}  // namespace tavrin_sync_core
