// Applying a realistic dictionary to one dictation's text.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/prompt_selection.h"

namespace {

using tavrin_core::models::DictionaryEntry;

// 500 entries, one in five a regular expression, half of them caseless.
std::vector<DictionaryEntry> dictionary() {
  static const char* const patterns[] = {
      "\\bcolou?r{}\\b", "(?<=Mr)\\.{}", "\\d+ ?percent{}", "\\b[Kk]ube{}\\w*", "(?i:tav+rin){}\\b",
  };
  std::vector<DictionaryEntry> entries;
  for (int i = 0; i < 500; ++i) {
    DictionaryEntry e;
    e.id = std::to_string(i);
    if (i % 5 == 0) {
      std::string pattern = patterns[(i / 5) % 5];
      pattern.replace(pattern.find("{}"), 2, i % 2 ? "" : "(?:x)?");
      e.findText = pattern;
      e.isRegex = true;
    } else {
      e.findText = "wrod" + std::to_string(i);
    }
    e.replaceText = "word" + std::to_string(i);
    e.isCaseSensitive = i % 2 == 0;
    e.isSmart = i % 7 == 0;
    entries.push_back(std::move(e));
  }
  return entries;
}

// About 2,000 characters of prose, with some accented letters and a few
// words the dictionary replaces.
std::string text() {
  const std::string sentence =
      "Mr. Ødegaard said the colour of the Tavrin build was 40 percent better, wrod12 and wrod37 aside; ";
  std::string out;
  while (out.size() < 2000) out += sentence;
  out.resize(2000);
  return out;
}

void BM_ApplyDictionaryReplacements(benchmark::State& state) {
  const auto entries = dictionary();
  const std::string input = text();
  for (auto _ : state) {
    std::string out = tavrin_core::prompt_selection::apply_dictionary_replacements(input, entries);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(entries.size()));
}
BENCHMARK(BM_ApplyDictionaryReplacements)->Unit(benchmark::kMillisecond);

// The worst a hostile pattern can do within its budget: runs whose cost per
// start position stays just under the share of the budget each gets.
void BM_HostileEntries(benchmark::State& state) {
  std::vector<DictionaryEntry> entries;
  for (int i = 0; i < 500; ++i) {
    DictionaryEntry e;
    e.id = std::to_string(i);
    // Moved in, not assigned from literals: g++ 12 at -O3 takes those for overlapping copies.
    e.findText = std::string("(a+)+c");
    e.isRegex = true;
    e.isCaseSensitive = true;
    e.replaceText = std::string("x");
    entries.push_back(std::move(e));
  }
  std::string input;
  while (input.size() < 10'000) input += std::string(static_cast<size_t>(state.range(0)), 'a') + "b";
  input += "c";
  for (auto _ : state) {
    std::string out = tavrin_core::prompt_selection::apply_dictionary_replacements(input, entries);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_HostileEntries)->Arg(6)->Arg(7)->Arg(8)->Arg(18)->Unit(benchmark::kMillisecond);

// Global replacement in 160 KB that is not valid UTF-8.
void BM_InvalidUtf8Text(benchmark::State& state) {
  DictionaryEntry e;
  e.id = "1";
  e.findText = "teh";
  e.replaceText = "the";
  std::vector<DictionaryEntry> entries{e};
  std::string input;
  while (input.size() < 160'000) input += "teh\xff";
  for (auto _ : state) {
    std::string out = tavrin_core::prompt_selection::apply_dictionary_replacements(input, entries);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_InvalidUtf8Text)->Unit(benchmark::kMillisecond);

}  // namespace
