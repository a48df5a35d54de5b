/*
 * Keeps one process-wide registry of loggers by target, which all write to a shared distributing
 * sink. `logger` creates each on demand with the level the environment gives it. A `Capture` hangs
 * its own sink on the shared one, so records reach standard error and every live capture. The
 * registry's mutex guards the map and the levels, while the shared sink does its own locking.
 */
#include "core/support/log.h"

#include <spdlog/cfg/env.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdlib>
#include <map>

namespace tavrin_core::support::log {

// `sink_it_` runs under the base class's mutex, which the `Capture` methods do not take;
// `read_mutex` is what keeps their reads apart from writes.
struct Capture::Sink final : spdlog::sinks::base_sink<std::mutex> {
  std::vector<Record> collected;
  mutable std::mutex read_mutex;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::lock_guard guard(read_mutex);
    // The message holds views that are valid only during this call, so name and payload are
    // copied.
    collected.push_back(Record{msg.level, std::string(msg.logger_name.data(), msg.logger_name.size()),
                               std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}
};

namespace {

// `mutex` must be held around `read_environment`, `level_for` and `apply_levels`. The constructor
// needs no lock, as a function-local static is initialised by one thread.
struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks;
  spdlog::level::level_enum global = spdlog::level::err;
  std::map<std::string, spdlog::level::level_enum, std::less<>> per_target;
  // Counts the live captures that lower levels, so that lowering lasts until the last of them
  // goes.
  int lowered = 0;
  spdlog::level::level_enum lowered_to = spdlog::level::trace;

  Registry() {
    sinks = std::make_shared<spdlog::sinks::dist_sink_mt>();
    // "[2026-12-18T05:52:29Z info  tavrin::app] core open": coloured only
    // when standard error is a terminal.
    auto err = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(spdlog::color_mode::automatic);
    err->set_formatter(std::make_unique<spdlog::pattern_formatter>("[%Y-%m-%dT%H:%M:%SZ %^%-5l%$ %n] %v",
                                                                   spdlog::pattern_time_type::utc));
    sinks->add_sink(err);
    read_environment();
  }

  // SPDLOG_LEVEL holds comma-separated entries: a bare level sets the global
  // level, "target=level" sets one target's.
  void read_environment() {
    // Starting from the defaults makes a reload forget entries that are no longer in the variable.
    global = spdlog::level::err;
    per_target.clear();
    const char* env = std::getenv("SPDLOG_LEVEL");
    if (env == nullptr) return;
    std::string_view text(env);
    while (!text.empty()) {
      auto comma = text.find(',');
      std::string_view item = text.substr(0, comma);
      // Without a further comma the rest is the last entry, and the emptied text ends the loop. Of
      // entries for the same target the later one wins.
      text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
      auto trim = [](std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
        return s;
      };
      item = trim(item);
      if (item.empty()) continue;
      auto eq = item.find('=');
      // " db = DEBUG" sets target "db" to debug, as spaces around both parts and upper case in the
      // level are accepted.
      std::string level_name(trim(eq == std::string_view::npos ? item : item.substr(eq + 1)));
      std::transform(level_name.begin(), level_name.end(), level_name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      auto level = spdlog::level::from_str(level_name);
      // from_str answers "off" for anything it does not know; only take it
      // when that was really asked for.
      if (level == spdlog::level::off && level_name != "off") continue;
      if (eq == std::string_view::npos) {
        global = level;
      } else if (auto target = trim(item.substr(0, eq)); target == "*") {
        global = level;
      } else {
        per_target[std::string(target)] = level;
      }
    }
  }

  // Targets match by their whole name: an entry for "a" does not cover "a::b". A smaller level
  // lets more through, so the minimum only ever opens a logger further: err lowered to debug gives
  // debug, while trace stays trace.
  spdlog::level::level_enum level_for(std::string_view target) const {
    auto configured = per_target.find(target);
    auto level = configured != per_target.end() ? configured->second : global;
    if (lowered > 0) level = std::min(level, lowered_to);
    return level;
  }

  void apply_levels() {
    for (auto& [name, logger] : loggers) logger->set_level(level_for(name));
  }
};

// Never destroyed: threads still running while the process exits (the
// core's runtime workers) may log after static destructors have run.
Registry& registry() {
  static Registry& instance = *new Registry();
  return instance;
}

}  // namespace

// The reference stays valid for the rest of the process, because entries are not removed or
// replaced and the registry is never destroyed.
spdlog::logger& logger(std::string_view target) {
  auto& reg = registry();
  std::lock_guard guard(reg.mutex);
  auto found = reg.loggers.find(target);
  if (found != reg.loggers.end()) return *found->second;
  auto created = std::make_shared<spdlog::logger>(std::string(target), reg.sinks);
  created->set_level(reg.level_for(target));
  // Warnings and worse are flushed at once instead of waiting in a buffer.
  created->flush_on(spdlog::level::warn);
  auto& slot = reg.loggers[std::string(target)];
  slot = std::move(created);
  return *slot;
}

void reload_levels_from_environment() {
  auto& reg = registry();
  std::lock_guard guard(reg.mutex);
  reg.read_environment();
  reg.apply_levels();
}

Capture::Capture() : sink_(std::make_shared<Sink>()) {
  auto& reg = registry();
  reg.sinks->add_sink(sink_);
}

// The delegated constructor attaches the sink before the levels drop, so no record let through by
// the lowering is missed.
Capture::Capture(spdlog::level::level_enum min_level) : Capture() {
  auto& reg = registry();
  std::lock_guard guard(reg.mutex);
  reg.lowered += 1;
  reg.lowered_to = min_level;
  reg.apply_levels();
  lowered_ = true;
}

Capture::~Capture() {
  auto& reg = registry();
  reg.sinks->remove_sink(sink_);
  if (lowered_) {
    std::lock_guard guard(reg.mutex);
    reg.lowered -= 1;
    reg.apply_levels();
  }
}

std::vector<Record> Capture::records() const {
  std::lock_guard guard(sink_->read_mutex);
  // Copied under the lock, so callers examine a snapshot while other threads go on logging.
  return sink_->collected;
}

std::vector<Record> Capture::records_for(std::string_view target) const {
  std::vector<Record> out;
  for (auto& r : records())
    if (r.target == target) out.push_back(r);
  return out;
}

bool Capture::contains(spdlog::level::level_enum level, std::string_view target,
                       std::string_view message) const {
  auto all = records();
  return std::any_of(all.begin(), all.end(), [&](const Record& r) {
    // The message must match in full, not just contain the text.
    return r.level == level && r.target == target && r.message == message;
  });
}

void Capture::clear() {
  std::lock_guard guard(sink_->read_mutex);
  sink_->collected.clear();
}

}  // namespace tavrin_core::support::log
