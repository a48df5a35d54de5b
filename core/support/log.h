#pragma once
// Logging facade: one spdlog logger per target (the module path of the code
// that logs), records on standard error with time, level, target and message.
// The level filter comes from SPDLOG_LEVEL ("info,tavrin_core::db=debug") and
// defaults to errors only.

#include <spdlog/logger.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin_core::support::log {

// The logger for a target, created on first use and kept for the process.
spdlog::logger& logger(std::string_view target);

// Re-reads SPDLOG_LEVEL and applies it to every logger (tests use this after
// changing the environment).
void reload_levels_from_environment();

struct Record {
  spdlog::level::level_enum level;
  std::string target;
  std::string message;

  bool operator==(const Record&) const = default;
};

// Collects the records of every logger while it lives, for tests that assert
// log lines. Records still pass each logger's own level filter; `min_level`
// lowers every logger's level for the capture's lifetime when asked.
class Capture {
 public:
  Capture();
  explicit Capture(spdlog::level::level_enum min_level);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Record> records() const;
  std::vector<Record> records_for(std::string_view target) const;
  bool contains(spdlog::level::level_enum level, std::string_view target, std::string_view message) const;
  void clear();

  struct Sink;

 private:
  std::shared_ptr<Sink> sink_;
  bool lowered_ = false;
};

}  // namespace tavrin_core::support::log
