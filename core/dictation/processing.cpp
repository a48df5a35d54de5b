#include "core/dictation/processing.h"

namespace tavrin_core::dictation {

std::shared_ptr<Processing> Processing::create(Host&, Inputs inputs) {
  return std::make_shared<Processing>(std::move(inputs));
}

// The processing socket is opened by the prompt-processing side once it is
// wired in; until then a dictation's text goes on unprocessed.
void Processing::start_warmup(Host&) {}

boost::asio::awaitable<void> Processing::cancel() {
  cancelled_ = true;
  co_return;
}

}  // namespace tavrin_core::dictation
