// The built `tavrin` program on a Wayland desktop (headless sway): a native
// Wayland client whether or not XWayland is there, whose main window shows
// one set of window controls.

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "core/support/process.h"
#include "testing/temp_dir.h"
#include "testing/threads.h"
#include "testing/wayland_display.h"

namespace tavrin::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavrin_core::support::ChildProcess;
using tavrin_core::support::EnvOverrides;
using tavrin_testing::eventually;

const std::string kProgram = std::string(TAVRIN_BINARY_DIR) + "/interface/tavrin";

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The program on `sway` with a private home, and what sway says of it.
class Program {
 public:
  Program(const tavrin_testing::HeadlessSway& sway, std::optional<std::string> x11_display) : sway_(sway) {
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
    EnvOverrides env{{"XDG_RUNTIME_DIR", runtime_.string()},
                     {"XDG_DATA_HOME", (dir_ / "data").string()},
                     {"HOME", dir_.path().string()},
                     {"USER", "tester"},
                     {"QT_QPA_PLATFORM", ""},
                     {"WAYLAND_DISPLAY", sway.socket()},
                     {"DISPLAY", x11_display.value_or("")},
                     {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"},
                     {"SPDLOG_LEVEL", "info"}};
    auto child = ChildProcess::start({kProgram}, {.env = env, .stdout_file = {}, .stderr_file = log_});
    if (child) child_.emplace(std::move(*child));
  }
  ~Program() {
    if (child_) child_->stop();
  }
  bool started() const { return child_.has_value(); }
  std::string log() const { return read_text(log_); }

  // The program's window in sway's tree, once there is one.
  std::optional<nlohmann::json> window(std::chrono::milliseconds limit) const {
    std::optional<nlohmann::json> found;
    eventually([&] { return (found = sway_.view("app.tavrin.Tavrin")).has_value(); }, limit);
    return found;
  }

 private:
  const tavrin_testing::HeadlessSway& sway_;
  tavrin_testing::TempDir dir_;
  fs::path runtime_ = dir_ / "runtime";
  fs::path log_ = dir_ / "stderr.txt";
  std::optional<ChildProcess> child_;
};

TEST(TavrinOnWayland, IsANativeClientWhoseWindowShowsOneSetOfControls) {
  if (auto why = tavrin_testing::HeadlessSway::unavailable()) GTEST_SKIP() << *why;
  auto sway = tavrin_testing::HeadlessSway::start({.xwayland = false});
  ASSERT_TRUE(sway) << sway.error();
  Program program(**sway, std::nullopt);
  ASSERT_TRUE(program.started());
  auto window = program.window(20s);
  ASSERT_TRUE(window) << program.log();
  EXPECT_EQ((*window)["shell"], "xdg_shell");
  // sway tiles it and draws its title bar: it answers the request for
  // client-side decorations with server-side ones, and the window's own
  // caption buttons go.
  EXPECT_TRUE(eventually(
      [&] {
        window = program.window(5s);
        return window && (*window)["border"] == "normal";
      },
      10s))
      << (window ? window->dump() : std::string("no window"));
  ASSERT_TRUE(eventually(
      [&] { return program.log().find("the compositor draws the server-side frame") != std::string::npos; },
      10s))
      << program.log();
  const auto rect = (*window)["rect"];
  const int right = rect["x"].get<int>() + rect["width"].get<int>();
  const int top = rect["y"].get<int>();
  // The strip where the caption buttons sit is the window's background:
  // nothing drawn there, once the frame after the answer is shown.
  const auto shot = (*sway)->runtime_dir() / "window.png";
  int marked = -1;
  EXPECT_TRUE(eventually(
      [&] {
        auto ran = tavrin_core::support::run_process({"grim", shot.string()}, {(*sway)->client_env(), 10s});
        if (!ran || !ran->success()) return false;
        const QImage image(QString::fromStdString(shot.string()));
        if (image.isNull()) return false;
        const QColor background = image.pixelColor(right - 200, top + 30);
        marked = 0;
        for (int y = top + 4; y < top + 36; ++y)
          for (int x = right - 140; x < right - 4; ++x) {
            const QColor c = image.pixelColor(x, y);
            marked += std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                          std::abs(c.blue() - background.blue()) >
                      60;
          }
        return marked == 0;
      },
      10s))
      << marked << " pixels of caption buttons; see " << shot;
  fs::copy_file(shot, fs::path(TAVRIN_BINARY_DIR) / "wayland-main-window.png",
                fs::copy_options::overwrite_existing);
}

TEST(TavrinOnWayland, ChoosesWaylandWhenXWaylandIsThereToo) {
  if (auto why = tavrin_testing::HeadlessSway::unavailable()) GTEST_SKIP() << *why;
  if (!fs::exists("/usr/bin/Xwayland")) GTEST_SKIP() << "Xwayland is not installed (package xwayland)";
  auto sway = tavrin_testing::HeadlessSway::start({.xwayland = true});
  ASSERT_TRUE(sway) << sway.error();
  // The X display sway gives its clients, and an X server answering there.
  const auto told = (*sway)->runtime_dir() / "display.txt";
  ASSERT_TRUE((*sway)->swaymsg({"exec", "printenv DISPLAY > " + told.string()}));
  std::string display;
  ASSERT_TRUE(eventually(
      [&] {
        display = read_text(told);
        while (!display.empty() && std::isspace(static_cast<unsigned char>(display.back())))
          display.pop_back();
        return !display.empty();
      },
      10s))
      << "sway names no X display";
  ASSERT_TRUE(eventually(
      [&] {
        auto ran = tavrin_core::support::run_process({"xprop", "-root", "-display", display}, {{}, 10s});
        return ran && ran->success();
      },
      20s))
      << "XWayland does not answer on " << display;
  Program program(**sway, display);
  ASSERT_TRUE(program.started());
  auto window = program.window(20s);
  ASSERT_TRUE(window) << program.log();
  EXPECT_EQ((*window)["shell"], "xdg_shell") << program.log();
}

}  // namespace
}  // namespace tavrin::app
