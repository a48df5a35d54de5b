/*
 * Covers how log levels are chosen from SPDLOG_LEVEL, how a Capture collects records, and how a
 * line looks on standard error. Levels stick to the loggers, so a change of the variable counts
 * only after reload_levels_from_environment, and the tests call the two in that order. Loggers are
 * looked up by target name and outlive a single test, which is why changed levels have to be put
 * back.
 */
#include <gtest/gtest.h>

#include "core/support/log.h"
#include "testing/temp_dir.h"

namespace tavrin_core::support::log {
namespace {

using spdlog::level::level_enum;
using tavrin_testing::ScopedEnv;

// Declared first in a test so that it is destroyed last. The variable must be cleared before the
// reload, or the reload would apply the test's levels again.
struct LevelGuard {
  ~LevelGuard() {
    unsetenv("SPDLOG_LEVEL");
    reload_levels_from_environment();
  }
};

TEST(Log, ErrorsOnlyByDefault) {
  LevelGuard restore;
  ScopedEnv env("SPDLOG_LEVEL", nullptr);
  reload_levels_from_environment();
  Capture capture;
  auto& l = logger("tavrin_core::test_default");
  l.warn("a warning");
  l.info("some info");
  l.error("could not do it: {}", "reason");
  auto records = capture.records_for("tavrin_core::test_default");
  // Only the error passes; the warning and the info line are dropped by level.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], (Record{spdlog::level::err, "tavrin_core::test_default", "could not do it: reason"}));
}

TEST(Log, LevelsFromTheEnvironment) {
  LevelGuard restore;
  // A bare word sets the level for all targets and name=level overrides it for one. With only an
  // override given, other targets stay at err, as in the x and y case; an unknown word also leaves
  // err, and upper case is accepted.
  struct Case {
    const char* env;
    const char* target;
    level_enum level;
  } cases[] = {
      {"info", "tavrin_core::a", spdlog::level::info},
      {"info,tavrin_core::db=debug", "tavrin_core::db", spdlog::level::debug},
      {"info,tavrin_core::db=debug", "tavrin_core::settings", spdlog::level::info},
      {"off,tavrin_core::sync=warn", "tavrin_core::sync", spdlog::level::warn},
      {"off,tavrin_core::sync=warn", "tavrin_core::other", spdlog::level::off},
      {"tavrin_core::x=trace", "tavrin_core::y", spdlog::level::err},
      {"TRACE", "tavrin_core::z", spdlog::level::trace},
      {"*=warn", "tavrin_core::w", spdlog::level::warn},
      {"bogus", "tavrin_core::q", spdlog::level::err},
  };
  for (const auto& c : cases) {
    setenv("SPDLOG_LEVEL", c.env, 1);
    reload_levels_from_environment();
    EXPECT_EQ(logger(c.target).level(), c.level) << c.env << " for " << c.target;
  }
}

TEST(Log, CaptureCanLowerLevelsForItsLifetime) {
  LevelGuard restore;
  unsetenv("SPDLOG_LEVEL");
  reload_levels_from_environment();
  auto& l = logger("tavrin_core::test_lowered");
  {
    Capture capture(spdlog::level::debug);
    l.debug("no one is listening to the core's events");
    EXPECT_TRUE(capture.contains(spdlog::level::debug, "tavrin_core::test_lowered",
                                 "no one is listening to the core's events"));
  }
  // The lowered level ends with the Capture that asked for it.
  EXPECT_EQ(l.level(), spdlog::level::err);
  // A Capture made without a level listens but lowers nothing, so the debug line never reaches it.
  Capture later;
  l.debug("dropped");
  EXPECT_TRUE(later.records_for("tavrin_core::test_lowered").empty());
}

TEST(Log, RecordsReachStandardErrorWithTimeLevelAndTarget) {
  testing::internal::CaptureStderr();
  logger("tavrin_core::stderr_check").error("could not open: {}", "gone");
  auto out = testing::internal::GetCapturedStderr();
  // [2026-12-16T22:18:41Z error tavrin_core::stderr_check] could not open: gone
  ASSERT_GE(out.size(), 22u) << out;
  // Only fixed positions are checked, as the time varies: the bracket is at 0, the time fills 1 to
  // 20 and ends in Z, and the level follows the space at 21.
  EXPECT_EQ(out[0], '[');
  EXPECT_EQ(out[5], '-');
  EXPECT_EQ(out[11], 'T');
  EXPECT_EQ(out[20], 'Z');
  EXPECT_EQ(out.substr(21), " error tavrin_core::stderr_check] could not open: gone\n")
      << "no colour off a terminal";
  testing::internal::CaptureStderr();
  logger("tavrin_core::stderr_check").critical("x");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Z critical tavrin_core::stderr_check] x\n"),
            std::string::npos);
}

}  // namespace
}  // namespace tavrin_core::support::log
