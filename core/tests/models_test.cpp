/*
 * Checks data types by building values directly and comparing them, with no database or runtime
 * involved. A Prompt turns into a PromptOption, which keeps only part of it, while a PromptDraft
 * writes its texts and flags back into a Prompt. Many expectations compare whole values, so a
 * field that must stay untouched is covered by appearing unchanged in the expected value. The
 * tests share no state and can run in any order.
 */
#include "core/models.h"

#include <gtest/gtest.h>

#include <set>

namespace tavrin_core::models {
namespace {

TEST(NewId, IsAnUpperCaseVersion4Uuid) {
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    auto id = new_id();
    // Stops the test on a wrong length, because the checks below index positions 14 and 19. The 36
    // characters are 32 hexadecimal digits and 4 hyphens.
    ASSERT_EQ(id.size(), 36u) << id;
    for (size_t pos = 0; pos < id.size(); ++pos) {
      char c = id[pos];
      if (pos == 8 || pos == 13 || pos == 18 || pos == 23) {
        EXPECT_EQ(c, '-') << id;
      } else {
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << id;
      }
    }
    // Position 14 holds the version digit. Position 19 holds the variant, whose two top bits are
    // 10, which leaves 8, 9, A and B as possible digits.
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89AB").find(id[19]), std::string::npos) << id;
    EXPECT_TRUE(seen.insert(id).second) << "repeated " << id;
  }
}

TEST(PackedText, HoldsEveryTextWholeAndCopiesApart) {
  const std::string long_text(1 << 20, 'x');
  // The explicit length keeps all three bytes; built from the literal alone, the string would end
  // before the NUL.
  const std::string with_nul("a\0b", 3);
  for (const std::string& text :
       {std::string(), std::string("a"), with_nul, std::string("caf\u00E9"), long_text}) {
    const PackedText packed(text);
    EXPECT_EQ(packed.view(), text);
    EXPECT_EQ(packed.size(), text.size());
    EXPECT_EQ(packed.empty(), text.empty());
    EXPECT_EQ(packed.str(), text);
    EXPECT_EQ(packed, text);

    PackedText copy = packed;
    EXPECT_EQ(copy, packed);
    // An empty text has no bytes to keep apart, so its pointers are not compared.
    if (!text.empty()) {
      EXPECT_NE(copy.view().data(), packed.view().data()) << "a copy shares its bytes";
    }
    PackedText moved = std::move(copy);
    EXPECT_EQ(moved, packed);
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from text is empty
    // Assigns over a value that already holds a text, and afterwards checks that the source of the
    // first copy is unaffected.
    moved = PackedText("other");
    EXPECT_EQ(moved, "other");
    EXPECT_EQ(packed, text) << "assigning a copy changed the original";
  }
  EXPECT_NE(PackedText("ab"), PackedText("abc"));
  // One pointer wide: adding a length or capacity field to the object itself would break this.
  EXPECT_EQ(sizeof(PackedText), sizeof(void*));
}

// The stored text is trimmed, Unicode blanks such as U+00A0 and U+2003 included, and compared as a
// whole without regard to case. Everything else in the table falls back to Fast, such as an empty
// text, "smarter" or a word with blanks inside.
TEST(PromptReasoning, Normalized) {
  struct Case {
    const char* stored;
    PromptReasoning::Value expected;
  } cases[] = {
      {"smart", PromptReasoning::Smart},         {"SMART", PromptReasoning::Smart},
      {"SmArT", PromptReasoning::Smart},         {"  smart  ", PromptReasoning::Smart},
      {"\n\tsmart\r\n", PromptReasoning::Smart}, {"\u00A0smart\u2003", PromptReasoning::Smart},
      {"fast", PromptReasoning::Fast},           {"", PromptReasoning::Fast},
      {"clever", PromptReasoning::Fast},         {"smarter", PromptReasoning::Fast},
      {"smart fast", PromptReasoning::Fast},     {"s m a r t", PromptReasoning::Fast},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PromptReasoning::normalized(c.stored), c.expected) << '"' << c.stored << '"';
  }
  EXPECT_EQ(PromptReasoning(PromptReasoning::Smart).as_str(), "smart");
  EXPECT_EQ(PromptReasoning(PromptReasoning::Fast).as_str(), "fast");
}

TEST(PromptOption, ProcessesPrompt) {
  struct Case {
    const char* instructions;
    const char* prompt;
    bool expected;
  } cases[] = {
      {"", "", false},   {"   ", "\n\t ", false},       {" \r\n", "", false},  {"x", "", true},
      {"", " y ", true}, {"  Rewrite it.", "\n", true}, {"\u3000", "", false},  // ideographic space is white
                                                                                // space too
  };
  for (const auto& c : cases) {
    // builtin only supplies a complete option to start from; both texts are overwritten for each
    // row. One of them holding something other than white space is enough for true.
    auto option = PromptOption::builtin("test", "Test");
    option.instructions = c.instructions;
    option.prompt = c.prompt;
    EXPECT_EQ(option.processes_prompt(), c.expected) << '"' << c.instructions << "\" / \"" << c.prompt << '"';
  }
  EXPECT_FALSE(PromptOption::clean().processes_prompt());
}

