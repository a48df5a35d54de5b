#pragma once
// Checks on the test devices of one account: their database rows, whether
// they hold any part of a space, and a prompt to fill them with.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sync_core/tests/store_test_support.h"
#include "testing/sync_devices.h"

namespace tavrin_sync_core::testing {

inline tavrin_core::models::Prompt prompt(std::string id, std::string name,
                                          std::string instructions = "Fix it.") {
  tavrin_core::models::Prompt p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.instructions = std::move(instructions);
  p.prompt = "Rewrite: {{text}}";
  return p;
}

inline std::vector<std::string> query(tavrin_testing::SyncTestDevice& device, const std::string& sql) {
  auto conn = open_or_fail(device.database_path());
  return rows(conn, sql);
}

// No state row, no bookkeeping, no triggers and no space key on this device.
inline void expect_not_enrolled(tavrin_testing::SyncTestDevice& device) {
  EXPECT_EQ(device.engine().state().error(), SyncError::of(SyncError::Kind::NotEnrolled));
  EXPECT_EQ(query(device, "SELECT count(*) FROM sync_rows"), std::vector<std::string>{"0"});
  EXPECT_EQ(query(device, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"),
            std::vector<std::string>{"0"});
  auto space_key = device.keystore().load_secret(SyncSecret::SpaceKey);
  ASSERT_TRUE(space_key);
  EXPECT_FALSE(*space_key) << "no space key is kept on this device";
}

// A pass on `device` pulls the one prompt `id` with this name.
inline void expect_pass_pulls_prompt(tavrin_testing::SyncTestDevice& device, const std::string& id,
                                     const std::string& name) {
  auto pass = device.engine().sync();
  ASSERT_TRUE(pass) << pass.error().display();
  EXPECT_EQ(pass->pulled, 1u);
  auto found = device.app().find_prompt(id);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->name, name);
}

}  // namespace tavrin_sync_core::testing
