#pragma once
// The background choice of each prompt's reasoning level. Each schedule
// raises the generation; a run goes ahead only while no later schedule came.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "core/models.h"

namespace tavrin_core::api {
struct ApiError;
}

namespace tavrin_core::app {

class Core;

class AutoReasoning {
 public:
  AutoReasoning(Core& core, std::chrono::milliseconds delay) : core_(core), delay_(delay) {}
  AutoReasoning(const AutoReasoning&) = delete;
  AutoReasoning& operator=(const AutoReasoning&) = delete;

  // Raises the generation and starts a run that waits, then goes ahead
  // only when no later schedule came meanwhile.
  void schedule();

 private:
  // Asks about each prompt changed since its last answer, until a schedule
  // later than `generation` takes over.
  boost::asio::awaitable<void> choose_for_changed_prompts(uint64_t generation);
  void store(const std::string& prompt_id, const std::string& fingerprint,
             const std::expected<models::PromptReasoning, api::ApiError>& reasoning);

  Core& core_;
  std::atomic<uint64_t> generation_{0};
  std::chrono::milliseconds delay_;
};

}  // namespace tavrin_core::app
