/*
 * Tests the message layer without a socket: parsing an event, turning it into a final result,
 * building the outgoing messages and wording the errors. Parsing is strict about the type member
 * and lenient about the others; final_result then judges what parsing let through, so a wrongly
 * typed member surfaces there as a missing one.
 */
#include <gtest/gtest.h>

#include "core/realtime_processing/events.h"

namespace tavrin_core::realtime_processing {
namespace {

TEST(ProcessingEvent, ParsesOnlyObjectsWithAStringType) {
  // The last text holds the byte 0xFF, which is not valid UTF-8, so JSON parsing refuses it.
  for (const char* text : {"", "not json", "[]", R"("session.warmed")", R"({"type":1})", R"({"kind":"x"})",
                           R"({"type":null})", "{\"type\":\"a\xFF\"}"}) {
    EXPECT_EQ(ProcessingEvent::parse(text), std::nullopt) << text;
  }
}

TEST(ProcessingEvent, MembersOfAnotherTypeCountAsAbsent) {
  struct Case {
    const char* text;
    ProcessingEvent expected;
  };
  // A wrongly typed member costs that member, not the event. revision takes whole numbers that fit
  // int64: 9223372036854775807 is kept, one more becomes absent instead of wrapping, and 1.5 is
  // dropped instead of cut to 1. The commands are listed as paste, send, pause.
  const Case cases[] = {
      {R"({"type":"result.final","session_id":"S","revision":3,"text":" hi ","error":"e",)"
       R"("commands":{"pause":true},"prompt_id":"p","prompt_probability":1})",
       {"result.final", "S", 3, " hi ", "e", {std::nullopt, std::nullopt, true}, "p", 1.0}},
      {R"({"type":"x","session_id":5,"revision":"3","text":false,"error":{},"commands":"on",)"
       R"("prompt_id":[],"prompt_probability":"0.5"})",
       {"x", {}, {}, {}, {}, {}, {}, {}}},
      {R"({"type":"x","revision":9223372036854775807})", {"x", {}, INT64_MAX, {}, {}, {}, {}, {}}},
      {R"({"type":"x","revision":-9223372036854775808})", {"x", {}, INT64_MIN, {}, {}, {}, {}, {}}},
      {R"({"type":"x","revision":9223372036854775808})", {"x", {}, {}, {}, {}, {}, {}, {}}},
      {R"({"type":"x","revision":1.5,"prompt_probability":0.75})", {"x", {}, {}, {}, {}, {}, {}, 0.75}},
  };
  for (const auto& c : cases) EXPECT_EQ(ProcessingEvent::parse(c.text), c.expected) << c.text;
}

TEST(ProcessingEvent, FinalResultIsTrimmedAndEmptyOnlyWithACommand) {
  struct Case {
    const char* text;
    std::expected<api::ReprocessFinal, ProcessingError> expected;
  };
  // Blank text is accepted when a command came along, and paste "off" counts as one: it gives
  // false, where an absent paste gives no value. pause has to be the JSON value true, so the
  // string "true" leaves no command and the blank text is refused.
  const Case cases[] = {
      {R"({"type":"result.final","text":"  Hello there.\n","prompt_id":"p","prompt_probability":0.5})",
       api::ReprocessFinal{"Hello there.", {}, "p", 0.5}},
      {R"({"type":"result.final","text":"  ","commands":{"pause":true}})",
       api::ReprocessFinal{"", {std::nullopt, std::nullopt, true}, {}, {}}},
      {R"({"type":"result.final","commands":{"paste":"off"}})",
       api::ReprocessFinal{"", {false, std::nullopt, false}, {}, {}}},
      {R"({"type":"result.final","text":" \t "})", std::unexpected(ProcessingError::invalid_response())},
      {R"({"type":"result.final","commands":{"pause":"true"}})",
       std::unexpected(ProcessingError::invalid_response())},
  };
  for (const auto& c : cases) EXPECT_EQ(ProcessingEvent::parse(c.text)->final_result(), c.expected) << c.text;
}

TEST(ProcessingMessages, AreCompactWithTheirKeysInOrder) {
  EXPECT_EQ(message::authenticate(" S/1 ", "tok\"en").dump(),
            R"({"type":"authenticate","processing_session_id":" S/1 ","session_token":"tok\"en"})");
  // The transcript is trimmed, whereas the id above keeps its spaces.
  EXPECT_EQ(message::finish("\n  hello world \t").dump(),
            R"({"type":"finish","raw_transcript":"hello world","stream_output":false})");
}

TEST(ProcessingError, DisplayTexts) {
  struct Case {
    ProcessingError error;
    const char* display;
  };
  // A server error shows its trimmed text without the status, so 500 with "  busy " reads "Server
  // error: busy". A text given to message() is shown as it is, even when empty.
  const Case cases[] = {
      {ProcessingError::invalid_response(), "Invalid response from server"},
      {ProcessingError::from_api(api::ApiError::http(500, "  busy ")), "Server error: busy"},
      {ProcessingError::from_api(api::ApiError::network("refused")), "Network error: refused"},
      {ProcessingError::message("The model is overloaded."), "The model is overloaded."},
      {ProcessingError::message(""), ""},
      {ProcessingError::invalid_url(), "Invalid realtime prompt processing URL."},
      {ProcessingError::network("The prompt processing connection closed."),
       "Network error: The prompt processing connection closed."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.display);
}

}  // namespace
}  // namespace tavrin_core::realtime_processing
