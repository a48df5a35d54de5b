#include "core/regex.h"

#include <pcre2.h>
#include <unicode/utf8.h>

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

MatchContext limited_context(const Limits& limits) {
  MatchContext context(pcre2_match_context_create(nullptr));
  if (!context) return context;
  pcre2_set_match_limit(context.get(), limits.match);
  pcre2_set_depth_limit(context.get(), limits.depth);
  pcre2_set_heap_limit(context.get(), limits.heap_kib);
  return context;
}

PCRE2_SPTR bytes(std::string_view text) { return reinterpret_cast<PCRE2_SPTR>(text.data()); }

}  // namespace

bool is_valid_utf8(std::string_view text) {
  if (text.size() > static_cast<size_t>(INT32_MAX)) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

void Pattern::CodeDeleter::operator()(void* code) const { pcre2_code_free(static_cast<pcre2_code*>(code)); }

std::optional<Pattern> Pattern::compile(std::string_view pattern, Options options) {
  uint32_t flags = PCRE2_UTF | (options.valid_subjects ? 0 : PCRE2_MATCH_INVALID_UTF);
  // PCRE2_LITERAL refuses PCRE2_UCP; case folding of non-ASCII letters
  // follows Unicode in UTF mode either way.
  flags |= options.literal ? PCRE2_LITERAL : PCRE2_UCP;
  if (options.caseless) flags |= PCRE2_CASELESS;
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(bytes(pattern), pattern.size(), flags, &error, &offset, nullptr);
  if (!code) return std::nullopt;
  return Pattern(code, options.valid_subjects ? PCRE2_NO_UTF_CHECK : 0);
}

std::optional<bool> Pattern::search(std::string_view subject, const Limits& limits) const {
  auto* code = static_cast<pcre2_code*>(code_.get());
  MatchContext context = limited_context(limits);
  MatchData data(pcre2_match_data_create_from_pattern(code, nullptr));
  if (!context || !data) return std::nullopt;
  int rc = pcre2_match(code, bytes(subject), subject.size(), 0, match_options_, data.get(), context.get());
  if (rc >= 0) return true;
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  return std::nullopt;
}

Replacement Pattern::replace_all(std::string& subject, std::string_view replacement,
                                 const Limits& limits) const {
  auto* code = static_cast<pcre2_code*>(code_.get());
  MatchContext context = limited_context(limits);
  MatchData data(pcre2_match_data_create_from_pattern(code, nullptr));
  if (!context || !data) return Replacement::gave_up;
  // Most entries find nothing: one search then, and no copy.
  int rc = pcre2_match(code, bytes(subject), subject.size(), 0, match_options_, data.get(), context.get());
  if (rc == PCRE2_ERROR_NOMATCH) return Replacement::none;
  if (rc < 0) return Replacement::gave_up;

  uint32_t flags = PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_LITERAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH |
                   PCRE2_SUBSTITUTE_MATCHED | match_options_;
  std::string out(2 * subject.size() + replacement.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    PCRE2_SIZE length = out.size();
    rc = pcre2_substitute(code, bytes(subject), subject.size(), 0, flags, data.get(), context.get(),
                          bytes(replacement), replacement.size(), reinterpret_cast<PCRE2_UCHAR*>(out.data()),
                          &length);
    if (rc >= 0) {
      out.resize(length);
      subject = std::move(out);
      return Replacement::some;
    }
    if (rc != PCRE2_ERROR_NOMEMORY) return Replacement::gave_up;
    // `length` now holds the size needed, terminating zero included; the
    // match data was used up, so the second pass matches afresh.
    out.assign(length, '\0');
    flags &= ~PCRE2_SUBSTITUTE_MATCHED;
  }
  return Replacement::gave_up;
}

}  // namespace tavrin_core::regex
