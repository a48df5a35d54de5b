#pragma once
// A dictation controller stand-in: the core sends to a real controller
// handle, and the test reads the commands that arrived, in order.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/app/core.h"
#include "core/dictation/controller.h"
#include "core/support/channel.h"

namespace tavrin_testing {

class ControllerStandIn {
 public:
  ControllerStandIn();

  // For OpenParts::controller.
  std::function<
      std::shared_ptr<tavrin_core::dictation::Controller>(const std::shared_ptr<tavrin_core::app::Core>&)>
  factory() const;

  // The text forms of the commands received so far, waiting up to `limit`
  // for at least `count` of them.
  std::vector<std::string> commands(std::size_t count, std::chrono::milliseconds limit);
  // Whatever arrived by now, without waiting.
  std::vector<std::string> commands() { return commands(0, std::chrono::milliseconds(0)); }

 private:
  using Channel = std::pair<tavrin_core::support::Sender<tavrin_core::dictation::Message>,
                            tavrin_core::support::Receiver<tavrin_core::dictation::Message>>;
  explicit ControllerStandIn(Channel channel);
  tavrin_core::support::Sender<tavrin_core::dictation::Message> sender_;
  tavrin_core::support::Receiver<tavrin_core::dictation::Message> receiver_;
};

}  // namespace tavrin_testing
