// Application icons, the Apps page, its defaults editor and the Add App
// picker on a real core whose desktop layer is this system's, reading an XDG
// tree of desktop entries and icon themes written by the test (hostile
// entries among them), and a real store; gallery pictures of each view.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/app/core.h"
#include "core/platform/linux.h"
#include "interface/features/apps/app_icon.h"
#include "interface/features/main_window/side_panel.h"
#include "interface/framework/scene.h"
#include "interface/tests/page_fixture.h"
#include "interface/ui/icon.h"
#include "testing/xdg_tree.h"

namespace tavrin::features::apps {
namespace {

using namespace framework;
using namespace std::chrono_literals;
using namespace std::string_view_literals;

constexpr std::string_view kPng =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x04\x00\x00\x00\x04\x08\x06"
    "\x00\x00\x00\xa9\xf1\x9e\x7e\x00\x00\x00\x12\x49\x44\x41\x54\x78\x9c\x63\xb8\x60\x60\xf0\x1f\x19\x33\x90"
    "\x2e\x00\x00\x9f\xf8\x22\xf1\xc2\x21\x00\x7e\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82"sv;
constexpr std::string_view kSvg =
    "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'><rect width='16' height='16' "
    "fill='#3060d0'/></svg>";

TEST(AppIconDataUrl, DecodesOnlyStrictBase64ImageUrls) {
  struct Case {
    std::string url;
    std::optional<DecodedImage> want;
  };
  const Case cases[] = {
      {"data:image/png;base64,iVBORw0KGgo=", DecodedImage{ImageFormat::Png, "\x89PNG\r\n\x1a\n"}},
      {"data:image/svg+xml;base64,QQ==", DecodedImage{ImageFormat::Svg, "A"}},
      {"data:image/jpg;base64,QUI", DecodedImage{ImageFormat::Jpeg, "AB"}},
      {"data:image/x-portable-anymap;base64,", DecodedImage{ImageFormat::Pnm, ""}},
      {"data:image/tif;base64,QUJD", DecodedImage{ImageFormat::Tiff, "ABC"}},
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
  for (const auto& c : cases) EXPECT_EQ(decode_image_data_url(c.url), c.want) << c.url;
}

// A core whose desktop layer is this system's, over the test's XDG tree.
template <class P>
struct DesktopFixture : testing::PageFixture<P> {
  std::unique_ptr<tavrin_testing::XdgTree> tree;
  tavrin_testing::ScopedEnv no_wayland{"WAYLAND_DISPLAY", nullptr};
  tavrin_testing::ScopedEnv no_display{"DISPLAY", nullptr};

  void open_desktop_core() {
    this->open_core([](tavrin_core::app::OpenParts& parts) {
      parts.desktop = []() -> std::unique_ptr<tavrin_core::platform::Desktop> {
        return tavrin_core::platform::Linux::from_environment();
      };
    });
    // After the core's data folder was chosen under its own home.
    tree = std::make_unique<tavrin_testing::XdgTree>();
  }
};

// Rows of icons, as the pages draw them.
struct IconStrip {
  Entity<state::AppState> state;
  std::vector<std::pair<std::string, float>> icons;
  static Entity<IconStrip> create(const Entity<state::AppState>& state, Window&, App& app) {
    return app.new_entity<IconStrip>(IconStrip{state, {}});
  }
  AnyElement render(Window&, Context<IconStrip>&) {
    auto row = div().flex_row().gap(px(12)).p(px(12));
    for (std::size_t i = 0; i < icons.size(); ++i)
      std::move(row).child(
          div().id(ElementId("icon", i)).child(AppIcon{icons[i].first, state, icons[i].second}));
    return AnyElement(std::move(row));
  }
  std::optional<main_window::SidePanel> right_panel(App&) const { return std::nullopt; }
};

struct AppIconUi : ::testing::Test, DesktopFixture<IconStrip> {
  void SetUp() override {
    open_desktop_core();
    open_page({720, 160});
  }
  void TearDown() override { close_core(); }
  const AppIconImages& images() { return app().global<AppIconImages>(); }
  void show(std::vector<std::pair<std::string, float>> icons) {
    page.update(app(), [&](IconStrip& s, Context<IconStrip>& cx) {
      s.icons = std::move(icons);
      cx.notify();
    });
    frame();
  }
  // The images painted, by their bounds.
  std::vector<ImagePrim> painted_images() {
    std::vector<ImagePrim> out;
    for (const auto& p : w->scene().primitives())
      if (auto* i = std::get_if<ImagePrim>(&p)) out.push_back(*i);
    return out;
  }
};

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
  ASSERT_EQ(images().images.at(png.string()).state, AppIconImage::State::Loading);
  // Only the faint ring shows while loading.
  EXPECT_TRUE(painted_images().empty());
  ASSERT_TRUE(pump([&] { return images().images.at(png.string()).state != AppIconImage::State::Loading; }));

  struct Case {
    std::string key;
    AppIconImage::State state;
    bool drawn;  // the image itself, not the glyph
  };
  const Case cases[] = {
      {png.string(), AppIconImage::State::Loaded, true},
      {svg.string(), AppIconImage::State::Loaded, true},
      {missing.string(), AppIconImage::State::Failed, false},
      // Bytes no decoder takes are kept, and the glyph is drawn.
      {damaged.string(), AppIconImage::State::Loaded, false},
      {escape.string(), AppIconImage::State::Failed, false},
      {outside.string(), AppIconImage::State::Failed, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    show({{c.key, 32}});
    ASSERT_TRUE(pump([&] { return images().images.at(c.key).state != AppIconImage::State::Loading; }));
    frame();
    EXPECT_EQ(images().images.at(c.key).state, c.state);
    const auto drawn = painted_images();
    ASSERT_EQ(drawn.size(), 1u);
    if (c.drawn) {
      EXPECT_FLOAT_EQ(drawn[0].bounds.size.width, 32);
      EXPECT_NEAR(drawn[0].corner_radii.top_left, 7.04f, 1e-4);
    } else {
      // The glyph at 60 % of the square, in the toolkit's icon box.
      EXPECT_FLOAT_EQ(drawn[0].bounds.size.width, (ui::icon::Icon{0.6f * 32, {}, {}}.box_px()));
    }
  }
  const std::size_t started = images().loads_started;
  EXPECT_EQ(started, 1u + 5u);
  // Drawn again later, no key asks the core again; sizes follow the caller.
  std::vector<std::pair<std::string, float>> all;
  for (const auto& c : cases) all.push_back({c.key, 24});
  all.push_back({png.string(), 28});
  show(all);
  EXPECT_EQ(images().loads_started, started);
  h.gallery("app-icons", {720, 160}, [this](Window& win, App& a) { return root(win, a); });
}

}  // namespace
}  // namespace tavrin::features::apps
