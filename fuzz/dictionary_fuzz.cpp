// The dictionary's replacements over a dictated text, with entries from the
// user (or a backup): both may be any bytes. The result stays within the
// growth bound.
//
// Input: a count byte (0-7 entries), then per entry a flags byte (regex,
// case-sensitive), its find text and its replacement, each ended by a NUL;
// the rest is the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/prompt_selection.h"

namespace {

std::string_view take_until_nul(std::string_view& input) {
  auto end = input.find('\0');
  auto piece = input.substr(0, end);
  input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  return piece;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.empty()) return 0;
  size_t count = static_cast<unsigned char>(input[0]) % 8;
  input.remove_prefix(1);
  std::vector<tavrin_core::models::DictionaryEntry> entries;
  for (size_t i = 0; i < count && !input.empty(); ++i) {
    auto flags = static_cast<unsigned char>(input[0]);
    input.remove_prefix(1);
    tavrin_core::models::DictionaryEntry entry;
    entry.id = std::to_string(i);
    entry.isRegex = (flags & 1) != 0;
    entry.isCaseSensitive = (flags & 2) != 0;
    entry.findText = take_until_nul(input);
    entry.replaceText = take_until_nul(input);
    entries.push_back(std::move(entry));
  }
  auto replaced = tavrin_core::prompt_selection::apply_dictionary_replacements(input, entries);
  using tavrin_core::prompt_selection::max_dictionary_extra_bytes;
  using tavrin_core::prompt_selection::max_dictionary_growth;
  if (replaced.size() > input.size() * max_dictionary_growth + max_dictionary_extra_bytes) std::abort();
  return 0;
}