TEST(PromptOption, CleanAndConversion) {
  auto clean = PromptOption::clean();
  EXPECT_EQ(clean.id, "none");
  EXPECT_EQ(clean.name, "Clean");
  EXPECT_EQ(clean, PromptOption::clean());

  // Shares its id and name with the clean option but has instructions, so the two differ: equality
  // does not stop at the id.
  Prompt prompt{"none", "Clean", "Do something.", "", PromptReasoning::Fast, 3, true, true, "fp", false};
  EXPECT_NE(PromptOption::from(prompt), clean);
  prompt.instructions.clear();
  EXPECT_EQ(PromptOption::from(prompt), clean) << "usage, flags and fingerprint are not part of an option";

  // The last flag does carry over, unlike the two before the fingerprint: true here becomes the
  // option's last field, and the reasoning comes along too.
  Prompt smart{"ID", "N", "I", "P", PromptReasoning::Smart, 0, false, false, std::nullopt, true};
  auto option = PromptOption::from(smart);
  EXPECT_EQ(option, (PromptOption{"ID", "N", "I", "P", PromptReasoning::Smart, true}));
}

TEST(PromptDraft, AppliesTrimmedTextsAndFlagsOnly) {
  Prompt prompt{"ID", "old", "old", "old", PromptReasoning::Smart, 7, false, false, "fp", false};
  // Only the ends are trimmed, so "Be brief." keeps its inner space. The id, the Smart reasoning,
  // the count 7 and the fingerprint "fp" have no counterpart in the draft and must survive.
  PromptDraft draft{"  Email \n", "\tBe brief.  ", " Text: ", true, true, true};
  draft.apply_to(prompt);
  EXPECT_EQ(prompt,
            (Prompt{"ID", "Email", "Be brief.", "Text:", PromptReasoning::Smart, 7, true, true, "fp", true}));
}

TEST(Transcription, CreateSetsDefaults) {
  auto before = support::now_utc();
  auto a = Transcription::create("Hello.", "hello");
  auto b = Transcription::create("Hello.", "hello");
  auto after = support::now_utc();
  EXPECT_EQ(a.message, "Hello.");
  EXPECT_EQ(a.messageRaw, "hello");
  EXPECT_EQ(a.status, "completed");
  EXPECT_TRUE(a.use_for_session_context);
  EXPECT_TRUE(a.use_for_session_summary);
  // The bounds are inclusive because two clock readings in a row can be equal.
  EXPECT_GE(a.createdAt, before);
  EXPECT_LE(a.createdAt, after);
  EXPECT_NE(a.id, b.id);

  // Clearing the listed fields in a copy leaves it equal to the original only if they were absent
  // from the start. An optional field added to the type is covered only once it joins one of these
  // chains.
  Transcription empty_optionals = a;
  empty_optionals.processing_time = empty_optionals.recording_duration = empty_optionals.route_confidence =
      empty_optionals.auto_prompt_probability = std::nullopt;
  empty_optionals.mode_name = empty_optionals.language = empty_optionals.audioFilePath =
      empty_optionals.source_app_name = empty_optionals.source_bundle_identifier =
          empty_optionals.source_app_path = empty_optionals.session_id = empty_optionals.route_kind =
              empty_optionals.route_action = empty_optionals.auto_prompt_id = std::nullopt;
  EXPECT_EQ(a, empty_optionals) << "every optional field starts absent";
}

TEST(AppPromptDefault, ForApplication) {
  auto d = AppPromptDefault::for_application({"Firefox", "firefox", "/usr/bin/firefox"});
  EXPECT_EQ(d.id.size(), 36u);
  EXPECT_EQ(d.appName, "Firefox");
  EXPECT_EQ(d.bundleIdentifier, "firefox");
  EXPECT_EQ(d.appPath, "/usr/bin/firefox");
  // "none" is the id of the clean option, so a new application starts with clean text in all three
  // places until a prompt is chosen.
  EXPECT_EQ(d.dictationPromptId, "none");
  EXPECT_EQ(d.anchoredPromptId, "none");
  EXPECT_EQ(d.sessionPromptId, "none");
  EXPECT_FALSE(d.preventAutoPaste);
  EXPECT_FALSE(d.autoPauseDictationSessions);
  EXPECT_EQ(d.autoPromptIds, "");
}

TEST(Names, PrintableVariantNames) {
  EXPECT_EQ(name(PermissionKind::Microphone), "Microphone");
  EXPECT_EQ(name(PermissionKind::TextInsertion), "TextInsertion");
  EXPECT_EQ(name(PermissionKind::GlobalShortcuts), "GlobalShortcuts");
  EXPECT_EQ(name(DataTable::Prompts), "Prompts");
  EXPECT_EQ(name(DataTable::DictionaryEntries), "DictionaryEntries");
  EXPECT_EQ(name(DataTable::Transcriptions), "Transcriptions");
  EXPECT_EQ(name(DataTable::Sessions), "Sessions");
  EXPECT_EQ(name(DataTable::AppPromptDefaults), "AppPromptDefaults");
}

}  // namespace
}  // namespace tavrin_core::models
