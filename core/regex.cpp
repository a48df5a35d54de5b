#include "core/regex.h"

#include <pcre2.h>

#include <algorithm>
#include <span>
#include <vector>

#include "core/support/unicode.h"

namespace tavrin_core::regex {
namespace {

struct MatchContextDeleter {
  void operator()(pcre2_match_context* c) const { pcre2_match_context_free(c); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};
using MatchContext = std::unique_ptr<pcre2_match_context, MatchContextDeleter>;
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

PCRE2_SPTR bytes(std::string_view text) { return reinterpret_cast<PCRE2_SPTR>(text.data()); }

// The well-formed stretches of a subject, each matched on its own (no match
// spans an invalid sequence), with the subject's own start and end.
struct Run {
  std::string_view text;
  uint32_t options;  // PCRE2_NOTBOL / PCRE2_NOTEOL where the stretch is inside
};

std::vector<Run> runs_of(std::string_view subject, bool valid) {
  if (valid) return {{subject, 0}};
  std::vector<Run> runs;
  for (std::string_view run : support::unicode::valid_utf8_runs(subject)) {
    uint32_t options = 0;
    if (run.data() != subject.data()) options |= PCRE2_NOTBOL;
    if (run.data() + run.size() != subject.data() + subject.size()) options |= PCRE2_NOTEOL;
    runs.push_back({run, options});
  }
  return runs;
}

// The engine's own limit applies to each start position: the whole
// subject's budget is shared out over all of them.
MatchContext limited_context(const Limits& limits, std::span<const Run> runs) {
  MatchContext context(pcre2_match_context_create(nullptr));
  if (!context) return context;
  uint64_t starts = 0;
  for (const Run& run : runs) {
    // Start positions are character boundaries; counting lead bytes is
    // cheaper than decoding and exact for well-formed text.
    starts += 1 + static_cast<uint64_t>(std::ranges::count_if(
                      run.text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  }
  uint64_t per_start = std::max<uint64_t>(1, limits.work / std::max<uint64_t>(1, starts));
  pcre2_set_match_limit(context.get(), static_cast<uint32_t>(std::min<uint64_t>(limits.match, per_start)));
  pcre2_set_depth_limit(context.get(), limits.depth);
  pcre2_set_heap_limit(context.get(), limits.heap_kib);
  return context;
}

// Length of the character that starts at `at` (the text is well-formed).
size_t char_length(std::string_view text, size_t at) {
  size_t end = at + 1;
  while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  return end - at;
}

}  // namespace

void Pattern::CodeDeleter::operator()(void* code) const { pcre2_code_free(static_cast<pcre2_code*>(code)); }

std::optional<Pattern> Pattern::compile(std::string_view pattern, Options options) {
  uint32_t flags = PCRE2_UTF;
  // PCRE2_LITERAL refuses PCRE2_UCP and PCRE2_NEVER_BACKSLASH_C (it has no
  // escapes); case folding of non-ASCII letters follows Unicode in UTF mode
  // either way.
  flags |= options.literal ? PCRE2_LITERAL : PCRE2_UCP | PCRE2_NEVER_BACKSLASH_C;
  if (options.caseless) flags |= PCRE2_CASELESS;
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(bytes(pattern), pattern.size(), flags, &error, &offset, nullptr);
  if (!code) return std::nullopt;
  return Pattern(code, options.valid_subjects);
}

std::optional<bool> Pattern::search(std::string_view subject, const Limits& limits) const {
  auto* code = static_cast<pcre2_code*>(code_.get());
  auto runs = runs_of(subject, valid_subjects_ || support::unicode::is_valid_utf8(subject));
  MatchContext context = limited_context(limits, runs);
  MatchData data(pcre2_match_data_create_from_pattern(code, nullptr));
  if (!context || !data) return std::nullopt;
  for (const Run& run : runs) {
    int rc = pcre2_match(code, bytes(run.text), run.text.size(), 0, PCRE2_NO_UTF_CHECK | run.options,
                         data.get(), context.get());
    if (rc >= 0) return true;
    if (rc != PCRE2_ERROR_NOMATCH) return std::nullopt;
  }
  return false;
}

Replacement Pattern::replace_all(std::string& subject, std::string_view replacement, const Limits& limits,
                                 size_t max_size) const {
  auto* code = static_cast<pcre2_code*>(code_.get());
  auto runs = runs_of(subject, valid_subjects_ || support::unicode::is_valid_utf8(subject));
  MatchContext context = limited_context(limits, runs);
  MatchData data(pcre2_match_data_create_from_pattern(code, nullptr));
  if (!context || !data) return Replacement::gave_up;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());

  std::string out;
  bool replaced = false;
  const char* copied_to = subject.data();  // subject bytes before this are in `out`
  for (const Run& run : runs) {
    size_t offset = 0;
    // After an empty match, the next attempt at the same place must not be
    // empty; when it fails, one character is kept and the search goes on.
    uint32_t retry = 0;
    while (offset <= run.text.size()) {
      int rc = pcre2_match(code, bytes(run.text), run.text.size(), offset,
                           PCRE2_NO_UTF_CHECK | run.options | retry, data.get(), context.get());
      if (rc == PCRE2_ERROR_NOMATCH) {
        if (retry == 0 || offset == run.text.size()) break;
        offset += char_length(run.text, offset);
        retry = 0;
        continue;
      }
      if (rc < 0) return Replacement::gave_up;
      size_t start = ovector[0], end = ovector[1];
      // \K can move a match's start; a start before the search position or
      // past the end is not a replaceable stretch.
      if (start < offset || end < start) return Replacement::gave_up;
      if (!replaced) out.reserve(std::min(max_size, subject.size() + replacement.size() + 64));
      const char* match = run.text.data() + start;
      out.append(copied_to, static_cast<size_t>(match - copied_to));
      out.append(replacement);
      if (out.size() > max_size) return Replacement::too_long;
      copied_to = run.text.data() + end;
      replaced = true;
      offset = end;
      retry = start == end ? PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED : 0;
    }
  }
  if (!replaced) return Replacement::none;
  out.append(copied_to, static_cast<size_t>(subject.data() + subject.size() - copied_to));
  if (out.size() > max_size) return Replacement::too_long;
  subject = std::move(out);
  return Replacement::some;
}

}  // namespace tavrin_core::regex
