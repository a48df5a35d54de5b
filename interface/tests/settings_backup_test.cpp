// The App page's backup section on real cores and files: the export and
// open dialogs are the portal's file chooser (a stand-in on a private bus),
// a backup of chosen sections is written to the chosen file and imported
// on a second data folder, and refusals show the core's own text.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/support/log.h"
#include "interface/features/settings/app/app_page.h"
#include "interface/tests/file_chooser_portal.h"
#include "interface/tests/settings_fixture.h"
#include "testing/dbus_session.h"
#include "testing/suite_fixture.h"

namespace tavrin::testing {
namespace {

namespace fs = std::filesystem;
using tavrin_core::support::log::Capture;

QString file_uri(const fs::path& path) {
  // Percent-encoded bytes, as the portal sends them.
  return "file://" + QString::fromLatin1(QByteArray::fromStdString(path.native()).toPercentEncoding("/"));
}

class SettingsBackup : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qt_application();
    bus().start();
    // Qt keeps the connection it makes now; the core's home later hides the bus.
    if (bus()) QDBusConnection::sessionBus().isConnected();
  }
  static void TearDownTestSuite() { bus().stop(); }
  static tavrin_testing::SuiteFixture<tavrin_testing::DbusSession>& bus() {
    static tavrin_testing::SuiteFixture<tavrin_testing::DbusSession> fixture;
    return fixture;
  }
  void SetUp() override {
    if (!bus()) GTEST_SKIP() << bus().why();
    service = std::make_unique<PortalService>(bus()->address());
    ASSERT_TRUE(service->connected());
    ASSERT_TRUE(service->serve());
  }
  FakePortal& portal() { return service->portal(); }

  // Waits for the portal's answer and the job's result to reach the page,
  // then draws the frames in which a status line that opens scrolls.
  bool done(SettingsHost& host) {
    const bool answered = host.pump([&] {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      return host.find("backup-status").has_value() ||
             (!host.shows("Working...") && !host.shows("Saving..."));
    });
    for (int i = 0; i < 3; ++i) host.frame();
    return answered;
  }
  // The status line's text, if one shows.
  std::optional<std::string> status(SettingsHost& host) {
    auto line = host.find("backup-status");
    if (!line) return std::nullopt;
    for (const auto& t : host.texts())
      if (line->contains(t.bounds.center())) return t.text;
    return std::nullopt;
  }
  const features::settings::app::BackupSection& section(SettingsHost& host) {
    auto page = std::static_pointer_cast<fw::EntitySlot<features::settings::app::AppPage>>(
        host.view().current_page().entity);
    return page->value.backup_section.read(host.app());
  }
  // Clicks and draws without running the queue: a job's result waits.
  void click_only(SettingsHost& host, const fw::ElementId& id) {
    const auto p = host.of(id).center();
    host.window->dispatch_mouse_move({p, std::nullopt, {}});
    host.window->draw();
    host.window->dispatch_mouse_down({fw::MouseButton::Left, p, {}, 1});
    host.window->draw();
    host.window->dispatch_mouse_up({fw::MouseButton::Left, p, {}, 1});
    host.window->draw();
  }

  std::unique_ptr<PortalService> service;
  tavrin_testing::TempDir files;
};

