#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/api/client.h"
#include "core/app/core.h"
#include "core/app/open.h"
#include "core/credentials.h"
#include "core/db/database.h"
#include "core/prompt_selection.h"
#include "core/support/log.h"
#include "testing/core_home.h"
#include "testing/https_server.h"
#include "testing/test_ca.h"
#include "testing/threads.h"

namespace tavrin_core::app {
namespace {

using namespace std::chrono_literals;
using tavrin_testing::CoreHome;
using tavrin_testing::HttpsServer;
using tavrin_testing::ScriptedReply;
using tavrin_testing::TestCa;

constexpr const char* reasoning_path = "/api/v1/prompts/reasoning";

// A core on the home that asks `server` for reasoning choices, each schedule
// waiting `delay`. The account's transaction id is stored by a first core
// whose schedule never runs.
class CoreAutoReasoning : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.on(reasoning_path, ScriptedReply{200, R"({"reasoning": "  SMART "})", 100ms, false});
    auto first = open(1h);
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_TRUE(first->core->credentials()->write(credentials::license_service,
                                                  credentials::transaction_id_account, "T-42"));
  }

  std::expected<Opened, CommandError> open(std::chrono::milliseconds delay) {
    auto parts = home_.parts();
    parts.auto_reasoning_delay = delay;
    std::string base = server_.base_url();
    parts.api = [base] {
      return api::ApiClient(base, std::string(api::builtin_realtime_url),
                            net::HttpClient(TestCa::shared().client_context()));
    };
    return Core::open(std::move(parts));
  }

  // Whether every prompt's stored answer is for its current text.
  static bool all_answered(Core& core) {
    auto all = core.list_prompts();
    return all && std::ranges::all_of(*all, [](const models::Prompt& p) {
             return p.reasoningAutoFingerprint == prompt_selection::reasoning_fingerprint(p);
           });
  }

  // A core whose start-up pass asked about every prompt and stored each answer.
  std::expected<Opened, std::string> open_answered() {
    auto opened = open(50ms);
    if (!opened) return std::unexpected(opened.error().message());
    Core& core = *opened->core;
    if (!server_.wait_for_requests(core.list_prompts()->size(), 20s) ||
        !tavrin_testing::eventually([&] { return all_answered(core); }))
      return std::unexpected("the start-up pass did not answer every prompt");
    return std::move(*opened);
  }

  // Requests made after the first `from`.
  std::size_t requests_since(std::size_t from) const { return server_.requests().size() - from; }

  CoreHome home_;
  HttpsServer server_;
};

TEST_F(CoreAutoReasoning, AStartAsksForEveryPromptAndStoresTheAnswers) {
  auto opened = open(50ms);
  ASSERT_TRUE(opened) << opened.error().message();
  auto& core = *opened->core;
  const std::size_t prompts = core.database().list_prompts()->size();
  ASSERT_TRUE(server_.wait_for_requests(prompts, 20s));
  for (std::size_t announced = 0; announced < prompts;) {
    auto event = tavrin_testing::next_event<events::DataChanged>(opened->events, 5s);
    ASSERT_TRUE(event);
    if (event->table == models::DataTable::Prompts) ++announced;
  }

  auto body = nlohmann::json::parse(server_.requests().front().body);
  EXPECT_EQ(body["transaction_id"], "T-42");
  EXPECT_TRUE(body.contains("name") && body.contains("instructions") && body.contains("prompt"));
  auto stored = core.database().list_prompts();
  ASSERT_TRUE(stored);
  for (const auto& prompt : *stored) {
    EXPECT_EQ(prompt.reasoning, models::PromptReasoning::Smart) << prompt.name;
    EXPECT_EQ(prompt.reasoningAutoFingerprint, prompt_selection::reasoning_fingerprint(prompt))
        << prompt.name;
  }

  // Answered prompts are not asked again.
  const std::size_t before = server_.requests().size();
  core.schedule_auto_reasoning_choice();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(requests_since(before), 0u);
}

