/*
 * Checks the DEFAULT_PROMPTS and FEATURED_PROMPTS tables against values written out here, without
 * opening a store. The first two tests match rows by position, so reordering the built-in prompts
 * means reordering both expected lists. The instructions are not compared whole: one test looks
 * for fixed fragments in order, another checks the layout of lines and paragraphs. The last test
 * follows each featured prompt to its built-in row by id.
 */
#include "core/default_prompts.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace tavrin_core::default_prompts {
namespace {

using models::PromptReasoning;

// Covers every checked field but the instructions, which have tests of their own. Engineering Task
// is the one row with Smart reasoning and onlyWhenAsked set.
TEST(DefaultPrompts, NineRowsInOrder) {
  struct Row {
    const char* id;
    const char* name;
    const char* prompt;
    PromptReasoning reasoning;
    bool onlyWhenAsked;
  } expected[] = {
      {"B5B2E83A-B5D4-43A2-AE6E-B93497F1160A", "Summarize",
       "Summarize the following transcription into a concise, structured output.", PromptReasoning::Fast,
       false},
      {"010635BA-30BE-4B7B-A594-57B45352DA54", "Markdown",
       "Convert the following transcription into clean Markdown:", PromptReasoning::Fast, false},
      {"1E666E77-7A8D-4457-B8AF-7D7225A9CB14", "Email",
       "Turn the following transcription into a polished email:", PromptReasoning::Fast, false},
      {"63967EA0-7FD4-4E9A-BE42-619B227B6755", "Reply",
       "Turn the following transcription into a polished reply:", PromptReasoning::Fast, false},
      {"F1C37C29-AC4A-414C-B0A4-706D9276A1B0", "Slack / Message",
       "Turn the following transcription into a concise workplace message:", PromptReasoning::Fast, false},
      {"364D51A9-7561-434A-92FD-7D0A5BA48A77", "Meeting Notes",
       "Convert the following transcription into structured meeting notes:", PromptReasoning::Fast, false},
      {"357C332E-C07D-4704-8D31-B590AFC7CBE7", "Action Items",
       "Extract the action items from the following transcription:", PromptReasoning::Fast, false},
      {"0EB9302F-28E7-4BA7-B492-1AD76887644C", "Engineering Task",
       "Turn the following transcription into a structured engineering task.", PromptReasoning::Smart, true},
      {"DF299E69-52C6-4903-876F-CB849C77C40F", "Decisions & Next Steps",
       "Identify the decisions and next steps in the following transcription:", PromptReasoning::Fast, false},
  };
  // Must stop the test on a mismatch: the loop runs to the size of DEFAULT_PROMPTS and would read
  // past the end of a shorter expected list.
  ASSERT_EQ(DEFAULT_PROMPTS.size(), std::size(expected));
  for (size_t i = 0; i < DEFAULT_PROMPTS.size(); ++i) {
    const auto& row = DEFAULT_PROMPTS[i];
    EXPECT_EQ(row.id, expected[i].id);
    EXPECT_EQ(row.name, expected[i].name);
    EXPECT_EQ(row.prompt, expected[i].prompt);
    // An enum or bool mismatch doesn't show which prompt it belongs to, so the name is added.
    EXPECT_EQ(row.reasoning, expected[i].reasoning) << row.name;
    EXPECT_EQ(row.onlyWhenAsked, expected[i].onlyWhenAsked) << row.name;
  }
}

// Each text carries its fixed headings, section names and answers, in order.
TEST(DefaultPrompts, InstructionsHoldTheirFixedTextsInOrder) {
  // Entry i belongs to DEFAULT_PROMPTS[i]. A fragment with a newline at both ends, such as
  // "\nDecisions:\n", matches only a whole line, not the same words inside a sentence.
  const std::vector<std::vector<std::string>> required = {
      {"Behavior rules:\n", "Output rules:\n", "\"Summary\"", "\"Key points\""},
      {"Behavior rules:\n", "Output rules:\n", "Preferred format:\n# "},
      {"Behavior rules:\n", "subject line", "Output rules:\n", "email body"},
      {"You are a writing assistant", "email or a chat message", "Return only the reply text."},
      {"You are a workplace messaging assistant.", "Slack, Teams, Discord or text chat",
       "Return only the message text."},
      {"You are a meeting notes assistant.", "\nMeeting notes:\n", "\nDiscussion points:\n", "\nDecisions:\n",
       "\nAction items:\n"},
      {"Behavior rules:\n", "Output rules:\n", "\"No clear action items.\""},
      {"References", "Behavior rules:\n", "\"may\", \"can\", \"optionally\" or \"as needed\"",
       "Output rules:\n",
       "\"References\", \"Task\", \"Goal\", \"Requirements\", \"How to run\" and \"Done when\"",
       "Output structure:\nReferences:\n- ", "\n\nTask:\n", "\n\nGoal:\n", "\n\nRequirements:\n- ",
       "\n\nHow to run:\n- ", "\n\nDone when:\n- "},
      {"You are a transcription analysis assistant.", "Output exactly this structure:\nDecisions:\n",
       "\"No clear decisions.\"", "\nNext steps:\n", "\"No clear next steps.\"", "Keep the result concise."},
  };
  ASSERT_EQ(required.size(), DEFAULT_PROMPTS.size());
  for (size_t i = 0; i < DEFAULT_PROMPTS.size(); ++i) {
    const auto& text = DEFAULT_PROMPTS[i].instructions;
    size_t at = 0;
    for (const auto& fixed : required[i]) {
      // Searching from the end of the previous match enforces the order and rules out overlap. If
      // "Behavior rules:\n" (16 characters) is found at 100, the next search starts at 116.
      auto found = text.find(fixed, at);
      // Has to stop here, because adding a length to npos would wrap round to a meaningless start.
      ASSERT_NE(found, std::string_view::npos)
          << DEFAULT_PROMPTS[i].name << ": \"" << fixed << "\" after " << at;
      at = found + fixed.size();
    }
  }
}

TEST(DefaultPrompts, InstructionsAreParagraphsAndRuleLists) {
  for (const auto& row : DEFAULT_PROMPTS) {
    SCOPED_TRACE(std::string(row.name));
    const std::string text(row.instructions);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find("\n\n\n"), std::string::npos) << "paragraphs are separated by one blank line";
    EXPECT_NE(text.front(), ' ');
    EXPECT_NE(text.back(), '\n');
    // getline splits at '\n' only, so a '\r' would stay on the line and make a blank line look
    // filled.
    EXPECT_EQ(text.find('\r'), std::string::npos);
    std::istringstream lines(text);
    std::string line;
    std::string block_head;  // the first line of the current paragraph
    while (std::getline(lines, line)) {
      EXPECT_TRUE(line.empty() || line.back() != ' ') << "trailing space: " << line;
      if (line.empty()) {
        // An empty block_head marks that the next filled line opens a paragraph.
        block_head.clear();
        continue;
      }
      if (block_head.empty()) {
        block_head = line;
        EXPECT_FALSE(line.starts_with("- ")) << "a rule list needs a heading: " << line;
      } else if (line.starts_with("- ")) {
        // Rules are judged by the first line of their paragraph, not the line just above. In
        // "Output structure:\nReferences:\n- " the head is "Output structure:".
        EXPECT_TRUE(block_head.ends_with(":")) << "rule under \"" << block_head << "\"";
      }
    }
  }
}

