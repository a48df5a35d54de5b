// The portal file chooser against a fake portal on a private session bus.
#include "interface/framework/file_dialog.h"

#include <gtest/gtest.h>

#include "interface/tests/file_chooser_portal.h"
#include "testing/dbus_session.h"
#include "testing/interface_harness.h"
#include "testing/suite_fixture.h"

namespace tavrin::framework::platform {
namespace {

using testing::FakePortal;

// Builds the options from a title, and lets a callback set the rest, so a test spells out just the
// fields it cares about.
FileDialogOptions with(std::string title, const std::function<void(FileDialogOptions&)>& f = nullptr) {
  FileDialogOptions o;
  o.title = std::move(title);
  if (f) f(o);
  return o;
}

// A test sets the fake portal's answer, calls ask(), then inspects the result and the recorded
// calls. The bus is shared by the suite, while the portal service is new for each test.
class FileDialog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { bus().start(); }
  static void TearDownTestSuite() { bus().stop(); }
  // A function-local static is created on first use and needs no definition outside the class.
  static tavrin_testing::SuiteFixture<tavrin_testing::DbusSession>& bus() {
    static tavrin_testing::SuiteFixture<tavrin_testing::DbusSession> fixture;
    return fixture;
  }

  void SetUp() override {
    // Without a session bus the tests are skipped with the reason, not failed.
    if (!bus()) GTEST_SKIP() << bus().why();
    // The service uses a fixed connection name and disconnects it on destruction, so one service
    // must be gone before the next is made.
    service_ = std::make_unique<testing::PortalService>(bus()->address());
    ASSERT_TRUE(service_->connected());
    portal_ = &service_->portal();
  }
  // Claiming the name is a separate step so that a test can leave the portal absent.
  void serve() { ASSERT_TRUE(service_->serve()); }
  // The dialog answers through a callback, and the fake portal runs in this same thread, so events
  // must be pumped for either side to progress. An empty optional means no answer within five
  // seconds, which differs from a result that holds an error.
  std::optional<FileDialogResult> ask(const FileDialogOptions& o, int timeout_ms = 10000) {
    std::optional<FileDialogResult> result;
    choose_files(
        o, [&](FileDialogResult r) { result = std::move(r); }, timeout_ms);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!result && std::chrono::steady_clock::now() < until)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return result;
  }

  testing::InterfaceHarness h;
  std::unique_ptr<testing::PortalService> service_;
  FakePortal* portal_ = nullptr;
};

TEST_F(FileDialog, OpenReturnsTheChosenLocalFiles) {
  serve();
  QVariantMap results;
  results.insert("uris", QStringList{"file:///home/me/Tavrin%20Backup.json",
                                     "https://example.test/remote.json", "file:///tmp/second.json"});
  portal_->answer = {0, results};
  auto r = ask(with("Import backup", [](FileDialogOptions& o) {
    o.multiple = true;
    o.filters = {{"JSON files", {"*.json"}}};
  }));
  // Three layers are unwrapped: r says that an answer came, *r that it was a success, and **r is
  // the list of paths.
  ASSERT_TRUE(r);
  ASSERT_TRUE(*r) << r->error();
  // The remote address is dropped, %20 becomes a space, and the order of the local files is kept.
  EXPECT_EQ(**r, (std::vector<std::string>{"/home/me/Tavrin Backup.json", "/tmp/second.json"}));
  ASSERT_EQ(portal_->calls.size(), 1u);
  const auto& c = portal_->calls[0];
  EXPECT_EQ(c.method, "OpenFile");
  EXPECT_EQ(c.title, "Import backup");
  EXPECT_TRUE(c.options.value("multiple").toBool());
  // The fake builds the request path from this token, so an empty one would leave the path without
  // its last part.
  EXPECT_FALSE(c.options.value("handle_token").toString().isEmpty());
  EXPECT_EQ(c.options.value("filters").value<QDBusArgument>().currentSignature(), "a(sa(us))");
}

TEST_F(FileDialog, SaveSuggestsANameAndFolder) {
  serve();
  QVariantMap results;
  results.insert("uris", QStringList{"file:///data/out.json"});
  portal_->answer = {0, results};
  auto r = ask(with("Export", [](FileDialogOptions& o) {
    o.save = true;
    o.current_name = "Tavrin Backup.json";
    o.current_folder = "/data";
  }));
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(**r, (std::vector<std::string>{"/data/out.json"}));
  const auto& c = portal_->calls.at(0);
  EXPECT_EQ(c.method, "SaveFile");
  EXPECT_EQ(c.options.value("current_name").toString(), "Tavrin Backup.json");
  EXPECT_EQ(c.options.value("current_folder").toByteArray(), QByteArray("/data", 6));  // NUL-terminated
  EXPECT_FALSE(c.options.contains("multiple"));
}

TEST_F(FileDialog, APathThatIsNotUtf8KeepsItsBytes) {
  serve();
  // %E9 alone is not valid UTF-8, and passing it through a Unicode string would replace it. The
  // path must therefore be decoded as bytes.
  portal_->choose({"file:///tmp/caf%E9%20backup.json", "file:///tmp/%C3%A9t%C3%A9.json"});
  auto r = ask(with("Open"));
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(**r, (std::vector<std::string>{"/tmp/caf\xE9 backup.json", "/tmp/\xC3\xA9t\xC3\xA9.json"}));
}

TEST_F(FileDialog, CancelGivesNoPathsAndOtherEndsAnError) {
  serve();
  portal_->answer = {1, {}};
  auto cancelled = ask(with("Open"));
  // Code 1 is a success with an empty list, while code 2 below is an error, so callers can tell a
  // cancelled dialog from a failed one.
  ASSERT_TRUE(cancelled && *cancelled);
  EXPECT_TRUE((*cancelled)->empty());
  portal_->answer = {2, {}};
  auto ended = ask(with("Open"));
  ASSERT_TRUE(ended);
  EXPECT_FALSE(*ended);
}

TEST_F(FileDialog, NoPortalIsAnError) {
  // Nobody owns the portal's name here. The 2000 ms limit is shorter than the five seconds ask()
  // waits, so even a timeout would arrive as an error.
  auto r = ask(with("Open"), 2000);
  ASSERT_TRUE(r);
  ASSERT_FALSE(*r);
  EXPECT_NE(r->error().find("could not be opened"), std::string::npos) << r->error();
}

}  // namespace
}  // namespace tavrin::framework::platform