TEST_F(CoreAutoReasoning, OnlyTheLatestOfCloseSchedulesRuns) {
  auto opened = open(300ms);
  ASSERT_TRUE(opened) << opened.error().message();
  auto& core = *opened->core;
  const std::size_t prompts = core.database().list_prompts()->size();
  ASSERT_TRUE(server_.wait_for_requests(prompts, 20s));
  ASSERT_TRUE(tavrin_testing::eventually([&] { return all_answered(core); }));

  models::Prompt edited = core.database().list_prompts()->front();
  edited.instructions += " Keep it short.";
  ASSERT_TRUE(core.database().save_prompt(edited));
  const std::size_t before = server_.requests().size();
  core.schedule_auto_reasoning_choice();
  core.schedule_auto_reasoning_choice();
  ASSERT_TRUE(server_.wait_for_requests(before + 1, 5s));
  // Its answer stored, the pass has nothing left to ask: the others are answered.
  EXPECT_TRUE(tavrin_testing::eventually([&] {
    auto stored = core.database().find_prompt(edited.id);
    return stored && *stored &&
           (*stored)->reasoningAutoFingerprint == prompt_selection::reasoning_fingerprint(edited);
  }));
  EXPECT_TRUE(all_answered(core));
  EXPECT_EQ(requests_since(before), 1u);
}

// With the real delay: a new prompt and two quick edits of it cost one
// request, for the last text.
TEST_F(CoreAutoReasoning, ABurstOfSavesAsksOnceForTheLastText) {
  auto opened = open(1500ms);
  ASSERT_TRUE(opened) << opened.error().message();
  auto& core = *opened->core;
  auto seeded = core.list_prompts();
  ASSERT_TRUE(seeded);
  for (const auto& prompt : *seeded) ASSERT_TRUE(core.delete_prompt(prompt.id));

  auto created = core.create_prompt({"Email", "Be kind.", "Rewrite:"});
  ASSERT_TRUE(created) << created.error().message();
  ASSERT_TRUE(core.update_prompt(created->id, {"Email", "Be brief.", "Rewrite:"}));
  auto last = core.update_prompt(created->id, {"Email", "Be brief and kind.", "Rewrite:"});
  ASSERT_TRUE(last);
  ASSERT_TRUE(server_.wait_for_requests(1, 5s));
  // The one prompt answered, its pass is over.
  EXPECT_TRUE(tavrin_testing::eventually([&] {
    auto stored = core.find_prompt(created->id);
    return stored && stored->reasoningAutoFingerprint == prompt_selection::reasoning_fingerprint(*last);
  }));
  ASSERT_EQ(server_.requests().size(), 1u);
  auto body = nlohmann::json::parse(server_.requests().front().body);
  EXPECT_EQ(body["instructions"], "Be brief and kind.");
  auto stored = core.find_prompt(created->id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->reasoning, models::PromptReasoning::Smart);
}

