/*
 * Pins down how prompts are ordered, looked up and offered, and how dictionary entries rewrite a
 * text or become vocabulary hints. Small helpers build prompts and entries from the few fields a
 * test cares about, and reduce option lists to names or ids so that order and content compare in
 * one step. Many tests walk a table of cases and attach the case's label or input to the failure
 * message. The dictionary limit tests feed costly patterns, growing text and a stepped clock
 * through apply_dictionary_replacements, then read captured warnings to learn which entries were
 * skipped and why.
 */
#include "core/prompt_selection.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/default_prompts.h"
#include "core/support/log.h"
#include "core/support/unicode.h"

namespace tavrin_core::prompt_selection {
namespace {

using models::DictionaryEntry;
using models::Prompt;
using models::PromptOption;

// Fields not set here keep the model's defaults. Usage defaults to 0, so prompts made without it
// tie on usage and are ordered by name.
Prompt prompt(std::string id, std::string name, int64_t usage = 0) {
  Prompt p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.usage = usage;
  // Reads p.name because the parameter was moved from two lines earlier.
  p.instructions = "Do " + p.name;
  return p;
}

// Keeps the options' order, so one comparison against a list checks order, count and content
// together.
std::vector<std::string> names(const std::vector<PromptOption>& options) {
  std::vector<std::string> out;
  for (const auto& o : options) out.push_back(o.name);
  return out;
}

std::vector<std::string> ids(const std::vector<PromptOption>& options) {
  std::vector<std::string> out;
  for (const auto& o : options) out.push_back(o.id);
  return out;
}

// The id is the same "E" for each entry made here, so tests that look for an entry in the log
// overwrite it first. The defaults give a plain, caseless entry that is not smart.
DictionaryEntry entry(std::string find, std::string replace, bool regex = false, bool case_sensitive = false,
                      bool smart = false) {
  return DictionaryEntry{.id = "E",
                         .findText = std::move(find),
                         .replaceText = std::move(replace),
                         .isRegex = regex,
                         .isCaseSensitive = case_sensitive,
                         .isSmart = smart};
}

DictionaryEntry smart(std::string find, std::string replace) {
  return entry(std::move(find), std::move(replace), false, false, true);
}

// Counts pieces, not bytes: repeat("é", 200) is 200 characters but 400 bytes of UTF-8, a
// difference the length-limit tests depend on.
std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Higher usage comes first, ties go by lower-cased name, and what still ties keeps input order.
// With uses 3, 1 and 1, "beta" leads, then "Alpha" and "alpha" stay as given. Clean precedes even
// a prompt with 500 uses. É lower-cases to é, whose first byte 0xC3 is above 'z' (0x7A), so byte
// order puts it after "zoe".
TEST(PromptOptions, CleanFirstThenUsageThenLowerCasedName) {
  using V = std::vector<std::string>;
  struct Case {
    const char* what;
    std::vector<Prompt> prompts;
    V expected;
  } cases[] = {
      {"no prompts", {}, {"Clean"}},
      {"a used prompt stays after Clean", {prompt("A", "Busy", 500)}, {"Clean", "Busy"}},
      {"usage, then name",
       {prompt("1", "beta", 3), prompt("2", "Alpha", 1), prompt("3", "alpha", 1)},
       {"Clean", "beta", "Alpha", "alpha"}},
      {"equal on both keys keeps input order",
       {prompt("1", "alpha", 1), prompt("2", "Alpha", 1)},
       {"Clean", "alpha", "Alpha"}},
      {"name order ignores case",
       {prompt("1", "Zed"), prompt("2", "apple"), prompt("3", "Mango")},
       {"Clean", "apple", "Mango", "Zed"}},
      {"lower-cased UTF-8 bytes: É sorts after z",
       {prompt("1", "Émile"), prompt("2", "zoe")},
       {"Clean", "zoe", "Émile"}},
  };
  for (const Case& c : cases) EXPECT_EQ(names(prompt_options(c.prompts)), c.expected) << c.what;
}

TEST(PromptOptions, CarriesEveryPromptWhateverItsFlags) {
  Prompt asked = prompt("X", "Only when asked");
  // A prompt meant for use on request must still be listed: the flag travels with the option and
  // does not filter it out here.
  asked.onlyWhenAsked = true;
  asked.reasoning = models::PromptReasoning::Smart;
  auto options = prompt_options(std::vector{asked});
  // Stops the test on a wrong count, since the lines below index both elements.
  ASSERT_EQ(options.size(), 2u);
  EXPECT_EQ(options[0], PromptOption::clean());
  EXPECT_EQ(options[1], PromptOption::from(asked));
}

// The id is trimmed and then compared whole, so "  ABC-1\t" finds Email while "ABC-1x" does not.
// An absent, blank or unknown id falls back to the option whose id is "none", and "auto" gets no
// special treatment.
TEST(PromptOption, LookupByIdIgnoresAsciiCaseAndFallsBackToNone) {
  std::vector<PromptOption> options{PromptOption::clean(), PromptOption::from(prompt("ABC-1", "Email")),
                                    PromptOption::from(prompt("def-2", "Notes"))};
  struct Case {
    std::optional<std::string> id;
    const char* expected_name;
  } cases[] = {
      {std::nullopt, "Clean"}, {"", "Clean"},      {"   ", "Clean"},    {"ABC-1", "Email"},
      {"  ABC-1\t", "Email"},  {"abc-1", "Email"}, {"DEF-2", "Notes"},  {"missing", "Clean"},
      {"NONE", "Clean"},       {"auto", "Clean"},  {"ABC-1x", "Clean"},
  };
  for (const Case& c : cases) {
    // The view borrows the string held in the case table, which outlives the lookup. An absent id
    // stays absent and does not turn into an empty one.
    auto id = c.id ? std::optional<std::string_view>(*c.id) : std::nullopt;
    const PromptOption* found = prompt_option(id, options);
    ASSERT_NE(found, nullptr) << c.id.value_or("(none)");
    EXPECT_EQ(found->name, c.expected_name) << c.id.value_or("(none)");
  }
  // The fallback is searched for in the given list, not made up, so a list without a "none" option
  // yields null for an unknown or absent id. Callers have to allow for that.
  EXPECT_EQ(prompt_option("ABC-1", {}), nullptr);
  std::vector<PromptOption> without_clean{PromptOption::from(prompt("ABC-1", "Email"))};
  EXPECT_EQ(prompt_option("missing", without_clean), nullptr);
  EXPECT_EQ(prompt_option(std::nullopt, without_clean), nullptr);
}

// Trimming covers Unicode spaces such as U+00A0 and U+2003, not just ASCII ones. Letter case is
// kept, so comparing ids without regard to case is left to the lookup.
TEST(NormalizedPromptIdentifier, TrimsAndDefaultsToNone) {
  EXPECT_EQ(normalized_prompt_identifier(std::nullopt), "none");
  EXPECT_EQ(normalized_prompt_identifier("\u00A0\u2003"), "none");
  EXPECT_EQ(normalized_prompt_identifier(" Ab-1 "), "Ab-1");
}

// The result is the "none" option followed by up to 19 others, 20 in total. Without a "none"
// option, or with nothing beside it, the result is empty.
TEST(AutoPromptOptions, NoneFirstThenAtMostNineteen) {
  std::vector<PromptOption> many{PromptOption::clean()};
  // 25 prompts exceed the limit by six, so P0 to P18 are expected and P19 to P24 dropped.
  for (int i = 0; i < 25; ++i) many.push_back(PromptOption::from(prompt(fmt::format("P{}", i), "p")));
  std::vector<std::string> first_nineteen{"none"};
  for (int i = 0; i < 19; ++i) first_nineteen.push_back(fmt::format("P{}", i));

  // Holds two "none" options. The first, "NONE", moves to the front with its spelling kept; the
  // later one is dropped and does not count as an ordinary prompt.
  std::vector<PromptOption> none_in_middle{PromptOption::from(prompt("A", "a")),
                                           PromptOption::builtin("NONE", "Clean"),
                                           PromptOption::from(prompt("B", "b")), PromptOption::clean()};
  struct Case {
    const char* what;
    std::vector<PromptOption> options;
    std::vector<std::string> expected;
  } cases[] = {
      {"only none", {PromptOption::clean()}, {}},
      {"no none", {PromptOption::from(prompt("A", "a"))}, {}},
      {"empty", {}, {}},
      {"none and 25 prompts", many, first_nineteen},
      {"the first none, wherever it stands, in any case", none_in_middle, {"NONE", "A", "B"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ids(auto_prompt_options(c.options)), c.expected) << c.what;
}

// Trims the spoken name but not the stored one, then compares full Unicode lower-case forms.
// "ΟΔΟΣ" must become "οδος" with a final sigma to match, and "İ" becomes two code points, which is
// why plain "istanbul notes" finds nothing.
TEST(PromptOptionNamed, TrimmedFullLowerCaseName) {
  std::vector<PromptOption> options{PromptOption::clean(), PromptOption::from(prompt("1", "Email")),
                                    PromptOption::from(prompt("2", " Padded")),
                                    PromptOption::from(prompt("3", "i\u0307stanbul notes")),
                                    PromptOption::from(prompt("4", "Οδος"))};
  struct Case {
    std::optional<std::string> name;
    std::optional<std::string> expected_id;
  } cases[] = {
      {"  EMAIL  ", "1"},
      {"email", "1"},
      {"clean", "none"},
      {"Padded", std::nullopt},  // the stored name is not trimmed
      {"İstanbul Notes", "3"},   // İ lower-cases to i and a combining dot
      {"istanbul notes", std::nullopt},
      {"ΟΔΟΣ", "4"},  // final sigma
      {"", std::nullopt},
      {"   ", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    auto name = c.name ? std::optional<std::string_view>(*c.name) : std::nullopt;
    const PromptOption* found = prompt_option_named(name, options);
    // Compares optional ids so that a null result can be checked against "no match" without being
    // dereferenced.
    EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, c.expected_id) << c.name.value_or("(none)");
  }
}

// The zero byte marks where the instructions end. Without it "ab" + "c" and "a" + "bc" would hash
// the same three bytes; with it the first two cases give different digests.
TEST(ReasoningFingerprint, Sha256OfInstructionsZeroByteAndPrompt) {
  struct Case {
    const char* instructions;
    const char* prompt_text;
    const char* expected;
  } cases[] = {
      {"ab", "c", "6c032e631d39a14d85aff7e319546af701e26c97b57ca95fbfe9c6ba855f67bf"},
      {"a", "bc", "40bb547d936bbd31318ee37ac8799e7ecbb22eda2651f65e3214bffb8ce97bb4"},
      {"", "", "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d"},
      {"Σ", "İ", "4662f5127f69611797d30bd09b11f966498b9093ae21dcd48a1d6966bc2745e5"},
  };
  for (const Case& c : cases) {
    // The name and usage are filler: the expected digests depend on the two texts assigned below.
    Prompt p = prompt("X", "name", 9);
    p.instructions = c.instructions;
    p.prompt = c.prompt_text;
    EXPECT_EQ(reasoning_fingerprint(p), c.expected) << c.instructions << "|" << c.prompt_text;
  }
}

// Order and duplicates survive: "a, ,b,a" gives a, b, a. Pieces that are blank after trimming,
// Unicode spaces included, disappear.
TEST(AutoPromptIdentifiers, SplitTrimDropEmpty) {
  using V = std::vector<std::string>;
  struct Case {
    const char* text;
    V expected;
  } cases[] = {
      {"a, ,b,a", {"a", "b", "a"}},     {"", {}},         {" , ,, ", {}},
      {"\u00A0x\u2003,y,", {"x", "y"}}, {"one", {"one"}},
  };
  for (const Case& c : cases) EXPECT_EQ(auto_prompt_identifiers(c.text), c.expected) << c.text;
}

// The blank check comes before the pattern check, so "   " as a regex is reported as required, not
// as matching empty text. The text is trimmed before it is compiled: " (?:x)? " is rejected
// because "(?:x)?" matches empty text, whereas with its spaces it would need two characters. A
// costly pattern like "(a+)+$" is accepted here, as its cost depends on the text and is limited
// when it runs.
TEST(DictionarySearchTextError, Messages) {
  constexpr const char* required = "Replace this field is required.";
  constexpr const char* invalid = "Enter a valid regular expression.";
  constexpr const char* empty = "Regex patterns that match empty text are not allowed.";
  struct Case {
    const char* find;
    bool regex;
    std::optional<std::string> expected;
  } cases[] = {
      {"   ", false, required},
      {"   ", true, required},
      {"\u00A0\u2003", true, required},
      {"(", false, std::nullopt},
      {"(", true, invalid},
      {"a*", true, empty},
      {"^", true, empty},
      {" (?:x)? ", true, empty},
      {"colou?r", true, std::nullopt},
      {"(?<=Mr)\\.", true, std::nullopt},
      {"(a+)+$", true, std::nullopt},
      {"\\p{Lu}", true, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(dictionary_search_text_error(c.find, c.regex), c.expected) << c.find;
}

// Entries run one after another, each on the text the previous one left: "foo" becomes "bar" and
// then "baz". An entry that cannot be used is passed over without stopping the ones behind it.
// Replacement text goes in literally even for a regex, so "$1" is not a group reference. Bytes
// that are not valid UTF-8, whether in the text or brought in by a replacement, stay in place
// while the text around them is still matched.
TEST(ApplyDictionaryReplacements, Rules) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<DictionaryEntry> entries;
    std::string expected;
  } cases[] = {
      {"no entries", "As it was.", {}, "As it was."},
      {"caseless plain entry takes every case; replacement inserted as stored",
       "Teh TEH teh tEh",
       {entry("teh", "the")},
       "the the the the"},
      {"case-sensitive plain entry", "Teh teh", {entry("teh", "the", false, true)}, "Teh the"},
      {"plain text is literal",
       "c++ and C++ and cxx",
       {entry("c++", "C plus plus")},
       "C plus plus and C plus plus and cxx"},
      {"find text trimmed, replacement kept with its spaces",
       "a word here",
       {entry("  word  ", " W ")},
       "a  W  here"},
      {"replacement metacharacters are literal",
       "one two",
       {entry("(one)", "$1\\1${1}", true)},
       "$1\\1${1} two"},
      {"entries chain in list order", "foo", {entry("foo", "bar"), entry("bar", "baz")}, "baz"},
      {"an invalid pattern is skipped, later entries apply",
       "x y",
       {entry("(", "!", true), entry("y", "z")},
       "x z"},
      {"a pattern matching empty text is skipped",
       "aaa b",
       {entry("a*", "-", true), entry("b", "c")},
       "aaa c"},
      {"a blank find text is skipped", "keep", {entry(" \u00A0 ", "gone")}, "keep"},
      {"caseless regex", "Color colour COLOR", {entry("colou?r", "hue", true)}, "hue hue hue"},
      {"look-behind", "Mr. Smith and Dr. Who.", {entry("(?<=Mr|Dr)\\.", "", true)}, "Mr Smith and Dr Who."},
      {"smart entries replace like the others", "jason file", {smart("jason", "JSON")}, "JSON file"},
      {"\\w covers non-ASCII letters", "naïve café", {entry("\\w+", "w", true)}, "w w"},
      {"Σ folds to σ and ς", "ΟΔΟΣ οδος οδοσ", {entry("οδος", "road")}, "road road road"},
      {"case-sensitive Σ", "Σ σ ς", {entry("Σ", "S", false, true)}, "S σ ς"},
      {"İ matches itself caselessly, not a dotless-free i",
       "İstanbul istanbul ISTANBUL",
       {entry("İstanbul", "City")},
       "City istanbul ISTANBUL"},
      {"i matches I but not İ",
       "İstanbul istanbul ISTANBUL",
       {entry("istanbul", "city")},
       "İstanbul city city"},
      {"invalid UTF-8 in the text is kept",
       "ab\xff\xfe cd",
       {entry("cd", "X"), entry("\\w+", "w", true)},
       "w\xff\xfe w"},
      {"a replacement with invalid UTF-8 leaves later entries working",
       "ab cd ab",
       {entry("cd", "\xc3"), entry("ab", "é"), entry("\\w+", "w", true)},
       "w \xc3 w"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(apply_dictionary_replacements(c.text, c.entries), c.expected) << c.what;
}

// The output is three times as long as the input, 6300 bytes against 2100, so a result buffer
// sized from the input would cut it short.
TEST(ApplyDictionaryReplacements, GrowingTextIsReplacedWhole) {
  std::string text = repeat("ab ", 700);
  EXPECT_EQ(apply_dictionary_replacements(text, std::vector{entry("ab", "abcdefgh")}),
            repeat("abcdefgh ", 700));
}

TEST(ApplyDictionaryReplacements, CatastrophicPatternGivesUpAndIsSkipped) {
  // The closing "b" keeps "(a+)+$" from matching, which forces backtracking through the ways of
  // splitting 40 letters into groups. The last entry then proves that replacement goes on after
  // the costly one is abandoned.
  std::string text = repeat("a", 40) + "b";
  std::vector<DictionaryEntry> entries{entry("(a+)+$", "X", true, true), entry("(x+x+)+y", "Y", true, true),
                                       entry("b", "c", false, true)};
  // A steady clock is used because changes to the system time would distort the measured interval.
  auto started = std::chrono::steady_clock::now();
  std::string result = apply_dictionary_replacements(text, entries);
  auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(result, repeat("a", 40) + "c");
  // Unbounded, the first pattern alone runs 2^40 steps.
  EXPECT_LT(elapsed, std::chrono::seconds(5));
}

TEST(ApplyDictionaryReplacements, HostileEntriesAreSkippedAndLoggedOnALongText) {
  // Each run costs about 2^18 steps per start position: under the engine's
  // own limit, so only the per-entry budget on the whole text stops it.
  std::string text;
  while (text.size() < 10'000) text += std::string(18, 'a') + "b";
  // The final "c" follows a "b", so "(a+)+c" has no match anywhere in the text. The expected
  // result therefore differs from the input in its last letter alone, changed by the plain entry
  // added after the 500 costly ones.
  text += "c";
  std::vector<DictionaryEntry> entries;
  for (int i = 0; i < 500; ++i) {
    auto hostile = entry("(a+)+c", "X", true, true);
    hostile.id = fmt::format("H{}", i);
    entries.push_back(hostile);
  }
  entries.push_back(entry("c", "!", false, true));
  // Has to exist before the call so that the warnings logged during it are collected.
  support::log::Capture capture(spdlog::level::warn);
  // The call's own time is out of the way, however loaded the machine.
  std::string result = apply_dictionary_replacements(text, entries, {.budget = std::chrono::minutes(1)});
  EXPECT_EQ(result, text.substr(0, text.size() - 1) + "!");
  // Checking the first and the last costly entry shows that the work budget starts afresh for each
  // of them and that skipping one does not end the run.
  EXPECT_TRUE(capture.contains(spdlog::level::warn, "tavrin_core::prompt_selection",
                               "dictionary entry H0 skipped: its pattern needs too much work on this text"));
  EXPECT_TRUE(
      capture.contains(spdlog::level::warn, "tavrin_core::prompt_selection",
                       "dictionary entry H499 skipped: its pattern needs too much work on this text"));
}

TEST(ApplyDictionaryReplacements, GrowthIsBoundedAndTheEntryPastTheBoundSkipped) {
  // Each doubling adds as many letters as there are: after D0 the text is "aab", and after D15 it
  // holds 2^16 letters and the "b", 65537 bytes, still within 65544. D16 would need 131073 bytes
  // and is skipped, and D17 to D23 fail in the same way because the text no longer changes.
  std::vector<DictionaryEntry> entries;
  for (int i = 0; i < 24; ++i) {
    auto doubling = entry("a", "aa", false, true);
    doubling.id = fmt::format("D{}", i);
    entries.push_back(doubling);
  }
  // Keeps the length unchanged, so it fits under the bound and shows that entries after the
  // skipped ones still apply.
  entries.push_back(entry("b", "B", false, true));
  support::log::Capture capture(spdlog::level::warn);
  // Time enough for a slow machine: only the growth bound skips entries here.
  std::string result =
      apply_dictionary_replacements("ab", entries, DictionaryTimeLimit{.budget = std::chrono::hours(1)});
  // 2^16 letters fit in 4 * 2 + 64 KiB bytes, 2^17 do not.
  EXPECT_EQ(result, std::string(size_t{1} << 16, 'a') + "B");
  EXPECT_FALSE(capture.contains(spdlog::level::warn, "tavrin_core::prompt_selection",
                                "dictionary entry D15 skipped: the text would grow past 65544 bytes"));
  for (int i = 16; i < 24; ++i) {
    EXPECT_TRUE(capture.contains(
        spdlog::level::warn, "tavrin_core::prompt_selection",
        fmt::format("dictionary entry D{} skipped: the text would grow past 65544 bytes", i)));
  }
}

// The start reads 100 ms, and the looks before E0, E1 and E2 read 200, 300 and 400. Elapsed time
// is then 100, 200 and 300, and reaching the 300 ms budget exactly already counts as used up. E0
// and E1 apply, E2 to E5 do not, and one warning covers all four.
TEST(ApplyDictionaryReplacements, EntriesAfterTheCallsTimeAreSkipped) {
  std::vector<DictionaryEntry> entries;
  for (int i = 0; i < 6; ++i) {
    auto e =
        entry(std::string(1, static_cast<char>('a' + i)), std::string(1, static_cast<char>('A' + i)), true);
    e.id = fmt::format("E{}", i);
    entries.push_back(e);
  }
  // Each look at the clock finds it 100 ms later: the start, then one look
  // before each entry.
  auto now = std::chrono::steady_clock::time_point{};
  // The clock holds a reference to now, so now must outlive the calls made with this limit.
  DictionaryTimeLimit limit{.budget = std::chrono::milliseconds(300), .clock = [&now] {
                              now += std::chrono::milliseconds(100);
                              return now;
                            }};
  support::log::Capture capture(spdlog::level::warn);
  EXPECT_EQ(apply_dictionary_replacements("abcdef", entries, limit), "ABcdef");
  EXPECT_TRUE(
      capture.contains(spdlog::level::warn, "tavrin_core::prompt_selection",
                       "dictionary replacements took their whole time: 4 entries skipped, from entry E2"));
}

// The stray byte after each word must survive 20,000 replacements. The second entry replaces "the"
// with itself, so it exercises a regex pass over the same bytes without altering the expected
// text.
TEST(ApplyDictionaryReplacements, InvalidUtf8TextKeepsItsBytes) {
  std::string text;
  for (int i = 0; i < 20'000; ++i) text += "teh\xff";
  std::string expected;
  for (int i = 0; i < 20'000; ++i) expected += "the\xff";
  EXPECT_EQ(
      apply_dictionary_replacements(text, std::vector{entry("teh", "the"), entry("\\bthe\\b", "the", true)}),
      expected);
}

// Three featured prompts are offered in a fixed order. For each one a stored prompt with the same
// id wins, compared without regard to ASCII case, and the built-in row fills in when there is
// none.
TEST(OnboardingPromptChoices, FeaturedPromptsStoredOrBuiltIn) {
  const std::string engineering = "0EB9302F-28E7-4BA7-B492-1AD76887644C";
  const std::string markdown = "010635BA-30BE-4B7B-A594-57B45352DA54";
  const std::string email = "1E666E77-7A8D-4457-B8AF-7D7225A9CB14";

  // Only "Clean" left: every choice comes from the built-in rows.
  auto built_in = onboarding_prompt_choices(std::vector{PromptOption::clean()});
  ASSERT_EQ(built_in.size(), 3u);
  EXPECT_EQ(ids({built_in[0].option, built_in[1].option, built_in[2].option}),
            (std::vector{engineering, markdown, email}));
  EXPECT_EQ(built_in[0].option.name, "Engineering Task");
  EXPECT_EQ(built_in[0].option.reasoning, models::PromptReasoning::Smart);
  EXPECT_FALSE(built_in[0].option.onlyWhenAsked);
  // Ties the choice to its position in DEFAULT_PROMPTS, so reordering that table means updating
  // the index here.
  EXPECT_EQ(built_in[0].option.instructions, default_prompts::DEFAULT_PROMPTS[7].instructions);
  EXPECT_EQ(built_in[0].sample,
            "Create a UserController that has CRUD actions, validation, and tests for each action…");
  EXPECT_TRUE(built_in[2].sample.starts_with("Tell the client thanks for the demo yesterday"));

  // A stored prompt under a featured id written in lower case is offered as
  // stored; the order stays that of the featured list.
  Prompt edited = prompt(support::unicode::ascii_lower(markdown), "My Markdown", 4);
  // The whole option is compared below, so this flag, the new name and the lower-case id must all
  // come through, and an only-when-asked prompt must still be offered.
  edited.onlyWhenAsked = true;
  std::vector<PromptOption> options{PromptOption::clean(), PromptOption::from(prompt("X", "Other")),
                                    PromptOption::from(edited)};
  auto choices = onboarding_prompt_choices(options);
  ASSERT_EQ(choices.size(), 3u);
  EXPECT_EQ(choices[0].option.id, engineering);
  EXPECT_EQ(choices[1].option, PromptOption::from(edited));
  // The sample belongs to the featured list, not to the stored prompt, so renaming the prompt
  // leaves it unchanged.
  EXPECT_EQ(choices[1].sample, built_in[1].sample);
  EXPECT_EQ(choices[2].option, built_in[2].option);
}

// Two entries qualify. The others are dropped because they are not smart, are a regex, have a
// blank side after trimming, or have a side over 200 characters. The limit counts characters: 200
// "é" take 400 bytes and are kept, 201 are not.
TEST(SmartDictionaryTerm, Terms) {
  std::vector<DictionaryEntry> entries{
      smart("  jason ", " JSON\t"),
      entry("plain", "not smart"),
      entry("reg.x", "regex", true, false, true),
      smart("   ", "blank find"),
      smart("blank replacement", " "),
      smart("long", repeat("é", 201)),
      smart(repeat("ü", 201), "long find"),
      smart("exact", repeat("é", 200)),
  };
  auto terms = SmartDictionaryTerm::terms(entries);
  ASSERT_EQ(terms.size(), 2u);
  EXPECT_EQ(terms[0], (SmartDictionaryTerm{"jason", "JSON"}));
  EXPECT_EQ(terms[1], (SmartDictionaryTerm{"exact", repeat("é", 200)}));
}

// The leading entry that is not smart uses up none of the 100 places, so the last term kept is
// t100 and not t99.
TEST(SmartDictionaryTerm, AtMostOneHundredTerms) {
  std::vector<DictionaryEntry> entries{entry("not", "smart")};
  for (int i = 1; i <= 105; ++i) entries.push_back(smart(fmt::format("s{}", i), fmt::format("t{}", i)));
  auto terms = SmartDictionaryTerm::terms(entries);
  ASSERT_EQ(terms.size(), 100u);
  EXPECT_EQ(terms.back().term, "t100");
}

// Terms are joined in list order until one would push the prompt past 1000 characters, and
// collecting stops there. The short "x" after the oversized term is left out although it would
// fit. Duplicates are listed once, "\r\n" turns into a single space, and having no terms gives no
// prompt at all.
TEST(SmartDictionaryTerm, TranscriptionPrompt) {
  std::string a = repeat("a", 200), b = repeat("é", 200), c = repeat("c", 200), e = repeat("e", 200);
  // The opening words take 29 characters, four terms 800, four separators 8 and the full stop 1,
  // which leaves 1000 - 838 = 162.
  std::string fits = repeat("d", 162);  // brings the prompt to exactly 1000 characters
  std::string over = repeat("d", 163);  // would bring it to 1001
  struct Case {
    const char* what;
    std::vector<DictionaryEntry> entries;
    std::optional<std::string> expected;
  } cases[] = {
      {"no smart entries", {entry("a", "b")}, std::nullopt},
      {"one term", {smart("jason", "JSON")}, "Vocabulary the speaker uses: JSON."},
      {"a repeated term is listed once",
       {smart("x", "Kubernetes"), smart("y", "Kubernetes"), smart("z", "Helm")},
       "Vocabulary the speaker uses: Kubernetes, Helm."},
      {"line breaks become spaces",
       {smart("x", "Foo\r\nBar\nBaz")},
       "Vocabulary the speaker uses: Foo Bar Baz."},
      {"exactly 1000 characters fit",
       {smart("1", a), smart("2", b), smart("3", c), smart("4", e), smart("5", fits), smart("6", "x")},
       "Vocabulary the speaker uses: " + a + ", " + b + ", " + c + ", " + e + ", " + fits + "."},
      {"the term that passes 1000 and every later one are left out",
       {smart("1", a), smart("2", b), smart("3", c), smart("4", e), smart("5", over), smart("6", "x")},
       "Vocabulary the speaker uses: " + a + ", " + b + ", " + c + ", " + e + "."},
  };
  for (const Case& c : cases) {
    auto result = SmartDictionaryTerm::transcription_prompt(c.entries);
    EXPECT_EQ(result, c.expected) << c.what;
    if (result) {
      EXPECT_LE(support::unicode::char_count(*result), 1000u) << c.what;
    }
  }
  // Refers to the "exactly 1000 characters fit" case by position, so cases inserted above it shift
  // the index.
  EXPECT_EQ(support::unicode::char_count(*SmartDictionaryTerm::transcription_prompt(cases[4].entries)),
            1000u);
  // 29 characters of opening words, 4 for "JSON" and 1 for the full stop. All are ASCII, so bytes
  // and characters agree.
  EXPECT_EQ(SmartDictionaryTerm::transcription_prompt(std::vector{smart("jason", "JSON")})->size(), 34u);
}

// The find text is sent as "sounds_like" and the replacement as "term". The quotes in the input
// check that they are escaped in the JSON output.
TEST(SmartDictionaryTerm, Payload) {
  SmartDictionaryTerm term{"jason \"j\"", "JSON"};
  EXPECT_EQ(term.payload().dump(), R"({"sounds_like":"jason \"j\"","term":"JSON"})");
}

}  // namespace
}  // namespace tavrin_core::prompt_selection