TEST_F(SettingsBackup, ExportsChosenSectionsToTheChosenFileAndImportsThemElsewhere) {
  const fs::path target = files / "Tavrin Backup.json";
  {
    tavrin_testing::CoreHome home;
    SettingsHost host(home);
    ASSERT_TRUE(host.core->create_dictionary_entry("teh", "the", false, false, false));
    host.select_tab(SettingsTab::App);
    EXPECT_TRUE(host.shows("Import..."));
    EXPECT_FALSE(host.find("export-form"));
    EXPECT_FALSE(host.find("backup-status"));

    host.click("export-backup-button");
    ASSERT_TRUE(host.find("export-form"));
    EXPECT_TRUE(host.shows("No location chosen"));
    // Without a destination, Save Backup does nothing.
    host.click("save-backup");
    EXPECT_FALSE(host.find("backup-status"));

    portal().choose({file_uri(target)});
    host.click("choose-export-destination");
    EXPECT_TRUE(host.pump([&] {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      return !host.shows("No location chosen");
    })) << portal().calls.size()
        << " " << status(host).value_or("no status") << " " << section(host).destination.value_or("none");
    ASSERT_EQ(portal().calls.size(), 1u) << status(host).value_or("no status");
    EXPECT_EQ(portal().calls[0].method, "SaveFile");
    EXPECT_EQ(portal().calls[0].options.value("current_name").toString(), "Tavrin Backup.json");
    // Only the dictionary.
    host.click("include-prompts");
    host.click("include-app-settings");
    // While it runs the buttons say so and take no clicks.
    click_only(host, "save-backup");
    EXPECT_TRUE(host.shows("Saving..."));
    EXPECT_TRUE(host.shows("Working..."));
    ASSERT_TRUE(done(host));
    EXPECT_EQ(status(host), "Exported backup to Tavrin Backup.json.");
    // The form stays open with its destination, for the same export again.
    EXPECT_TRUE(host.find("export-form"));
    EXPECT_FALSE(host.shows("No location chosen"));

    std::ifstream in(target);
    const auto document = nlohmann::json::parse(in);
    EXPECT_EQ(document.at("schemaVersion"), 2);
    EXPECT_FALSE(document.contains("prompts"));
    ASSERT_EQ(document.at("dictionary").size(), 1u);
    EXPECT_EQ(document.at("dictionary")[0].at("findText"), "teh");

    // Cancel forgets the destination but keeps the check boxes.
    host.click("cancel-export");
    host.click("export-backup-button");
    EXPECT_TRUE(host.shows("No location chosen"));
    EXPECT_FALSE(section(host).include_prompts);
    EXPECT_TRUE(section(host).include_dictionary);
  }
  {
    tavrin_testing::CoreHome second;
    SettingsHost host(second);
    ASSERT_TRUE(host.pump([&] { return !host.s().loading(); }));
    EXPECT_TRUE(host.s().dictionary_entries.empty());
    host.select_tab(SettingsTab::App);
    portal().calls.clear();
    portal().choose({file_uri(target)});
    host.click("import-backup-button");
    ASSERT_TRUE(done(host));
    EXPECT_EQ(status(host), "Imported all sections from Tavrin Backup.json.");
    ASSERT_EQ(portal().calls.size(), 1u);
    EXPECT_EQ(portal().calls[0].method, "OpenFile");
    EXPECT_FALSE(portal().calls[0].options.value("multiple").toBool());
    // The page that lists them hears of it from the core.
    ASSERT_TRUE(host.pump([&] { return host.s().dictionary_entries.size() == 1; }));
    EXPECT_EQ(host.s().dictionary_entries[0].findText, "teh");
  }
}

// In a low window the form and the status line open below the page's
// visible part; each is scrolled into view as it opens. The export runs on
// the framework's background executor.
TEST_F(SettingsBackup, TheFormAndTheStatusLineAreScrolledIntoViewAsTheyOpen) {
  const fs::path target = files / "Tavrin Backup.json";
  tavrin_testing::CoreHome home;
  SettingsHost host(home, {1000, 560});
  host.select_tab(SettingsTab::App);
  auto inside = [&](const char* id) {
    const auto view = host.find("settings-content");
    const auto element = host.find(id);
    return view && element && element->top() >= view->top() - 0.5f &&
           element->bottom() <= view->bottom() + 0.5f;
  };
  host.click("export-backup-button");
  ASSERT_TRUE(host.find("export-form"));
  host.settle();
  EXPECT_TRUE(inside("export-form")) << "the form opened out of view";

  portal().choose({file_uri(target)});
  host.click("choose-export-destination");
  ASSERT_TRUE(host.pump([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return !host.shows("No location chosen");
  }));
  const auto jobs = host.app().background_jobs();
  host.click("save-backup");
  ASSERT_TRUE(done(host));
  EXPECT_EQ(status(host), "Exported backup to Tavrin Backup.json.");
  EXPECT_EQ(host.app().background_jobs(), jobs + 1);
  host.settle();
  EXPECT_TRUE(inside("backup-status")) << "the status line opened out of view";
}