TEST(DefaultPrompts, IdsAreUniqueUpperCaseUuids) {
  std::set<std::string_view> seen;
  for (const auto& row : DEFAULT_PROMPTS) {
    ASSERT_EQ(row.id.size(), 36u) << row.id;
    for (size_t i = 0; i < row.id.size(); ++i) {
      char c = row.id[i];
      // Groups of 8, 4, 4, 4 and 12 digits put the dashes at 8, 13, 18 and 23; 32 digits and 4
      // dashes make the 36 checked above.
      bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      EXPECT_TRUE(dash ? c == '-' : ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) << row.id;
    }
    // insert reports false in second when the id is already in the set.
    EXPECT_TRUE(seen.insert(row.id).second) << row.id;
  }
}

TEST(FeaturedPrompts, ThreeBuiltInsWithSamples) {
  struct Row {
    const char* name;
    const char* sample;
  } expected[] = {
      {"Engineering Task",
       "Create a UserController that has CRUD actions, validation, and tests for each action…"},
      {"Markdown",
       "My launch plan: first finish the landing page, then email the beta list, and on Friday post the "
       "announcement…"},
      {"Email",
       "Tell the client thanks for the demo yesterday, we'd like to start the pilot next month, and ask when "
       "they're free to talk…"},
  };
  ASSERT_EQ(FEATURED_PROMPTS.size(), std::size(expected));
  for (size_t i = 0; i < FEATURED_PROMPTS.size(); ++i) {
    const auto& featured = FEATURED_PROMPTS[i];
    const DefaultPrompt* builtin = nullptr;
    for (const auto& row : DEFAULT_PROMPTS) {
      // An exact, case-sensitive match; a prompt_id that fits no row leaves builtin null.
      if (row.id == featured.prompt_id) builtin = &row;
    }
    ASSERT_NE(builtin, nullptr) << featured.prompt_id;
    EXPECT_EQ(builtin->name, expected[i].name);
    EXPECT_EQ(featured.sample, expected[i].sample);
    // The ending is the single character "…", not three dots. This still fails if a sample and its
    // expected copy both lose it.
    EXPECT_TRUE(featured.sample.ends_with("…"));
  }
}

}  // namespace
}  // namespace tavrin_core::default_prompts
