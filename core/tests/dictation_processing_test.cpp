// Processing a dictation's transcript against the loopback processing
// service (warm socket, "/final" and "/api/v1/reprocess" fallbacks, limits),
// and delivering it through the recording stand-in core with the real store:
// the paste decision, fitting to the caret, storing and the pending paste.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/dictation/finishing.h"
#include "core/dictation/host.h"
#include "core/dictation/processing.h"
#include "core/support/log.h"
#include "core/tests/processing_test_support.h"
#include "testing/processing_service.h"
#include "testing/recording_host.h"

namespace tavrin_core::dictation {
namespace {

using namespace std::chrono_literals;
using tavrin_testing::ProcessingService;
using tavrin_testing::RecordingHost;
using tavrin_testing::ScriptedReply;
using tavrin_testing::WsAction;

// The session id in this path has to be the one the loopback service issues, otherwise a fallback
// for that session would miss the reply scripted in SetUp.
const std::string final_target = "/api/v1/realtime/reprocess/session/ps_7f3a/final";

// The instructions carry spaces at both ends on purpose: the configuration test expects them
// trimmed to "Write it as an email."
models::PromptOption prompted() {
  auto option = models::PromptOption::builtin("p-mail", "Email");
  option.instructions = "  Write it as an email.  ";
  return option;
}

// Matches a substring of warnings from this one logger, so the part after a fixed prefix (the
// reason for a fallback) stays free. Records of another level or logger don't count.
bool logged(const support::log::Capture& logs, std::string_view part) {
  for (const auto& r : logs.records_for("tavrin_core::dictation"))
    if (r.level == spdlog::level::warn && r.message.find(part) != std::string::npos) return true;
  return false;
}

// Runs Processing against a loopback service through a recording host. The text of a result tells
// which route produced it: "Processed: ..." came over the socket, "From final" from the created
// session's HTTP target, "From reprocess" from the target that needs no session. A test that
// replaces `host` loses what SetUp gave the old one and has to repeat the parts it needs.
class ProcessingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host = RecordingHost::create(processing_test::Account::client(service.base_url()));
    host->set_authorization(*account.paid);
    host->set_settings(settings::Settings::defaults());
    // The two HTTP replies differ in text so that a test can tell the fallbacks apart. A test
    // overrides one by registering the same target again.
    service.http().on(final_target, ScriptedReply::json(200, R"({"text":"From final"})"));
    service.http().on(ProcessingService::reprocess_target,
                      ScriptedReply::json(200, R"({"text":"From reprocess"})"));
  }

  std::shared_ptr<Processing> make(models::PromptOption option,
                                   std::vector<models::PromptOption> candidates = {},
                                   std::optional<platform::FrontApp> front = std::nullopt,
                                   bool in_session = false,
                                   std::optional<platform::CursorText> around = std::nullopt) {
    // Dereferences `host`, so the inputs belong to whichever host is current; replace the host
    // before calling this, not after.
    return Processing::create(*host, Processing::Inputs{*account.paid,
                                                        std::move(option),
                                                        "en",
                                                        {},
                                                        std::move(candidates),
                                                        std::move(front),
                                                        in_session,
                                                        std::move(around)});
  }

  // Blocks the test thread until processing ends. The outer optional is empty when the task ended
  // without a result; that is recorded as a failure and turned into an error, so the caller's own
  // check on the result still works. The default `stopped_at` is read at each call, which means
  // "stopped just now".
  Processing::Result run(Processing& processing, std::string transcript,
                         ProcessingClock::time_point stopped_at = ProcessingClock::now()) {
    auto done = host->runtime().block_on(processing.process(std::move(transcript), stopped_at));
    EXPECT_TRUE(done.has_value());
    return done ? std::move(*done) : std::unexpected(Failure::other("task ended"));
  }

  // Lists the request targets in the order the service recorded them. Tests compare the whole
  // list, so an extra request fails them as much as a missing one.
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (const auto& r : service.http().requests()) out.push_back(r.target);
    return out;
  }

  // Waits until the warm-up has finished, whatever its outcome.
  void settle(const Processing& processing) { host->runtime().block_on(processing.is_warm(6s)); }

  // A task still holding the host (a re-processing that just published its
  // outcome) lets go first: the last owner must not be one of the host's own
  // runtime threads, which cannot join themselves.
  void TearDown() override {
    // A count of one means the fixture holds the last reference, so the host is destroyed on the
    // test thread. The check is non-fatal and gives up after five seconds.
    if (host) {
      EXPECT_TRUE(host->wait_until([&] { return host.use_count() == 1; }, 5s));
    }
  }

  // Members are destroyed in reverse order, so the host, whose client points at this service, goes
  // first. Keep the service declared above the host.
  ProcessingService service;
  processing_test::Account account;
  std::shared_ptr<RecordingHost> host;
};

