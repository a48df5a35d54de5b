/*
 * Starts real programs to check two ways of running a child. run_process waits for the end and
 * returns exit code, signal and both outputs, or an error of kind Spawn or TimedOut; ChildProcess
 * leaves the child running, sends its output to files and ends it on stop. A non-zero exit or a
 * death by signal still counts as a result, not as an error. The tests rely on a Linux system with
 * sh, coreutils and /proc.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>

#include "core/support/process.h"
#include "testing/temp_dir.h"

namespace tavrin_core::support {
namespace {

using namespace std::chrono_literals;

TEST(RunProcess, CapturesOutputsStatusAndEnvironment) {
  struct Case {
    std::vector<std::string> argv;
    EnvOverrides env;
    int exit_code;
    std::string out;
    std::string err;
  } cases[] = {
      {{"printf", "a b\nc"}, {}, 0, "a b\nc", ""},
      {{"sh", "-c", "echo oops >&2; exit 3"}, {}, 3, "", "oops\n"},
      {{"sh", "-c", "printf %s \"$LC_ALL\""}, {{"LC_ALL", "C"}}, 0, "C", ""},
      // An argument is never read by a shell.
      {{"printf", "%s", "$(echo no); `x` *"}, {}, 0, "$(echo no); `x` *", ""},
      // More output than a pipe holds, on both streams at once.
      {{"sh", "-c", "head -c 200000 /dev/zero; head -c 100000 /dev/zero >&2"},
       {},
       0,
       std::string(200000, '\0'),
       std::string(100000, '\0')},
      // Standard input is empty.
      {{"sh", "-c", "cat; echo end"}, {}, 0, "end\n", ""},
  };
  for (const auto& c : cases) {
    // The large-output case would hang if one stream were read to its end before the other: the
    // child would block on the full pipe that nobody was reading.
    auto result = run_process(c.argv, {.env = c.env});
    ASSERT_TRUE(result) << c.argv.back() << ": " << result.error().message;
    EXPECT_EQ(result->exit_code, c.exit_code) << c.argv.back();
    EXPECT_EQ(result->signal, 0);
    EXPECT_EQ(result->success(), c.exit_code == 0);
    EXPECT_EQ(result->out, c.out) << c.argv.back();
    EXPECT_EQ(result->err, c.err) << c.argv.back();
  }
}

TEST(RunProcess, EnvironmentOverrideReplacesTheInheritedValue) {
  tavrin_testing::ScopedEnv lc("LC_ALL", "de_DE.UTF-8");
  // grep counts the entries for LC_ALL, so the leading 1 proves the inherited one was replaced and
  // not merely joined by a second.
  auto result = run_process({"sh", "-c", "env | grep -c '^LC_ALL='; printf %s \"$LC_ALL\""},
                            {.env = {{"LC_ALL", "C"}}});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->out, "1\nC");
}

TEST(RunProcess, AMissingProgramIsASpawnError) {
  auto result = run_process({"tavrin-no-such-program"});
  ASSERT_FALSE(result);
  // A failed start is kept apart from a program that ran and failed, which would have given an
  // exit code.
  EXPECT_EQ(result.error().kind, ProcessError::Kind::Spawn);
  EXPECT_EQ(result.error().message, "No such file or directory");
}

TEST(RunProcess, ASignalEndingIsReported) {
  // $$ is the shell's own pid, so the direct child dies by the signal.
  auto result = run_process({"sh", "-c", "kill -TERM $$"});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->signal, SIGTERM);
  EXPECT_FALSE(result->success());
}

// A child that hangs, with or without its output streams open, is killed at
// the time-out together with the process it started.
TEST(RunProcess, TimeOutKillsTheWholeProcessGroup) {
  tavrin_testing::TempDir dir;
  // In both scripts the shell starts a sleep, notes its pid and waits. The second closes its
  // output streams first, so the end of output can't be taken for the end of the child.
  for (std::string script :
       {"sleep 30 & echo $! > {pid}; wait", "exec >&- 2>&-; sleep 30 & echo $! > {pid}; wait"}) {
    auto pid_file = (dir / "pid").string();
    script.replace(script.find("{pid}"), 5, pid_file);
    auto start = std::chrono::steady_clock::now();
    auto result = run_process({"sh", "-c", script}, {.env = {}, .timeout = 300ms});
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result) << script;
    EXPECT_EQ(result.error().kind, ProcessError::Kind::TimedOut);
    EXPECT_GE(took, 300ms);
    // Well below the 30 s sleep, so the call can't have waited for the script to finish by itself.
    EXPECT_LT(took, 2s);
    std::ifstream in(pid_file);
    pid_t grandchild = 0;
    in >> grandchild;
    // The pid stays 0 if the script never got as far as writing the file.
    ASSERT_GT(grandchild, 0);
    // Killed; reaped by init shortly after.
    bool gone = false;
    // Polls for up to 200 * 5 ms = 1 s. The process is gone when its stat file can't be read, or
    // when the state after the parenthesised name is Z, a zombie awaiting its parent.
    for (int i = 0; i < 200 && !gone; ++i) {
      std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
      std::string line;
      gone = !std::getline(stat, line) || line.find(") Z ") != std::string::npos;
      if (!gone) std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(gone) << script;
  }
}

TEST(ChildProcess, StopsTheChildByItsPidAndWritesItsOutputToFiles) {
  tavrin_testing::TempDir dir;
  // exec puts sleep in the shell's place under the same pid, so stopping that pid stops the sleep
  // itself.
  auto child = ChildProcess::start({"sh", "-c", "echo started; echo warn >&2; exec sleep 30"},
                                   {.env = {}, .stdout_file = dir / "out", .stderr_file = dir / "err"});
  ASSERT_TRUE(child) << child.error();
  pid_t pid = child->pid();
  EXPECT_TRUE(child->running());
  // The script writes to err after out, so once err has content the line in out is there too.
  for (int i = 0; i < 200 && std::filesystem::file_size(dir / "err") == 0; ++i)
    std::this_thread::sleep_for(5ms);
  child->stop();
  EXPECT_FALSE(child->running());
  // Signal 0 delivers nothing and only tests that the pid exists. A zombie would still be found,
  // so this also shows the child was reaped.
  EXPECT_NE(::kill(pid, 0), 0);
  std::ifstream out(dir / "out"), err(dir / "err");
  std::string line;
  std::getline(out, line);
  EXPECT_EQ(line, "started");
  std::getline(err, line);
  EXPECT_EQ(line, "warn");
}

TEST(ChildProcess, AMissingProgramIsAnError) {
  auto child = ChildProcess::start({"tavrin-no-such-program"}, {});
  ASSERT_FALSE(child);
  // Here the message carries the program's name, unlike the bare text from run_process.
  EXPECT_EQ(child.error(), "tavrin-no-such-program: No such file or directory");
}

}  // namespace
}  // namespace tavrin_core::support
