// Application icons, the Apps page, its defaults editor and the Add App
// picker on a real core whose desktop layer is this system's, reading an XDG
// tree of desktop entries and icon themes written by the test (hostile
// entries among them), and a real store; gallery pictures of each view.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/db/database.h"
#include "core/platform/linux.h"
#include "interface/features/apps/apps_page.h"
#include "interface/features/apps/presentation.h"
#include "interface/features/kit/app_icon.h"
#include "interface/features/kit/side_panel.h"
#include "interface/framework/scene.h"
#include "interface/tests/page_fixture.h"
#include "interface/ui/icon.h"
#include "testing/sqlite_cli.h"
#include "testing/xdg_tree.h"

namespace tavrin::features::apps {
namespace {

using namespace framework;
using namespace std::chrono_literals;
using namespace std::string_view_literals;

// Exercises the path from desktop entries on disk to icons and rows on screen, and from clicks
// back to the stored records. DesktopFixture opens a core with the real desktop layer and then
// writes an XDG tree, which each test or fixture fills before the page looks at it. Icons and the
// application list load in the background, so tests pump events until the state settles and then
// draw a frame. The store is read back directly from the core, which keeps the checks independent
// of what the page believes.
constexpr std::string_view kPng =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x04\x00\x00\x00\x04\x08\x06"
    "\x00\x00\x00\xa9\xf1\x9e\x7e\x00\x00\x00\x12\x49\x44\x41\x54\x78\x9c\x63\xb8\x60\x60\xf0\x1f\x19\x33\x90"
    "\x2e\x00\x00\x9f\xf8\x22\xf1\xc2\x21\x00\x7e\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82"sv;
constexpr std::string_view kSvg =
    "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'><rect width='16' height='16' "
    "fill='#3060d0'/></svg>";

// The format comes from a fixed set of lower-case type names, with aliases such as jpg and tif.
// Parameters other than a closing base64 marker, white space and the URL-safe alphabet are
// refused. Missing padding is accepted: "QUI" holds 18 bits, which give the two bytes "AB".
// "QUJDR" is refused, since its fifth character leaves 6 bits, too few for a byte. An empty
// payload decodes to empty data.
TEST(AppIconDataUrl, DecodesOnlyStrictBase64ImageUrls) {
  struct Case {
    std::string url;
    std::optional<kit::DecodedImage> want;
  };
  const Case cases[] = {
      {"data:image/png;base64,iVBORw0KGgo=", kit::DecodedImage{kit::ImageFormat::Png, "\x89PNG\r\n\x1a\n"}},
      {"data:image/svg+xml;base64,QQ==", kit::DecodedImage{kit::ImageFormat::Svg, "A"}},
      {"data:image/jpg;base64,QUI", kit::DecodedImage{kit::ImageFormat::Jpeg, "AB"}},
      {"data:image/x-portable-anymap;base64,", kit::DecodedImage{kit::ImageFormat::Pnm, ""}},
      {"data:image/tif;base64,QUJD", kit::DecodedImage{kit::ImageFormat::Tiff, "ABC"}},
      {"data:image/PNG;base64,AAAA", std::nullopt},
      {"data:image/png,AAAA", std::nullopt},
      {"data:image/png;charset=utf-8;base64,AAAA", std::nullopt},
      {"data:image/png;base64;x,AAAA", std::nullopt},
      {"data:;base64,AAAA", std::nullopt},
      {"data:base64,AAAA", std::nullopt},
      {"data:image/png;base64", std::nullopt},
      {"image/png;base64,AAAA", std::nullopt},
      {"data:image/png;base64,AA\nAA", std::nullopt},
      {"data:image/png;base64,AA AA", std::nullopt},
      {"data:image/png;base64,A=AA", std::nullopt},
      {"data:image/png;base64,-_AA", std::nullopt},
      {"data:image/png;base64,Q===", std::nullopt},
      {"data:image/png;base64,QUJDR", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(kit::decode_image_data_url(c.url), c.want) << c.url;
}

// A core whose desktop layer is this system's, over the test's XDG tree.
template <class P>
struct DesktopFixture : testing::PageFixture<P> {
  // Held by pointer because it must be made after the core is open, not together with the fixture.
  std::unique_ptr<tavrin_testing::XdgTree> tree;
  // These two are set while the fixture is built, before SetUp opens the core, so the desktop
  // layer made from the environment finds no display of the machine running the test.
  tavrin_testing::ScopedEnv no_wayland{"WAYLAND_DISPLAY", nullptr};
  tavrin_testing::ScopedEnv no_display{"DISPLAY", nullptr};

  // Replaces the core's desktop factory and then creates an empty tree. Callers fill the tree
  // afterwards and open their page last.
  void open_desktop_core() {
    this->open_core([](tavrin_core::app::OpenParts& parts) {
      parts.desktop = []() -> std::unique_ptr<tavrin_core::platform::Desktop> {
        return tavrin_core::platform::Linux::from_environment();
      };
    });
    // After the core's data folder was chosen under its own home.
    tree = std::make_unique<tavrin_testing::XdgTree>();
  }
  // Icon lookups still decoding on the core end before the core goes, so
  // that none is left decoding while the test program exits.
  void close_desktop_core() {
    this->pump([&] {
      App& app = this->app();
      // The image table is created when it is first needed; a test that drew no icon has nothing
      // to wait for.
      if (!app.has_global<kit::AppIconImages>()) return true;
      return std::ranges::none_of(app.global<kit::AppIconImages>().images, [](const auto& entry) {
        return entry.second.state == kit::AppIconImage::State::Loading;
      });
    });
    this->close_core();
  }
};

// Rows of icons, as the pages draw them.
struct IconStrip {
  Entity<state::AppState> state;
  // Each pair is an icon's key, the path of its desktop entry, and the side of its square in
  // pixels.
  std::vector<std::pair<std::string, float>> icons;
  static Entity<IconStrip> create(const Entity<state::AppState>& state, Window&, App& app) {
    return app.new_entity<IconStrip>(IconStrip{state, {}});
  }
  AnyElement render(Window&, Context<IconStrip>&) {
    auto row = div().flex_row().gap(px(12)).p(px(12));
    for (std::size_t i = 0; i < icons.size(); ++i)
      std::move(row).child(
          div().id(ElementId("icon", i)).child(kit::AppIcon{icons[i].first, state, icons[i].second}));
    return AnyElement(std::move(row));
  }
  std::optional<kit::SidePanel> right_panel(App&) const { return std::nullopt; }
};

// Shows a strip of icons in place of a real page. The strip starts empty, so tests can write their
// entries and icon files after SetUp and begin the lookups with show().
struct AppIconUi : ::testing::Test, DesktopFixture<IconStrip> {
  void SetUp() override {
    open_desktop_core();
    open_page({720, 160});
  }
  void TearDown() override { close_desktop_core(); }
  const kit::AppIconImages& images() { return app().global<kit::AppIconImages>(); }
  // Replaces the whole strip and draws it; drawing is what starts the lookup of a key not seen
  // before.
  void show(std::vector<std::pair<std::string, float>> icons) {
    page.update(app(), [&](IconStrip& s, Context<IconStrip>& cx) {
      s.icons = std::move(icons);
      cx.notify();
    });
    frame();
  }
  // The images painted, by their bounds.
  std::vector<ImagePrim> painted_images() {
    // Reads the painted scene, so an icon counts only if it was really drawn. The fallback glyph
    // is an image primitive too and is told apart by its size.
    std::vector<ImagePrim> out;
    for (const auto& p : w->scene().primitives())
      if (auto* i = std::get_if<ImagePrim>(&p)) out.push_back(*i);
    return out;
  }
};

// The entries cover a raster icon, a scalable one, a name with no file, a file that is no image, a
// name leading out of the theme and an entry outside the applications folders. Each is looked up
// by the path of its entry.
TEST_F(AppIconUi, EachKeyIsFetchedOnceAndFallsBackToTheGlyph) {
  const auto png = tree->app(1, "png.desktop", "Png", "Icon=png-app\n");
  tree->file(1, "icons/hicolor/48x48/apps/png-app.png", kPng);
  const auto svg = tree->app(1, "svg.desktop", "Svg", "Icon=svg-app\n");
  tree->file(1, "icons/hicolor/scalable/apps/svg-app.svg", kSvg);
  const auto missing = tree->app(1, "missing.desktop", "Missing", "Icon=nowhere\n");
  const auto damaged = tree->app(1, "damaged.desktop", "Damaged", "Icon=damaged\n");
  tree->file(1, "icons/hicolor/48x48/apps/damaged.png", "\x89PNG but not really");
  // Hostile: a name leading out of the icon folders, and an entry outside
  // every applications folder.
  const auto escape = tree->app(1, "escape.desktop", "Escape", "Icon=../../../png.desktop\n");
  const auto outside = tree->file(1, "elsewhere/out.desktop", "[Desktop Entry]\nName=Out\nIcon=png-app\n");

  std::vector<std::pair<std::string, float>> icons;
  for (int i = 0; i < 10; ++i) icons.push_back({png.string(), 32});
  show(icons);
  EXPECT_EQ(images().loads_started, 1u) << "ten icons of one key start one lookup";
  // Checked before any pumping, while the answer has not been taken up yet.
  ASSERT_EQ(images().images.at(png.string()).state, kit::AppIconImage::State::Loading);
  // Only the faint ring shows while loading.
  EXPECT_TRUE(painted_images().empty());
  ASSERT_TRUE(
      pump([&] { return images().images.at(png.string()).state != kit::AppIconImage::State::Loading; }));

  struct Case {
    std::string key;
    kit::AppIconImage::State state;
    bool drawn;  // the image itself, not the glyph
  };
  const Case cases[] = {
      {png.string(), kit::AppIconImage::State::Loaded, true},
      {svg.string(), kit::AppIconImage::State::Loaded, true},
      {missing.string(), kit::AppIconImage::State::Failed, false},
      // Bytes no decoder takes are kept, and the glyph is drawn.
      {damaged.string(), kit::AppIconImage::State::Loaded, false},
      {escape.string(), kit::AppIconImage::State::Failed, false},
      {outside.string(), kit::AppIconImage::State::Failed, false},
  };
  // Keys are shown one at a time, so the single painted image must belong to the case at hand.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    show({{c.key, 32}});
    // show() has already drawn the key, so its entry exists and at() does not throw.
    ASSERT_TRUE(pump([&] { return images().images.at(c.key).state != kit::AppIconImage::State::Loading; }));
    frame();
    EXPECT_EQ(images().images.at(c.key).state, c.state);
    const auto drawn = painted_images();
    ASSERT_EQ(drawn.size(), 1u);
    // A real icon fills the square and has corners of 22 % of its side: 0.22 × 32 = 7.04. The
    // glyph is laid out for 0.6 × 32 = 19.2 instead.
    if (c.drawn) {
      EXPECT_FLOAT_EQ(drawn[0].bounds.size.width, 32);
      EXPECT_NEAR(drawn[0].corner_radii.top_left, 7.04f, 1e-4);
    } else {
      // The glyph at 60 % of the square, in the toolkit's icon box.
      EXPECT_FLOAT_EQ(drawn[0].bounds.size.width, (ui::icon::Icon{0.6f * 32, {}, {}}.box_px()));
    }
  }
  const std::size_t started = images().loads_started;
  // One lookup for the PNG before the loop and one for each of the five other keys. The PNG's own
  // case adds none.
  EXPECT_EQ(started, 1u + 5u);
  // Drawn again later, no key asks the core again; sizes follow the caller.
  std::vector<std::pair<std::string, float>> all;
  for (const auto& c : cases) all.push_back({c.key, 24});
  // The same key at 24 and at 28 pixels: the size is not part of the key, so this starts no
  // lookup. Failed and undecodable icons are not tried again either.
  all.push_back({png.string(), 28});
  show(all);
  EXPECT_EQ(images().loads_started, started);
  h.gallery("app-icons", {720, 160}, [this](Window& win, App& a) { return root(win, a); });
}

// The page, its editor and the picker.

using tavrin_core::models::AppPromptDefault;
using tavrin_core::models::InstalledApplication;

AppPromptDefault record_of(std::string name, std::string bundle, std::string path) {
  AppPromptDefault r;
  // Copied here because the next line moves the name away.
  r.id = name;
  r.appName = std::move(name);
  r.bundleIdentifier = std::move(bundle);
  r.appPath = std::move(path);
  return r;
}

// Both lists match the query without regard to case and without trimming it, against the name, the
// bundle identifier and the path. The picker's list also leaves out what is configured already.
TEST(AppsPresentation, ConfiguredAndInstalledListsFollowTheSearchAsTyped) {
  const std::vector<AppPromptDefault> configured = {
      record_of("Code", "code.desktop", "/usr/share/applications/code.desktop"),
      record_of("Console", "org.gnome.Console.desktop", "/usr/share/applications/terminal/console.desktop"),
      record_of("Two  Spaces", "two.desktop", "/x/two.desktop"),
  };
  struct Case {
    std::string query;
    std::vector<std::string> names;
  };
  // "TERM" finds Console through the "terminal" folder in its path. One space or two find the
  // record whose name has two spaces in a row, as nothing is trimmed.
  const Case cases[] = {
      {"", {"Code", "Console", "Two  Spaces"}},
      {"TERM", {"Console"}},
      {"  ", {"Two  Spaces"}},
      {" ", {"Two  Spaces"}},
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> names;
    for (const auto& r : filtered_configured_apps(configured, c.query)) names.push_back(r.appName);
    EXPECT_EQ(names, c.names) << '"' << c.query << '"';
  }
  // The bundle identifier alone decides whether an application is configured: here it differs in
  // case and the path differs altogether.
  EXPECT_EQ(
      existing_configured_app(configured, {"Console", "ORG.GNOME.CONSOLE.DESKTOP", "/elsewhere"})->appName,
      "Console");
  // The counterpart: the path of a configured record under another identifier is no match.
  EXPECT_FALSE(existing_configured_app(configured,
                                       {"Other", "other.desktop", "/usr/share/applications/code.desktop"}));

  const std::vector<InstalledApplication> installed = {
      {"Visual Studio", "com.visualstudio.CODE.desktop", "/a/vs.desktop"},
      {"Editor", "editor.desktop", "/opt/code/editor.desktop"},
      {"Code", "CODE.desktop", "/b/code.desktop"},  // configured, up to case
      {"Files", "org.gnome.Nautilus.desktop", "/c/files.desktop"},
      {"My App", "my.desktop", "/d/my.desktop"},
  };
  // Whole identifiers are compared. "CODE.desktop" is therefore dropped as configured, while
  // "com.visualstudio.CODE.desktop" stays.
  const auto ids = configured_bundle_identifiers(configured);
  struct Pick {
    std::string query;
    std::vector<std::string> names;
  };
  // "CODE" finds Visual Studio through its identifier and Editor through its folder /opt/code. The
  // entry named Code would match as well, but it is configured.
  const Pick picks[] = {
      {"", {"Visual Studio", "Editor", "Files", "My App"}},
      {"CODE", {"Visual Studio", "Editor"}},
      {" ", {"Visual Studio", "My App"}},
      {"zzz", {}},
  };
  for (const auto& c : picks) {
    std::vector<std::string> names;
    for (const auto& a : filtered_installed_applications(installed, ids, c.query)) names.push_back(a.name);
    EXPECT_EQ(names, c.names) << '"' << c.query << '"';
  }
  // The identifier is lower-cased and the path kept as it is, so two entries with one identifier
  // in different folders have different ids.
  EXPECT_EQ(installed_application_id(installed[0]), "com.visualstudio.code.desktop|/a/vs.desktop");
}

// Opens the real Apps page over a small set of installed applications spread over three data
// folders. The tree is filled before the page opens. Records are made through the core and not
// through the page, so synced() must run before a test looks for their rows.
struct AppsUi : ::testing::Test, DesktopFixture<AppsPage> {
  std::filesystem::path firefox, terminal, editor_app, files;

  void SetUp() override {
    open_desktop_core();
    firefox = tree->app(1, "firefox.desktop", "Firefox", "Icon=firefox\n");
    tree->file(1, "icons/hicolor/48x48/apps/firefox.png", kPng);
    terminal = tree->app(1, "org.gnome.Terminal.desktop", "Terminal", "Icon=terminal\n");
    tree->file(1, "icons/hicolor/scalable/apps/terminal.svg", kSvg);
    editor_app = tree->app(2, "code.desktop", "Code Editor");
    files = tree->app(0, "files.desktop", "Files", "Icon=../../escape\n");
    // Hostile: a folder that links back to itself, and entries that hide.
    std::filesystem::create_directory_symlink(tree->folder(1) / "applications",
                                              tree->folder(1) / "applications" / "loop");
    // A well-formed entry that asks not to be shown, and below it a file that does not parse.
    // Neither may appear in the picker or stop the scan.
    tree->app(1, "hidden.desktop", "Hidden", "NoDisplay=true\n");
    tree->entry(1, "broken.desktop", "not an entry at all\n");
    open_page();
  }
  void TearDown() override { close_desktop_core(); }

  // Asks the core each time, so it shows what is saved even while the page lags behind. A failed
  // listing fails the test and counts as empty.
  std::vector<AppPromptDefault> stored() {
    auto listed = core->list_app_prompt_defaults();
    EXPECT_TRUE(listed);
    return listed.value_or(std::vector<AppPromptDefault>{});
  }
  void synced() {
    // The page learns of a change through events. The store is read anew in each round, so the
    // wait ends when both agree. A failed ASSERT leaves this helper but not the test that called
    // it.
    ASSERT_TRUE(pump([&] { return state.read(app()).app_prompt_defaults == stored(); }));
    frame();
  }
  AppPromptDefault configure(const std::string& name, const std::string& bundle,
                             const std::filesystem::path& path) {
    // Bypasses the page, as if the record had been made elsewhere.
    auto made = core->create_app_prompt_default({name, bundle, path.string()});
    EXPECT_TRUE(made);
    return *made;
  }
  std::optional<Entity<AppDefaultsEditor>> editor() { return page.read(app()).editor; }
  std::optional<Entity<InstalledApplicationsPicker>> picker() { return page.read(app()).picker; }
  // Opens the picker and waits for its list.
  void open_loaded_picker() {
    click("add-app");
    ASSERT_TRUE(picker());
    ASSERT_TRUE(pump([&] { return !picker()->read(app()).is_loading; }));
    frame();
  }
  std::string row_of(const std::filesystem::path& path, const std::string& bundle) {
    // The id is made from the identifier and the path, so the name can stay empty.
    return "installed-application-" + installed_application_id({"", bundle, path.string()});
  }
  // Lets the overlay's closing animation run out.
  void settle_overlay() {
    // Advances 20 × 50 ms, one second in all, in small steps so that the animation gets frames
    // along the way.
    for (int i = 0; i < 20; ++i) advance(50ms);
  }
};

TEST_F(AppsUi, EmptyAndNoMatchStates) {
  EXPECT_TRUE(painted_text("Apps"));
  EXPECT_TRUE(painted_text("No apps configured"));
  EXPECT_TRUE(painted_text("Add an app to control pasting and session pausing in it."));
  gallery("apps-page-empty", {980, 560});
  configure("Firefox", "firefox", firefox);
  synced();
  EXPECT_TRUE(painted_text("Firefox"));
  page.update(app(), [&](AppsPage& p, Context<AppsPage>& cx) { p.focus_search(*w, cx); });
  frame();
  // Two spaces are a real query, since the search is not trimmed, and "Firefox" contains none.
  type("  ");
  EXPECT_TRUE(painted_text("No matching apps"));
  EXPECT_TRUE(painted_text("Try a different search phrase."));
}

// Follows one picker from the scan to the saved record. It also holds down the points where a
// repeated or stale input could do harm: a selection hidden by the search, and confirmations that
// arrive while the picker closes.
TEST_F(AppsUi, ThePickerListsSearchesAndAddsOneRecord) {
  // Stored in capitals on purpose, to show that the picker leaves the application out although the
  // case differs.
  configure("Terminal", "ORG.GNOME.TERMINAL", terminal);
  synced();
  // While loading: the spinner's text, and Add App disabled.
  page.update(app(), [&](AppsPage& p, Context<AppsPage>& cx) { p.open_picker(cx); });
  // Drawn before the pump below lets the scan's result in, so the loading state is what gets
  // painted.
  w->draw();
  EXPECT_TRUE(painted_text("Scanning applications..."));
  EXPECT_TRUE(painted_text("Choose an installed application."));
  ASSERT_TRUE(pump([&] { return !picker()->read(app()).is_loading; }));
  frame();
  settle_overlay();
  ASSERT_TRUE(picker());
  ASSERT_FALSE(page.read(app()).is_closing_picker);
  ASSERT_TRUE(find("installed-applications-picker"));
  // The picker's identifiers are the entries' file names without ".desktop".
  const std::string ff = row_of(firefox, "firefox"), code = row_of(editor_app, "code");
  EXPECT_TRUE(find(ff));
  EXPECT_TRUE(find(code));
  EXPECT_TRUE(find(row_of(files, "files")));
  EXPECT_FALSE(find(row_of(terminal, "org.gnome.terminal"))) << "configured up to case";
  EXPECT_FALSE(painted_text("Hidden"));
  gallery("apps-picker", {1180, 760});
  // Selecting, then a search that hides the row, clears the selection.
  click(ff);
  EXPECT_TRUE(picker()->read(app()).selected_application());
  click("installed-applications-search");
  type("CODE");
  EXPECT_FALSE(find(ff));
  EXPECT_TRUE(find(code));
  // The selection itself is dropped, not merely hidden; otherwise Add could store an application
  // the user no longer sees.
  EXPECT_FALSE(picker()->read(app()).selected_id);
  for (int i = 0; i < 4; ++i) key("backspace");
  EXPECT_TRUE(find(ff));
  EXPECT_FALSE(picker()->read(app()).selected_id) << "clearing the search does not restore it";
  type("zzz");
  EXPECT_TRUE(painted_text("No apps match your search."));
  for (int i = 0; i < 3; ++i) key("backspace");
  // Up and Down do not select; Enter adds the selected one, once.
  key("down");
  EXPECT_FALSE(picker()->read(app()).selected_id);
  click(ff);
  // The first Enter adds the application and starts the closing. The second Enter and the click on
  // Add reach a picker that is closing and must not add again.
  key("enter");
  key("enter");
  click("installed-applications-add");
  auto saved = stored();
  // Terminal from the start and one Firefox.
  ASSERT_EQ(saved.size(), 2u);
  const auto added = std::find_if(saved.begin(), saved.end(), [](auto& r) { return r.appName == "Firefox"; });
  ASSERT_NE(added, saved.end());
  // A new record starts without any prompt: "none" for dictation and an empty list of automatic
  // ones.
  EXPECT_EQ(added->dictationPromptId, "none");
  EXPECT_EQ(added->autoPromptIds, "");
  // The editor opens with the new record at once, while the picker is still closing.
  ASSERT_TRUE(editor());
  EXPECT_EQ(editor()->read(app()).app.id, added->id);
  // The overlay plays its closing animation before the picker goes.
  EXPECT_TRUE(picker());
  EXPECT_TRUE(page.read(app()).is_closing_picker);
  settle_overlay();
  EXPECT_FALSE(picker());
  synced();
  EXPECT_TRUE(painted_text("Firefox Defaults"));
  gallery("apps-page-with-editor", {1180, 760});
}

// Calls the page directly, because the picker does not offer an application that is configured.
// The identifier matches up to case, so the other path neither makes a second record nor prevents
// the existing one from opening.
TEST_F(AppsUi, AddingAConfiguredApplicationOpensItsRecord) {
  const auto existing = configure("Firefox", "firefox", firefox);
  synced();
  page.update(app(), [&](AppsPage& p, Context<AppsPage>& cx) {
    p.add_configured_app({"Firefox", "FIREFOX", "/elsewhere/firefox.desktop"}, cx);
  });
  frame();
  EXPECT_EQ(stored().size(), 1u);
  ASSERT_TRUE(editor());
  EXPECT_EQ(editor()->read(app()).app.id, existing.id);
}

TEST_F(AppsUi, RowsOpenSwitchAndCloseTheEditorAndTheMenuRemoves) {
  const auto ff = configure("Firefox", "firefox", firefox);
  const auto term = configure("Terminal", "org.gnome.Terminal", terminal);
  synced();
  click("app-row-" + ff.id);
  ASSERT_TRUE(editor());
  click("app-row-" + term.id);
  EXPECT_EQ(page.read(app()).selected_app_id(app()), term.id);
  // A click on the row whose editor is open closes it, while a click on another row switches to
  // that one.
  click("app-row-" + term.id);
  EXPECT_FALSE(editor());
  click("app-row-" + ff.id);
  click("app-row-" + ff.id, MouseButton::Right);
  // The call also returns the menu's entries, which shows that Remove is the sole one.
  EXPECT_EQ(choose_in_menu("Remove"), std::vector<std::string>{"Remove"});
  EXPECT_FALSE(editor());
  synced();
  EXPECT_FALSE(find("app-row-" + ff.id));
  ASSERT_EQ(stored().size(), 1u);
  // Deleted elsewhere: the open editor closes on the next change.
  click("app-row-" + term.id);
  ASSERT_TRUE(editor());
  const std::string ids[] = {term.id};
  // Deleted through the core, so the page hears of it only by the change event.
  ASSERT_TRUE(core->delete_app_prompt_defaults(ids));
  ASSERT_TRUE(pump([&] { return !editor(); }));
  EXPECT_TRUE(stored().empty());
}

// Counts the editor's writes with a database trigger, since the saved values alone could not tell
// one write from two equal ones. Time is advanced by hand to stop just before and just after the
// editor's 250 ms delay.
TEST_F(AppsUi, TheEditorWritesOnlyChangedSwitchesOntoTheStoredRecord) {
  if (!tavrin_testing::sqlite3_cli_available()) GTEST_SKIP() << "the sqlite3 tool is not installed";
  const auto db = home->data_folder() / std::string(tavrin_core::db::DATABASE_FILE_NAME);
  auto sql = [&](const std::string& statement) { return tavrin_testing::sqlite3_cli(db, statement); };
  // Each update of a record adds a row with its two switches, printed as two digits: "01" means
  // pasting allowed and pausing on.
  ASSERT_TRUE(
      sql("CREATE TABLE writes(prevent, pause); CREATE TRIGGER counted AFTER UPDATE ON app_prompt_defaults "
          "BEGIN INSERT INTO writes VALUES (NEW.preventAutoPaste, NEW.autoPauseDictationSessions); END;"));
  // A failing query gives "?", which matches none of the expected strings and so cannot pass for
  // "no writes".
  auto writes = [&] { return sql("SELECT group_concat(prevent || pause, ' ') FROM writes;").value_or("?"); };
  auto ff = configure("Firefox", "firefox", firefox);
  synced();
  // Opening and closing writes nothing, and keeps a change made meanwhile.
  click("app-row-" + ff.id);
  auto elsewhere = ff;
  elsewhere.dictationPromptId = "P-1";
  ASSERT_TRUE(core->update_app_prompt_default(elsewhere));
  click("app-defaults-editor-close");
  // The one write is the update made through the core above; opening and closing the editor added
  // none.
  EXPECT_EQ(writes(), "00\n");
  EXPECT_EQ(stored()[0].dictationPromptId, "P-1");
  // On and off within 250 ms: one write, off.
  click("app-row-" + ff.id);
  click("prevent-auto-paste-switch");
  advance(100ms);
  click("prevent-auto-paste-switch");
  // The second click restarts the delay, so it is measured from there: nothing at 249 ms, one
  // write at 250 ms.
  advance(249ms);
  EXPECT_EQ(writes(), "00\n");
  advance(1ms);
  EXPECT_EQ(writes(), "00 00\n");
  // On, then closed 100 ms later: one write at release, on.
  click("auto-pause-sessions-switch");
  advance(100ms);
  click("app-defaults-editor-close");
  // Goes past the 250 ms, so a timer left over from the closed editor would show up as a second
  // write.
  advance(400ms);
  EXPECT_EQ(writes(), "00 00 01\n");
  // The prompt set elsewhere survives the editor's writes, as they change the switches on the
  // stored record.
  EXPECT_EQ(stored()[0].dictationPromptId, "P-1");
  EXPECT_TRUE(stored()[0].autoPauseDictationSessions);
  // A failing delete keeps the editor with the message; a working one closes it.
  click("app-row-" + ff.id);
  // Makes SQLite refuse deletions while reads and updates go on working, so the failure hits the
  // delete button alone.
  ASSERT_TRUE(
      sql("CREATE TRIGGER no_delete BEFORE DELETE ON app_prompt_defaults BEGIN SELECT RAISE(ABORT, 'disk "
          "says no'); END;"));
  click("app-defaults-delete");
  ASSERT_TRUE(editor());
  ASSERT_TRUE(editor()->read(app()).error);
  EXPECT_TRUE(editor()->read(app()).error->starts_with("Failed to delete app defaults. "))
      << *editor()->read(app()).error;
  gallery("apps-editor-failed-delete", {1180, 760});
  ASSERT_TRUE(sql("DROP TRIGGER no_delete;"));
  // Besides clearing the message, this leaves a delayed write pending when the record is deleted
  // right after.
  click("prevent-auto-paste-switch");
  EXPECT_FALSE(editor()->read(app()).error) << "a change clears the message";
  click("app-defaults-delete");
  EXPECT_FALSE(editor());
  // Long enough for that pending write to come due; it must not bring the deleted record back.
  advance(400ms);
  EXPECT_TRUE(stored().empty()) << "the release writes nothing back";
}

TEST_F(AppsUi, FailedAddsAndRemovesAreShownAndThePickerClosesAnyway) {
  if (!tavrin_testing::sqlite3_cli_available()) GTEST_SKIP() << "the sqlite3 tool is not installed";
  const auto db = home->data_folder() / std::string(tavrin_core::db::DATABASE_FILE_NAME);
  auto sql = [&](const std::string& statement) { return tavrin_testing::sqlite3_cli(db, statement); };
  // Must come before the triggers below, which would refuse this insertion too.
  const auto term = configure("Terminal", "org.gnome.Terminal", terminal);
  synced();
  ASSERT_TRUE(
      sql("CREATE TRIGGER no_insert BEFORE INSERT ON app_prompt_defaults BEGIN SELECT RAISE(ABORT, 'disk "
          "says no'); END; CREATE TRIGGER no_delete BEFORE DELETE ON app_prompt_defaults BEGIN SELECT "
          "RAISE(ABORT, 'disk says no'); END;"));
  open_loaded_picker();
  settle_overlay();
  click(row_of(firefox, "firefox"));
  click("installed-applications-add");
  // The picker closes whether or not the add succeeded, so the error is shown on the page and not
  // in the picker. With no record made, there is nothing for an editor to open.
  EXPECT_TRUE(page.read(app()).is_closing_picker);
  EXPECT_FALSE(editor());
  settle_overlay();
  EXPECT_FALSE(picker());
  ASSERT_TRUE(page.read(app()).error);
  EXPECT_TRUE(page.read(app()).error->starts_with("Failed to add app. ")) << *page.read(app()).error;
  EXPECT_TRUE(painted_text(*page.read(app()).error));
  // The row menu's remove: shown, the row stays, the open editor closes.
  click("app-row-" + term.id);
  click("app-row-" + term.id, MouseButton::Right);
  choose_in_menu("Remove");
  // The editor closes before the outcome is known to be good, so it is gone even though the record
  // remains.
  EXPECT_FALSE(editor());
  ASSERT_TRUE(page.read(app()).error);
  EXPECT_TRUE(page.read(app()).error->starts_with("Failed to remove app. ")) << *page.read(app()).error;
  // The store still holds the record, and the page's list must agree with it instead of having
  // dropped the row early.
  synced();
  EXPECT_TRUE(find("app-row-" + term.id));
  gallery("apps-page-failed-remove", {980, 560});
}

// The first Escape only moves the focus from the field back to the picker; the second, with the
// picker focused, closes it. Someone who is typing therefore does not lose the picker to one key
// press.
TEST_F(AppsUi, EscapeLeavesTheSearchFieldFirstThenDismissesThePicker) {
  open_loaded_picker();
  settle_overlay();
  // Opening focuses the picker, not its search field.
  EXPECT_TRUE(picker()->read(app()).focus_handle.is_focused(*w));
  EXPECT_FALSE(picker()->read(app()).search_input.read(app()).focus.is_focused(*w));
  click("installed-applications-search");
  type("fire");
  key("escape");
  ASSERT_TRUE(picker());
  EXPECT_FALSE(page.read(app()).is_closing_picker);
  EXPECT_TRUE(picker()->read(app()).focus_handle.is_focused(*w));
  key("escape");
  EXPECT_TRUE(page.read(app()).is_closing_picker);
  // Further close requests while closing change nothing.
  click("installed-applications-cancel");
  settle_overlay();
  EXPECT_FALSE(picker());
  EXPECT_TRUE(stored().empty());
}

TEST_F(AppsUi, EnterInTheSearchFieldChoosesOnceAndNeverReachesTheField) {
  open_loaded_picker();
  settle_overlay();
  int chosen = 0;
  // Counts the picker's own event, so a repeated choice would show even if the page ignored it.
  // The returned subscription must be kept, or the counting would stop.
  auto counted =
      app().subscribe<ApplicationChosen>(*picker(), [&](App&, const ApplicationChosen&) { ++chosen; });
  click("installed-applications-search");
  key("enter");
  EXPECT_EQ(chosen, 0) << "nothing is selected";
  click(row_of(firefox, "firefox"));
  click("installed-applications-search");
  // "fire" still matches Firefox, so the selection survives the typing and Enter has something to
  // choose.
  type("fire");
  key("enter");
  EXPECT_EQ(chosen, 1);
  // Enter is taken by the picker before the field sees it, so the text stays as typed.
  EXPECT_EQ(picker()->read(app()).search_input.read(app()).content, "fire");
  settle_overlay();
  // The page acted on that one event and stored one record.
  EXPECT_EQ(stored().size(), 1u);
}

}  // namespace
}  // namespace tavrin::features::apps
