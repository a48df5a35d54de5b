#pragma once
// A core (of the parts given, or on a temporary home) whose speech service
// (and realtime socket) are loopback fixtures, with the licence's transaction
// id stored. The automatic reasoning choice waits an hour, so the service sees
// only the test's calls.

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <utility>

#include "core/api/client.h"
#include "core/app/core.h"
#include "core/app/open.h"
#include "core/credentials.h"
#include "testing/core_home.h"
#include "testing/test_ca.h"

namespace tavrin_core::app {

inline std::expected<Opened, CommandError> open_speech_core(OpenParts parts, std::string base_url,
                                                            std::string realtime_url) {
  parts.auto_reasoning_delay = std::chrono::hours(1);
  parts.api = [base_url = std::move(base_url), realtime_url = std::move(realtime_url)] {
    return api::ApiClient(base_url, realtime_url,
                          net::HttpClient(tavrin_testing::TestCa::shared().client_context()));
  };
  auto opened = Core::open(std::move(parts));
  if (opened && !opened->core->credentials()->write(credentials::license_service,
                                                    credentials::transaction_id_account, "T-42")) {
    return std::unexpected(CommandError("could not store the transaction id"));
  }
  return opened;
}

inline std::expected<Opened, CommandError> open_speech_core(
    const tavrin_testing::CoreHome& home, std::string base_url,
    std::string realtime_url = std::string(api::builtin_realtime_url),
    std::chrono::milliseconds retry_limit = std::chrono::seconds(90),
    const std::function<void(OpenParts&)>& adjust = {}) {
  auto parts = home.parts();
  parts.retry_transcription_limit = retry_limit;
  if (adjust) adjust(parts);
  return open_speech_core(std::move(parts), std::move(base_url), std::move(realtime_url));
}

// Runs a command of the core on its runtime and waits for its result.
template <class T>
T run_command(Core& core, boost::asio::awaitable<T> command) {
  auto done = core.runtime().block_on(std::move(command));
  if (!done) throw std::runtime_error("the command's task did not complete");
  return std::move(*done);
}

}  // namespace tavrin_core::app
