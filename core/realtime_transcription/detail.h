#pragma once
// Helpers shared by the parts of the realtime transcription object.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "core/realtime_transcription/error.h"
#include "core/runtime/runtime.h"
#include "core/support/log.h"

namespace tavrin_core::realtime_transcription::detail {

inline spdlog::logger& logger() { return support::log::logger("tavrin_core::realtime_transcription"); }

template <class T>
std::expected<T, TranscriptionError> failed(TranscriptionError error) {
  return std::unexpected(std::move(error));
}

// Runs a socket operation as a task of its own and waits for it. A caller
// that is cancelled (a time limit around finishing, say) stops waiting while
// the operation itself runs to its end: socket operations must not be
// cancelled half-way.
template <class F, class T = typename std::invoke_result_t<F&>::value_type>
boost::asio::awaitable<T> shielded(runtime::Runtime& runtime, F operation) {
  auto result = co_await runtime.spawn(std::move(operation)).join();
  if (!result) co_return std::unexpected(result.error().display());
  co_return std::move(*result);
}

}  // namespace tavrin_core::realtime_transcription::detail
