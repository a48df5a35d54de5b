// The portal file chooser against a fake portal on a private session bus.
#include "interface/framework/file_dialog.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>

#include "testing/dbus_session.h"
#include "testing/interface_harness.h"
#include "testing/suite_fixture.h"

namespace tavrin::framework::platform {
namespace {

// Answers OpenFile and SaveFile as the desktop portal does: a request path
// at once, the user's answer later as that request's Response signal.
class FakePortal final : public QDBusVirtualObject {
 public:
  explicit FakePortal(QDBusConnection c) : conn_(std::move(c)) {}
  struct Call {
    QString method, title;
    QVariantMap options;
    QString request;
  };
  std::vector<Call> calls;
  // What the next answer says; nullopt sends none.
  std::optional<std::pair<uint, QVariantMap>> answer;

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& m, const QDBusConnection&) override {
    if (m.interface() != "org.freedesktop.portal.FileChooser") return false;
    auto args = m.arguments();
    Call c{m.member(), args.value(1).toString(), qdbus_cast<QVariantMap>(args.value(2)), {}};
    QString sender = m.service().mid(1).replace('.', '_');
    c.request = "/org/freedesktop/portal/desktop/request/" + sender + "/" +
                c.options.value("handle_token").toString();
    conn_.send(m.createReply(QVariant::fromValue(QDBusObjectPath(c.request))));
    if (answer) {
      auto sig = QDBusMessage::createSignal(c.request, "org.freedesktop.portal.Request", "Response");
      sig << answer->first << answer->second;
      conn_.send(sig);
    }
    calls.push_back(std::move(c));
    return true;
  }

 private:
  QDBusConnection conn_;
};

FileDialogOptions with(std::string title, const std::function<void(FileDialogOptions&)>& f = nullptr) {
  FileDialogOptions o;
  o.title = std::move(title);
  if (f) f(o);
  return o;
}

class FileDialog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { bus().start(); }
  static void TearDownTestSuite() { bus().stop(); }
  static tavrin_testing::SuiteFixture<tavrin_testing::DbusSession>& bus() {
    static tavrin_testing::SuiteFixture<tavrin_testing::DbusSession> fixture;
    return fixture;
  }

  void SetUp() override {
    if (!bus()) GTEST_SKIP() << bus().why();
    fake_conn_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QString::fromStdString(bus()->address()), "fake-portal"));
    ASSERT_TRUE(fake_conn_->isConnected());
    portal_ = std::make_unique<FakePortal>(*fake_conn_);
  }
  void TearDown() override {
    if (fake_conn_) {
      fake_conn_->unregisterService("org.freedesktop.portal.Desktop");
      fake_conn_->unregisterObject("/org/freedesktop/portal/desktop");
      QDBusConnection::disconnectFromBus("fake-portal");
    }
  }
  void serve() {
    ASSERT_TRUE(fake_conn_->registerVirtualObject("/org/freedesktop/portal/desktop", portal_.get()));
    ASSERT_TRUE(fake_conn_->registerService("org.freedesktop.portal.Desktop"));
  }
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
  std::unique_ptr<QDBusConnection> fake_conn_;
  std::unique_ptr<FakePortal> portal_;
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
  ASSERT_TRUE(r);
  ASSERT_TRUE(*r) << r->error();
  EXPECT_EQ(**r, (std::vector<std::string>{"/home/me/Tavrin Backup.json", "/tmp/second.json"}));
  ASSERT_EQ(portal_->calls.size(), 1u);
  const auto& c = portal_->calls[0];
  EXPECT_EQ(c.method, "OpenFile");
  EXPECT_EQ(c.title, "Import backup");
  EXPECT_TRUE(c.options.value("multiple").toBool());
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

TEST_F(FileDialog, CancelGivesNoPathsAndOtherEndsAnError) {
  serve();
  portal_->answer = {1, {}};
  auto cancelled = ask(with("Open"));
  ASSERT_TRUE(cancelled && *cancelled);
  EXPECT_TRUE((*cancelled)->empty());
  portal_->answer = {2, {}};
  auto ended = ask(with("Open"));
  ASSERT_TRUE(ended);
  EXPECT_FALSE(*ended);
}

TEST_F(FileDialog, NoPortalIsAnError) {
  auto r = ask(with("Open"), 2000);
  ASSERT_TRUE(r);
  ASSERT_FALSE(*r);
  EXPECT_NE(r->error().find("could not be opened"), std::string::npos) << r->error();
}

}  // namespace
}  // namespace tavrin::framework::platform
