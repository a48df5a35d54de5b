#pragma once
// A dictation controller on its own thread against the loopback realtime and
// processing services, through a recording host with a real store. The test
// chooses the capture's source and the settings.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "core/dictation/controller.h"
#include "testing/processing_service.h"
#include "testing/realtime_service.h"
#include "testing/recording_host.h"
#include "testing/test_ca.h"

namespace tavrin_core::dictation {

// Short waits, so that a stalled step shows within a test's time.
inline const realtime_transcription::Timings fast{.poll = std::chrono::milliseconds(5),
                                                  .session_wait = std::chrono::milliseconds(1000),
                                                  .turn_wait = std::chrono::milliseconds(2000),
                                                  .handshake_limit = std::chrono::milliseconds(1000)};

class ControllerTest : public ::testing::Test {
 protected:
  void start_services() {
    service = std::make_unique<tavrin_testing::RealtimeService>(tavrin_testing::TestCa::shared());
    processing = std::make_unique<tavrin_testing::ProcessingService>();
    host = tavrin_testing::RecordingHost::against(*service, *processing);
    options.realtime = fast;
    options.connection_limit = std::chrono::seconds(3);
    options.transcript_limit = std::chrono::seconds(5);
  }

  // The controller goes first; the host is let go only once no task of the
  // controller holds it any more.
  void TearDown() override {
    controller.reset();
    if (host) host->wait_until([&] { return host.use_count() == 1; }, std::chrono::seconds(5));
  }

  void spawn() { controller.emplace(Controller::spawn(host, options)); }
  void send(Command command) { ASSERT_TRUE(controller->command(std::move(command))); }

  std::unique_ptr<tavrin_testing::RealtimeService> service;
  std::unique_ptr<tavrin_testing::ProcessingService> processing;
  std::shared_ptr<tavrin_testing::RecordingHost> host;
  Options options;
  std::optional<Controller> controller;
};

}  // namespace tavrin_core::dictation
