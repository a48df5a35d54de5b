/*
 * Handles UTF-8 text, leaving decoding, case mapping and segmentation to ICU. next_char and
 * prev_char carry the trimming, counting and cutting: they move a byte position over one character
 * and read an invalid sequence as U+FFFD, so the positions stay on character boundaries. Case
 * mapping goes through UTF-16 and back, while segmentation reads the UTF-8 in place. Functions
 * that return string views point into the caller's text, which must outlive the result.
 */
#include "core/support/unicode.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace tavrin_core::support::unicode {

namespace {

// Steps back from pos to the start of the character before it. pos must be above 0, since the
// macro reads the byte before it without checking.
char32_t prev_char(std::string_view text, size_t& pos) {
  int32_t i = static_cast<int32_t>(pos);
  UChar32 c;
  U8_PREV_OR_FFFD(reinterpret_cast<const uint8_t*>(text.data()), 0, i, c);
  pos = static_cast<size_t>(i);
  return static_cast<char32_t>(c);
}

// Converts in two passes: the first has no buffer and only measures, the second fills a string of
// exactly that size. Invalid sequences become U+FFFD.
std::u16string to_utf16(std::string_view text) {
  std::u16string out;
  if (text.empty()) return out;
  int32_t needed = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(nullptr, 0, &needed, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                       &status);
  out.resize(static_cast<size_t>(needed));
  // The measuring call reports a buffer overflow along with the length. ICU functions return at
  // once when they are entered with a failure status, so it has to be cleared before the real
  // conversion.
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), needed, nullptr, text.data(), static_cast<int32_t>(text.size()), 0xFFFD,
                       nullptr, &status);
  return out;
}

// Uses the same two passes as to_utf16. An unpaired surrogate becomes U+FFFD, so the result is
// valid UTF-8.
std::string to_utf8(const std::u16string& text) {
  std::string out;
  if (text.empty()) return out;
  int32_t needed = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(nullptr, 0, &needed, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                     &status);
  out.resize(static_cast<size_t>(needed));
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), needed, nullptr, text.data(), static_cast<int32_t>(text.size()), 0xFFFD,
                     nullptr, &status);
  return out;
}

using CaseMap = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

// Tries a buffer of the source's length first, and repeats with the length ICU reports when the
// mapping grows the text, as when "ß" becomes "SS". The empty locale name selects ICU's root
// rules, so the result does not depend on the system's language. If the mapping fails, the text
// comes back unchanged.
std::string map_case(std::string_view text, CaseMap map) {
  auto source = to_utf16(text);
  if (source.empty()) return {};
  std::u16string out(source.size(), u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length =
      map(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
          reinterpret_cast<const UChar*>(source.data()), static_cast<int32_t>(source.size()), "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<size_t>(length), u'\0');
    status = U_ZERO_ERROR;
    length = map(reinterpret_cast<UChar*>(out.data()), length, reinterpret_cast<const UChar*>(source.data()),
                 static_cast<int32_t>(source.size()), "", &status);
  }
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<size_t>(length));
  return to_utf8(out);
}

}  // namespace

