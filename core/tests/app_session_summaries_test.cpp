// Session summaries through the core against the loopback summary
// endpoint: deciding, debouncing, the single rerun, storing and failures.
#include <gtest/gtest.h>

#include <thread>

#include "core/app/open.h"
#include "core/db/database.h"
#include "core/failure.h"
#include "core/support/unicode.h"
#include "core/tests/app_speech_test_support.h"
#include "testing/summary_service.h"

namespace tavrin_core::app {
namespace {

using namespace std::chrono_literals;
using State = state::SessionSummaryRefreshState;

// Wait between the last change and the request, short enough for tests. Sleeps of delay + 200ms
// (500ms) are built on it, so an unwanted extra request has time to arrive before the count is
// checked.
constexpr auto delay = 300ms;
// Longest time a summary request may take here. It has to stay above the 600ms answer in the rerun
// test, or that request would end as Failed instead of Idle.
constexpr auto limit = 1000ms;

// Gives each test its own home, summary service and core, with one running session "S-1" that
// holds two completed transcriptions.
class SessionSummaries : public ::testing::Test {
 protected:
  void SetUp() override {
    // The realtime address and the 90s retry limit are the helper's defaults, spelled out only
    // because the hook that sets the summary times is the last parameter.
    auto opened = open_speech_core(home_, service_.base_url(), std::string(api::builtin_realtime_url), 90s,
                                   [](OpenParts& parts) {
                                     parts.summary_delay = delay;
                                     parts.summary_limit = limit;
                                   });
    ASSERT_TRUE(opened) << opened.error().message();
    opened_.emplace(std::move(*opened));
    add_session("S-1", {"first words", "second words"});
  }
  // A refresh still asking would outlive the service, and the process's
  // statics at exit.
  void TearDown() override {
    // GoogleTest runs TearDown even when an assertion in SetUp failed, and then there may be no
    // core to ask.
    if (!opened_) return;
    // The result is ignored: this is cleanup, bounded at 3s, and a request should have hit its 1s
    // limit well before that.
    host_wait(
        [&] {
          for (const auto& [id, state] : core().app_state().session_summary_refresh)
            if (state.kind == State::Refreshing) return false;
          return true;
        },
        limit + 2s);
  }
  Core& core() { return *opened_->core; }

  // Transcriptions are saved in the order of texts, which the payload test relies on. A failed
  // assertion in here leaves only this helper, not the calling test.
  void add_session(const std::string& id, const std::vector<std::string>& texts,
                   std::string status = "completed") {
    const auto now = support::now_utc();
    // No end time is given, so the session counts as running and its payload carries a null
    // ended_at.
    ASSERT_TRUE(core().database().insert_session_if_needed(id, "Standup", now, now, std::nullopt));
    for (const auto& text : texts) {
      auto t = models::Transcription::create(text, text);
      t.session_id = id;
      t.status = status;
      ASSERT_TRUE(core().database().save_transcription(t));
    }
  }

  // Searches a copy of the states, so the core may change its own while the test looks. Gives
  // nullopt when the session has no entry at all.
  std::optional<State> state_of(const std::string& id) {
    const auto states = core().app_state().session_summary_refresh;
    auto found = states.find(id);
    return found == states.end() ? std::nullopt : std::optional<State>(found->second);
  }

  // Compares the kind only and returns at once if it already matches. After one failure it
  // therefore cannot tell a second Failed from the first; those steps wait for the error text
  // instead.
  bool wait_for_state(const std::string& id, State::Kind kind, std::chrono::milliseconds within = 3s) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
      auto s = state_of(id);
      if (s && s->kind == kind) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  static bool host_wait(const std::function<bool()>& done, std::chrono::milliseconds within = 3s) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    // One last look, so a condition that came true during the final sleep still counts.
    return done();
  }

  // Unwraps both the query's result and the optional session in it, so the id must exist in the
  // database.
  models::TavrinSession stored(const std::string& id) { return **core().database().find_session(id); }

