/*
 * Words the outcome of an update check and shows it in the main window. `update_check` makes the
 * alert, `prompt` turns it into the window's request, and `show` opens the main window first and
 * defers the prompt until that window can exist.
 */
#include "interface/features/menu_bar/alert.h"

#include <fmt/format.h>

#include "core/updates/updater.h"
#include "interface/features/menu_bar/menu_bar.h"
#include "interface/framework/window.h"

namespace tavrin::features::menu_bar::alert {

MenuBarAlert MenuBarAlert::update_check(
    const std::expected<tavrin_core::updates::UpdateCheck, std::string>& result) {
  using Kind = tavrin_core::updates::UpdateCheck::Kind;
  if (!result) return {"Update Error!", result.error()};
  const auto& version = result->version;
  switch (result->kind) {
    case Kind::UpToDate:
      return {"You\u2019re up to date!",
              fmt::format("Tavrin {} is currently the newest version available.", version)};
    case Kind::Ready:
      return {"A new version of Tavrin is ready to install!",
              fmt::format("Tavrin {} has been downloaded. Choose Restart to Update to install it.", version)};
    // Leaves the switch for the text below, which sends the user to the download site.
    case Kind::Available: break;
  }
  return {"A new version of Tavrin is available!",
          fmt::format("This copy of Tavrin cannot update itself. Download Tavrin {} from {}.", version,
                      kMakerSite)};
}

framework::PromptRequest MenuBarAlert::prompt() const {
  return {framework::PromptLevel::Info, std::string(title), message, {framework::PromptButton("OK")}};
}

void MenuBarAlert::show(framework::App& app, std::function<void()> dismissed) const {
  hooks(app).show_main_window(app);
  // A window the manager opens or brings back is there once this update ends.
  app.defer([&app, request = prompt(), dismissed = std::move(dismissed)]() mutable {
    framework::Window* main = hooks(app).main_window(app);
    if (!main) {
      // The callback runs here too, so a caller waiting for it is not left hanging. It may be
      // empty, hence the test.
      if (dismissed) dismissed();
      return;
    }
    main->prompt(std::move(request), [dismissed = std::move(dismissed)](int) {
      if (dismissed) dismissed();
    });
  });
}

}  // namespace tavrin::features::menu_bar::alert