TEST_F(ProcessingTest, AWarmSocketProcessesThePromptAndThePolish) {
  for (bool with_prompt : {true, false}) {
    auto processing = make(with_prompt ? prompted() : models::PromptOption::clean());
    // The warm-up must be settled before `run`; otherwise processing could start while the socket
    // is still warming and take the HTTP route instead.
    processing->start_warmup(*host);
    settle(*processing);
    auto result = run(*processing, "hello there");
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->text, "Processed: hello there");
  }
  // One session request per pass and nothing else: neither text came from an HTTP fallback.
  EXPECT_EQ(targets(),
            (std::vector<std::string>{ProcessingService::session_target, ProcessingService::session_target}));
  // `back()` needs a non-empty list, hence the fatal check first. The finish has to be the last
  // message, with nothing sent after it.
  const auto messages = service.messages(0);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back()["type"], "finish");
}

TEST_F(ProcessingTest, APromptFallsBackToHttpWhenTheSocketIsNotReady) {
  struct Case {
    const char* name;
    // Scripts the service before the warm-up starts; a reply registered later could miss the
    // session request.
    std::function<void(ProcessingService&)> arrange;
    std::string want_target;
    std::string want_text;
  };
  const std::vector<Case> cases = {
      {"warmed too late: the created session finishes over /final",
       [](ProcessingService& s) {
         // The session is accepted, so its id is known, but the warmed event comes 1.5 s later.
         // That delay must stay longer than processing waits for a prompt's socket, or the socket
         // would answer and nothing would fall back.
         s.after_authenticate(
             {WsAction::text(s.accepted()), WsAction::wait(1500ms), WsAction::text(s.warmed())});
       },
       final_target, "From final"},
      {"session not created yet: /api/v1/reprocess",
       [](ProcessingService& s) {
         // Here the session reply itself is late. With no session id yet there is no session to
         // finish, which leaves the target that works without one.
         auto reply = ScriptedReply::json(200, s.session_reply());
         reply.delay = 1500ms;
         s.http().on(ProcessingService::session_target, reply);
       },
       ProcessingService::reprocess_target, "From reprocess"},
      {"the socket fails the finish: /final",
       [](ProcessingService& s) {
         // The socket is warm and takes the finish, then answers with an error event. The session
         // exists by then, so the fallback can still finish it over HTTP.
         s.after_finish([&s](const nlohmann::json&) {
           return std::vector<WsAction>{WsAction::text(
               ProcessingService::event("error", s.options().session_id, {{"error", "Overloaded"}}))};
         });
       },
       final_target, "From final"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new service for each case keeps scripted behaviour and recorded requests apart, so
    // `requests().back()` below belongs to this case.
    ProcessingService fresh;
    host = RecordingHost::create(processing_test::Account::client(fresh.base_url()));
    host->set_authorization(*account.paid);
    fresh.http().on(final_target, ScriptedReply::json(200, R"({"text":"From final"})"));
    fresh.http().on(ProcessingService::reprocess_target,
                    ScriptedReply::json(200, R"({"text":"From reprocess"})"));
    c.arrange(fresh);
    // Opened before processing starts so that the fallback warning falls inside the capture.
    support::log::Capture logs(spdlog::level::warn);
    auto processing = make(prompted());
    processing->start_warmup(*host);
    // Only the third case may wait for the warm-up; waiting in the first would let the socket
    // become ready and remove the delay under test. The fifth character of the name tells them
    // apart: "warmed" has 'e' there, "the socket" has 's'. Rewording a case name can therefore
    // change which cases settle.
    if (c.want_target == final_target && c.name[4] == 's') settle(*processing);
    auto result = run(*processing, "hello there");
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->text, c.want_text);
    EXPECT_TRUE(logged(logs, "prompt processing falling back to HTTP: ")) << c.name;
    // The session request comes first and the fallback last, so the last entry shows the route
    // taken.
    auto requests = fresh.http().requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().target, c.want_target);
    // The default "" makes a missing field fail the comparison instead of throwing.
    EXPECT_EQ(nlohmann::json::parse(requests.back().body).value("transcription", ""), "hello there")
        << requests.back().body;
  }
}

