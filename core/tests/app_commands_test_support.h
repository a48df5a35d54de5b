#pragma once
// A core on a temporary home for the command tests, with a second raw
// connection to its database (to plant faults) and the events it sent.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app/core.h"
#include "core/db/database.h"
#include "core/events.h"
#include "core/support/log.h"
#include "db_test_support.h"
#include "testing/core_home.h"

namespace tavrin_core::app::testing {

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto parts = home_.parts();
    parts.auto_reasoning_delay = std::chrono::hours(1);
    auto opened = Core::open(std::move(parts));
    ASSERT_TRUE(opened) << opened.error().message();
    opened_.emplace(std::move(*opened));
    tavrin_testing::drain(opened_->events);
  }

  Core& core() { return *opened_->core; }
  std::vector<events::CoreEvent> events() { return tavrin_testing::drain(opened_->events); }
  std::vector<models::DataTable> published() { return tavrin_testing::data_changes(events()); }

  std::filesystem::path database_path() const { return home_.data_folder() / db::DATABASE_FILE_NAME; }

  // Makes every `operation` ("INSERT", "UPDATE", "DELETE") on `table` fail.
  void fail_writes(const std::string& table, const std::string& operation) {
    auto raw = db::testing::raw_connection(database_path());
    db::testing::exec(raw, "CREATE TRIGGER fail_" + table + "_" + operation + " BEFORE " + operation +
                               " ON " + table + " BEGIN SELECT RAISE(ABORT, 'disk is full'); END;");
  }

  // The "database error" lines logged since the capture began.
  static std::size_t database_errors(const support::log::Capture& capture) {
    std::size_t count = 0;
    for (const auto& record : capture.records_for("tavrin_core::error")) {
      if (record.message.starts_with("database error: ")) ++count;
    }
    return count;
  }

  tavrin_testing::CoreHome home_;
  std::optional<Opened> opened_;
};

}  // namespace tavrin_core::app::testing