TEST_F(CoreAutoReasoning, AnAnswerForTextEditedMeanwhileIsDropped) {
  auto opened = open_answered();
  ASSERT_TRUE(opened) << opened.error();
  auto& core = *opened->core;
  const std::size_t prompts = core.list_prompts()->size();
  ASSERT_EQ(server_.requests().size(), prompts);

  // A new name or pin keeps the answer current: nothing is asked.
  auto listed = core.list_prompts();
  ASSERT_TRUE(listed);
  models::Prompt first = listed->front();
  models::Prompt second = (*listed)[1];
  ASSERT_TRUE(core.update_prompt(first.id, {"0 Renamed", first.instructions, first.prompt}));
  ASSERT_TRUE(core.set_prompt_pinned(first.id, !first.isPinned));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(server_.requests().size(), prompts);

  // Edited while asked: the answer is dropped and the edit kept. Deleted
  // while asked: skipped quietly. Each answer waits for its edit.
  auto first_answer = std::make_shared<tavrin_testing::ReplyHold>();
  auto second_answer = std::make_shared<tavrin_testing::ReplyHold>();
  server_.on(reasoning_path, ScriptedReply{.body = R"({"reasoning": "smart"})", .hold = first_answer});
  support::log::Capture capture;
  // Both edits are in the store before the one pass that asks.
  models::Prompt sent = *core.find_prompt(first.id);
  sent.instructions = "Sent text.";
  ASSERT_TRUE(core.database().save_prompt(sent));
  second.instructions = "Also sent.";
  ASSERT_TRUE(core.database().save_prompt(second));
  core.schedule_auto_reasoning_choice();
  ASSERT_TRUE(server_.wait_for_requests(prompts + 1, 5s));
  models::Prompt edited = *core.find_prompt(first.id);
  edited.instructions = "Edited meanwhile.";
  ASSERT_TRUE(core.database().save_prompt(edited));
  server_.on(reasoning_path, ScriptedReply{.body = R"({"reasoning": "smart"})", .hold = second_answer});
  first_answer->release();
  ASSERT_TRUE(server_.wait_for_requests(prompts + 2, 5s));
  ASSERT_TRUE(core.database().delete_prompt(second.id));
  second_answer->release();

  // The first answer was dropped before the second request went out.
  auto kept = core.find_prompt(first.id);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->instructions, "Edited meanwhile.");
  EXPECT_EQ(kept->reasoningAutoFingerprint, first.reasoningAutoFingerprint);
  auto gone = core.find_prompt(second.id);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "This prompt no longer exists.");

  // The next pass asks about the kept edit, and nothing in between, and stores its answer.
  server_.on(reasoning_path, ScriptedReply{200, R"({"reasoning": "fast"})", 0ms, false});
  core.schedule_auto_reasoning_choice();
  ASSERT_TRUE(server_.wait_for_requests(prompts + 3, 5s));
  EXPECT_TRUE(tavrin_testing::eventually([&] {
    auto answered = core.find_prompt(first.id);
    return answered && answered->reasoning == models::PromptReasoning::Fast;
  }));
  const auto asked = server_.requests();
  ASSERT_EQ(asked.size(), prompts + 3) << "a prompt was asked about twice";
  EXPECT_EQ(nlohmann::json::parse(asked[prompts].body)["instructions"], "Sent text.");
  EXPECT_EQ(nlohmann::json::parse(asked[prompts + 1].body)["instructions"], "Also sent.");
  EXPECT_EQ(nlohmann::json::parse(asked[prompts + 2].body)["instructions"], "Edited meanwhile.");
  EXPECT_TRUE(capture.records_for("tavrin_core::app").empty());
  kept = core.find_prompt(first.id);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->reasoningAutoFingerprint, prompt_selection::reasoning_fingerprint(edited));
}

TEST_F(CoreAutoReasoning, ALaterScheduleTakesOverFromAPassThatIsAsking) {
  auto opened = open_answered();
  ASSERT_TRUE(opened) << opened.error();
  auto& core = *opened->core;
  const std::size_t prompts = core.list_prompts()->size();

  auto answers = std::make_shared<tavrin_testing::ReplyHold>();
  server_.on(reasoning_path, ScriptedReply{.body = R"({"reasoning": "fast"})", .hold = answers});
  auto listed = core.list_prompts();
  for (std::size_t i = 0; i < 2; ++i) {
    models::Prompt changed = (*listed)[i];
    changed.instructions = "Changed " + std::to_string(i);
    ASSERT_TRUE(core.database().save_prompt(changed));
  }
  core.schedule_auto_reasoning_choice();
  ASSERT_TRUE(server_.wait_for_requests(prompts + 1, 5s));
  // The first pass waits for its answer while a later one starts and asks
  // about the same prompt, its answer not stored yet.
  core.schedule_auto_reasoning_choice();
  ASSERT_TRUE(server_.wait_for_requests(prompts + 2, 5s));
  answers->release();
  ASSERT_TRUE(tavrin_testing::eventually([&] { return all_answered(core); }));
  std::this_thread::sleep_for(300ms);
  const auto asked = server_.requests();
  ASSERT_EQ(asked.size(), prompts + 3) << "the earlier pass went on asking";
  EXPECT_EQ(nlohmann::json::parse(asked.back().body)["instructions"], "Changed 1");
}

}  // namespace
}  // namespace tavrin_core::app
