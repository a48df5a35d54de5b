#pragma once
// Runs an independent implementation (a Python or node script beside the
// tests) on a JSON file of cases and reads the JSON it prints.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/support/process.h"
#include "sync_core/crypto.h"
#include "testing/temp_dir.h"

namespace tavrin_sync_core::testing {

inline Bytes from_hex(std::string_view text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  return out;
}

template <size_t N>
std::array<uint8_t, N> array_from_hex(std::string_view text) {
  auto bytes = from_hex(text);
  std::array<uint8_t, N> out{};
  std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
  return out;
}

// Why the oracle cannot run here, or nothing when it can: `probe` is an
// import or require that must succeed.
inline std::optional<std::string> oracle_missing(const std::vector<std::string>& probe) {
  if (!std::filesystem::exists(probe[0])) return probe[0] + " is not installed";
  auto run = tavrin_core::support::run_process(probe, {.env = {}, .timeout = std::chrono::seconds(30)});
  if (!run) return run.error().message;
  if (!run->success()) return "the oracle's library is missing: " + run->err;
  return std::nullopt;
}

inline std::optional<std::string> python_missing(const std::string& module) {
  return oracle_missing({"/usr/bin/python3", "-c", "import " + module});
}

// The script's answer to `cases`; a failing run fails the calling test.
inline nlohmann::json run_oracle(const std::string& program, const std::string& script,
                                 const nlohmann::ordered_json& cases) {
  tavrin_testing::TempDir dir;
  std::ofstream(dir / "cases.json") << cases.dump();
  auto run = tavrin_core::support::run_process(
      {program, std::string(TAVRIN_SOURCE_DIR "/sync_core/tests/") + script, (dir / "cases.json").string()},
      {.env = {}, .timeout = std::chrono::seconds(60)});
  EXPECT_TRUE(run) << (run ? "" : run.error().message);
  if (!run) return nullptr;
  EXPECT_EQ(run->exit_code, 0) << run->out << run->err;
  auto answer = nlohmann::json::parse(run->out, nullptr, false);
  EXPECT_FALSE(answer.is_discarded()) << run->out;
  return answer;
}

}  // namespace tavrin_sync_core::testing
