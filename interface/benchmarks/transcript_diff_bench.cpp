// The transcription sheet's word diff: a long transcript whose processed
// version differs nearly everywhere (the comparison runs to its work bound),
// and one with 300 changed words between kept ones (exact). Build it in a
// Release build folder; the goal is a few milliseconds for either.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

#include "interface/features/kit/transcription/transcript_diff.h"

namespace {

using tavrin::features::transcriptions::detail::transcript_diff::transcript_diff;

void BM_DiffPastTheWorkBound(benchmark::State& state) {
  std::string raw, processed;
  for (int i = 0; i < 4000; ++i) {
    raw += fmt::format("word{}{}", i % 97, i % 13 ? " " : ", ");
    processed += fmt::format("word{}{}", (i * 7) % 89, i % 11 ? " " : ". ");
  }
  for (auto _ : state) benchmark::DoNotOptimize(transcript_diff(raw, processed));
}
BENCHMARK(BM_DiffPastTheWorkBound)->Unit(benchmark::kMillisecond);

void BM_DiffThreeHundredChangedWords(benchmark::State& state) {
  std::string raw, processed;
  for (int i = 0; i < 300; ++i) {
    raw += fmt::format("k{0} a{0} ", i);
    processed += fmt::format("k{0} b{0} ", i);
  }
  for (auto _ : state) benchmark::DoNotOptimize(transcript_diff(raw, processed));
}
BENCHMARK(BM_DiffThreeHundredChangedWords)->Unit(benchmark::kMillisecond);

}  // namespace
