// The Feedback page on a real core whose speech service is a loopback HTTPS
// server: the form's checks, one trimmed report per submission, the busy
// button, the accepted (201) and refused answers, the confirmation view, the
// page surviving tab switches while a report is on its way, and pictures.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/api/client.h"
#include "core/net/http.h"
#include "interface/features/settings/feedback/feedback_page.h"
#include "interface/tests/settings_fixture.h"
#include "testing/https_server.h"
#include "testing/test_ca.h"

namespace tavrin::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using features::settings::feedback::FeedbackFailed;
using features::settings::feedback::FeedbackIdle;
using features::settings::feedback::FeedbackPage;
using features::settings::feedback::FeedbackSending;
using features::settings::feedback::FeedbackSent;
using features::settings::feedback::FeedbackStatus;
using features::settings::feedback::FeedbackSubmission;
using tavrin_testing::ScriptedReply;

// Both scripts the server's replies and checks where the report was posted, so the two can't
// disagree.
constexpr const char* kFeedbackPath = "/api/v1/feedback";

TEST(FeedbackSubmission, ChecksTrimmedTextsInCharacters) {
  const std::string empty = "Enter your email address and a description of the bug.";
  const std::string long_email = "Keep the email address to 254 characters or fewer.";
  const std::string long_text = "Keep the description to 10,000 characters or fewer.";
  // 13 characters long, so 241 letters before it make an address of exactly 254, the longest
  // accepted, and 242 make one too many.
  const std::string at = "@example.test";
  struct Case {
    std::string email, description;
    std::optional<std::string> expected;
  };
  // Both sides of each limit. The address of 255 is wrapped in spaces to show that trimming comes
  // first and still leaves it too long. The last row passes because only presence and length are
  // checked, not the form of an address.
  const std::vector<Case> cases = {
      {"", "", empty},
      {"   ", "It crashed.", empty},
      {"me@example.test", " \n\t", empty},
      {std::string(254 - at.size(), 'a') + at, "x", std::nullopt},
      {fmt::format(" {}{} ", std::string(255 - at.size(), 'a'), at), "x", long_email},
      {"me@example.test", std::string(10000, 'x'), std::nullopt},
      {"me@example.test", std::string(10001, 'x'), long_text},
      {"me@example.test",
       [] {
         // Each of these takes two bytes in UTF-8, so the text is 20,000 bytes but 10,000
         // characters. It would fail if the limit counted bytes.
         std::string s;
         for (int i = 0; i < 10000; ++i) s += "é";
         return s;
       }(),
       std::nullopt},
      {"not an address", "x", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FeedbackSubmission::validation_message(c.email, c.description), c.expected)
        << c.email.size() << " " << c.description.size();

  // Starts from a failure, since a refused report may be sent again. A begin that succeeds returns
  // the trimmed texts and moves the status to sending.
  FeedbackStatus status = FeedbackFailed{"earlier"};
  auto begun = FeedbackSubmission::begin(status, "  me@example.test\n", "\n It crashed. ");
  ASSERT_TRUE(begun);
  EXPECT_EQ(begun->email, "me@example.test");
  EXPECT_EQ(begun->description, "It crashed.");
  EXPECT_TRUE(std::holds_alternative<FeedbackSending>(status));
  // Refused while a report is on its way, which is what keeps a double click from sending two.
  EXPECT_FALSE(FeedbackSubmission::begin(status, "me@example.test", "again"));
  status = FeedbackSent{};
  EXPECT_FALSE(FeedbackSubmission::begin(status, "me@example.test", "again"));
  status = FeedbackIdle{};
  // Texts that fail the check give no submission and leave the status as it was.
  EXPECT_FALSE(FeedbackSubmission::begin(status, "", "x"));
  EXPECT_TRUE(std::holds_alternative<FeedbackIdle>(status));
}

// The dialog on a core that posts its reports to `server`.
struct FeedbackStand {
  // Opening the core uses home and server, so both must be built before host.
  explicit FeedbackStand(bool dark = false) : host(open(home, server), {1100, 820}, dark) {
    host.select_tab(SettingsTab::Feedback);
  }
  static tavrin_core::app::Opened open(tavrin_testing::CoreHome& home, tavrin_testing::HttpsServer& server) {
    auto parts = home.parts();
    const std::string base = server.base_url();
    // The factory outlives this call, so it holds its own copy of the address.
    parts.api = [base] {
      return tavrin_core::api::ApiClient(
          base, std::string(tavrin_core::api::builtin_realtime_url),
          tavrin_core::net::HttpClient(tavrin_testing::TestCa::shared().client_context()));
    };
    auto opened = tavrin_core::app::Core::open(std::move(parts));
    if (!opened) throw std::runtime_error(opened.error().message());
    return std::move(*opened);
  }
  const FeedbackPage& page() {
    // The cast is unchecked and holds only while this entity is a FeedbackPage. It reads the
    // dialog's own feedback page and not the current one, so it also works while another tab is
    // shown.
    return std::static_pointer_cast<fw::EntitySlot<FeedbackPage>>(host.view().feedback.entity)->value;
  }
  // Sets focus through the input's handle and then draws a frame, so that the keys typed next
  // reach this input.
  void focus(bool description) {
    const auto& input = description ? page().description : page().email;
    host.window->focus(input.read(host.app()).focus_handle());
    host.frame();
  }
  // Adds to whatever the inputs hold, so start from an empty form. type() sends one keystroke per
  // byte, so keep the texts to ASCII.
  void fill(const std::string& email, const std::string& description) {
    focus(false);
    host.type(email);
    focus(true);
    host.type(description);
  }

  // The order of these members matters. They are built from the top and destroyed from the bottom,
  // so the server and the home are there before the host opens its core and until its destructor
  // has finished waiting.
  tavrin_testing::HttpsServer server;
  tavrin_testing::CoreHome home;
  SettingsHost host;
};

TEST(FeedbackPage, SendsOneTrimmedReportAndShowsItAccepted) {
  FeedbackStand st;
  // A fresh form: no message, Submit disabled.
  EXPECT_FALSE(st.host.shows("Enter your email address and a description of the bug."));
  st.host.click("submit-feedback");
  // The condition is never true, so this just runs the interface for 200 ms and gives a report
  // sent by mistake time to reach the server.
  st.host.pump([] { return false; }, 200ms);
  EXPECT_TRUE(st.server.requests().empty());

  st.focus(false);
  // Once something is typed the message appears, even though spaces alone still count as empty.
  st.host.type("   ");
  EXPECT_TRUE(st.host.shows("Enter your email address and a description of the bug."));
  // Enter in the email input sends nothing.
  st.host.type(" me@example.test ");
  st.host.press("enter");
  st.focus(true);
  st.host.type("  It crashed.");
  // Both texts are valid by now, so Enter would have a report to send; still none may arrive.
  st.host.press("enter");
  EXPECT_FALSE(st.host.shows("Enter your email address and a description of the bug."));
  st.host.pump([] { return false; }, 200ms);
  EXPECT_TRUE(st.server.requests().empty());

  // The answer waits until the test has seen the page busy.
  auto answer = std::make_shared<tavrin_testing::ReplyHold>();
  // Queued before the click, and held so that the busy state lasts as long as the checks need and
  // not as long as the network takes.
  st.server.enqueue(kFeedbackPath, ScriptedReply{.status = 201, .body = "", .hold = answer});
  st.host.click("submit-feedback");
  EXPECT_TRUE(st.host.shows("Submitting..."));
  st.host.click("submit-feedback");  // a second click while it sends
  // Another tab and back: still busy, then the result.
  st.host.select_tab(SettingsTab::Audio);
  st.host.select_tab(SettingsTab::Feedback);
  // The page is the same entity after the round trip, so it still knows about the report under
  // way.
  EXPECT_TRUE(st.host.shows("Submitting..."));
  // Must come before the wait below, which would otherwise run into its time limit.
  answer->release();
  ASSERT_TRUE(st.host.pump([&] { return std::holds_alternative<FeedbackSent>(st.page().status); }));
  st.host.settle();
  EXPECT_TRUE(st.host.shows("Your bug has been submitted."));
  auto requests = st.server.requests();
  // Submit was clicked three times, once while disabled and once while sending, yet a single
  // report went out.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, kFeedbackPath);
  const auto body = nlohmann::json::parse(requests[0].body);
  EXPECT_EQ(body.at("email"), "me@example.test");
  EXPECT_EQ(body.at("description"), "It crashed.");

  // "Submit a new bug" shows the empty form without a message.
  st.host.click("submit-new-bug");
  EXPECT_TRUE(std::holds_alternative<FeedbackIdle>(st.page().status));
  EXPECT_EQ(st.page().email.read(st.host.app()).text(), "");
  EXPECT_EQ(st.page().description.read(st.host.app()).text(), "");
  EXPECT_FALSE(st.host.shows("Enter your email address and a description of the bug."));
}

TEST(FeedbackPage, ARefusedReportKeepsTheTextAndShowsTheError) {
  FeedbackStand st;
  st.fill("me@example.test", "It crashed.");
  st.server.enqueue(kFeedbackPath, ScriptedReply::json(422, R"({"error":"bad email"})"));
  st.host.click("submit-feedback");
  ASSERT_TRUE(st.host.pump([&] { return std::holds_alternative<FeedbackFailed>(st.page().status); }));
  // The text after the prefix is the "error" value of the server's JSON.
  EXPECT_EQ(std::get<FeedbackFailed>(st.page().status).message, "Server error: bad email");
  EXPECT_TRUE(st.host.shows("Server error: bad email"));
  EXPECT_EQ(st.page().email.read(st.host.app()).text(), "me@example.test");
  // Editing keeps the message; the next Submit replaces it.
  st.focus(true);
  st.host.type(" Again.");
  EXPECT_TRUE(st.host.shows("Server error: bad email"));
  // The 300 ms keep the page sending while the next check looks for the old message, so it is seen
  // to go at the click and not with the answer.
  st.server.enqueue(kFeedbackPath, ScriptedReply{201, "", 300ms});
  st.host.click("submit-feedback");
  EXPECT_FALSE(st.host.shows("Server error: bad email"));
  ASSERT_TRUE(st.host.pump([&] { return std::holds_alternative<FeedbackSent>(st.page().status); }));
  // The refused report and the one after it: a failure must not block another try.
  EXPECT_EQ(st.server.requests().size(), 2u);
}

TEST(FeedbackPage, AnEmptyServerErrorStillEndsInAMessage) {
  FeedbackStand st;
  st.fill("me@example.test", "It hangs.");
  // With an empty body there is no error text from the server to show, so the page needs a message
  // from elsewhere.
  st.server.enqueue(kFeedbackPath, ScriptedReply::closing(503, ""));
  st.host.click("submit-feedback");
  // Waits up to 30 seconds in place of pump's usual 5.
  ASSERT_TRUE(st.host.pump([&] { return std::holds_alternative<FeedbackFailed>(st.page().status); }, 30s));
  EXPECT_FALSE(std::get<FeedbackFailed>(st.page().status).message.empty());
  // shows() compares whole texts, so "Submitting..." would not pass: the button must be ready
  // again.
  EXPECT_TRUE(st.host.shows("Submit"));
}

TEST(FeedbackPageGallery, FormErrorAndSuccessLightAndDark) {
  const fs::path dir = fs::path(kBuildDir) / "gallery";
  fs::create_directories(dir);
  for (bool dark : {false, true}) {
    // A new stand for each appearance, so each starts with an empty form and its own server.
    FeedbackStand st(dark);
    auto save = [&](const std::string& name) {
      st.host.window->refresh();
      st.host.settle();
      const auto file = dir / fmt::format("settings-feedback-{}-{}@1x.png", name, dark ? "dark" : "light");
      EXPECT_TRUE(st.host.h.image(*st.host.window).save(QString::fromStdString(file.string()), "PNG"))
          << file;
    };
    st.focus(false);
    // With the description still empty this is enough to bring up the form's message for the first
    // picture.
    st.host.type("me@example");
    save("validation");
    st.host.type(".test");
    st.focus(true);
    st.host.type("The panel stays open after the dictation ends.");
    st.server.enqueue(kFeedbackPath, ScriptedReply::json(500, R"({"error":"try again later"})"));
    st.host.click("submit-feedback");
    ASSERT_TRUE(st.host.pump([&] { return std::holds_alternative<FeedbackFailed>(st.page().status); }));
    save("error");
    // Queued only after the first reply was used up. The same texts are sent again, this time to
    // be accepted.
    st.server.enqueue(kFeedbackPath, ScriptedReply::json(201, ""));
    st.host.click("submit-feedback");
    ASSERT_TRUE(st.host.pump([&] { return std::holds_alternative<FeedbackSent>(st.page().status); }));
    save("sent");
  }
}

}  // namespace
}  // namespace tavrin::testing
