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
};

class Pattern {
 public:
  // Nothing when the pattern does not compile.
  static std::optional<Pattern> compile(std::string_view pattern, Options options);

  // Whether the pattern matches somewhere in the subject; nothing when the
  // engine gave up (a limit was hit).
  std::optional<bool> search(std::string_view subject, const Limits& limits = {}) const;

  // Every match, leftmost first and not overlapping, replaced by the
  // replacement taken literally ("$1" stays "$1"); nothing when the engine
  // gave up.
  std::optional<std::string> replace_all(std::string_view subject, std::string_view replacement,
                                         const Limits& limits = {}) const;

 private:
  struct CodeDeleter {
    void operator()(void* code) const;
  };
  explicit Pattern(void* code) : code_(code) {}
  std::unique_ptr<void, CodeDeleter> code_;
};

}  // namespace tavrin_core::regex
