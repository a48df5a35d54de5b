/*
 * Runs reprocess_transcription against a local HTTPS server with scripted replies and follows a
 * run from its request to the stored result. open() has to come first in a test, since it creates
 * the core, the original transcription and the prompt the tests use. A run works in the
 * background, so the tests wait on published events: ended_phase() for the outcome and announced()
 * for the writes. These waits consume events, which makes their order part of the test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/db/database.h"
#include "core/support/unicode.h"
#include "core/tests/app_speech_test_support.h"
#include "testing/https_server.h"
#include "testing/threads.h"

namespace tavrin_core::app {
namespace {

using namespace std::chrono_literals;
using state::ReprocessingPhase;
using tavrin_testing::CoreHome;
using tavrin_testing::HttpsServer;
using tavrin_testing::next_event;
using tavrin_testing::ScriptedReply;

constexpr const char* reprocess_path = "/api/v1/reprocess";

class CoreReprocessing : public ::testing::Test {
 protected:
  // Settings are read when the core opens, so turning the history off means writing the
  // preferences file beforehand, into a folder only its owner can enter.
  void open(bool history = true) {
    if (!history) {
      std::filesystem::create_directories(home_.data_folder());
      ::chmod(home_.data_folder().c_str(), 0700);
      // The stream is a temporary and closes at the end of this statement, so the file is complete
      // before the core opens.
      std::ofstream(home_.data_folder() / "preferences.json")
          << R"({"settings": {"isTranscriptionsEnabled": false}})";
    }
    auto opened = open_speech_core(home_, server_.base_url());
    ASSERT_TRUE(opened) << opened.error().message();
    opened_.emplace(std::move(*opened));
    // Confirms that the prepared preferences were really taken up; otherwise the history-off test
    // could pass for the wrong reason.
    ASSERT_EQ(core().get_settings().isTranscriptionsEnabled, history);

    models::Transcription stored = models::Transcription::create("Failed text", "so um the raw words");
    stored.language = "de";
    stored.source_app_name = "Editor";
    // Written straight to the database, so the original exists even when the history is off.
    ASSERT_TRUE(core().database().save_transcription(stored));
    original_ = stored;
    auto prompts = core().database().list_prompts();
    ASSERT_TRUE(prompts && !prompts->empty());
    prompt_ = prompts->front();
    // Discards the events of opening and seeding, so the waits in a test see what its own runs
    // publish.
    tavrin_testing::drain(opened_->events);
  }
  Core& core() { return *opened_->core; }

  // The phase as a view shows it, without the run it belongs to.
  static ReprocessingPhase shown(ReprocessingPhase phase) {
    // With the run number and both ids cleared, a phase can be compared directly with
    // ReprocessingPhase::finished(...) or failed(...).
    phase.run = 0;
    phase.transcription_id.clear();
    phase.prompt_id.clear();
    return phase;
  }
  // The phase the task ends in, from the published snapshots.
  std::optional<ReprocessingPhase> ended_phase() {
    // Snapshots that show Idle or Running are passed over. The 10 seconds apply to each wait, not
    // to the loop as a whole, and running out of time gives nullopt.
    while (auto changed = next_event<events::StateChanged>(opened_->events, 10s)) {
      const auto& phase = changed->snapshot.reprocessing;
      if (phase.kind == ReprocessingPhase::Finished || phase.kind == ReprocessingPhase::Failed)
        return shown(phase);
    }
    return std::nullopt;
  }
  bool announced(models::DataTable table) {
    // Announcements of other tables are dropped on the way. Waiting for Prompts before
    // Transcriptions would therefore lose the earlier one and time out.
    while (auto changed = next_event<events::DataChanged>(opened_->events, 10s)) {
      if (changed->table == table) return true;
    }
    return false;
  }
  // The id has to be stored, because the result is used without a check.
  int64_t usage_of(const std::string& id) { return core().database().find_prompt(id).value()->usage; }

  // Members are destroyed in reverse order, so the core in opened_ goes before the server it talks
  // to and the home folder it works in.
  CoreHome home_;
  HttpsServer server_;
  std::optional<Opened> opened_;
  models::Transcription original_;
  models::Prompt prompt_;
};

TEST_F(CoreReprocessing, TheResultIsStoredAsANewTranscriptionAndTheUseCounted) {
  open();
  // The two entries differ in their last flag. "d1" is applied here to the reply, turning "The raw
  // words." into "The raw terms."; "d2" is sent along with the request as smart_dictionary.
  ASSERT_TRUE(core().database().save_dictionary_entry({"d1", "words", "terms", false, true, false}));
  ASSERT_TRUE(core().database().save_dictionary_entry({"d2", "Tavrin", "Tavrin", false, true, true}));
  // The 300 ms delay keeps the run going while the Running phase and the reset are checked, and it
  // gives processing_time a known lower bound.
  server_.on(reprocess_path, ScriptedReply{200, R"({"text": "The raw words."})", 300ms, false});
  const int64_t usage = usage_of(prompt_.id);

  // The prompt id is matched ignoring case.
  auto started = core().reprocess_transcription(original_.id, support::unicode::ascii_upper(prompt_.id));
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_EQ(core().app_state().reprocessing.kind, ReprocessingPhase::Running);
  // Closing the modal meanwhile does not keep the result from showing.
  core().reset_reprocessing_state();
  EXPECT_EQ(shown(core().app_state().reprocessing), ReprocessingPhase(ReprocessingPhase::Idle));
  // The reset empties what is shown but keeps the run number, so the result can still be matched
  // to the run that started it.
  EXPECT_EQ(core().app_state().reprocessing.run, *started);

  auto phase = ended_phase();
  ASSERT_TRUE(phase);
  EXPECT_EQ(*phase, ReprocessingPhase::finished("The raw terms."));
  ASSERT_TRUE(announced(models::DataTable::Transcriptions));
  ASSERT_TRUE(announced(models::DataTable::Prompts));
  EXPECT_EQ(usage_of(prompt_.id), usage + 1);

  auto listed = core().database().list_transcriptions();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  // The list starts with the newest, so the front is the result and the original follows.
  const models::Transcription& made = listed->front();
  EXPECT_NE(made.id, original_.id);
  EXPECT_EQ(made.message, "The raw terms.");
  // The result keeps the original's raw text, so it can be reprocessed in its turn from the same
  // words.
  EXPECT_EQ(made.messageRaw, original_.messageRaw);
  EXPECT_EQ(made.status, "completed");
  EXPECT_EQ(made.mode_name, prompt_.name);
  EXPECT_EQ(made.language, "de");
  // The time is in seconds and includes the server's 300 ms.
  EXPECT_TRUE(made.processing_time && *made.processing_time >= 0.3);
  // The language is carried over from the original, but its application is not, and no session or
  // audio is attached.
  EXPECT_FALSE(made.source_app_name || made.session_id || made.audioFilePath);
  EXPECT_EQ(core().database().find_transcription(original_.id).value(), original_);

  ASSERT_EQ(server_.requests().size(), 1u);
  auto body = nlohmann::ordered_json::parse(server_.requests().front().body);
  // What is sent is the raw text; the original's message, "Failed text", plays no part.
  EXPECT_EQ(body["transcription"], original_.messageRaw);
  EXPECT_EQ(body["instructions"], prompt_.instructions);
  EXPECT_EQ(body["prompt"], prompt_.prompt);
  EXPECT_EQ(body["voice_commands"], true);
  EXPECT_EQ(body["smart_dictionary"],
            nlohmann::ordered_json::parse(R"([{"sounds_like": "Tavrin", "term": "Tavrin"}])"));
  EXPECT_EQ(body["transaction_id"], "T-42");
}

TEST_F(CoreReprocessing, FailuresShowInThePhaseAndStoreNothing) {
  open();
  struct Case {
    ScriptedReply reply;
    std::string message;
  };
  // A "text" of the wrong type and a missing "text" are both invalid responses despite status 200.
  // With status 500 the server's own "error" text is passed on.
  const Case cases[] = {
      {ScriptedReply::json(200, R"({"text": 12})"), "Invalid response from server"},
      {ScriptedReply::json(200, R"({"result": "x"})"), "Invalid response from server"},
      {ScriptedReply::json(500, R"({"error": "overloaded"})"), "Server error: overloaded"},
  };
  const int64_t usage = usage_of(prompt_.id);
  for (const Case& c : cases) {
    // A queued reply serves one request, so each run gets the reply of its own case.
    server_.enqueue(reprocess_path, c.reply);
    ASSERT_TRUE(core().reprocess_transcription(original_.id, prompt_.id));
    auto phase = ended_phase();
    ASSERT_TRUE(phase) << c.reply.body;
    EXPECT_EQ(*phase, ReprocessingPhase::failed(c.message)) << c.reply.body;
  }
  // The one row is the original.
  EXPECT_EQ(core().database().list_transcriptions()->size(), 1u);
  EXPECT_EQ(usage_of(prompt_.id), usage);
  // Catches a write announced without a visible change in the tables, which the two checks above
  // would miss.
  for (const auto& event : tavrin_testing::drain(opened_->events)) {
    EXPECT_FALSE(std::holds_alternative<events::DataChanged>(event));
  }
}

TEST_F(CoreReprocessing, AMissingTranscriptionFailsAtOnceAndLeavesThePhase) {
  open();
  auto started = core().reprocess_transcription("no-such-id", prompt_.id);
  // The error comes from the call itself: no run starts, so there is no phase to wait for and no
  // request.
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "This transcription no longer exists.");
  EXPECT_EQ(core().app_state().reprocessing.kind, ReprocessingPhase::Idle);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(CoreReprocessing, CleanStoresUnderItsNameAndCountsNothing) {
  open();
  server_.on(reprocess_path, ScriptedReply::json(200, R"({"text": "Clean words"})"));
  auto before = core().database().list_prompts().value();
  // An unknown prompt id is "Clean" too.
  for (const char* id : {"none", "deleted-prompt"}) {
    ASSERT_TRUE(core().reprocess_transcription(original_.id, id));
    ASSERT_EQ(ended_phase(), ReprocessingPhase::finished("Clean words")) << id;
    // Waits until the result is stored before the next run starts, which keeps the order of the
    // rows predictable.
    ASSERT_TRUE(announced(models::DataTable::Transcriptions)) << id;
  }
  // A counted run afterwards shows the only Prompts announcement.
  server_.on(reprocess_path, ScriptedReply::json(200, R"({"text": "Counted"})"));
  ASSERT_TRUE(core().reprocess_transcription(original_.id, prompt_.id));
  std::vector<models::DataTable> tables;
  // Collects up to the first Prompts event. Had a Clean run announced a use, the loop would have
  // stopped on that one and the list would lack the Transcriptions of the counted run.
  while (auto changed = next_event<events::DataChanged>(opened_->events, 10s)) {
    tables.push_back(changed->table);
    if (changed->table == models::DataTable::Prompts) break;
  }
  EXPECT_EQ(tables, (std::vector{models::DataTable::Transcriptions, models::DataTable::Prompts}));

  auto listed = core().database().list_transcriptions().value();
  // One original, two Clean results and one counted result. Newest first, index 0 is the counted
  // run, 1 and 2 are the Clean ones and 3 is the original.
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[1].mode_name, "Clean");
  EXPECT_EQ(listed[2].mode_name, "Clean");
  for (const auto& prompt : before) {
    // Only the counted run's prompt gains a use; the others must equal the list taken before the
    // runs.
    EXPECT_EQ(usage_of(prompt.id), prompt.usage + (prompt.id == prompt_.id ? 1 : 0)) << prompt.name;
  }
  // The first request came from the run with "none": Clean sends empty instructions and fast
  // reasoning.
  auto body = nlohmann::json::parse(server_.requests().front().body);
  EXPECT_EQ(body["instructions"], "");
  EXPECT_EQ(body["reasoning"], "fast");
}

TEST_F(CoreReprocessing, WithTheHistoryOffNothingIsStoredButTheUseIsCounted) {
  open(false);
  server_.on(reprocess_path, ScriptedReply::json(200, R"({"text": "Private"})"));
  const int64_t usage = usage_of(prompt_.id);
  ASSERT_TRUE(core().reprocess_transcription(original_.id, prompt_.id));
  EXPECT_EQ(ended_phase(), ReprocessingPhase::finished("Private"));
  // This takes the first data event after the run, so a Transcriptions announcement ahead of it
  // would fail the check.
  auto changed = next_event<events::DataChanged>(opened_->events, 10s);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->table, models::DataTable::Prompts);
  EXPECT_EQ(usage_of(prompt_.id), usage + 1);
  // Still just the original that open() stored.
  EXPECT_EQ(core().database().list_transcriptions()->size(), 1u);
}

TEST_F(CoreReprocessing, AnEmptyRawTextIsStillSent) {
  open();
  models::Transcription failed = models::Transcription::create("", "");
  failed.status = "error";
  ASSERT_TRUE(core().database().save_transcription(failed));
  // This error reply carries its text under "message" instead of "error", and it is shown in the
  // same way.
  server_.on(reprocess_path, ScriptedReply::json(422, R"({"message": "Nothing to process"})"));
  ASSERT_TRUE(core().reprocess_transcription(failed.id, prompt_.id));
  EXPECT_EQ(ended_phase(), ReprocessingPhase::failed("Server error: Nothing to process"));
  ASSERT_EQ(server_.requests().size(), 1u);
  // An empty raw text is not stopped locally: the field is sent as an empty string and the server
  // decides.
  EXPECT_EQ(nlohmann::json::parse(server_.requests().front().body)["transcription"], "");
}

TEST_F(CoreReprocessing, AnEarlierRunNeverEndsTheNewerOnesPhase) {
  open();
  // Replies are handed out in the order queued, so the first request to arrive is held for 600 ms
  // and the second is answered at once.
  server_.enqueue(reprocess_path, ScriptedReply{200, R"({"text": "Earlier"})", 600ms, false});
  server_.enqueue(reprocess_path, ScriptedReply::json(200, R"({"text": "Later"})"));
  auto first = core().reprocess_transcription(original_.id, prompt_.id);
  ASSERT_TRUE(first);
  // The earlier run's request takes the slow reply.
  ASSERT_TRUE(tavrin_testing::eventually([&] { return server_.requests().size() == 1; }));
  // Reached only after the server has the first request. Starting the second run sooner could let
  // it take the slow reply and swap the two.
  core().reset_reprocessing_state();
  auto second = core().reprocess_transcription(original_.id, "none");
  ASSERT_TRUE(second);
  // Runs are numbered one after another, also across a reset. That number tells a late result
  // whether the phase still belongs to it.
  EXPECT_EQ(*second, *first + 1);
  EXPECT_EQ(core().app_state().reprocessing.transcription_id, original_.id);
  EXPECT_EQ(core().app_state().reprocessing.prompt_id, "none");
  EXPECT_EQ(ended_phase(), ReprocessingPhase::finished("Later"));
  // Both runs are stored; the phase stays the newer run's.
  ASSERT_TRUE(
      tavrin_testing::eventually([&] { return core().database().list_transcriptions()->size() == 3; }));
  // Read again only when the original and both results are stored, that is, after the slower run
  // has finished its work and had its chance to overwrite the phase.
  const auto phase = core().app_state().reprocessing;
  EXPECT_EQ(phase.run, *second);
  EXPECT_EQ(shown(phase), ReprocessingPhase::finished("Later"));
}

}  // namespace
}  // namespace tavrin_core::app