// Unlike a prompt, which goes to the reprocess target when it has no session, a polish without one
// gives up. The server's 500 surfaces as an Api failure, and the session request stays the only
// one sent.
TEST_F(ProcessingTest, APolishWhoseSessionWasNeverCreatedFailsWithoutHttp) {
  service.http().on(ProcessingService::session_target,
                    ScriptedReply::json(500, R"({"error":"Down for now"})"));
  auto processing = make(models::PromptOption::clean());
  processing->start_warmup(*host);
  settle(*processing);
  auto result = run(*processing, "hello there");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, Failure::Kind::Api);
  EXPECT_EQ(targets(), std::vector<std::string>{ProcessingService::session_target});
}

// The blanks come back exactly as given, not trimmed, and no warm-up is started, so an empty
// request list means that processing itself sent nothing.
TEST_F(ProcessingTest, ABlankPolishIsGivenBackUnchangedAndNothingIsSent) {
  auto processing = make(models::PromptOption::clean());
  auto result = run(*processing, "  \n ");
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (api::ReprocessFinal{"  \n ", {}, {}, {}}));
  EXPECT_TRUE(targets().empty());
}

// The result has two layers: the outer one says that the wait itself completed, the inner one
// holds the warm-up's outcome. Without a warm-up the inner one is an error.
TEST_F(ProcessingTest, ReadinessWithoutAWarmupIsAnInvalidResponseAtOnce) {
  auto processing = make(prompted());
  auto warm = host->runtime().block_on(processing->is_warm(750ms));
  ASSERT_TRUE(warm);
  ASSERT_FALSE(*warm);
  EXPECT_EQ(warm->error(), Failure::from_api(api::ApiError::invalid_response()));
}

// A warm-up that has ended gives its outcome at once, whatever the limit.
TEST_F(ProcessingTest, AnEndedWarmupIsReadAtOnce) {
  // Both outcomes are covered, because a stored failure must be as readable as a stored success.
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failed" : "warm");
    ProcessingService fresh;
    host = RecordingHost::create(processing_test::Account::client(fresh.base_url()));
    host->set_authorization(*account.paid);
    if (fails)
      fresh.http().on(ProcessingService::session_target,
                      ScriptedReply::json(500, R"({"error":"Down for now"})"));
    auto processing = make(prompted());
    processing->start_warmup(*host);
    auto settled = host->runtime().block_on(processing->is_warm(6s));
    ASSERT_TRUE(settled);
    ASSERT_EQ(settled->has_value(), !fails);
    // A limit of zero leaves no time to wait, so an equal outcome can only be the one already kept
    // from the first read.
    auto again = host->runtime().block_on(processing->is_warm(0ns));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *settled);
  }
}

// The socket limit of a polish shows in the fallback's log line: whole
// seconds of the limit that ran out.
TEST_F(ProcessingTest, ThePolishCutOffDependsOnTheTimeSinceTheStop) {
  // No action after the finish leaves the socket open but silent, so the wait ends by the limit
  // and not by an error event.
  service.after_finish([](const nlohmann::json&) { return std::vector<WsAction>{}; });
  struct Case {
    std::chrono::milliseconds since_stop;
    const char* seconds;
  };
  // 1200 ms after the stop leaves 4800 ms, logged as 4 whole seconds; 3500 ms would leave 2500 ms
  // and is raised to the 3 s floor. The first value also leaves 800 ms of slack before the logged
  // number would drop to 3.
  for (const auto& c : {Case{1200ms, "4 seconds"}, Case{3500ms, "3 seconds"}}) {
    support::log::Capture logs(spdlog::level::warn);
    auto processing = make(models::PromptOption::clean());
    processing->start_warmup(*host);
    settle(*processing);
    // The stop is moved into the past instead of sleeping. It is computed after the warm-up has
    // settled, so the time spent warming doesn't count against the limit.
    auto result = run(*processing, "hello there", ProcessingClock::now() - c.since_stop);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->text, "From final");
    EXPECT_TRUE(logged(logs, "plain dictation polish finishing over HTTP: "));
    EXPECT_TRUE(logged(logs, c.seconds)) << c.seconds;
  }
}

