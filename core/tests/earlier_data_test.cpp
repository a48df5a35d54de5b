/*
 * Builds small folder trees in temporary directories, runs the adoption of an earlier install's
 * preferences and database on them, and compares what ends up in the data folder with what was
 * arranged. Most layouts are rows of one table: a row arranges the folders, adopt() runs once, and
 * the shared checks read back the database's single prompt, the preferences bytes, the log and the
 * leftovers. The prompt's name tells which database was taken. Snapshots from before and after the
 * call show whether the earlier folders kept their contents.
 */
#include "core/earlier_data.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>

#include "core/db/database.h"
#include "core/support/log.h"
#include "testing/temp_dir.h"

namespace tavrin_core::earlier_data {
namespace {

namespace fs = std::filesystem;
using tavrin_testing::TempDir;

// A file that cannot be opened reads as an empty string, the same as an empty file, so callers
// that care about the difference check for existence themselves.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write(const fs::path& path, std::string_view bytes) {
  // Parent folders are made on demand, so a case can write into an earlier folder that does not
  // exist yet.
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

models::Prompt named(std::string name) {
  models::Prompt p;
  p.id = models::new_id();
  p.name = std::move(name);
  p.prompt = "Rewrite:";
  return p;
}

// The one prompt name of the database, or a description of what is wrong.
std::string prompt_in(const fs::path& file) {
  // Opening creates a missing database, as make_database relies on, so without this test the check
  // itself would put a file where none should be.
  if (!fs::exists(file)) return "(no database)";
  auto db = db::Database::open(file);
  if (!db) return "(unreadable: " + db.error().message + ")";
  auto prompts = db->list_prompts();
  // A failed query, an empty table and several prompts all give this one text; the bracketed
  // answers let a table row expect "(no database)" like a prompt name.
  if (!prompts || prompts->size() != 1) return "(not one prompt)";
  return prompts->front().name;
}

// A database in `folder` holding one prompt of that name.
void make_database(const fs::path& folder, const std::string& prompt_name) {
  auto db = db::Database::open(folder / "Tavrin.sqlite");
  // A failed ASSERT leaves only this helper, not the test that called it; the caller carries on
  // and fails later on the missing prompt.
  ASSERT_TRUE(db) << db.error().message;
  ASSERT_TRUE(db->save_prompt(named(prompt_name)));
}

// The files an install leaves when it stops while its database is open in
// write-ahead-log mode: the new prompt is only in the log.
void make_crashed_wal_database(const fs::path& folder, const std::string& prompt_name) {
  TempDir live;
  // The connection has to stay open until the files are copied: closing the last one makes SQLite
  // fold the log into the main file and delete it.
  auto db = db::Database::open(live / "Tavrin.sqlite");
  ASSERT_TRUE(db) << db.error().message;
  ASSERT_TRUE(db->save_prompt(named(prompt_name)));
  ASSERT_GT(fs::file_size(live / "Tavrin.sqlite-wal"), 0u);
  fs::create_directories(folder);
  for (const char* name : {"Tavrin.sqlite", "Tavrin.sqlite-wal", "Tavrin.sqlite-shm"}) {
    fs::copy_file(live / name, folder / name);
  }
  // Proves the fixture: the main file without its log must not show the prompt, otherwise an
  // adoption that ignored the log would pass too. The check opens a separate copy, so the files in
  // the folder stay as they were left.
  TempDir main_file_only;
  fs::copy_file(live / "Tavrin.sqlite", main_file_only / "Tavrin.sqlite");
  ASSERT_EQ(prompt_in(main_file_only / "Tavrin.sqlite"), "(not one prompt)");
}

// Every entry below a folder with its bytes ("/" for folders).
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> out;
  // A folder that does not exist gives an empty map, so layouts without a beta or preview folder
  // compare equal before and after.
  if (!fs::exists(folder)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string name = fs::relative(entry.path(), folder).string();
    out[name] = entry.is_directory() ? "/" : read(entry.path());
  }
  return out;
}

// The data folder under test and the two earlier ones, in the order they are searched: beta wins
// over preview when both have the file.
struct Folders {
  fs::path data, beta, preview;
};

TEST(EarlierData, EarlierFileLooksInTheEarlierFoldersInOrder) {
  TempDir root;
  Folders f{root / "app.tavrin.Tavrin", root / "app.tavrin.Tavrin.Beta", root / "app.tavrin.Tavrin.Preview"};
  EXPECT_EQ(earlier_file(f.data, "preferences.json"), std::nullopt);
  write(f.preview / "preferences.json", "p");
  EXPECT_EQ(earlier_file(f.data, "preferences.json"), f.preview / "preferences.json");
  fs::create_directories(f.beta / "preferences.json");  // a folder counts too
  EXPECT_EQ(earlier_file(f.data, "preferences.json"), f.beta / "preferences.json");
  // A trailing slash leaves the path with an empty last component, yet the sibling folders must
  // still be found from it.
  EXPECT_EQ(earlier_file(f.data.string() + "/", "preferences.json"), f.beta / "preferences.json");
  fs::create_symlink(f.preview / "missing", f.preview / "Tavrin.sqlite");  // a dangling link does not
  EXPECT_EQ(earlier_file(f.data, "Tavrin.sqlite"), std::nullopt);
}

TEST(EarlierData, AdoptionByFolderLayout) {
  struct Case {
    const char* what;
    std::function<void(const Folders&)> arrange;
    bool succeeds;
    std::string database;                    // prompt of the data folder's database
    std::optional<std::string> preferences;  // bytes of the data folder's preferences file
    const char* logged = nullptr;            // the start of the one error logged, if any
    const char* data_folder = "app.tavrin.Tavrin";
  } cases[] = {
      {"the data folder already has a database: nothing else is looked at",
       [](const Folders& f) {
         // The beta preferences are bait: the row expects none in the data folder, because an
         // existing database ends the adoption before any file is copied.
         make_database(f.data, "mine");
         write(f.beta / "preferences.json", "beta prefs");
         make_database(f.beta, "beta");
       },
       true, "mine", std::nullopt},
      {"no earlier folder", [](const Folders&) {}, true, "(no database)", std::nullopt},
      {"preferences from the first folder, database from the second",
       [](const Folders& f) {
         // Each file is searched for on its own, so one adoption can draw on two folders.
         write(f.beta / "preferences.json", "beta prefs");
         make_database(f.preview, "preview");
       },
       true, "preview", "beta prefs"},
      {"both folders have a database: the first one's is taken",
       [](const Folders& f) {
         make_database(f.beta, "beta");
         make_database(f.preview, "preview");
         write(f.preview / "preferences.json", "preview prefs");
       },
       true, "beta", "preview prefs"},
      {"preferences already in the data folder are left alone",
       [](const Folders& f) {
         write(f.data / "preferences.json", "mine");
         write(f.beta / "preferences.json", "beta prefs");
         make_database(f.beta, "beta");
       },
       true, "beta", "mine"},
      {"a leftover copy and its journal are removed first",
       [](const Folders& f) {
         // Half a copy under the temporary name must neither be continued nor block a new one; the
         // leftover check further down expects both files gone.
         write(f.data / "Tavrin.sqlite.copying", "half a copy");
         write(f.data / "Tavrin.sqlite.copying-journal", "stale journal");
         make_database(f.preview, "preview");
       },
       true, "preview", std::nullopt},
      {"an earlier database in write-ahead-log mode is copied with its log",
       [](const Folders& f) { make_crashed_wal_database(f.beta, "only in the log"); }, true,
       "only in the log", std::nullopt},
      {"a stale log beside the database's name is removed before the copy",
       [](const Folders& f) {
         // SQLite finds a log by the database's name, so one left here could be applied to the
         // freshly copied file. The log holds the prompt "stale", while the row expects "beta".
         TempDir crashed;
         make_crashed_wal_database(crashed.path(), "stale");
         fs::create_directories(f.data);
         for (const char* name : {"Tavrin.sqlite-wal", "Tavrin.sqlite-shm"})
           fs::copy_file(crashed / name, f.data / name);
         write(f.data / "Tavrin.sqlite-journal", "stale journal");
         make_database(f.beta, "beta");
       },
       true, "beta", std::nullopt},
      {"an earlier database SQLite cannot read is logged and left; copied preferences stay",
       [](const Folders& f) {
         write(f.beta / "preferences.json", "beta prefs");
         // These 4096 bytes lack the SQLite header. The file is still the first one found, so the
         // good preview database is not used instead, and adopt() reports success with the error
         // only in the log.
         write(f.beta / "Tavrin.sqlite", std::string(4096, 'x'));
         make_database(f.preview, "preview");
       },
       true, "(no database)", "beta prefs", "the earlier database was not adopted: Database error: "},
      {"an earlier preferences entry that is a folder is logged; the database is still adopted",
       [](const Folders& f) {
         // A folder of that name counts as found but cannot be copied as a file; the failure must
         // not keep the database from being adopted.
         fs::create_directories(f.beta / "preferences.json");
         make_database(f.beta, "beta");
       },
       true, "beta", std::nullopt, "the earlier preferences were not adopted: "},
      {"a data folder that cannot be created",
       [](const Folders& f) {
         // With a regular file as its parent, the data folder cannot be created. This failure
         // comes back as the result of adopt() and is not logged.
         write(f.data.parent_path(), "a file in place of the parent folder");
         make_database(f.beta, "beta");
       },
       false, "(no database)", std::nullopt, nullptr, "blocked/app.tavrin.Tavrin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    Folders f{root / c.data_folder, root / "app.tavrin.Tavrin.Beta", root / "app.tavrin.Tavrin.Preview"};
    c.arrange(f);
    auto earlier_before = std::pair{snapshot(f.beta), snapshot(f.preview)};

    // Capturing starts after the layout is arranged, so records from building the databases are
    // not counted.
    support::log::Capture capture;
    auto adopted = adopt(f.data);
    EXPECT_EQ(adopted.has_value(), c.succeeds) << (adopted ? "" : adopted.error().message());
    auto logged = capture.records_for("tavrin_core::earlier_data");
    if (c.logged) {
      ASSERT_EQ(logged.size(), 1u);
      EXPECT_EQ(logged[0].level, spdlog::level::err);
      EXPECT_TRUE(logged[0].message.starts_with(c.logged)) << logged[0].message;
    } else {
      // The streamed text is evaluated only when the check fails, so front() is not called on an
      // empty list.
      EXPECT_TRUE(logged.empty()) << logged.front().message;
    }

    EXPECT_EQ(prompt_in(f.data / "Tavrin.sqlite"), c.database);
    if (c.preferences) {
      EXPECT_EQ(read(f.data / "preferences.json"), *c.preferences);
    } else if (!fs::is_directory(f.beta / "preferences.json")) {
      EXPECT_FALSE(fs::exists(f.data / "preferences.json"));
    }
    if (c.succeeds) {
      EXPECT_TRUE(fs::is_directory(f.data));
      // The final name's own -wal and -shm are not in this list, since prompt_in has just opened
      // that database and may have caused them.
      for (const char* leftover :
           {"Tavrin.sqlite.copying", "Tavrin.sqlite.copying-journal", "Tavrin.sqlite.copying-wal",
            "Tavrin.sqlite.copying-shm", "Tavrin.sqlite-journal"}) {
        EXPECT_FALSE(fs::exists(f.data / leftover)) << leftover;
      }
    }
    // Earlier folders are only read. Reading a database in write-ahead-log
    // mode makes SQLite add its shared-memory index and an empty log.
    auto earlier_after = std::pair{snapshot(f.beta), snapshot(f.preview)};
    for (auto [before, after] : {std::pair{&earlier_before.first, &earlier_after.first},
                                 std::pair{&earlier_before.second, &earlier_after.second}}) {
      // The shared-memory index is dropped from both sides because merely reading the database can
      // change its bytes.
      before->erase("Tavrin.sqlite-shm");
      after->erase("Tavrin.sqlite-shm");
      // Only a log that was not there before is forgiven, and only if empty; one that existed
      // stays in the comparison and must match byte for byte.
      if (!before->contains("Tavrin.sqlite-wal") && after->contains("Tavrin.sqlite-wal")) {
        EXPECT_EQ(after->at("Tavrin.sqlite-wal"), "");
        after->erase("Tavrin.sqlite-wal");
      }
    }
    EXPECT_EQ(earlier_after, earlier_before);
  }
}

TEST(EarlierData, AFailedDatabaseCopyIsTriedAgainAtTheNextStart) {
  TempDir root;
  write(root / "app.tavrin.Tavrin.Beta" / "Tavrin.sqlite", std::string(4096, 'x'));
  // An unreadable database still counts as success. No file may remain under the final name,
  // because an existing database would stop the next adoption from looking any further.
  ASSERT_TRUE(adopt(root / "app.tavrin.Tavrin"));
  EXPECT_FALSE(fs::exists(root / "app.tavrin.Tavrin" / "Tavrin.sqlite"));
  EXPECT_FALSE(fs::exists(root / "app.tavrin.Tavrin" / "Tavrin.sqlite.copying"));
  // The unreadable file has to go first, as make_database opens whatever already has that name.
  fs::remove(root / "app.tavrin.Tavrin.Beta" / "Tavrin.sqlite");
  make_database(root / "app.tavrin.Tavrin.Beta", "second try");
  ASSERT_TRUE(adopt(root / "app.tavrin.Tavrin"));
  EXPECT_EQ(prompt_in(root / "app.tavrin.Tavrin" / "Tavrin.sqlite"), "second try");
}

TEST(EarlierData, CopiedPreferencesAreReadableByTheOwnerAlone) {
  TempDir root;
  fs::path earlier = root / "app.tavrin.Tavrin.Preview" / "preferences.json";
  write(earlier, "{}");
  // The source starts as 0644 and the copy must be 0600, so the mode cannot simply be carried over
  // from the earlier file.
  fs::permissions(earlier, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read);
  ASSERT_TRUE(adopt(root / "app.tavrin.Tavrin"));
  EXPECT_EQ(fs::status(root / "app.tavrin.Tavrin" / "preferences.json").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace tavrin_core::earlier_data