  tavrin_testing::CoreHome home_;
  tavrin_testing::SummaryService service_;
  // Declared last so that it is destroyed first, while the service and the home folder still
  // exist.
  std::optional<Opened> opened_;
};

TEST_F(SessionSummaries, SeveralChangesSendOneRequestAfterTheLastAndStoreTheSixColumns) {
  // The answer is deliberately untidy: " Plan " must be stored trimmed, and of the three topics
  // only "a" may remain, without the blank one and the "No summary available." filler.
  service_.answer_summary(" Plan ", "We met.", {" a", "", "No summary available."}, {"call Bo"}, 0.8);
  // Changes come at about 0, 100 and 200ms, each inside the 300ms delay of the one before, so the
  // request is due near 500ms. There is no sleep after the third, which keeps the time taken below
  // close to it.
  for (int i = 0; i < 3; ++i) {
    core().refresh_session_summary("S-1", false);
    if (i < 2) std::this_thread::sleep_for(100ms);
  }
  const auto last = std::chrono::steady_clock::now();
  // Refreshing already covers the waiting time, before a request has gone out.
  EXPECT_EQ(state_of("S-1"), State(State::Refreshing));
  ASSERT_TRUE(wait_for_state("S-1", State::Idle));
  std::this_thread::sleep_for(delay + 200ms);
  ASSERT_EQ(service_.request_count(), 1u) << "one request for three changes";
  // The clock is read after the third call returned, so the measured gap can fall slightly short
  // of the delay; 20ms is allowed for that.
  EXPECT_GE(service_.arrivals()[0] - last, delay - 20ms);

  const auto session = stored("S-1");
  EXPECT_EQ(session.summary_headline, "Plan");
  EXPECT_EQ(session.summary_text, "We met.");
  EXPECT_EQ(session.summary_key_topics_json, R"(["a"])");
  EXPECT_EQ(session.summary_action_items_json, R"(["call Bo"])");
  EXPECT_EQ(session.summary_confidence, 0.8);
  EXPECT_TRUE(session.summary_updated_at);

  // Up to date now: asking again sends nothing.
  core().refresh_session_summary("S-1", true);
  std::this_thread::sleep_for(delay + 200ms);
  EXPECT_EQ(service_.request_count(), 1u);
}

TEST_F(SessionSummaries, ChangesDuringARequestRunItExactlyOnceMore) {
  // The slow answer keeps the first request open while the three further changes are made.
  service_.answer_summary("Plan", "We met.", {}, {}, 0.5, 600ms);
  core().schedule_session_summary_refresh("S-1", true);
  ASSERT_TRUE(service_.wait_for_requests(1, 2s));
  // Immediate, delayed, immediate: both sorts of change must merge into the same single rerun.
  for (int i = 0; i < 3; ++i) core().schedule_session_summary_refresh("S-1", i % 2 == 0);
  ASSERT_TRUE(service_.wait_for_requests(2, 3s));
  ASSERT_TRUE(wait_for_state("S-1", State::Idle, 3s));
  std::this_thread::sleep_for(delay + 400ms);
  ASSERT_EQ(service_.request_count(), 2u);
  const auto arrivals = service_.arrivals();
  EXPECT_GE(arrivals[1] - arrivals[0], 600ms) << "the rerun waits for the first request";
}

TEST_F(SessionSummaries, ThePayloadNamesTheSessionAndItsTranscriptionsBeforeTheIdentity) {
  core().schedule_session_summary_refresh("S-1", true);
  ASSERT_TRUE(service_.wait_for_requests(1, 2s));
  const auto body = service_.payloads().at(0);
  std::vector<std::string> keys;
  // The order is compared along with the names. It is not alphabetical, so the payload has to be
  // held as JSON that keeps its key order.
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"session_title", "started_at", "ended_at", "transcriptions",
                                            "transaction_id", "device_id"}));
  EXPECT_EQ(body["session_title"], "Standup");
  EXPECT_TRUE(body["ended_at"].is_null()) << "a running session";
  ASSERT_EQ(body["transcriptions"].size(), 2u);
  EXPECT_EQ(body["transcriptions"][0]["text"], "first words");
  EXPECT_EQ(body["transcriptions"][1]["text"], "second words");
  const std::string id = body["transcriptions"][0]["id"];
  EXPECT_EQ(id, support::unicode::ascii_lower(id));
  EXPECT_TRUE(service_.http().requests().at(0).header("X-Device-Signature").has_value());
}