TEST_F(ProcessingTest, AWarmupThatRunsOutIsANetworkTimeOut) {
  service.http().on(ProcessingService::session_target, ScriptedReply::silent());
  // The client's own request limit lies past the warm-up's.
  host = RecordingHost::create(processing_test::Account::client(service.base_url(), {2000ms, 20000ms}));
  auto processing = make(prompted());
  processing->start_warmup(*host);
  // The wait must outlast the warm-up's own limit, so that the error read here is the warm-up's
  // outcome.
  auto warm = host->runtime().block_on(processing->is_warm(7s));
  ASSERT_TRUE(warm);
  ASSERT_FALSE(*warm);
  EXPECT_EQ(warm->error(), Failure::other("Network error: The request timed out."));
}

TEST_F(ProcessingTest, TheConfigurationFollowsCandidatesSessionAndCaret) {
  platform::FrontApp app{"Mail", "org.example.Mail", "/usr/share/applications/mail.desktop", 42};
  const auto one = std::vector<models::PromptOption>{prompted()};
  const auto two = std::vector<models::PromptOption>{prompted(), models::PromptOption::clean()};

  // With a single candidate there is nothing to choose, so the front application is left out of
  // the configuration even though it was passed in.
  auto single = make(prompted(), one, app);
  EXPECT_FALSE(single->auto_choice());
  EXPECT_EQ(single->configuration().app_name, std::nullopt);
  EXPECT_EQ(single->configuration().instructions, "Write it as an email.");
  EXPECT_TRUE(single->configuration().voice_commands);

  // A second candidate turns the automatic choice on, and with it the application's name and
  // bundle id are sent. Text after the caret that is only spaces counts as absent, while the text
  // before it is sent as it stands.
  auto chosen = make(prompted(), two, app, false, platform::CursorText{"Dear Sam,", "   "});
  EXPECT_TRUE(chosen->auto_choice());
  EXPECT_EQ(chosen->configuration().app_name, "Mail");
  EXPECT_EQ(chosen->configuration().app_bundle_id, "org.example.Mail");
  EXPECT_EQ(chosen->configuration().preceding_text, "Dear Sam,");
  EXPECT_EQ(chosen->configuration().following_text, std::nullopt);
  EXPECT_TRUE(chosen->sent_preceding_text());

  // The fourth argument marks a dictation inside a session, which switches voice commands off.
  auto utterance = make(models::PromptOption::clean(), {}, std::nullopt, true);
  EXPECT_FALSE(utterance->configuration().voice_commands);
}

TEST(ProcessingRules, PolishLimitAndUsablePolish) {
  // The limit is 6 s less the time since the stop, but at least 3 s: 6000 - 1200 = 4800 ms, while
  // 3.5 s and 10 s both end at the floor. There is no upper clamp, so a stop one second in the
  // future gives 7 s.
  EXPECT_EQ(polish_limit(false, 1200ms), 4800ms);
  EXPECT_EQ(polish_limit(false, 3500ms), 3s);
  EXPECT_EQ(polish_limit(false, 10s), 3s);
  EXPECT_EQ(polish_limit(false, -1s), 7s);
  // With the first argument true the elapsed time no longer matters here: the same 1200 ms gives a
  // flat 90 s.
  EXPECT_EQ(polish_limit(true, 1200ms), 90s);

  struct Case {
    api::ReprocessFinal in;
    std::optional<std::string> text;  // none: invalid response
  };
  // Blank text is usable when it comes with a command, and an explicit "don't paste" (the first
  // field set to false) counts as one. Blank text without a command is an invalid response. Usable
  // text is trimmed: "  words  " becomes "words".
  const Case cases[] = {
      {{"  words  ", {}, {}, {}}, "words"},
      {{" \n", {false, std::nullopt, false}, {}, {}}, ""},
      {{"", {std::nullopt, true, false}, {}, {}}, ""},
      {{"", {std::nullopt, std::nullopt, true}, {}, {}}, ""},
      {{"  ", {}, {}, {}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto result = usable_polish(c.in);
    if (c.text) {
      ASSERT_TRUE(result);
      EXPECT_EQ(result->text, *c.text);
      EXPECT_EQ(result->commands, c.in.commands);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), "Invalid response from server");
    }
  }
}

