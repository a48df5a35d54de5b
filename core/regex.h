#pragma once
// Regular expressions over UTF-8 text (PCRE2), bounded by match, depth and
// heap limits so that a pathological pattern gives up instead of stalling.
// Invalid UTF-8 in a subject never matches and is kept as it is.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin_core::regex {

struct Limits {
  uint32_t match = 1'000'000;  // backtracking steps of one match attempt
  uint32_t depth = 50'000;     // nested backtracking frames
  uint32_t heap_kib = 64 * 1024;
};

struct Options {
  bool caseless = false;  // Unicode case folding
  bool literal = false;   // the pattern is plain text, no metacharacters
  // The caller has checked every subject with is_valid_utf8, so matching
  // skips the engine's own pass over the subject (most of the cost of a
  // search in a short text).
  bool valid_subjects = false;
};

// Well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool is_valid_utf8(std::string_view text);

enum class Replacement { none, some, gave_up };

class Pattern {
 public:
  // Nothing when the pattern does not compile.
  static std::optional<Pattern> compile(std::string_view pattern, Options options);

  // Whether the pattern matches somewhere in the subject; nothing when the
  // engine gave up (a limit was hit).
  std::optional<bool> search(std::string_view subject, const Limits& limits = {}) const;

  // Every match, leftmost first and not overlapping, replaced in place by
  // the replacement taken literally ("$1" stays "$1"). When the engine gives
  // up, the subject is left as it was.
  Replacement replace_all(std::string& subject, std::string_view replacement,
                          const Limits& limits = {}) const;

 private:
  struct CodeDeleter {
    void operator()(void* code) const;
  };
  Pattern(void* code, uint32_t match_options) : code_(code), match_options_(match_options) {}
  std::unique_ptr<void, CodeDeleter> code_;
  uint32_t match_options_;
};

}  // namespace tavrin_core::regex