TEST_F(SessionSummaries, AnEmptySummaryIsStoredAndAskedForAgain) {
  service_.answer_empty();
  core().refresh_session_summary("S-1", true);
  ASSERT_TRUE(service_.wait_for_requests(1, 2s));
  // Idle comes after the summary is stored.
  ASSERT_TRUE(wait_for_state("S-1", State::Idle));
  const auto session = stored("S-1");
  EXPECT_FALSE(session.summary_headline);
  EXPECT_FALSE(session.summary_text);
  EXPECT_FALSE(session.summary_confidence);
  EXPECT_TRUE(session.summary_updated_at);
  // The previous answer did set summary_updated_at, so that time alone must not make a session
  // count as up to date.
  core().refresh_session_summary("S-1", true);
  EXPECT_TRUE(service_.wait_for_requests(2, 2s)) << "an empty summary is not kept as done";
}

TEST_F(SessionSummaries, FailuresLeaveTheirTextAndTheStoredSummaryAlone) {
  service_.never_answer();
  core().schedule_session_summary_refresh("S-1", true);
  ASSERT_TRUE(wait_for_state("S-1", State::Failed, limit + 2s));
  // The text is built from the configured 1s limit, not from a fixed number; the next check pins
  // the wording with 90 seconds.
  EXPECT_EQ(state_of("S-1")->error, Failure::timed_out(limit).description());
  EXPECT_EQ(Failure::timed_out(std::chrono::seconds(90)).description(),
            "The request took longer than 90 seconds. Please try again.");

  service_.fail(500, R"({"error":"summaries are resting"})");
  core().schedule_session_summary_refresh("S-1", true);
  ASSERT_TRUE(service_.wait_for_requests(2, 2s));
  // The state may still be Failed from the timeout, so the new error text is what shows that this
  // attempt has ended.
  ASSERT_TRUE(host_wait([&] { return state_of("S-1")->error == "Server error: summaries are resting"; }));

  // This arrives as JSON but is not accepted as a summary, and it is reported under the network
  // error prefix. Only the prefix is compared, as the rest is detail.
  service_.answer(
      nlohmann::json{{"headline", "h"}, {"summary", "s"}, {"keyTopics", {}}, {"actionItems", {}}});
  core().schedule_session_summary_refresh("S-1", true);
  ASSERT_TRUE(service_.wait_for_requests(3, 2s));
  ASSERT_TRUE(host_wait([&] { return state_of("S-1")->error.starts_with("Network error: "); }));
  EXPECT_FALSE(stored("S-1").summary_updated_at) << "nothing was stored";
}

TEST_F(SessionSummaries, TheRecordedSessionAndSessionsWithoutTextAreLeftAlone) {
  // The active id is "s-1" while the stored one is "S-1": the recorded session must be recognised
  // whatever the case.
  core().set_active_session(ActiveSession{"s-1", support::now_utc()});
  core().refresh_session_summary("S-1", false);
  // T-2 has only a transcription with status "error" and U-3 only spaces, so neither has text to
  // summarise, and even an immediate refresh is declined.
  add_session("T-2", {"failed"}, "error");
  add_session("U-3", {"   "});
  core().refresh_session_summary("T-2", true);
  core().refresh_session_summary("U-3", true);
  std::this_thread::sleep_for(delay + 200ms);
  EXPECT_EQ(service_.request_count(), 0u);
  // A declined refresh leaves no entry behind, not even an Idle one.
  EXPECT_TRUE(core().app_state().session_summary_refresh.empty());

  core().refresh_session_summary("S-1", true);
  EXPECT_TRUE(service_.wait_for_requests(1, 2s)) << "an immediate refresh asks even while recording";
  // One state per session, whatever the case of the id.
  core().schedule_session_summary_refresh("s-1", true);
  EXPECT_EQ(core().app_state().session_summary_refresh.size(), 1u);
}

}  // namespace
}  // namespace tavrin_core::app