TEST(PasteDecision, Table) {
  using V = api::VoiceCommands;
  // Three states, not two: `off` is a spoken refusal, `unset` means that nothing was said and the
  // settings decide.
  constexpr std::optional<bool> on = true, off = false, unset = std::nullopt;
  struct Case {
    std::optional<bool> send, paste;
    bool intelligent, submit_setting, prevent, terminal;
    PasteDecision want;
  };
  // The wanted pair is paste, then Return. A spoken "don't paste" or the application's prevention
  // beats everything; otherwise a spoken send or paste, or intelligent paste, is enough. Return
  // needs a paste, and comes from a spoken send or from the submit setting, which a spoken "don't
  // send" cancels. The submit setting alone does not cause a paste.
  const Case cases[] = {
      {on, unset, false, false, false, false, {true, true}},
      {on, on, false, false, false, false, {true, true}},
      {on, off, true, false, false, false, {false, false}},
      {unset, unset, true, false, false, false, {true, false}},
      {unset, unset, true, true, false, false, {true, true}},
      {off, unset, true, true, false, false, {true, false}},
      {unset, unset, true, false, true, false, {false, false}},
      {unset, on, true, false, false, false, {true, false}},
      {unset, off, true, false, false, false, {false, false}},
      {unset, on, false, false, false, false, {true, false}},
      {unset, off, false, false, false, false, {false, false}},
      {unset, unset, false, true, false, false, {false, false}},
      // The service never pastes where the application says not to.
      {on, on, true, false, true, false, {false, false}},
      {unset, on, true, false, true, false, {false, false}},
      // Return in a terminal only with the user's own submit setting.
      {on, unset, true, false, false, true, {true, false}},
      {on, unset, true, true, false, true, {true, true}},
      {unset, unset, true, true, false, true, {true, true}},
  };
  for (const auto& c : cases) {
    auto s = settings::Settings::defaults();
    s.isIntelligentPasteEnabled = c.intelligent;
    s.shouldSubmitAfterTranscription = c.submit_setting;
    // The command struct takes paste before send, the reverse of the table's columns; swapping
    // them would still compile. In the failure text -1 stands for unset.
    EXPECT_EQ(paste_decision(V{c.paste, c.send, false}, s, c.prevent, c.terminal), c.want)
        << "send " << (c.send ? int(*c.send) : -1) << " paste " << (c.paste ? int(*c.paste) : -1)
        << " intelligent " << c.intelligent << " prevent " << c.prevent << " terminal " << c.terminal;
  }
}

// Skips the service's processing and hands a ready result to `deliver`, then checks the calls the
// host recorded and the rows in its database.
class DeliveryTest : public ProcessingTest {
 protected:
  // Delivers `result` of a dictation with `option` and returns the calls.
  void deliver_result(api::ReprocessFinal result, std::shared_ptr<Processing> processing = nullptr,
                      DictionaryAhead dictionary = std::nullopt) {
    // Created here and not as a default argument because it has to use the host the test has
    // installed by now.
    if (!processing) processing = make(models::PromptOption::clean());
    // The fixed values come back in the stored record: "raw words" as the raw message, 1500 ms as
    // a processing time of 1.5 and 2 s as a recording duration of 2.0.
    host->runtime().block_on(deliver(host, Processed{std::move(result), "raw words", 1500ms},
                                     Delivered{processing, Recording{{}, 2s, 0}, "en", std::nullopt,
                                               std::nullopt, std::nullopt, std::move(dictionary)}));
  }
  std::vector<models::Transcription> stored() { return host->database().list_transcriptions().value(); }
  std::string last_call() {
    auto calls = host->calls();
    return calls.empty() ? "" : calls.back();
  }
  // The last call but the record's store, count and their change notes,
  // which run beside the paste or the offer.
  std::string last_call_but_the_store() {
    auto calls = host->calls();
    std::erase_if(calls, [](const std::string& call) {
      return call.starts_with("save ") || call.starts_with("usage ") || call.starts_with("data ");
    });
    return calls.empty() ? "" : calls.back();
  }
};

