#pragma once
// Fills a store's file with many transcriptions (and what the other pages
// list) at once, for benchmarks.

#include <expected>
#include <filesystem>
#include <string>

namespace tavrin_testing {

// `count` rows "B-<n>" for n = from, from + step, ..., a second apart, some in
// sessions and some with kept audio, with texts of a typical dictation's
// length; written in one transaction on a connection of its own.
std::expected<void, std::string> add_transcription_rows(const std::filesystem::path& database, int from,
                                                        int count, int step = 1);

// What the other pages list beside those rows: `count` dictionary entries
// "BD-<n>" and application defaults "BA-<n>", and a session for each
// session the stored transcriptions name, spanning its transcriptions.
std::expected<void, std::string> add_page_rows(const std::filesystem::path& database, int count);

}  // namespace tavrin_testing