TEST_F(SettingsBackup, RefusalsShowTheCoresTextAndCancelsChangeNothing) {
  tavrin_testing::CoreHome home;
  SettingsHost host(home);
  host.select_tab(SettingsTab::App);

  // A damaged file is refused with where it broke.
  const fs::path damaged = files / "damaged.json";
  std::ofstream(damaged) << "{\n  \"schemaVersion\": 2,\n  \"exportedAt\": \"2026-01-01T00:00:00Z\",\n  "
                            "\"prompts\": [ oops ]\n}\n";
  portal().choose({file_uri(damaged)});
  host.click("import-backup-button");
  ASSERT_TRUE(done(host));
  const std::string shown = status(host).value_or("");
  EXPECT_TRUE(shown.starts_with("This file is not a Tavrin backup.\n")) << shown;
  EXPECT_NE(shown.find("at line 4 column"), std::string::npos) << shown;

  // Another schema version.
  const fs::path future = files / "future.json";
  std::ofstream(future) << R"({"schemaVersion": 3, "exportedAt": "2026-01-01T00:00:00Z"})";
  portal().choose({file_uri(future)});
  host.click("import-backup-button");
  ASSERT_TRUE(done(host));
  EXPECT_EQ(status(host),
            "This backup uses schema version 3, which is not supported by this version of Tavrin.");

  // A cancelled open dialog ends the import with no status.
  portal().cancel();
  host.click("import-backup-button");
  ASSERT_TRUE(host.pump([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return host.shows("Import...");
  }));
  EXPECT_FALSE(host.find("backup-status"));

  // Nothing ticked: Save Backup is off.
  portal().choose({file_uri(files / "out.json")});
  host.click("export-backup-button");
  host.click("choose-export-destination");
  ASSERT_TRUE(host.pump([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return !host.shows("No location chosen");
  }));
  for (auto id : {"include-prompts", "include-app-settings", "include-dictionary"}) host.click(id);
  host.click("save-backup");
  host.settle();
  EXPECT_FALSE(fs::exists(files / "out.json"));
  // A folder as the destination: the core's file error, as it is.
  host.click("include-prompts");
  portal().choose({file_uri(files.path())});
  host.click("choose-export-destination");
  ASSERT_TRUE(host.pump([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return section(host).destination == files.path();
  }));
  host.click("save-backup");
  ASSERT_TRUE(done(host));
  ASSERT_TRUE(status(host));
  EXPECT_EQ(status(host)->rfind("Exported", 0), std::string::npos) << *status(host);

  // Cancelling the save dialog drops the destination chosen before.
  portal().cancel();
  host.click("choose-export-destination");
  ASSERT_TRUE(host.pump([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return host.shows("No location chosen");
  }));

  // No portal at all: the dialog error, logged.
  service.reset();
  Capture capture;
  host.click("import-backup-button");
  ASSERT_TRUE(host.pump(
      [&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return host.shows("Tavrin could not open a file dialog on this system.");
      },
      std::chrono::seconds(15)));
  EXPECT_TRUE(host.shows("Import..."));
  const auto records = capture.records_for("tavrin::features::settings::app::backup");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message.rfind("could not open a file dialog: ", 0), 0u);

  // Leaving the tab and coming back starts the section afresh.
  host.select_tab(SettingsTab::Audio);
  host.select_tab(SettingsTab::App);
  EXPECT_FALSE(host.find("backup-status"));
  EXPECT_FALSE(host.find("export-form"));
}

TEST_F(SettingsBackup, AFileNameThatIsNotUtf8StaysTheFileWritten) {
  tavrin_testing::CoreHome home;
  SettingsHost host(home);
  host.select_tab(SettingsTab::App);
  const fs::path target = files / fs::path(std::string("caf\xE9.json"));
  portal().choose({file_uri(target)});
  host.click("export-backup-button");
  host.click("choose-export-destination");
  ASSERT_TRUE(host.pump([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return !host.shows("No location chosen");
  }));
  host.click("save-backup");
  ASSERT_TRUE(done(host));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(status(host), "Exported backup to caf\uFFFD.json.");
}

}  // namespace
}  // namespace tavrin::testing