TEST_F(DeliveryTest, TheResultIsPastedOrOfferedAsTheDecisionAndTheFieldSay) {
  struct Case {
    const char* name;
    std::function<void(RecordingHost&, settings::Settings&)> arrange;
    api::VoiceCommands commands;
    std::string want;
  };
  const platform::FrontApp editor{"Editor", "org.example.Editor", "/usr/share/applications/editor.desktop",
                                  7};
  const std::vector<Case> cases = {
      {"pasted by default", [](RecordingHost&, settings::Settings&) {}, {}, "paste Dear Sam"},
      {"intelligent paste off",
       [](RecordingHost&, settings::Settings& s) { s.isIntelligentPasteEnabled = false; },
       {},
       "pending paste Dear Sam"},
      {"send command presses Return",
       [](RecordingHost&, settings::Settings& s) { s.isIntelligentPasteEnabled = false; },
       {std::nullopt, true, false},
       "paste Dear Sam + Return"},
      {"the field takes no text",
       [](RecordingHost& h, settings::Settings&) {
         h.scripted_desktop().focused = platform::FocusedInput::NotEditable;
       },
       {},
       "pending paste Dear Sam"},
      {"the application says don't paste here",
       [&](RecordingHost& h, settings::Settings&) {
         h.scripted_desktop().front = editor;
         models::AppPromptDefault d;
         d.id = "d1";
         d.appName = "Editor";
         // The case differs from the front application's bundle id on purpose: the default must be
         // found regardless of case. The send command in this case shows that the prevention wins
         // over it.
         d.bundleIdentifier = "ORG.EXAMPLE.EDITOR";
         d.preventAutoPaste = true;
         ASSERT_TRUE(h.database().save_app_prompt_default(d));
       },
       {std::nullopt, true, false},
       "pending paste Dear Sam"},
      {"a failed paste offers the final text",
       [](RecordingHost& h, settings::Settings&) { h.fail_pastes("Could not use the clipboard: gone"); },
       {},
       "pending paste Dear Sam"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host starts with an empty call list and store, which the exact counts of one below
    // depend on.
    host = RecordingHost::create(processing_test::Account::client(service.base_url()));
    auto s = settings::Settings::defaults();
    // `arrange` edits the local settings as well as the host, so it has to run before they are
    // handed over.
    c.arrange(*host, s);
    host->set_settings(s);
    deliver_result({"Dear Sam", c.commands, {}, {}});
    // An offer is followed by showing the panel, so "panel 1" is the last call there; a paste is
    // itself the last one. The offered text is checked by the count on the next line.
    EXPECT_EQ(last_call_but_the_store(), c.want == "pending paste Dear Sam" ? "panel 1" : c.want);
    EXPECT_EQ(host->count(c.want), 1u);
    EXPECT_EQ(host->count("save completed"), 1u);
    EXPECT_EQ(host->app_state().recording_phase.kind, state::RecordingPhase::Idle);
  }
}

TEST_F(DeliveryTest, TheStoredRecordCarriesTheProcessedTextWithReplacementsAndTheRawText) {
  models::DictionaryEntry entry;
  entry.id = "e1";
  entry.findText = "Sam";
  entry.replaceText = "Samantha";
  ASSERT_TRUE(host->database().save_dictionary_entry(entry));
  auto processing = make(prompted(), {prompted(), models::PromptOption::clean()});
  // The prompt id reported by the service matches no candidate. It is stored as received, while
  // the mode name, the last prompt and the usage count stay with the prompt the dictation was made
  // with.
  deliver_result({"Dear Sam", {}, "unknown-prompt", 0.75}, processing);
  EXPECT_EQ(host->count("paste Dear Samantha"), 1u);
  auto records = stored();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "Dear Samantha");
  EXPECT_EQ(records[0].messageRaw, "raw words");
  EXPECT_EQ(records[0].mode_name, "Email");
  EXPECT_EQ(records[0].auto_prompt_id, "unknown-prompt");
  EXPECT_EQ(records[0].auto_prompt_probability, 0.75);
  EXPECT_EQ(records[0].processing_time, 1.5);
  EXPECT_EQ(records[0].recording_duration, 2.0);
  EXPECT_EQ(host->app_state().last_prompt_id, "p-mail");
  EXPECT_EQ(host->count("usage p-mail"), 1u);
}

// The entries read while the transcript came are the ones applied.
TEST_F(DeliveryTest, TheDictionaryReadAheadIsTheOneApplied) {
  models::DictionaryEntry entry;
  entry.id = "e1";
  entry.findText = "Sam";
  entry.replaceText = "Samuel";
  // The entry exists only in this task's result and is never saved to the database, so "Samuel"
  // can't come from a fresh read.
  deliver_result({"Dear Sam", {}, {}, {}}, nullptr, host->runtime().run_blocking([entry] {
    return std::vector<models::DictionaryEntry>{entry};
  }));
  EXPECT_EQ(host->count("paste Dear Samuel"), 1u);
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0].message, "Dear Samuel");
}

