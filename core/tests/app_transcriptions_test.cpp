/*
 * Drives the core's commands that copy, delete, rename and save transcriptions and sessions, then
 * checks the rows, the audio files, the returned errors and the published events. Fixture helpers
 * write setup rows straight to the database, so a test runs only the command it is about. Reading
 * the events also empties them, which is why tests drain them once their setup is done; leftovers
 * would otherwise be counted as the command's own. Expected titles depend on the process's time
 * zone, so tests that compare them hold a zone guard for as long as titles are made.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app_commands_test_support.h"
#include "core/app/commands/commands.h"
#include "core/db/kept_audio.h"
#include "core/support/unicode.h"
#include "testing/temp_dir.h"

namespace tavrin_core::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using models::DataTable;
using tavrin_testing::ScopedEnv;
using testing::CommandTest;

// The parse result is dereferenced without a check, so pass only literals known to be valid RFC
// 3339.
support::UtcTime utc(std::string_view rfc3339) { return *support::parse_rfc3339(rfc3339); }

// The local time zone of the process while this lives.
class ScopedTimeZone {
 public:
  // The initializer list sets TZ before the body runs, so tzset already reads the new zone.
  explicit ScopedTimeZone(const char* zone) : env_("TZ", zone) { tzset(); }
  ~ScopedTimeZone() { tzset(); }

 private:
  ScopedEnv env_;
};

// New York's rules written out, so no zone database is needed.
constexpr const char* new_york = "EST5EDT,M3.2.0,M11.1.0";

// March 5 comes before the second Sunday of March, so New York is five hours behind and 20:07
// becomes 3:07 PM. In July it is four hours behind: 04:05:59 becomes 12:05 AM, with midnight
// written as 12 and the seconds dropped, not rounded. The third row crosses back into the previous
// day and year.
TEST(DefaultSessionTitle, IsTheLocalTimeInEnglish) {
  struct Case {
    const char* zone;
    const char* utc;
    const char* title;
  } cases[] = {
      {new_york, "2026-03-05T20:07:00Z", "Mar 5, 2026 at 3:07 PM"},
      {new_york, "2026-07-04T04:05:59Z", "Jul 4, 2026 at 12:05 AM"},
      {new_york, "2027-01-01T03:30:00Z", "Dec 31, 2026 at 10:30 PM"},
      {"UTC0", "2026-11-20T12:00:00Z", "Nov 20, 2026 at 12:00 PM"},
  };
  for (const auto& c : cases) {
    // Made anew for each case and kept alive across the call below, because the title is worked
    // out from the zone in force at that moment.
    ScopedTimeZone zone(c.zone);
    EXPECT_EQ(commands::default_session_title(utc(c.utc)), c.title) << c.zone << " " << c.utc;
  }
}

// A clipboard step that keeps what it was given and fails when told to.
struct RecordingCopy {
  std::vector<std::string> copied;
  std::optional<std::string> failure;

  // The returned function keeps a pointer to this object, so the object must outlive it. It reads
  // the failure on each call, and a failing call records nothing, so `copied` holds only the texts
  // that were accepted.
  Core::CopyText step() {
    return [this](const std::string& text) -> std::expected<void, CommandError> {
      if (failure) return std::unexpected(CommandError(*failure));
      copied.push_back(text);
      return {};
    };
  }
};

class TranscriptionCommands : public CommandTest {
 protected:
  // The one message serves as both texts of the transcription. The creation time is overwritten so
  // that a test decides which row is the newest instead of relying on the clock. A failed save
  // marks the test failed but does not stop it.
  models::Transcription stored(std::string message, support::UtcTime at,
                               std::optional<std::string> session = std::nullopt,
                               std::optional<std::string> audio = std::nullopt) {
    models::Transcription t = models::Transcription::create(message, message);
    t.createdAt = at;
    t.session_id = std::move(session);
    t.audioFilePath = std::move(audio);
    EXPECT_TRUE(core().database().save_transcription(t));
    return t;
  }

  // Reads the session back after the insert, so callers compare against what the database holds
  // and not against the values passed in. The double dereference needs both the lookup to succeed
  // and the row to exist.
  models::TavrinSession stored_session(std::string title, support::UtcTime started) {
    std::string id = models::new_id();
    EXPECT_TRUE(core().database().insert_session_if_needed(id, title, started, started, std::nullopt));
    return **core().database().find_session(id);
  }

  // A kept recording in the data folder's audio folder.
  std::string kept_audio(std::string name) {
    fs::path folder = home_.data_folder() / db::FAILED_AUDIO_FOLDER;
    fs::create_directories(folder);
    fs::path path = folder / name;
    // Four bytes are enough, as the tests only ask whether the file exists. The temporary stream
    // closes at the end of the statement, so the file is complete before its path is returned.
    std::ofstream(path) << "RIFF";
    return path.string();
  }

  // Drops the events the change causes, along with any still waiting, so the next read shows only
  // what the tested command sent.
  void set_state(const std::function<void(state::AppStateSnapshot&)>& change) {
    core().update_state(change);
    events();
  }
};

// Keeps the toasts in the order they were sent and skips every other kind of event.
std::vector<events::Toast> toasts_of(const std::vector<events::CoreEvent>& sent) {
  std::vector<events::Toast> toasts;
  for (const auto& event : sent) {
    if (const auto* toast = std::get_if<events::Toast>(&event)) toasts.push_back(*toast);
  }
  return toasts;
}

// When idle, the newest stored row is copied and the snapshot's text is ignored. While a session
// records, the snapshot's text is copied with its spaces intact, and blank or absent text does
// nothing, with no fallback to the stored rows. The remaining phases copy nothing and stay silent.
// An empty store shows a failure toast yet the command succeeds; a clipboard error gives both a
// toast and an error.
TEST_F(TranscriptionCommands, CopyingTheLatestFollowsWhatIsRecording) {
  using Phase = state::RecordingPhase;
  struct Case {
    const char* name;
    Phase phase;
    bool session;
    std::optional<std::string> last_text;
    bool stored;
    bool copy_fails;
    std::optional<std::string> copied;
    std::optional<std::string> toast;
    bool fails;
  } cases[] = {
      {"idle, nothing stored", Phase::Idle, false, std::nullopt, false, false, std::nullopt,
       "No transcriptions found", false},
      {"idle", Phase::Idle, false, "ignored", true, false, "newest", "Latest transcription copied", false},
      {"idle, clipboard fails", Phase::Idle, false, std::nullopt, true, true, std::nullopt, "Failed to copy",
       true},
      {"session recording", Phase::Recording, true, " said so ", true, false, " said so ",
       "Latest transcription copied", false},
      {"session recording, blank text", Phase::Recording, true, " \n ", true, false, std::nullopt,
       std::nullopt, false},
      {"session recording, no text", Phase::Recording, true, std::nullopt, true, false, std::nullopt,
       std::nullopt, false},
      {"single dictation recording", Phase::Recording, false, "text", true, false, std::nullopt, std::nullopt,
       false},
      {"processing", Phase::Processing, true, "text", true, false, std::nullopt, std::nullopt, false},
      {"failed", Phase::error("no network"), false, "text", true, false, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database, so each starts by deleting the rows the previous one left.
    // Without this, the "nothing stored" result would depend on the order of the table.
    auto all = core().list_transcriptions();
    ASSERT_TRUE(all);
    std::vector<std::string> ids;
    for (const auto& t : *all) ids.push_back(t.id);
    ASSERT_TRUE(core().delete_transcriptions(ids));
    if (c.stored) {
      stored("older", utc("2026-03-05T10:00:00Z"));
      stored("newest", utc("2026-03-05T11:00:00Z"));
    }
    // Must come after the deletions and inserts: it also drains the events they published, leaving
    // only the command's toasts to be counted below.
    set_state([&](state::AppStateSnapshot& s) {
      s.recording_phase = c.phase;
      s.is_session = c.session;
      s.latest_transcription_text = c.last_text;
    });

    RecordingCopy copy;
    if (c.copy_fails) copy.failure = "Could not use the clipboard: no display";
    auto result = core().copy_latest_transcription(copy.step());
    EXPECT_EQ(!result, c.fails);
    if (!result) {
      EXPECT_EQ(result.error().message(), "Could not use the clipboard: no display");
    }
    EXPECT_EQ(copy.copied, c.copied ? std::vector<std::string>{*c.copied} : std::vector<std::string>{});
    auto toasts = toasts_of(events());
    if (c.toast) {
      ASSERT_EQ(toasts.size(), 1u);
      EXPECT_EQ(toasts[0].message, *c.toast);
      // Only the success text is expected as a success toast, so "No transcriptions found" has to
      // arrive as a failure toast even though the command returns no error.
      bool success = *c.toast == "Latest transcription copied";
      EXPECT_EQ(toasts[0].kind, success ? events::ToastKind::Success : events::ToastKind::Failure);
    } else {
      EXPECT_TRUE(toasts.empty());
    }
  }
}

// An id matches whatever its letter case. An unknown id returns an error without reaching the
// clipboard or showing a toast. The second half covers a delete the database refuses.
TEST_F(TranscriptionCommands, CopyingOneTranscriptionFindsItWithoutCase) {
  auto t = stored("Dear Anna,", utc("2026-03-05T10:00:00Z"));
  RecordingCopy copy;
  ASSERT_TRUE(core().copy_transcription(support::unicode::to_lower(t.id), copy.step()));
  EXPECT_EQ(copy.copied, std::vector<std::string>{"Dear Anna,"});

  auto missing = core().copy_transcription(models::new_id(), copy.step());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "This transcription no longer exists.");
  // Still the one entry from the first copy, so the failed lookup never called the copy step.
  EXPECT_EQ(copy.copied.size(), 1u);
  EXPECT_TRUE(toasts_of(events()).empty());

  // Deletes from this table fail from here on. The error must reach the caller, be logged exactly
  // once and publish no change, since no row went away.
  fail_writes("transcriptions", "DELETE");
  support::log::Capture capture;
  std::vector<std::string> ids{t.id};
  auto failed = core().delete_transcriptions(ids);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Database error: disk is full");
  EXPECT_EQ(database_errors(capture), 1u);
  EXPECT_TRUE(published().empty());
}

// The flag passed to the delete decides what happens to a session's transcriptions: false detaches
// them and leaves their audio, true removes them together with their audio. Both ways change rows
// in two tables, so both tables are published, sessions first.
TEST_F(TranscriptionCommands, DeletingSessionsPublishesBothTablesAndRemovesTheirAudio) {
  auto first = stored_session("Standup", utc("2026-03-05T09:00:00Z"));
  auto second = stored_session("Planning", utc("2026-03-05T10:00:00Z"));
  std::string first_audio = kept_audio("first.wav");
  std::string second_audio = kept_audio("second.wav");
  auto in_first = stored("one", utc("2026-03-05T09:01:00Z"), first.id, first_audio);
  auto in_second = stored("two", utc("2026-03-05T10:01:00Z"), second.id, second_audio);
  events();

  // Kept transcriptions lose their session and keep their audio.
  std::vector<std::string> second_ids{second.id};
  ASSERT_TRUE(core().delete_sessions(second_ids, false));
  EXPECT_EQ(published(), (std::vector<DataTable>{DataTable::Sessions, DataTable::Transcriptions}));
  auto kept = core().database().find_transcription(in_second.id);
  // Two layers are checked: the query succeeded, and it found a row.
  ASSERT_TRUE(kept && *kept);
  EXPECT_FALSE((*kept)->session_id);
  EXPECT_TRUE(fs::exists(second_audio));

  std::vector<std::string> first_ids{support::unicode::to_lower(first.id)};
  ASSERT_TRUE(core().delete_sessions(first_ids, true));
  EXPECT_EQ(published(), (std::vector<DataTable>{DataTable::Sessions, DataTable::Transcriptions}));
  EXPECT_FALSE(*core().database().find_transcription(in_first.id));
  EXPECT_FALSE(fs::exists(first_audio));
  EXPECT_TRUE(core().list_sessions()->empty());
  // This file belongs to the transcription detached earlier. Deleting the other session with its
  // audio must not touch it.
  EXPECT_TRUE(fs::exists(second_audio));
}

// Four rows cover the kinds of audio path: a file already gone, one present in the audio folder,
// one in an unrelated folder, and one that starts in the audio folder but climbs out of it.
TEST_F(TranscriptionCommands, OnlyKeptAudioIsRemovedAndAFileGoneAlreadyIsNoWarning) {
  tavrin_testing::TempDir elsewhere;
  fs::path outside = elsewhere.path() / "notes.wav";
  std::ofstream(outside) << "keep me";
  std::string gone = kept_audio("gone.wav");
  fs::remove(gone);
  std::string kept = kept_audio("kept.wav");
  // As text this path begins with the audio folder, but the ".." makes it name the database file.
  // Comparing prefixes alone would accept it and delete the database.
  std::string escaping =
      (home_.data_folder() / db::FAILED_AUDIO_FOLDER / ".." / db::DATABASE_FILE_NAME).string();
  auto a = stored("a", utc("2026-03-05T09:00:00Z"), std::nullopt, gone);
  auto b = stored("b", utc("2026-03-05T09:01:00Z"), std::nullopt, kept);
  auto c = stored("c", utc("2026-03-05T09:02:00Z"), std::nullopt, outside.string());
  auto d = stored("d", utc("2026-03-05T09:03:00Z"), std::nullopt, escaping);
  events();

  // Started before the first deletion, which must log no warning, so the two counted later both
  // come from the second.
  support::log::Capture capture(spdlog::level::warn);
  std::vector<std::string> ids{a.id, b.id};
  ASSERT_TRUE(core().delete_transcriptions(ids));
  EXPECT_TRUE(capture.records_for("tavrin_core::app").empty());
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_EQ(published(), std::vector<DataTable>{DataTable::Transcriptions});

  ids = {c.id, d.id};
  ASSERT_TRUE(core().delete_transcriptions(ids));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(database_path()));
  auto warnings = capture.records_for("tavrin_core::app");
  ASSERT_EQ(warnings.size(), 2u);
  // Records are removed in the store's order, not the order asked for.
  EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [&](const auto& w) {
    return w.message.starts_with("could not delete retry audio " + outside.string() + ": ");
  }));
  EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [&](const auto& w) {
    return w.message.starts_with("could not delete retry audio " + escaping + ": ");
  }));
  // The rows are gone even where the audio file was left in place: a refused file removal does not
  // hold back the deletion.
  EXPECT_TRUE(core().list_transcriptions()->empty());
}

// Surrounding spaces are trimmed, and a title with nothing left becomes the session's start in
// local time, here 20:07 UTC shown as 3:07 PM.
TEST_F(TranscriptionCommands, RenamingAStoredSessionTrimsFallsBackToItsStartAndKeepsItsPlace) {
  ScopedTimeZone zone(new_york);
  auto session = stored_session("Old", utc("2026-03-05T20:07:00Z"));
  events();
  struct Case {
    const char* typed;
    const char* stored;
  } cases[] = {{"  Standup  ", "Standup"}, {"   ", "Mar 5, 2026 at 3:07 PM"}, {"", "Mar 5, 2026 at 3:07 PM"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(core().rename_session(support::unicode::to_lower(session.id), c.typed));
    auto found = core().database().find_session(session.id);
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->title, c.stored) << "'" << c.typed << "'";
    // Renaming a stored session leaves its update time alone, unlike renaming the one being
    // recorded.
    EXPECT_EQ((*found)->updatedAt, session.updatedAt);
    EXPECT_EQ(published(), std::vector<DataTable>{DataTable::Sessions});
  }
  auto missing = core().rename_session(models::new_id(), "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "This session no longer exists.");
  EXPECT_TRUE(published().empty());
}

// Follows one active session through four renames: ignored, typed with spaces, blank, and refused
// by the database.
TEST_F(TranscriptionCommands, RenamingTheRecordedSessionShowsTheTypedTitleAndMovesItsUpdate) {
  ScopedTimeZone zone(new_york);
  auto session = stored_session("Mar 5, 2026 at 3:07 PM", utc("2026-03-05T20:07:00Z"));
  // Setting the active session is not enough for a rename; the snapshot must also say that a
  // session is running, which the first call below shows.
  core().set_active_session(ActiveSession{session.id, session.createdAt});
  events();

  // No session in the snapshot: nothing changes.
  core().update_active_session_title("Ignored");
  EXPECT_TRUE(events().empty());
  EXPECT_EQ((*core().database().find_session(session.id))->title, "Mar 5, 2026 at 3:07 PM");

  set_state([](state::AppStateSnapshot& s) { s.is_session = true; });
  auto before = support::now_utc();
  core().update_active_session_title(" Retro ");
  // The snapshot keeps the spaces as typed, while the row stores the trimmed title.
  EXPECT_EQ(core().app_state().session_title, " Retro ");
  auto found = *core().database().find_session(session.id);
  EXPECT_EQ(found->title, "Retro");
  // The lower bound is cut to whole milliseconds, so a stored time without finer digits still
  // passes: a start of 5.0007 s would otherwise be later than a stored 5.000 s.
  EXPECT_GE(found->updatedAt, std::chrono::floor<std::chrono::milliseconds>(before));
  auto sent = events();
  ASSERT_FALSE(sent.empty());
  EXPECT_TRUE(std::holds_alternative<events::StateChanged>(sent.front()));
  EXPECT_EQ(tavrin_testing::data_changes(sent), std::vector<DataTable>{DataTable::Sessions});

  core().update_active_session_title("  ");
  EXPECT_EQ((*core().database().find_session(session.id))->title, "Mar 5, 2026 at 3:07 PM");
  events();

  // This command returns nothing, so a failed write shows only in the log. The snapshot still
  // takes the new title, and no table change is published.
  fail_writes("sessions", "UPDATE");
  support::log::Capture capture;
  core().update_active_session_title("Later");
  EXPECT_EQ(core().app_state().session_title, "Later");
  EXPECT_TRUE(published().empty());
  EXPECT_TRUE(capture.contains(spdlog::level::err, "tavrin_core::commands",
                               "could not rename the recording session: disk is full"));
}

// Saving follows the history switch of the preferences file the core opened.
class SavingTranscriptions : public ::testing::TestWithParam<bool> {};

TEST_P(SavingTranscriptions, StoresAndPublishesOnlyWithTheHistoryOn) {
  tavrin_testing::CoreHome home;
  {
    // Opening once writes the preferences file that is edited below. The block closes this core
    // before the edit, so two cores never share the folder.
    auto first = home.open();
    ASSERT_TRUE(first) << first.error().message();
  }
  fs::path file = home.data_folder() / "preferences.json";
  std::ifstream in(file);
  auto json = nlohmann::json::parse(in);
  json["settings"]["isTranscriptionsEnabled"] = GetParam();
  // The temporary stream closes at the end of the statement, so the whole file is on disk before
  // the core opens again.
  std::ofstream(file, std::ios::trunc) << json.dump(2);

  auto parts = home.parts();
  // An hour puts anything waiting on this delay far beyond the test's end, so it cannot add events
  // of its own.
  parts.auto_reasoning_delay = 1h;
  auto opened = Core::open(std::move(parts));
  ASSERT_TRUE(opened) << opened.error().message();
  tavrin_testing::drain(opened->events);
  opened->core->save_transcription(models::Transcription::create("Hello.", "hello"));
  EXPECT_EQ(opened->core->list_transcriptions()->size(), GetParam() ? 1u : 0u);
  EXPECT_EQ(tavrin_testing::data_changes(tavrin_testing::drain(opened->events)),
            GetParam() ? std::vector<DataTable>{DataTable::Transcriptions} : std::vector<DataTable>{});
}

// Runs the test twice, with the history off and on.
INSTANTIATE_TEST_SUITE_P(History, SavingTranscriptions, ::testing::Bool());

}  // namespace
}  // namespace tavrin_core::app
