/*
 * Checks how installed applications, their icons and the front window's application are found on
 * Linux. Most tests plant entries and icons in an XdgTree, whose numbered folders stand in for the
 * data directories in search order, folder 0 being the user's. The code under test finds those
 * folders through the environment, so the tree must be alive while it runs. Directories lead to
 * entry files, entries to a sorted list, and that list to icons or a window match. The last tests
 * cover the kept list, which is renewed when folder times change.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/platform/linux.h"
#include "core/platform/linux_apps.h"
#include "testing/temp_dir.h"
#include "testing/xdg_tree.h"

namespace tavrin_core::platform::linux {
namespace {

namespace fs = std::filesystem;
using tavrin_testing::ScopedEnv;
using tavrin_testing::TempDir;
using tavrin_testing::XdgTree;

// Turns paths into text so that comparisons are exact: two fs::path values compare element by
// element, which would let "/a//b" equal "/a/b".
std::vector<std::string> strings(const std::vector<fs::path>& paths) {
  std::vector<std::string> result;
  for (const auto& path : paths) result.push_back(path.string());
  return result;
}

// Keeps the list's order, so comparing the result checks the sorting as well as which entries
// survived.
std::vector<std::string> ids(const std::vector<DesktopApp>& apps) {
  std::vector<std::string> result;
  for (const auto& app : apps) result.push_back(app.id);
  return result;
}

// The tree is taken but not read: data_directories() finds its folders through the environment.
// The parameter makes a caller have a live tree before asking.
std::vector<DesktopApp> apps_of(const XdgTree&) {
  const auto dirs = data_directories();
  return desktop_apps(dirs);
}

// Unset and empty differ by variable. An unset XDG_DATA_HOME falls back to .local/share below
// HOME, and with HOME unset too there is no user folder, while an empty one is kept as an empty
// path. XDG_DATA_DIRS falls back to the two system folders when unset, empty or not valid UTF-8.
// Otherwise it is split at every colon and empty parts stay, so "/x::/y" gives "/x", "" and "/y",
// and "/x:" gives "/x" and "".
TEST(DataDirectoriesTest, FollowTheEnvironment) {
  struct Case {
    const char* data_home;
    const char* home;
    const char* data_dirs;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {nullptr, "/home/a", nullptr, {"/home/a/.local/share", "/usr/local/share", "/usr/share"}},
      {nullptr, "/home/a", "", {"/home/a/.local/share", "/usr/local/share", "/usr/share"}},
      {"", "/home/a", "/x", {"", "/x"}},
      {"/data", "/home/a", "/x::/y", {"/data", "/x", "", "/y"}},
      {nullptr, nullptr, "/x:", {"/x", ""}},
      {nullptr, nullptr, "/bad\xff", {"/usr/local/share", "/usr/share"}},
  };
  for (const Case& c : cases) {
    // All three variables are set for every case, with nullptr meaning unset, so that nothing from
    // the machine running the test leaks into the result.
    ScopedEnv data_home("XDG_DATA_HOME", c.data_home);
    ScopedEnv home("HOME", c.home);
    ScopedEnv data_dirs("XDG_DATA_DIRS", c.data_dirs);
    EXPECT_EQ(strings(data_directories()), c.expected) << (c.data_dirs ? c.data_dirs : "(unset)");
  }
}

TEST(DesktopEntryTest, ReadsTheMainGroupOnly) {
  struct Case {
    std::string text;
    // The values in order are the name, the icon, the window class, whether the type is
    // Application, and whether the entry is hidden.
    DesktopEntry expected;
  };
  // Carriage returns and blanks around keys and values are dropped in the first case. In the
  // NoDisplay case a later Hidden=false does not undo NoDisplay=true, as either key can hide the
  // entry. Hidden=True leaves the entry visible because the value must be exactly "true", and a
  // line without an equals sign is passed over. Empty text gives a default entry.
  const std::vector<Case> cases = {
      {"[Desktop Entry]\r\nName = Files "
       "\r\nType=Application\r\nIcon=org.gnome.Nautilus\r\nStartupWMClass=nautilus",
       {"Files", "org.gnome.Nautilus", "nautilus", true, false}},
      // Lines before the first header and other groups are not read.
      {"Name=Early\n[Desktop Entry]\nName=Main\nType=Application\n[Desktop Action "
       "new]\nName=Action\nIcon=x\n",
       {"Main", std::nullopt, std::nullopt, true, false}},
      // A header that is not exactly the main group ends it; a later main group counts again.
      {"[Desktop Entry] \n[desktop entry]\nName=Lower\n[Desktop Entry]\nType=Application\n",
       {std::nullopt, std::nullopt, std::nullopt, true, false}},
      // Localised keys are other keys; values are not unescaped; later lines win.
      {"[Desktop Entry]\nName[fr]=Fichiers\nName=A\\sB\nName=C=D\nType=Application\nType=Link\n",
       {"C=D", std::nullopt, std::nullopt, false, false}},
      {"[Desktop Entry]\nName=X\nHidden=false\nNoDisplay=true\nHidden=false\n",
       {"X", std::nullopt, std::nullopt, false, true}},
      {"[Desktop Entry]\nName=X\nHidden=True\nno equals sign\n",
       {"X", std::nullopt, std::nullopt, false, false}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(DesktopEntry::parse(c.text), c.expected) << c.text;
}

// An id belongs to the first folder that has a file for it, even when that file is hidden or
// unusable; the later file is not a fallback. Both "firefox" and "broken" are therefore missing
// from the result.
TEST(DesktopAppsTest, EarlierFoldersHideLaterOnesAndTheListIsSortedByName) {
  XdgTree tree;
  // Shadowed by a hidden user entry with the same id.
  tree.app(2, "firefox.desktop", "Firefox");
  tree.app(0, "firefox.desktop", "Firefox", "NoDisplay=true\n");
  // Shadowed by a user file that is not valid UTF-8.
  tree.app(1, "broken.desktop", "Broken");
  tree.entry(0, "broken.desktop", "[Desktop Entry]\nName=\xff\nType=Application\n");
  tree.app(1, "vim.desktop", "Vim");
  tree.app(2, "alacritty.desktop", "alacritty", "StartupWMClass=Alacritty\n");
  // Subfolders become part of the id, joined with a dash: kde/org.kde.konsole.desktop is listed as
  // "kde-org.kde.konsole".
  tree.app(1, "kde/org.kde.konsole.desktop", "Konsole");
  tree.entry(1, "link.desktop", "[Desktop Entry]\nType=Link\nName=A link\n");
  // Only a localised name is given, which does not count as Name, so the entry is left out.
  tree.entry(1, "nameless.desktop", "[Desktop Entry]\nType=Application\nName[fr]=Sans nom\n");
  tree.app(1, "notes.txt", "Not an entry");
  tree.app(1, "stray.desktop.bak", "Not an entry either");
  // The same name twice keeps folder and path order.
  tree.app(2, "zeta-b.desktop", "Zeta");
  tree.app(1, "zeta-a.desktop", "Zeta");

  const auto apps = apps_of(tree);
  // Sorting ignores case: by bytes "Konsole" would come before "alacritty". The two Zeta entries
  // tie, so zeta-a from folder 1 precedes zeta-b from folder 2, although it was written later.
  EXPECT_EQ(ids(apps),
            (std::vector<std::string>{"alacritty", "kde-org.kde.konsole", "vim", "zeta-a", "zeta-b"}));
  // Stops the test here on a wrong size, since the lines below index into the list.
  ASSERT_EQ(apps.size(), 5u);
  EXPECT_EQ(apps[0].path, (tree.folder(2) / "applications/alacritty.desktop").string());
  EXPECT_EQ(apps[0].startup_wm_class, "Alacritty");
  EXPECT_EQ(apps[1].name, "Konsole");

  // Takes no directories and looks them up itself, yet must give the same applications in the same
  // order, so index 2 is Vim in both lists.
  const auto installed = installed_applications();
  ASSERT_EQ(installed.size(), apps.size());
  EXPECT_EQ(installed[2], (models::InstalledApplication{
                              "Vim", "vim", (tree.folder(1) / "applications/vim.desktop").string()}));
}

// Four ids exist as good entries in folder 2 and as unreadable files in folder 0. Each must vanish
// from the list without an error or a hang, and "kept", which has no counterpart, shows that the
// walk still goes on.
TEST(DesktopAppsTest, UnreadableFilesAreSkippedAndStillHideLaterOnes) {
  XdgTree tree;
  tree.app(2, "secret.desktop", "Secret");
  tree.app(2, "pipe.desktop", "Pipe");
  tree.app(2, "zero.desktop", "Zero");
  tree.app(2, "kept.desktop", "Kept");
  tree.app(2, "large.desktop", "Large");
  // Above the 256 KiB an entry may have.
  tree.app(0, "large.desktop", "Large", "Comment=" + std::string(256 * 1024, 'x') + "\n");
  const fs::path user = tree.folder(0) / "applications";
  // The target is never created, so this link dangles; its name alone is enough to hide the entry
  // in folder 2.
  fs::create_symlink(user / "gone.desktop", user / "secret.desktop");
  // Neither a named pipe nor a device is read (a pipe would block the read).
  ASSERT_EQ(::mkfifo((user / "pipe.desktop").c_str(), 0600), 0);
  // Reading this device never reaches an end of file, so a reader that waits for one would not
  // return.
  fs::create_symlink("/dev/zero", user / "zero.desktop");
  EXPECT_EQ(ids(apps_of(tree)), std::vector<std::string>{"kept"});
}

TEST(DesktopFilesTest, SymbolicLinkLoopsEndAndLinkedFoldersAreWalked) {
  XdgTree tree;
  const fs::path applications = tree.folder(1) / "applications";
  tree.app(1, "nested/deep/editor.desktop", "Editor");
  // Points back to a folder above itself, so a walk that follows links without remembering visited
  // folders would descend forever.
  fs::create_directory_symlink(applications, applications / "nested/deep/loop");
  // Gives the nested folder a second route, which is no loop but would list the editor twice.
  fs::create_directory_symlink(applications / "nested", applications / "again");
  fs::create_directory_symlink(applications / "missing", applications / "dangling");

  std::vector<fs::path> found;
  desktop_files(applications, found);
  // The folder behind "again" was already walked through "nested" (or the
  // other way round): the entry is found once.
  ASSERT_EQ(found.size(), 1u);
  // Checks the file name rather than the whole path, because either route may be the one walked
  // first. The id depends on that route too, which is why the next check counts ids instead of
  // comparing them.
  EXPECT_EQ(found[0].filename(), "editor.desktop");
  EXPECT_EQ(ids(apps_of(tree)).size(), 1u);

  std::vector<fs::path> none;
  // A folder that does not exist is an ordinary case: nothing is found and nothing is thrown.
  desktop_files(tree.root() / "no-such-folder", none);
  EXPECT_TRUE(none.empty());
}

// The lengths cover each padding case: one byte ends in "==", two bytes in "=", and a multiple of
// three in none. The bytes fb ff bf split into the six-bit values 62, 63, 62, 63, which gives
// "+/+/" and tells the standard alphabet from the URL one, where these would be "-" and "_".
TEST(ImageDataUrlTest, IsStandardBase64WithPadding) {
  EXPECT_EQ(image_data_url("image/png", ""), "data:image/png;base64,");
  EXPECT_EQ(image_data_url("image/png", "f"), "data:image/png;base64,Zg==");
  EXPECT_EQ(image_data_url("image/png", "fo"), "data:image/png;base64,Zm8=");
  EXPECT_EQ(image_data_url("image/svg+xml", "foobar"), "data:image/svg+xml;base64,Zm9vYmFy");
  EXPECT_EQ(image_data_url("image/png", std::string("\xfb\xff\xbf", 3)), "data:image/png;base64,+/+/");
}

// GoogleTest builds a new fixture for each test, so icons planted by one test are not seen by
// another.
class AppIconTest : public ::testing::Test {
 protected:
  // Rewrites the same user entry on each call with icon_line as extra entry text, then asks for
  // its icon by path. The line must bring its own newline. Repeated calls also show that a new
  // icon file or Icon value is noticed although the entry's path stays the same.
  std::optional<std::string> icon_for(const std::string& icon_line) {
    auto entry = tree.app(0, "app.desktop", "App", icon_line);
    return app_icon(entry.string());
  }

  XdgTree tree;
};

// Every hicolor icon beats every pixmap here, and an earlier folder beats a later one whatever the
// size: the scalable icon in folder 1 replaces the 256x256 one in folder 2. Within a folder the
// steps show 128 ahead of 256, then 48, 512, 32 and last scalable, with 96 also ahead of 512. For
// pixmaps the folder again decides first, then PNG goes before SVG.
TEST_F(AppIconTest, SearchesThemeSizesAcrossFoldersThenPixmaps) {
  struct Step {
    int folder;
    std::string file;
  };
  // Added one at a time, each better than everything before it.
  const std::vector<Step> steps = {
      {1, "pixmaps/firefox.png"},
      {0, "pixmaps/firefox.svg"},
      {0, "pixmaps/firefox.png"},
      {2, "icons/hicolor/scalable/apps/firefox.svg"},
      {2, "icons/hicolor/32x32/apps/firefox.png"},
      {2, "icons/hicolor/512x512/apps/firefox.png"},
      {2, "icons/hicolor/48x48/apps/firefox.png"},
      {2, "icons/hicolor/256x256/apps/firefox.png"},
      {1, "icons/hicolor/scalable/apps/firefox.svg"},
      {1, "icons/hicolor/512x512/apps/firefox.png"},
      {1, "icons/hicolor/96x96/apps/firefox.png"},
      {0, "icons/hicolor/256x256/apps/firefox.png"},
      {0, "icons/hicolor/128x128/apps/firefox.png"},
  };
  EXPECT_EQ(icon_for("Icon=firefox\n"), std::nullopt);
  for (const Step& step : steps) {
    // The content names its own folder and path, so a matching URL proves which file was chosen.
    // Earlier files stay in place, so each step has to outrank all of them.
    const std::string bytes = std::to_string(step.folder) + ":" + step.file;
    tree.file(step.folder, step.file, bytes);
    const std::string type = step.file.ends_with(".svg") ? "image/svg+xml" : "image/png";
    EXPECT_EQ(icon_for("Icon=firefox\n"), image_data_url(type, bytes)) << step.file;
  }
}

TEST_F(AppIconTest, TakesTheNameAsTheStemExactly) {
  tree.file(1, "icons/hicolor/48x48/apps/tool.png", "png");
  tree.file(1, "pixmaps/tool.xpm", "xpm");
  EXPECT_EQ(icon_for("Icon=tool\n"), image_data_url("image/png", "png"));
  // The suffix is added to the whole name, so "tool.png" would need a file called tool.png.png.
  EXPECT_EQ(icon_for("Icon=tool.png\n"), std::nullopt);
  // An XPM pixmap of that name does exist, but only PNG and SVG images are served.
  EXPECT_EQ(icon_for("Icon=tool.xpm\n"), std::nullopt);
  EXPECT_EQ(icon_for("Name=No icon\n"), std::nullopt);
  // A folder of the icon's name is not a file.
  fs::create_directories(tree.folder(0) / "icons/hicolor/128x128/apps/tool.png");
  // The 128x128 size is preferred to 48x48, so the folder is met first; it must be passed over
  // without ending the search.
  EXPECT_EQ(icon_for("Icon=tool\n"), image_data_url("image/png", "png"));
}

// An absolute path may point outside the icon folders, but its suffix must be .png or .svg in
// lower case. The size limit is inclusive: 1,048,576 bytes are accepted and one more is refused.
TEST_F(AppIconTest, AbsoluteIconPathsMustBeSmallPngOrSvgFiles) {
  const auto png = tree.file(0, "elsewhere/logo.png", "logo");
  const auto svg = tree.file(0, "elsewhere/logo.svg", "<svg/>");
  const auto xpm = tree.file(0, "elsewhere/logo.xpm", "xpm");
  const auto upper = tree.file(0, "elsewhere/logo.PNG", "upper");
  const auto large = tree.file(0, "elsewhere/large.png", std::string(1024 * 1024 + 1, 'x'));
  const auto limit = tree.file(0, "elsewhere/limit.png", std::string(1024 * 1024, 'y'));
  EXPECT_EQ(icon_for("Icon=" + png.string() + "\n"), image_data_url("image/png", "logo"));
  EXPECT_EQ(icon_for("Icon=" + svg.string() + "\n"), image_data_url("image/svg+xml", "<svg/>"));
  EXPECT_EQ(icon_for("Icon=" + xpm.string() + "\n"), std::nullopt);
  EXPECT_EQ(icon_for("Icon=" + upper.string() + "\n"), std::nullopt);
  EXPECT_EQ(icon_for("Icon=" + large.string() + "\n"), std::nullopt);
  EXPECT_TRUE(icon_for("Icon=" + limit.string() + "\n").has_value());
  EXPECT_EQ(icon_for("Icon=" + (tree.folder(0) / "elsewhere/missing.png").string() + "\n"), std::nullopt);
  EXPECT_EQ(icon_for("Icon=" + (tree.folder(0) / "elsewhere").string() + "\n"), std::nullopt);
}

// All three files exist, so an empty result comes from refusing the name and not from a failed
// lookup. A slash is refused even when the path stays below the icon folder, and ".." is refused
// even inside a plain name such as "a..b".
TEST_F(AppIconTest, RefusesIconNamesThatLeaveTheIconFolders) {
  // icons/hicolor/48x48/apps/../../../../secret.png would name this file.
  tree.file(0, "secret.png", "secret");
  tree.file(0, "icons/hicolor/48x48/apps/sub/inner.png", "inner");
  tree.file(0, "icons/hicolor/48x48/apps/a..b.png", "dots");
  EXPECT_EQ(icon_for("Icon=../../../../secret\n"), std::nullopt);
  EXPECT_EQ(icon_for("Icon=sub/inner\n"), std::nullopt);
  EXPECT_EQ(icon_for("Icon=a..b\n"), std::nullopt);
}

// The path is judged by its text first and must lie below an applications folder; a link found
// there is then followed. That is why the exported entry is read through its link but not by its
// own path.
TEST_F(AppIconTest, ReadsOnlyEntriesNamedInsideTheApplicationsFolders) {
  tree.file(1, "icons/hicolor/48x48/apps/tool.png", "png");
  // The same text goes into the entry files, so differing results come from path, file kind or
  // size and not from content.
  const std::string entry = "[Desktop Entry]\nType=Application\nName=Tool\nIcon=tool\n";
  const auto inside = tree.entry(1, "sub/tool.desktop", entry);
  const auto outside = tree.file(1, "tool.desktop", entry);
  // Flatpak and Nix export their entries as links into the application's own folder.
  const auto exported =
      tree.file(2, "flatpak/app/org.tool/export/share/applications/org.tool.desktop", entry);
  const auto flatpak = tree.folder(1) / "applications/org.tool.desktop";
  fs::create_symlink(exported, flatpak);
  const auto linked_folder = tree.folder(1) / "applications/folder.desktop";
  fs::create_symlink(tree.folder(2), linked_folder);
  const auto pipe = tree.folder(1) / "applications/pipe.desktop";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const auto large = tree.entry(1, "large.desktop", entry + std::string(256 * 1024, '#'));
  const auto applications = tree.folder(1) / "applications";

  struct Case {
    std::string path;
    bool read;
  };
  // In the NUL case the full string ends in .desktop, but a C call would stop at the NUL and open
  // the good entry, so the path must be refused before it reaches the file system.
  const Case cases[] = {
      {inside.string(), true},
      {flatpak.string(), true},
      {(applications / "./org.tool.desktop").string(), false},       // not lexically normal
      {applications.string() + "//org.tool.desktop", false},         // not lexically normal
      {(applications / "sub/../sub/tool.desktop").string(), false},  // not lexically normal
      {(applications / "../tool.desktop").string(), false},          // leaves the folder
      {"applications/org.tool.desktop", false},                      // relative
      {outside.string(), false},                                     // not below applications
      {exported.string(), false},                                    // the link's target itself
      {tree.entry(1, "tool.txt", entry).string(), false},            // the wrong suffix
      {linked_folder.string(), false},                               // a folder
      {pipe.string(), false},                                        // a named pipe: never waited on
      {large.string(), false},                                       // above 256 KiB
      {inside.string() + std::string(1, '\0') + ".desktop", false},  // a NUL inside
      {applications.string(), false},
      {(applications / "missing.desktop").string(), false},
      {"/etc/passwd", false},
  };
  for (const Case& c : cases) {
    // Wrapping the URL in std::optional gives both branches of the conditional a common type.
    EXPECT_EQ(app_icon(c.path), c.read ? std::optional(image_data_url("image/png", "png")) : std::nullopt)
        << c.path;
  }
}

TEST_F(AppIconTest, IconsAreReadUpToTheirLimitAndNamesWithANulAreRefused) {
  const auto secret = tree.file(0, "elsewhere/secret", "not an image");
  // The string ends in .png, yet a C call would stop at the NUL and open the file "secret", which
  // exists and is not an image.
  EXPECT_EQ(icon_for("Icon=" + secret.string() + std::string(1, '\0') + ".png\n"), std::nullopt);
  tree.file(1, "icons/hicolor/48x48/apps/big.png", std::string(1024 * 1024 + 1, 'x'));
  tree.file(1, "icons/hicolor/48x48/apps/limit.png", std::string(1024 * 1024, 'y'));
  // No other size or pixmap exists for this name, so refusing the oversized file leaves no icon at
  // all.
  EXPECT_EQ(icon_for("Icon=big\n"), std::nullopt);
  EXPECT_EQ(icon_for("Icon=limit\n"), image_data_url("image/png", std::string(1024 * 1024, 'y')));
  const auto pipe = tree.folder(0) / "elsewhere/pipe.png";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // The suffix is acceptable, so the file kind must be what refuses it; opening a pipe that has no
  // writer would otherwise block.
  EXPECT_EQ(icon_for("Icon=" + pipe.string() + "\n"), std::nullopt);
}

// StartupWMClass is tried first, then the full id, then a looser match: the class "firefox" is no
// full id, only the last part of org.mozilla.firefox. A matched window reports its entry's path,
// an unmatched one the executable handed in, and the window's process id is passed through even
// when absent.
TEST(FrontAppTest, MatchesWindowsToEntriesInThreePasses) {
  XdgTree tree;
  const auto alacritty = tree.app(1, "Alacritty.desktop", "Alacritty", "StartupWMClass=Alacritty\n");
  const auto nautilus = tree.app(1, "org.gnome.Nautilus.desktop", "Files");
  const auto firefox = tree.app(1, "org.mozilla.firefox.desktop", "Firefox Web Browser");
  // Its id "firefox-esr" only matches a window named that; the class "firefox" finds pass 3 first.
  tree.app(1, "terminal-tool.desktop", "Tool", "StartupWMClass=ToolWindow\n");
  const auto apps = apps_of(tree);

  struct Case {
    WindowInfo window;
    FrontApp expected;
  };
  // A window is given as instance, class, title and process id. In the toolwindow case the class
  // fits the id of Files, which sorts before Tool, but the instance equals Tool's StartupWMClass,
  // so pass 1 settles it before ids are compared.
  const std::vector<Case> cases = {
      {{"alacritty", "Alacritty", "~", 7}, {"Alacritty", "Alacritty", alacritty.string(), 7}},
      {{"org.gnome.Nautilus", "org.gnome.Nautilus", "Home", 8},
       {"Files", "org.gnome.Nautilus", nautilus.string(), 8}},
      {{"Navigator", "firefox", "Page", 9},
       {"Firefox Web Browser", "org.mozilla.firefox", firefox.string(), 9}},
      // Pass 1 beats an id match that comes earlier in the list; ASCII case is ignored.
      {{"toolwindow", "org.gnome.nautilus", "", std::nullopt},
       {"Tool", "terminal-tool", (tree.folder(1) / "applications/terminal-tool.desktop").string(),
        std::nullopt}},
      // Unmatched: class and executable, or title and instance when the class is empty.
      {{"xterm", "XTerm", "bash", 10}, {"XTerm", "XTerm", "/usr/bin/xterm", 10}},
      {{"scratch", "", "Scratch pad", std::nullopt},
       {"Scratch pad", "scratch", "/usr/bin/xterm", std::nullopt}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(front_app_for_window(c.window, apps, "/usr/bin/xterm"), c.expected) << c.window.class_name;
  }
}

TEST(FrontAppTest, ExecutablePathComesFromProc) {
  EXPECT_EQ(executable_path(static_cast<uint32_t>(::getpid())), fs::read_symlink("/proc/self/exe").string());
  // There is no /proc entry for process 0, so the lookup fails and gives an empty string instead
  // of throwing.
  EXPECT_EQ(executable_path(0), "");
}

}  // namespace
}  // namespace tavrin_core::platform::linux

namespace tavrin_core::platform::linux {
namespace {

std::vector<std::string> names(const std::vector<DesktopApp>& apps) {
  std::vector<std::string> result;
  for (const auto& app : apps) result.push_back(app.name);
  return result;
}

// Each case fills the kept list, changes the tree and asks again with the same directories. The
// "nothing" case makes sure that a second request alone does not alter the result.
TEST(KnownDesktopAppsTest, AChangedFolderIsWalkedAgain) {
  struct Case {
    std::string what;
    std::function<void(const XdgTree&)> change;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"nothing", [](const XdgTree&) {}, {"Konsole", "Vim"}},
      {"an entry added in a subfolder",
       [](const XdgTree& t) { t.app(1, "kde/org.kde.dolphin.desktop", "Dolphin"); },
       {"Dolphin", "Konsole", "Vim"}},
      {"an entry removed",
       [](const XdgTree& t) { fs::remove(t.folder(1) / "applications/vim.desktop"); },
       {"Konsole"}},
      {"an entry replaced",
       [](const XdgTree& t) {
         // The new file's name ends in .new, so it is no entry until the rename puts it over the
         // old one. Renaming changes the folder's time, which rewriting vim.desktop in place would
         // not do.
         const auto entry = t.app(1, "vim.desktop.new", "Neovim");
         fs::rename(entry, t.folder(1) / "applications/vim.desktop");
       },
       {"Konsole", "Neovim"}},
      {"a missing applications folder made",
       [](const XdgTree& t) { t.app(2, "zed.desktop", "Zed"); },
       {"Konsole", "Vim", "Zed"}},
  };
  for (const auto& c : cases) {
    XdgTree tree;
    tree.app(1, "vim.desktop", "Vim");
    tree.app(1, "kde/org.kde.konsole.desktop", "Konsole");
    // Makes sure folder 2 has no applications folder when the list is first built, so the last
    // case tests that a missing folder is remembered and noticed once it appears.
    fs::remove_all(tree.folder(2) / "applications");
    tree.age_folders(std::chrono::minutes(60));
    const auto dirs = data_directories();
    ASSERT_EQ(names(*known_desktop_apps(dirs)), (std::vector<std::string>{"Konsole", "Vim"})) << c.what;
    c.change(tree);
    // Times that no tick could hide: only the changed stamps tell.
    tree.age_folders(std::chrono::minutes(30));
    EXPECT_EQ(names(*known_desktop_apps(dirs)), c.names) << c.what;
    // Compares with a fresh walk, which covers ids and paths as well as the names checked above.
    EXPECT_EQ(*known_desktop_apps(dirs), desktop_apps(dirs)) << c.what;
  }
}

// What is kept is used: a change that leaves every folder's time as it was
// is not seen, and one made just now is, whatever its folder's time says.
TEST(KnownDesktopAppsTest, KeptWhileNoFolderChanged) {
  XdgTree tree;
  const auto vim = tree.app(1, "vim.desktop", "Vim");
  tree.age_folders(std::chrono::minutes(60));
  const auto dirs = data_directories();
  ASSERT_EQ(names(*known_desktop_apps(dirs)), std::vector<std::string>{"Vim"});
  tree.app(1, "vim.desktop", "Neovim");  // rewritten in place
  // Still the old name: writing into an existing file leaves the folder's time alone, so the kept
  // list is returned.
  EXPECT_EQ(names(*known_desktop_apps(dirs)), std::vector<std::string>{"Vim"});
  tree.app(1, "emacs.desktop", "Emacs");
  // Adding a file does change the folder's time. The whole folder is then read again, which also
  // brings in the earlier rewrite, so Vim has become Neovim.
  EXPECT_EQ(names(*known_desktop_apps(dirs)), (std::vector<std::string>{"Emacs", "Neovim"}));
}

}  // namespace
}  // namespace tavrin_core::platform::linux
