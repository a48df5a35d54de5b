/*
 * Gives the core a controller that writes into a channel whose receiving end stays here. Each
 * controller built by the factory shares that channel, so messages from several of them land in
 * one queue. Reading takes messages off the queue, and a later call returns only newer commands.
 */
#include "testing/controller_stand_in.h"

#include <variant>

namespace tavrin_testing {

namespace dictation = tavrin_core::dictation;

namespace {

std::pair<tavrin_core::support::Sender<dictation::Message>,
          tavrin_core::support::Receiver<dictation::Message>>
make_channel() {
  return tavrin_core::support::channel<dictation::Message>();
}

}  // namespace

ControllerStandIn::ControllerStandIn() : ControllerStandIn(make_channel()) {}

ControllerStandIn::ControllerStandIn(Channel channel)
    : sender_(std::move(channel.first)), receiver_(std::move(channel.second)) {}

std::function<std::shared_ptr<dictation::Controller>(const std::shared_ptr<tavrin_core::app::Core>&)>
ControllerStandIn::factory() const {
  // The function holds its own copy of the sender and keeps no pointer to this object.
  return [sender = sender_](const std::shared_ptr<tavrin_core::app::Core>&) {
    return std::make_shared<dictation::Controller>(dictation::Controller::over(sender));
  };
}

std::vector<std::string> ControllerStandIn::commands(std::size_t count, std::chrono::milliseconds limit) {
  std::vector<std::string> out;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    // The waiting stops once `count` commands are in, but the queue is still emptied: with a count
    // of 2 and three commands queued, all three are returned.
    auto received = out.size() < count ? receiver_.recv_until(deadline) : receiver_.try_recv();
    if (!received) return out;
    // Messages of other kinds are removed and dropped without counting towards `count`.
    if (auto* command = std::get_if<dictation::Command>(&*received.value)) {
      out.push_back(dictation::text_form(*command));
    }
  }
}

}  // namespace tavrin_testing