TEST_F(DeliveryTest, ABlankResultStoresAndPastesNothing) {
  // The prompt is still remembered as the last one used, but its usage is not counted, and hiding
  // the panel is the final step.
  deliver_result({"  ", {}, {}, {}});
  EXPECT_TRUE(stored().empty());
  EXPECT_EQ(last_call(), "hide panel");
  EXPECT_EQ(host->app_state().last_prompt_id, "none");
  EXPECT_EQ(host->count("usage none"), 0u);
}

TEST_F(DeliveryTest, TheTextIsFittedToTheCaretButStoredAsProcessed) {
  host->scripted_desktop().front = platform::FrontApp{"Editor", "org.example.Editor", "", 7};
  // The caret sits in mid-sentence with no space on either side, so "The end" becomes " the end "
  // in lower case. The expected call has two spaces after "paste": one from the call's format, one
  // from the text.
  host->scripted_desktop().cursor = platform::CursorText{"I said", "and more"};
  deliver_result({"The end", {}, {}, {}});
  EXPECT_EQ(host->count("paste  the end "), 1u) << last_call();
  EXPECT_EQ(stored().at(0).message, "The end");

  // A clause joins the previous word when the selection works, and is
  // rewritten when it does not.
  for (bool selects : {true, false}) {
    host->scripted_desktop().selects = selects;
    host->scripted_desktop().selections.clear();
    // A leading comma replaces the ". " before the caret: selecting those 2 characters and pasting
    // gives "Done, then more". If the selection fails, the text stands as its own sentence
    // instead, "Done. Then more". The selection is tried once in both passes.
    host->scripted_desktop().cursor = platform::CursorText{"Done. ", ""};
    deliver_result({", then more", {}, {}, {}});
    EXPECT_EQ(host->scripted_desktop().selections, std::vector<std::size_t>{2});
    EXPECT_EQ(host->count(selects ? "paste , then more" : "paste Then more"), 1u) << last_call();
  }

  // A terminal gets the text unchanged.
  host->scripted_desktop().front = platform::FrontApp{"Console", "org.gnome.Console.kgx", "", 8};
  // In the editor the same preceding text led to a lower-case start and added spaces, so unchanged
  // text here is due to the application being a terminal.
  host->scripted_desktop().cursor = platform::CursorText{"I said", "x"};
  deliver_result({"The end", {}, {}, {}});
  EXPECT_EQ(host->count("paste The end"), 1u) << last_call();
}

TEST_F(DeliveryTest, APendingPasteIsReprocessedWithAnotherPrompt) {
  host->set_authorization(*account.paid);
  // The first argument is the text on offer, the second the raw transcript. Showing it records the
  // first "panel 1", which is why the wait below looks for a second.
  host->show_pending_paste("Dear Sam", "dear sam um");
  // Returns before the work is done, so the test has to wait for the effect. An unknown prompt id
  // ends up as the Clean prompt, as the stored mode name shows.
  reprocess_pending_paste(host, "no-such-prompt");
  ASSERT_TRUE(host->wait_until([&] { return host->count("panel 1") == 2; }, 5s));
  auto snapshot = host->app_state();
  EXPECT_EQ(snapshot.pending_paste_text, "From reprocess");
  EXPECT_EQ(snapshot.pending_paste_processing, state::PendingPasteProcessing::Idle);
  auto records = stored();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].mode_name, "Clean");
  EXPECT_EQ(records[0].messageRaw, "dear sam um");
  auto requests = service.http().requests();
  ASSERT_EQ(requests.size(), 1u);
  // The raw transcript is sent, not the already processed text on offer, so one prompt's changes
  // don't feed into the next.
  EXPECT_EQ(nlohmann::json::parse(requests[0].body).value("transcription", ""), "dear sam um");

  service.http().on(ProcessingService::reprocess_target,
                    ScriptedReply::json(500, R"({"error":"Model overloaded"})"));
  reprocess_pending_paste(host, "none");
  // Waits for the failed state, since a failure leaves no new text or record to wait for.
  ASSERT_TRUE(host->wait_until(
      [&] {
        return host->app_state().pending_paste_processing.kind == state::PendingPasteProcessing::Failed;
      },
      5s));
  // A failed attempt leaves the earlier offer usable and adds no second record.
  EXPECT_EQ(host->app_state().pending_paste_text, "From reprocess");
  EXPECT_EQ(stored().size(), 1u);
}

}  // namespace
}  // namespace tavrin_core::dictation
