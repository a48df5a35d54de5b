#pragma once
// A `pactl` of our own, first on PATH while it lives, for the answers the real
// one cannot be made to give (a command that never exits, garbage output).
// It records its arguments and answers from files: "<args>.out", ".err",
// ".rc" and ".hang", looked up by the whole argument list, then by its first
// two words, then by its first word.

#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace tavrin_testing {

class FakePactl {
 public:
  FakePactl();

  void answer(const std::string& args, const std::string& out, int rc = 0, const std::string& err = "");
  void hang(const std::string& args);
  // A sound server with one mono sink "speakers", the default, at 100 %.
  void answer_one_full_sink();
  void forget(const std::string& args);

  // Each call's arguments, each followed by "|".
  std::vector<std::string> calls() const;
  void clear_calls();

 private:
  TempDir dir_;
  ScopedEnv path_env_;
};

}  // namespace tavrin_testing
