#include "core/dictation/session.h"

#include "core/dictation/host.h"
#include "core/support/log.h"

namespace tavrin_core::dictation {

namespace {
spdlog::logger& log() { return support::log::logger("tavrin_core::dictation::session"); }
}  // namespace

// No session runs in this build, so every session message is stale.
void Sessions::handle(Host&, Message) {}

void Sessions::reach_deadlines(Host&) {}

void Sessions::start(Host&, std::optional<models::TavrinSession>) {
  log().warn("dictation sessions are not available in this build");
}

void Sessions::stop(Host&) {}

void Sessions::toggle_pause(Host&) {}

void Sessions::end(Host&) {}

void Sessions::pick_up(Host&, models::TavrinSession, const std::shared_ptr<std::atomic<uint64_t>>&) {
  log().warn("dictation sessions are not available in this build");
}

}  // namespace tavrin_core::dictation
