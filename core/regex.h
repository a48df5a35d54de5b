#pragma once
// Regular expressions over UTF-8 text (PCRE2), bounded by match, depth and
// heap limits and by a work budget for each whole subject, so that a
// pathological pattern gives up instead of stalling. Invalid UTF-8 in a
// subject never matches and is kept as it is; no match spans it.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin_core::regex {

struct Limits {
  uint32_t match = 1'000'000;  // backtracking steps of one match attempt
  uint32_t depth = 50'000;     // nested backtracking frames
  uint32_t heap_kib = 64 * 1024;
  // Backtracking steps for one search or replacement over a whole subject,
  // shared out evenly over its start positions (the engine counts steps per
  // start position, so without this a long text multiplies the limit).
  uint64_t work = 2'000'000;
};

struct Options {
  bool caseless = false;  // Unicode case folding
  bool literal = false;   // the pattern is plain text, no metacharacters
  // The caller has checked every subject with is_valid_utf8, so matching
  // skips the pass that finds invalid sequences.
  bool valid_subjects = false;
};

enum class Replacement { none, some, gave_up, too_long };

class Pattern {
 public:
  // Nothing when the pattern does not compile. `\C` (one code unit) is
  // refused: it can split a character.
  static std::optional<Pattern> compile(std::string_view pattern, Options options);

  // Whether the pattern matches somewhere in the subject; nothing when the
  // engine gave up (a limit was hit).
  std::optional<bool> search(std::string_view subject, const Limits& limits = {}) const;

  // Every match, leftmost first and not overlapping, replaced in place by
  // the replacement taken literally ("$1" stays "$1"). When the engine gives
  // up, or the result would be longer than `max_size` bytes, the subject is
  // left as it was.
  Replacement replace_all(std::string& subject, std::string_view replacement, const Limits& limits = {},
                          size_t max_size = std::numeric_limits<size_t>::max()) const;

 private:
  struct CodeDeleter {
    void operator()(void* code) const;
  };
  Pattern(void* code, bool valid_subjects) : code_(code), valid_subjects_(valid_subjects) {}
  std::unique_ptr<void, CodeDeleter> code_;
  bool valid_subjects_;
};

}  // namespace tavrin_core::regex
