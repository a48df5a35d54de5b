/*
 * Puts a shell script named pactl at the head of PATH and steers it through files in one temporary
 * folder. The setters write the files, the script reads them afresh at each run and appends its
 * arguments to a log there, and calls() reads that log back. Answers can therefore change between
 * two runs of the command.
 */
#include "testing/fake_pactl.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tavrin_testing {

// dir_ must be declared before path_env_, because the new PATH is built from its path.
FakePactl::FakePactl() : path_env_("PATH", (dir_.path().string() + ":" + std::getenv("PATH")).c_str()) {
  std::ofstream script(dir_ / "pactl");
  // The arguments are logged before a leading "--" is shifted away, so the log shows it while the
  // lookup ignores it. A .hang file wins over the others, and without a .rc file the exit code is
  // 0.
  script << "#!/bin/sh\n"
         << "d='" << dir_.path().string() << "'\n"
         << "for a in \"$@\"; do printf '%s|' \"$a\"; done >> \"$d/calls\"; echo >> \"$d/calls\"\n"
         << "[ \"$1\" = \"--\" ] && shift\n"
         << "for key in \"$*\" \"$1 $2\" \"$1\"; do\n"
         << "  if [ -e \"$d/$key.out\" ] || [ -e \"$d/$key.err\" ] || [ -e \"$d/$key.rc\" ] || "
            "[ -e \"$d/$key.hang\" ]; then\n"
         << "    [ -e \"$d/$key.hang\" ] && exec sleep 1000\n"
         << "    [ -e \"$d/$key.err\" ] && cat \"$d/$key.err\" >&2\n"
         << "    [ -e \"$d/$key.out\" ] && cat \"$d/$key.out\"\n"
         << "    [ -e \"$d/$key.rc\" ] && exit $(cat \"$d/$key.rc\")\n"
         << "    exit 0\n"
         << "  fi\n"
         << "done\n"
         << "echo 'unexpected command' >&2; exit 1\n";
  script.close();
  std::filesystem::permissions(dir_ / "pactl", std::filesystem::perms::owner_all);
}

// Rewrites all three files, so nothing of an earlier answer remains; an earlier hang() still wins
// until forget() removes it.
void FakePactl::answer(const std::string& args, const std::string& out, int rc, const std::string& err) {
  std::ofstream(dir_ / (args + ".out"), std::ios::binary) << out;
  std::ofstream(dir_ / (args + ".rc")) << rc;
  std::ofstream(dir_ / (args + ".err"), std::ios::binary) << err;
}

void FakePactl::answer_one_full_sink() {
  answer("info", "Default Sink: speakers\n");
  answer("list sinks", "Name: speakers\n");
  answer("get-sink-volume speakers", "Volume: mono: 65536 / 100%\n");
}

void FakePactl::hang(const std::string& args) { std::ofstream(dir_ / (args + ".hang")) << ""; }

void FakePactl::forget(const std::string& args) {
  for (const char* ext : {".out", ".rc", ".err", ".hang"}) std::filesystem::remove(dir_ / (args + ext));
}

std::vector<std::string> FakePactl::calls() const {
  std::ifstream in(dir_ / "calls");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void FakePactl::clear_calls() { std::filesystem::remove(dir_ / "calls"); }

}  // namespace tavrin_testing
