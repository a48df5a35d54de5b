/*
 * Checks the conversions between the reprocessing types and JSON without a server or a runtime.
 * Outgoing payloads are compared as dumped text, so the order of the members, the trimming and the
 * omission of unused members are all fixed by the expected strings. Incoming replies are parsed
 * and compared as values, which separates members that must be present and well typed from those
 * that are dropped when they do not fit.
 */
#include <gtest/gtest.h>

#include "core/api/reprocess.h"

namespace tavrin_core::api {
namespace {

using settings::PromptGuidanceRule;

// Takes the fields in the order PromptOption declares them, since the braces below fill it by
// position.
models::PromptOption option(std::string id, std::string name, std::string instructions, std::string prompt,
                            models::PromptReasoning reasoning, bool only_when_asked) {
  return models::PromptOption{std::move(id),     std::move(name), std::move(instructions),
                              std::move(prompt), reasoning,       only_when_asked};
}

// The three texts each carry outer whitespace, so each session body built from this also shows
// that they are trimmed.
ProcessingConfiguration base_configuration() {
  ProcessingConfiguration configuration;
  configuration.language = " en ";
  configuration.instructions = "  Fix the grammar.\n";
  configuration.prompt = "\tBe brief ";
  return configuration;
}

TEST(ProcessingConfiguration, SessionBodiesAreWrittenInTheirKeyOrder) {
  struct Case {
    const char* name;
    // Applied to a fresh base configuration for each case, so changes do not carry over to the
    // next one.
    std::function<void(ProcessingConfiguration&)> change;
    const char* golden;
  };
  const Case cases[] = {
      {"nothing optional", [](ProcessingConfiguration&) {},
       R"({"instructions":"Fix the grammar.","prompt":"Be brief","language":"en","reasoning":"fast"})"},
      {"one candidate leaves out the automatic choice",
       [](ProcessingConfiguration& c) {
         c.smart_reasoning = true;
         // The spaces around " tavern " are kept: dictionary entries are sent as stored, unlike
         // the main texts.
         c.smart_dictionary = {{" tavern ", "Tavrin"}, {"sequel", "SQL"}};
         c.voice_commands = true;
         c.prompt_guidance = {PromptGuidanceRule::exact_names, PromptGuidanceRule::keep_constraints};
         // A single candidate leaves nothing to choose, so "prompt_id" and "auto_prompts" are left
         // out, and the application's name and id with them even though both are set below.
         c.auto_prompts = {models::PromptOption::clean()};
         c.app_name = "Mail";
         c.app_bundle_id = "org.mail";
         // Surrounding text is neither trimmed nor tested for being blank: three spaces are sent
         // as they are, while the empty following text is left out.
         c.preceding_text = "   ";
         c.following_text = "";
       },
       R"({"instructions":"Fix the grammar.","prompt":"Be brief","language":"en","reasoning":"smart",)"
       R"("smart_dictionary":[{"sounds_like":" tavern ","term":"Tavrin"},{"sounds_like":"sequel","term":"SQL"}],)"
       R"("voice_commands":true,"prompt_guidance":["exact_names","keep_constraints"],"preceding_text":"   "})"},
      {"several candidates without an application name",
       [](ProcessingConfiguration& c) {
         // False is written by leaving the member out, so the body looks the same as when it was
         // never set.
         c.voice_commands = false;
         // The id keeps its spaces because it has to match when it comes back; name, instructions
         // and prompt are trimmed. "only_when_asked" appears just for the option where it is true.
         c.auto_prompts = {models::PromptOption::clean(),
                           option(" p1 ", " Email ", " Write an email. ", " Sign it ",
                                  models::PromptReasoning::Smart, true)};
         // A blank bundle id is left out, but the application name, unset here, is still written
         // as an empty string once there are several candidates.
         c.app_bundle_id = "   ";
         c.following_text = " after";
       },
       R"({"instructions":"Fix the grammar.","prompt":"Be brief","language":"en","reasoning":"fast",)"
       R"("prompt_id":"none","auto_prompts":[{"id":"none","name":"Clean","instructions":"","prompt":"",)"
       R"("reasoning":"fast"},{"id":" p1 ","name":"Email","instructions":"Write an email.","prompt":"Sign it",)"
       R"("reasoning":"smart","only_when_asked":true}],"app_name":"","following_text":" after"})"},
      {"several candidates in a named application",
       [](ProcessingConfiguration& c) {
         c.prompt_guidance = {PromptGuidanceRule::version_numbers};
         c.auto_prompts = {models::PromptOption::clean(),
                           option("a", "A", "", "", models::PromptReasoning::Fast, false),
                           option("b", "B", "", "", models::PromptReasoning::Fast, false)};
         // Name and bundle id are trimmed, while "Dear " keeps its last space, which matters where
         // the new text joins it.
         c.app_name = " Mail ";
         c.app_bundle_id = " org.mail ";
         c.preceding_text = "Dear ";
       },
       R"({"instructions":"Fix the grammar.","prompt":"Be brief","language":"en","reasoning":"fast",)"
       R"("prompt_guidance":["version_numbers"],"prompt_id":"none","auto_prompts":[{"id":"none","name":"Clean",)"
       R"("instructions":"","prompt":"","reasoning":"fast"},{"id":"a","name":"A","instructions":"","prompt":"",)"
       R"("reasoning":"fast"},{"id":"b","name":"B","instructions":"","prompt":"","reasoning":"fast"}],)"
       R"("app_name":"Mail","app_bundle_id":"org.mail","preceding_text":"Dear "})"},
  };
  for (const auto& c : cases) {
    auto configuration = base_configuration();
    c.change(configuration);
    EXPECT_EQ(configuration.proof_payload().dump(), c.golden) << c.name;
  }
}

TEST(ReprocessProofPayload, KeepsTextsAsGivenAndAlwaysAsksForVoiceCommands) {
  // The flag false gives "fast". Empty dictionary and guidance lists leave their members out
  // instead of writing empty arrays.
  EXPECT_EQ(reprocess_proof_payload(" hello there ", "  Fix it ", " p", false, {}, {}).dump(),
            R"({"transcription":" hello there ","instructions":"  Fix it ","prompt":" p","reasoning":"fast",)"
            R"("voice_commands":true})");
  const prompt_selection::SmartDictionaryTerm terms[] = {{"sequel", "SQL"}};
  const PromptGuidanceRule rules[] = {PromptGuidanceRule::no_invention, PromptGuidanceRule::drop_tangents};
  // Here "voice_commands" comes before "smart_dictionary"; in the session body it comes after. The
  // two orders must not be unified, as the payload is compared and signed as text.
  EXPECT_EQ(
      reprocess_proof_payload("t", "i", "p", true, terms, rules).dump(),
      R"({"transcription":"t","instructions":"i","prompt":"p","reasoning":"smart","voice_commands":true,)"
      R"("smart_dictionary":[{"sounds_like":"sequel","term":"SQL"}],)"
      R"("prompt_guidance":["no_invention","drop_tangents"]})");
}

TEST(VoiceCommands, ReadsOnlyExactTogglesAndABooleanPause) {
  struct Case {
    const char* payload;  // nullptr: no "commands" at all
    VoiceCommands expected;
  };
  // The toggles accept exactly "on" and "off", so "ON", "Off" and true leave them unset. Unset and
  // off are different values: "off" gives false, a missing toggle gives nullopt. Pause has no
  // unset state and is true just for a JSON true. A payload that is not an object gives the
  // defaults.
  const Case cases[] = {
      {nullptr, {}},
      {"[\"on\"]", {}},
      {R"("paste")", {}},
      {R"({"paste":"on","send":true,"pause":"true"})", {true, std::nullopt, false}},
      {R"({"paste":"off","send":"on","pause":true})", {false, true, true}},
      {R"({"paste":"ON","send":"Off","pause":1})", {}},
      {R"({"send":"off","pause":false})", {std::nullopt, false, false}},
  };
  for (const auto& c : cases) {
    // A null pointer stands for a reply without the member and cannot go through the parser, so it
    // is handled apart.
    if (c.payload == nullptr) {
      EXPECT_EQ(VoiceCommands::from_payload(nullptr), c.expected);
      continue;
    }
    auto value = nlohmann::json::parse(c.payload);
    EXPECT_EQ(VoiceCommands::from_payload(&value), c.expected) << c.payload;
  }
  EXPECT_FALSE(VoiceCommands{}.has_command());
  // An explicit "off" counts as a command, so the test is whether a toggle is set, not whether it
  // is true.
  EXPECT_TRUE((VoiceCommands{std::nullopt, false, false}.has_command()));
}

TEST(FinalReply, NeedsAStringTextAndReadsTheRestWhenItFits) {
  struct Case {
    const char* reply;
    std::expected<ReprocessFinal, ApiError> expected;
  };
  // "text" alone decides whether the reply is usable, and it may be empty. A numeric "prompt_id"
  // or a probability in quotes is dropped while the text is kept; an integer probability is
  // converted to a floating-point value.
  const Case cases[] = {
      {R"({"text":""})", ReprocessFinal{}},
      {R"({"text":" kept as sent ","commands":{"send":"on"},"prompt_id":"p1","prompt_probability":1})",
       ReprocessFinal{" kept as sent ", {std::nullopt, true, false}, "p1", 1.0}},
      {R"({"text":"x","prompt_id":7,"prompt_probability":"0.5"})", ReprocessFinal{"x", {}, {}, {}}},
      {R"({"text":"x","prompt_probability":0.25})", ReprocessFinal{"x", {}, {}, 0.25}},
      {R"({"text":5})", std::unexpected(ApiError::invalid_response())},
      {R"({"message":"x"})", std::unexpected(ApiError::invalid_response())},
      {R"(["text"])", std::unexpected(ApiError::invalid_response())},
  };
  for (const auto& c : cases)
    EXPECT_EQ(final_from_reply(nlohmann::json::parse(c.reply)), c.expected) << c.reply;
  EXPECT_EQ(final_from_reply(nlohmann::json::parse(R"({"text":5})")).error().display(),
            "Invalid response from server");
}

TEST(ReprocessReply, NeedsAStringText) {
  // The spaces stay, since the text is passed on as the service sent it.
  EXPECT_EQ(text_from_reply(nlohmann::json::parse(R"({"text":" a "})")), " a ");
  EXPECT_EQ(text_from_reply(nlohmann::json::parse(R"({"text":null})")),
            std::unexpected(ApiError::invalid_response()));
  // A reply that is not an object must give the error value; looking up a member by name in a
  // number would throw in the JSON library.
  EXPECT_EQ(text_from_reply(nlohmann::json::parse("3")), std::unexpected(ApiError::invalid_response()));
}

TEST(SessionReply, NeedsThreeStringsAndIgnoresTheRest) {
  auto read = [](const char* text) -> std::expected<RealtimeReprocessSessionResponse, std::string> {
    try {
      // The conversion reports a missing or mistyped member by throwing. The lambda turns that
      // into an error value, so good and bad replies can be checked in the same way.
      return nlohmann::json::parse(text).get<RealtimeReprocessSessionResponse>();
    } catch (const nlohmann::json::exception& error) {
      return std::unexpected(error.what());
    }
  };
  EXPECT_EQ(read(R"({"processing_session_id":"s","session_token":"t","websocket_url":"wss://h/ws","x":1})"),
            (RealtimeReprocessSessionResponse{"s", "t", "wss://h/ws"}));
  // One member is missing here and one has the wrong type below; neither may yield a partly filled
  // session.
  EXPECT_FALSE(read(R"({"processing_session_id":"s","session_token":"t"})"));
  EXPECT_FALSE(read(R"({"processing_session_id":"s","session_token":1,"websocket_url":"wss://h"})"));
}

}  // namespace
}  // namespace tavrin_core::api
