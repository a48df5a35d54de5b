#pragma once

// The Qt application the framework runs on, and the platform services of
// the interface thread: clipboard, input method, URLs and restarting.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "interface/framework/app.h"

namespace tavrin::framework {

// Owns the Qt application (it never quits when the last window closes) and the App.
class Application {
 public:
  Application(int& argc, char** argv);
  ~Application();
  App& app() { return *app_; }
  // Runs the event loop until quit; returns its exit code.
  int run();
  static void quit();

 private:
  std::unique_ptr<class QGuiApplication> qt_;
  std::unique_ptr<App> app_;
};

// Platform services on the interface thread.
namespace platform {
std::optional<std::string> read_clipboard();
void write_clipboard(const std::string& text);
// Plain text marked "x-kde-passwordManagerHint: secret", for secrets.
void write_secret_to_clipboard(const std::string& text);
// Empties the clipboard when it still holds exactly `text`.
bool clear_clipboard_holding(const std::string& text);
// Tells the input method that the focused input's text or selection changed.
void input_method_changed();
// Hands the URL to the desktop; only http, https and mailto are opened.
bool open_url(const std::string& url);
// Starts `program` (or this program) detached and quits.
bool restart(const std::optional<std::string>& program);
[[nodiscard]] Subscription on_quit(std::function<void()> fn);
}  // namespace platform

}  // namespace tavrin::framework
