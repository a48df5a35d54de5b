#pragma once
// SIGTERM, SIGINT and SIGHUP end the application the way Quit does, so a
// session that logs out or a Ctrl+C still puts the other applications'
// audio back. The signals are blocked in every thread and read on the
// interface thread from a signalfd.

#include <functional>
#include <memory>

namespace tavrin::platform::signals {

// Blocks the quit signals in the calling thread, and so in every thread it
// starts afterwards. Call first thing in main. Children started through
// the project's process runner get a clear mask.
void block_quit_signals();

// Watches the blocked signals on the interface thread; `quit` runs on the
// first one. Dropping it stops watching.
class QuitSignals {
 public:
  static std::unique_ptr<QuitSignals> watch(std::function<void(int signal)> quit);
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

  struct State;

 private:
  explicit QuitSignals(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tavrin::platform::signals
