// Reading a backup file and an update feed of N records, for N and 2N in one
// run: a linear reader takes twice the time at 2N.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

#include "core/backup/document.h"
#include "core/updates/feed.h"

namespace {

using namespace tavrin_core;

// A pretty-printed backup of `count` prompts and as many dictionary entries.
std::string backup_of(int64_t count) {
  backup::BackupDocument document;
  document.prompts.emplace();
  document.dictionary.emplace();
  for (int64_t i = 0; i < count; ++i) {
    backup::BackupPrompt prompt;
    prompt.id = fmt::format("prompt-{}", i);
    prompt.name = fmt::format("Prompt {}", i);
    prompt.instructions = "Rewrite the text as a short, friendly note.";
    prompt.prompt = "Keep the meaning; fix grammar and punctuation.";
    prompt.reasoning = "fast";
    prompt.usage = i;
    document.prompts->push_back(std::move(prompt));
    backup::BackupDictionaryEntry entry;
    entry.id = fmt::format("entry-{}", i);
    entry.findText = fmt::format("word{}", i);
    entry.replaceText = "Word";
    document.dictionary->push_back(std::move(entry));
  }
  return *backup::encode(document);
}

// A feed whose manifest lists `count` packages, one per line.
std::string feed_of(int64_t count) {
  std::string manifest = R"({"version":"2.0.0","packages":{)";
  for (int64_t i = 0; i < count; ++i) {
    if (i > 0) manifest += ",\n";
    manifest += fmt::format(R"("linux-arch{}":{{"url":"https://example.com/{}.AppImage","sha256":"{:064}"}})",
                            i, i, i);
  }
  manifest += "}}";
  std::string escaped;
  for (char c : manifest) {
    if (c == '"') escaped += '\\';
    escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  return fmt::format("{{\n  \"manifest\": \"{}\",\n  \"signature\": \"AAAA\"\n}}\n", escaped);
}

void BM_ReadBackup(benchmark::State& state) {
  const std::string bytes = backup_of(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(backup::read_document(bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_ReadBackup)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

// The feed as fetched (the envelope) and the manifest it carries, as the
// updater reads them.
void BM_ReadFeed(benchmark::State& state) {
  const std::string body = feed_of(state.range(0));
  for (auto _ : state) {
    auto envelope = updates::SignedManifest::parse(body);
    benchmark::DoNotOptimize(updates::read_manifest(envelope->manifest));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_ReadFeed)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace
