// The realtime transcript under a broken service that names a new item in
// every event: recording the events, then assembling the text.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/realtime_transcription/events.h"

namespace {

using tavrin_core::realtime_transcription::TranscriptAccumulator;

std::vector<std::string> item_ids(std::size_t count) {
  std::vector<std::string> ids;
  ids.reserve(count);
  for (std::size_t i = 0; i < count; ++i) ids.push_back("item_" + std::to_string(i));
  return ids;
}

void BM_DistinctItemDeltas(benchmark::State& state) {
  auto ids = item_ids(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    TranscriptAccumulator transcript;
    for (const auto& id : ids) transcript.record_delta(id, "word ");
    benchmark::DoNotOptimize(transcript.combined());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DistinctItemDeltas)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