// pos must be below the size of the text: the macro reads one byte before it compares with the
// end. Callers therefore test the position first.
char32_t next_char(std::string_view text, size_t& pos) {
  int32_t i = static_cast<int32_t>(pos);
  UChar32 c;
  U8_NEXT_OR_FFFD(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
  pos = static_cast<size_t>(i);
  return static_cast<char32_t>(c);
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

std::string_view trim_start(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    // The step is taken on a copy, and pos follows only when the character was white space, so the
    // first other character is kept. trim_end does the same from the other side.
    size_t next = pos;
    if (!is_white_space(next_char(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    size_t prev = end;
    if (!is_white_space(prev_char(text, prev))) break;
    end = prev;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

bool is_blank(std::string_view text) { return trim(text).empty(); }

std::string lossy_utf8(std::string_view bytes) {
  std::string text;
  // The way through UTF-16 puts U+FFFD in place of invalid sequences; valid text comes back as it
  // was.
  icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())))
      .toUTF8String(text);
  return text;
}

bool is_valid_utf8(std::string_view text) {
  // The index below is an int32_t, so longer text is reported as not valid without being read.
  if (text.size() > static_cast<size_t>(INT32_MAX)) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT, unlike the variant used in next_char, gives a negative value for an invalid
    // sequence, which keeps it apart from a real U+FFFD in the text.
    if (c < 0) return false;
  }
  return true;
}

// Cuts the input at its invalid sequences and returns the stretches between them, without empty
// ones: "ab", a byte 0xFF and "cd" give "ab" and "cd". run_start counts from the beginning of the
// whole input, so a run can continue from one piece into the next.
std::vector<std::string_view> valid_utf8_runs(std::string_view bytes) {
  std::vector<std::string_view> runs;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  // ICU indexes with int32_t: longer input is read in pieces that end on
  // the start of a sequence.
  size_t run_start = 0;
  size_t base = 0;
  while (base < bytes.size()) {
    const size_t most = std::min<size_t>(bytes.size() - base, INT32_MAX - 8);
    size_t piece = most;
    // Four steps back are enough, since a valid sequence has at most three continuation bytes. The
    // limit also keeps a long row of such bytes from shrinking the piece to nothing.
    if (base + piece < bytes.size()) {
      while (piece > most - 4 && (data[base + piece] & 0xC0) == 0x80) --piece;
    }
    const auto length = static_cast<int32_t>(piece);
    for (int32_t i = 0; i < length;) {
      int32_t at = i;
      UChar32 c = 0;
      U8_NEXT(data + base, i, length, c);
      if (c >= 0) continue;
      // `at` is where the invalid sequence began and i is where ICU stopped after it: the current
      // run ends at the first, the next one starts at the second.
      size_t bad = base + static_cast<size_t>(at);
      if (bad > run_start) runs.push_back(bytes.substr(run_start, bad - run_start));
      run_start = base + static_cast<size_t>(i);
    }
    base += piece;
  }
  if (bytes.size() > run_start) runs.push_back(bytes.substr(run_start));
  return runs;
}

std::string to_lower(std::string_view text) { return map_case(text, u_strToLower); }

std::string to_upper(std::string_view text) { return map_case(text, u_strToUpper); }

// Only the first character is mapped; the rest is copied byte for byte. The result can be longer
// in characters: "ßa" gives "SSa".
std::string upper_first(std::string_view text) {
  if (text.empty()) return {};
  size_t pos = 0;
  next_char(text, pos);
  return to_upper(text.substr(0, pos)) + std::string(text.substr(pos));
}

size_t char_count(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size(); ++count) next_char(text, pos);
  return count;
}

// Cuts after `count` characters, on a character boundary. A shorter text is returned whole.
std::string_view first_chars(std::string_view text, size_t count) {
  size_t pos = 0;
  for (size_t i = 0; i < count && pos < text.size(); ++i) next_char(text, pos);
  return text.substr(0, pos);
}

// Bytes of multi-byte characters lie outside A to Z, so they pass unchanged and valid UTF-8 stays
// valid.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Comparing sizes first is sound because folding ASCII letters keeps the length. Other letters
// must match byte for byte, so "É" and "é" differ.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace tavrin_core::support::unicode

namespace tavrin_core::support::unicode {

// The segments follow each other without gaps, so spaces and punctuation come out as segments too:
// "ab, c" gives "ab", ",", " " and "c".
std::vector<std::string_view> word_segments(std::string_view text) {
  std::vector<std::string_view> out;
  if (text.empty()) return out;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UText, decltype(&utext_close)> utext(
      utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status), &utext_close);
  // Declared after utext and so destroyed before it, while the text the iterator refers to is
  // still open.
  std::unique_ptr<icu::BreakIterator> words(
      icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
  if (U_SUCCESS(status)) words->setText(utext.get(), status);
  // Without a working iterator the whole text counts as one segment, so no text is lost.
  if (U_FAILURE(status)) return {text};
  // Indices over a UTF-8 UText are byte offsets.
  int32_t start = words->first();
  for (int32_t end = words->next(); end != icu::BreakIterator::DONE; start = end, end = words->next())
    out.push_back(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
  return out;
}

// Gives the byte offset at which each user-perceived character begins: "e", a combining acute
// accent of two bytes and "x" give 0 and 3. The boundary at the end of the text is left out, so
// the number of offsets is the number of clusters.
std::vector<size_t> grapheme_starts(std::string_view text) {
  std::vector<size_t> out;
  if (text.empty()) return out;
  // One iterator per thread: making one costs more than most texts it cuts.
  thread_local std::unique_ptr<icu::BreakIterator> characters = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    return U_SUCCESS(status) ? std::move(it) : nullptr;
  }();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UText, decltype(&utext_close)> utext(
      utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status), &utext_close);
  if (characters && U_SUCCESS(status)) characters->setText(utext.get(), status);
  if (!characters || U_FAILURE(status)) {
    // Without ICU's rules every character is one cluster.
    for (size_t pos = 0; pos < text.size(); next_char(text, pos)) out.push_back(pos);
    return out;
  }
  // Indices over a UTF-8 UText are byte offsets.
  for (int32_t p = characters->first(); p != icu::BreakIterator::DONE && static_cast<size_t>(p) < text.size();
       p = characters->next())
    out.push_back(static_cast<size_t>(p));
  // The iterator keeps a pointer to the text: give it an empty one before ours closes.
  std::unique_ptr<UText, decltype(&utext_close)> empty(utext_openUTF8(nullptr, "", 0, &status), &utext_close);
  characters->setText(empty.get(), status);
  return out;
}

size_t grapheme_count(std::string_view text) { return grapheme_starts(text).size(); }

}  // namespace tavrin_core::support::unicode
