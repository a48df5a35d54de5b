// The background choice of each prompt's reasoning level: a schedule waits,
// and only the latest schedule asks the speech service about the prompts
// whose text changed since their last answer.

#include "core/app/auto_reasoning.h"

#include "core/api/client.h"
#include "core/app/core.h"
#include "core/app/tasks.h"
#include "core/db/database.h"
#include "core/prompt_selection.h"
#include "core/support/log.h"

namespace tavrin_core::app {

void AutoReasoning::schedule() {
  const uint64_t generation = ++generation_;
  std::shared_ptr<Core> self = core_.shared_from_this();
  core_.spawn([self, generation]() -> boost::asio::awaitable<void> {
    auto waiting = runtime::sleep(self->auto_reasoning().delay_);
    co_await std::move(waiting);
    if (self->auto_reasoning().generation_.load() != generation) co_return;
    auto choosing = self->auto_reasoning().choose_for_changed_prompts(generation);
    co_await std::move(choosing);
  });
}

boost::asio::awaitable<void> AutoReasoning::choose_for_changed_prompts(uint64_t generation) {
  auto authorization = core_.paid_authorization();
  if (!authorization) co_return;
  auto prompts = core_.database().list_prompts();
  if (!prompts) co_return;
  for (const models::Prompt& prompt : *prompts) {
    std::string fingerprint = prompt_selection::reasoning_fingerprint(prompt);
    if (prompt.reasoningAutoFingerprint == fingerprint) continue;
    // A later schedule reads the prompts again and asks in this one's place.
    if (generation_.load() != generation) co_return;
    // Named before the co_await: g++ 12 mishandles temporaries there.
    auto asking =
        core_.api().prompt_reasoning(*authorization, prompt.name, prompt.instructions, prompt.prompt);
    auto reasoning = co_await std::move(asking);
    store(prompt.id, fingerprint, reasoning);
  }
}

void AutoReasoning::store(const std::string& prompt_id, const std::string& fingerprint,
                          const std::expected<models::PromptReasoning, api::ApiError>& reasoning) {
  auto& log = support::log::logger("tavrin_core::app");
  if (!reasoning) {
    log.error("Auto reasoning choice failed: {}", reasoning.error().display());
    return;
  }
  // An edit made during the request keeps its stale fingerprint for the next run.
  auto current = core_.database().find_prompt(prompt_id);
  if (!current || !*current || prompt_selection::reasoning_fingerprint(**current) != fingerprint) return;
  models::Prompt answered = std::move(**current);
  answered.reasoning = *reasoning;
  answered.reasoningAutoFingerprint = fingerprint;
  if (auto saved = core_.database().save_prompt(answered); !saved) {
    log.error("could not save Auto reasoning: {}", saved.error().message);
    return;
  }
  core_.data_changed(models::DataTable::Prompts);
}

}  // namespace tavrin_core::app
